// The workstation's readers of its own files on arbitrary bytes: the preference block
// (validated and repaired field by field) and the start-up logo.
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t block[PREFS_SIZE];
    memset(block, 0, sizeof block);
    memcpy(block, data, size < sizeof block ? size : sizeof block);
    prefs_repair(block, 1024, 768);
    if (prefs_check(block, 1024, 768) != 0)
        abort(); // a repaired block always passes
    int w, h;
    uint32_t *px;
    if (app_logo_decode(data, size, &w, &h, &px))
        free(px);
    return 0;
}
