// The simulated Eye-One's readings file reader on arbitrary bytes.
#include "platform/eyeone/eyeone.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char why[256];
    eyeone_sim_parse(reinterpret_cast<const char *>(data), size, why, sizeof why);
    return 0;
}
