// Pen tablet packets and the axes a tablet reports, on arbitrary bytes, turned into
// pressure as the toolkit does for each packet.
#include "platform/wintab/wintab.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WtAxes axes;
    WtPacket packet;
    if (size < sizeof axes + sizeof packet)
        return 0;
    memcpy(&axes, data, sizeof axes);
    memcpy(&packet, data + sizeof axes, sizeof packet);
    int p = wt_packet_pressure(&axes, &packet);
    if (p < 0 || p > 255)
        abort();
    return 0;
}
