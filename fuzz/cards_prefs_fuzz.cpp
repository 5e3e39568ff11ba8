// "ThumbnailsPrefs" and "DispoText" as they are found in the user's data folder.
#include "fuzz/fuzz_scratch.h"
#include "varonte/colourtools/cards.h"
#include "varonte/shell/prefs.h"
#include "libs/base/sys.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Runs the same bytes through two readers: thumb_prefs_read takes them from memory,
// card_texts_load from a file written into the preferences folder. It aborts if a string is over
// 255 characters, a maximum size leaves 16 to 1000, or a card text reaches CARD_TEXT_SIZE.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = fuzz_scratch_home("cards_prefs");
    static bool ready = false;
    if (!ready) {
        sys_mkdir(prefs_folder());
        ready = true;
    }
    ThumbnailsPrefs p;
    thumb_prefs_read(data, size, &p);
    if (strlen(p.base_name) > 255 || strlen(p.folder) > 255 || p.max_width < 16 || p.max_width > 1000 ||
        p.max_height < 16 || p.max_height > 1000)
        abort();
    std::string path = std::string(prefs_folder()) + "/DispoText";
    if (!fuzz_write_file(path, data, size))
        return 0;
    // The layout is global, so texts left by the previous input would make a failure depend on
    // more than its own bytes.
    card_layout = {};
    card_texts_load();
    for (auto &t : card_layout.texts) {
        if (strlen(t) >= CARD_TEXT_SIZE)
            abort();
        card_expand_text(t);
    }
    return 0;
}
