// Colours imported from a design file of arbitrary bytes into a small indexed design.
#include "fuzz/fuzz_scratch.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::string scratch_home()
{
    std::string home = fuzz_scratch_dir("palimport");
    setenv("VARONTE_HOME", home.c_str(), 1);
    mem_init();
    doc_free();
    return home;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = scratch_home();
    static const int cleanup = atexit([] { doc_free(); });
    (void)cleanup;
    std::string path = home + "/input.dzn";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    Document &d = cur_doc;
    doc_free();
    d.width = 16;
    d.height = 2;
    d.colours = 4;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    pal_import_file(path.c_str());
    doc_free();
    return 0;
}
