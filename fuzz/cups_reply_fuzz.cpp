// The CUPS driver's readers on a scheduler's reply of arbitrary bytes: printers, resolutions
// (supported and default) and jobs.
#include "platform/spooler/spooler_cups.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SpoolerCupsReply r;
    spooler_cups_read_reply(data, size, &r);
    return 0;
}
