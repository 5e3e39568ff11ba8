// The image-file library's JPEG reader on arbitrary bytes.
#include "fuzz/ufx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return ufx_fuzz_one(data, size, {"\xFF\xD8\xFF"});
}
