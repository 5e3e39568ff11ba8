// A colour folder in the colour folder loaded as the current library, replacing and
// appending, then paged, searched and drawn through its geometry.
#include "fuzz/fuzz_scratch.h"
#include "varonte/colourtools/clib.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Writes the input as Fuzz.cfd in a scratch folder that the first call sets as the colour folder,
// then loads it by name twice, first replacing and then appending. Each successful load must leave
// a library that is not empty and fills whole pages.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = fuzz_scratch_dir("clib_load");
    static bool ready = false;
    if (!ready) {
        clib_set_colour_folder(dir.c_str());
        clib_set_copy_folder("");
        ready = true;
    }
    std::string path = dir + "/Fuzz.cfd";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    clib.modified = 0;
    for (int append = 0; append < 2; append++) {
        // Loading this palette first gives both passes the same starting library, so the appending
        // pass does not build on the result of the replacing one.
        clib_load_by_name("RGB Palette", 0);
        clib.modified = 0;
        if (clib_load_by_name("Fuzz", append) == 1) {
            ColorLibrary *lib = clib.library;
            int P = clib_page_size(lib);
            // With a page size of 50, a count of 150 passes and 120 aborts.
            if (lib->count % P || lib->count == 0)
                abort();
            ClibGeometry g = clib_geometry(lib, 300, 300, 0, 2);
            for (int i = 0; i < lib->count; i += 97) {
                int column, row, x, y, w, h;
                clib_cell_of(lib, i, &column, &row);
                clib_cell_rect(g, column, row, &x, &y, &w, &h);
            }
            snprintf(clib.search, sizeof clib.search, "a");
            ColorEntry probe = {};
            clib_nearest_entry(&probe);
        }
    }
    return 0;
}
