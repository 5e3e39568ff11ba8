// A design file read for its colourways by the colourway editor's import.
#include "fuzz/fuzz_scratch.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/document/colorway.h"

#include <cstring>

#include <cstdint>
#include <cstdio>
#include <string>

// Writes the input to a scratch file and has cw_import_read parse it by path. The result is
// examined and freed only when that returns 0, and it must then hold between 1 and CW_EDITOR_MAX
// colourways.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = fuzz_scratch_dir("cw_import");
    std::string path = dir + "/import.dzn";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    CwImport imp;
    if (cw_import_read(path.c_str(), &imp) == 0) {
        if (imp.count <= 0 || imp.count > CW_EDITOR_MAX || !imp.colourways)
            abort();
        // Summing the lengths reads each colourway and entry name up to its terminator, so a bad
        // pointer or an unterminated name can show up as a memory error.
        unsigned sum = 0;
        for (int k = 0; k < imp.count; k++) {
            sum += unsigned(strlen(imp.colourways[k].name));
            for (int e = 0; e < imp.entries; e++)
                sum += unsigned(strlen(imp.colourways[k].entries[e].name));
        }
        (void)sum;
        cw_import_free(&imp);
    }
    return 0;
}
