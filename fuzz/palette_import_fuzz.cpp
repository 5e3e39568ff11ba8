// Colours imported from a design file of arbitrary bytes into a small indexed design.
#include "fuzz/fuzz_document.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the input to a scratch design file, builds a 16 by 2 indexed design of four colours in
// cur_doc and imports the file into it. Freeing the design before and after keeps one input's
// palette from the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = fuzz_document_home("palimport");
    std::string path = home + "/input.dzn";
    if (!fuzz_write_file(path, data, size))
        return 0;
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
