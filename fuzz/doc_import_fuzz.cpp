// Foreign images on arbitrary bytes imported as designs. The first byte picks the file's
// extension (TIFF, PNG, BMP, JPEG, design) and the import command; the rest is the file.
#include "fuzz/fuzz_document.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/imgio.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = fuzz_document_home("doc_import");
    if (size < 1)
        return 0;
    static const char *const ext[] = {"tif", "png", "bmp", "jpg", "dzn"};
    static const int commands[] = {0, 20, 21, 22, 23};
    std::string path = home + "/input." + ext[data[0] % 5];
    if (!fuzz_write_file(path, data + 1, size - 1))
        return 0;
    doc_import(path.c_str(), commands[(data[0] / 5) % 5]);
    const Document &d = cur_doc;
    if (d.rows && d.width <= 65536) {
        std::vector<uint32_t> row(size_t(d.width));
        for (int y = 0; y < d.height && y < 256; y++)
            line_get(row.data(), y, 0, d.width);
    }
    doc_free();
    return 0;
}
