// Design documents on arbitrary bytes: the open with repair, then every row read back.
#include "fuzz/fuzz_scratch.h"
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

static std::string scratch_home()
{
    std::string home = fuzz_scratch_dir("dzn");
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
    dzn_open(path.c_str(), DZN_OPEN_PATH, size & 1);
    const Document &d = cur_doc;
    if (d.rows && d.width <= 65536) {
        std::vector<uint32_t> row(size_t(d.width));
        for (int y = 0; y < d.height && y < 256; y++)
            line_get(row.data(), y, 0, d.width);
    }
    doc_free();
    return 0;
}
