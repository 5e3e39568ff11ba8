// The system layer's readers of outside text: ctime dates and mount/place tables.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/sys.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    sys_parse_ctime(text.c_str());

    FuzzMemFile file(data, size);
    if (!file)
        return 0;
    int n = 0;
    sys_volume_list_from(file.path, file.path, &n);
    if (n > SYS_MAX_PLACES)
        abort();
    return 0;
}
