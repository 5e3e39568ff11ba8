// The colour folder reader on arbitrary bytes.
#include "libs/base/cfd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        const char *dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/cfd_fuzz." + std::to_string(getpid());
    }();
    static const int cleanup = atexit([] { unlink(path.c_str()); });
    (void)cleanup;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    free(cfd_read(path.c_str()));
    return 0;
}
