// The messages file reader on arbitrary bytes.
#include "libs/base/msg.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    msg_parse(f);
    fclose(f);
    return 0;
}
