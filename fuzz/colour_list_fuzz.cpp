// ".aco" and ".atl" files and text lists of every layout read into libraries.
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colour_list.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Takes ownership of the library and frees it; null means the reader refused the input and passes.
// A zero at index 31 ends every name there at the latest.
void check(ColorLibrary *lib)
{
    if (!lib)
        return;
    if (lib->columns == 0 || lib->rows == 0)
        abort();
    const ColorEntry *e = clib_entries(lib);
    for (int i = 0; i < lib->count; i++)
        if (e[i].name[31] != 0)
            abort();
    free(lib);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(aco_read_bytes(data, size));
    check(atl_read_bytes(data, size));
    int short_line;
    // The layout argument runs from 1 to 7 with the input's length: 16 bytes give 16 % 7 + 1 = 3.
    check(clib_import_text_data(reinterpret_cast<const char *>(data), size, int(size % 7) + 1, &short_line));
    return 0;
}
