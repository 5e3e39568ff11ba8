// The user's "UtilityMenu.txt" and a language file's first line on arbitrary bytes: every
// entry fits its slots, every command splits into bounded arguments, and a language file's
// slot count agrees with the messages loader.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/msg.h"
#include "varonte/shell/menus.h"

#include <cstring>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzMemFile file(data, size);
    if (file.fd < 0)
        return 0;
    int n = utility_scan(file.path);
    if (n > UTIL_MAX)
        abort();
    for (int i = 0; i < n; i++) {
        const UtilityEntry &e = utility_table[i];
        if (strnlen(e.label, sizeof e.label) >= sizeof e.label || strnlen(e.command, sizeof e.command) >= sizeof e.command ||
            !e.label[0] || !e.command[0])
            abort();
        char args[8][UTIL_COMMAND];
        int count = 0;
        if (utility_split(e.command, args, 8, &count))
            for (int a = 0; a < count; a++)
                if (strnlen(args[a], UTIL_COMMAND) >= UTIL_COMMAND)
                    abort();
    }

    static std::string dir = fuzz_scratch_dir("shell_utility");
    std::ofstream(dir + "/vt-msgs.xx", std::ios::binary).write(reinterpret_cast<const char *>(data), long(size));
    if (language_scan(dir.c_str()) == 1 && strnlen(language_table[0].label, LANG_LABEL) >= LANG_LABEL)
        abort();

    int slots = msg_count_slots(reinterpret_cast<const char *>(data), size);
    FILE *f = fopen(file.path, "rb");
    if (f) {
        int rc = msg_parse(f);
        fclose(f);
        if ((rc != 0) != (slots > MAX_MESSAGES))
            abort();
    }
    return 0;
}
