// Design documents on arbitrary bytes: the open with repair, then every row read back.
#include "fuzz/fuzz_document.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Writes the input to a scratch file, opens it into the global cur_doc, reads rows back and frees
// the design, so the next input does not start with this one open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = fuzz_document_home("dzn");
    std::string path = home + "/input.dzn";
    if (!fuzz_write_file(path, data, size))
        return 0;
    // The last argument is 1 for inputs of odd length and 0 for even ones.
    dzn_open(path.c_str(), DZN_OPEN_PATH, size & 1);
    const Document &d = cur_doc;
    // The width limit keeps the row buffer to 65536 * 4 bytes, and at most 256 rows are read.
    if (d.rows && d.width <= 65536) {
        std::vector<uint32_t> row(size_t(d.width));
        for (int y = 0; y < d.height && y < 256; y++)
            line_get(row.data(), y, 0, d.width);
    }
    doc_free();
    return 0;
}
