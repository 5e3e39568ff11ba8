// The system layer's readers of outside text: ctime dates and mount/place tables.
#include "libs/base/sys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    sys_parse_ctime(text.c_str());

    static std::string path = [] {
        char t[] = "/tmp/vt-fuzz-mounts-XXXXXX";
        int fd = mkstemp(t);
        close(fd);
        return std::string(t);
    }();
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    int n = 0;
    sys_volume_list_from(path.c_str(), path.c_str(), &n);
    if (n > SYS_MAX_PLACES)
        abort();
    return 0;
}
