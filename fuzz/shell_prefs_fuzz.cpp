// The workstation's readers of its own files on arbitrary bytes: the preference block
// (validated and repaired field by field, and loaded from "MainPrefs" with the bytes past
// the block as the recent file list) and the start-up logo.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/sys.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = fuzz_scratch_home("shell_prefs");
    static bool ready = false;
    if (!ready) {
        sys_mkdir(prefs_folder());
        ready = true;
    }
    static uint8_t block[PREFS_SIZE];
    memset(block, 0, sizeof block);
    memcpy(block, data, size < sizeof block ? size : sizeof block);
    prefs_repair(block, 1024, 768);
    if (prefs_check(block, 1024, 768) != 0)
        abort(); // a repaired block always passes

    std::string folder = prefs_folder();
    fuzz_write_file(folder + "/MainPrefs-" + std::to_string(PREFS_VERSION), data, std::min(size, size_t(PREFS_SIZE)));
    if (size > PREFS_SIZE)
        fuzz_write_file(folder + "/RecentLoaded", data + PREFS_SIZE, size - PREFS_SIZE);
    else
        unlink((folder + "/RecentLoaded").c_str());
    prefs_load();
    if (!prefs_validate())
        abort(); // what was loaded is what a save keeps

    int w, h;
    uint32_t *px;
    if (app_logo_decode(data, size, &w, &h, &px))
        free(px);
    return 0;
}
