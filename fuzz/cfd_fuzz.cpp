// The colour folder reader on arbitrary bytes.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/cfd.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzMemFile file(data, size);
    if (file)
        free(cfd_read(file.path));
    return 0;
}
