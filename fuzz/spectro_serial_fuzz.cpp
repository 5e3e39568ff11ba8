// The instruments' serial line on arbitrary bytes: the first byte is the reply terminator,
// the rest arrives on a pseudo-terminal set as port 1, and replies are collected until the
// bytes run out. Each reply must fit the reply buffer and end at its zero byte.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/sys.h"
#include "libs/colour/spectro.h"
#include "platform/registry/registry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

int master = -1, slave = -1;

bool setup()
{
    static std::string home = fuzz_scratch_home("spectro_serial");
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    reg_set_string("SerialCOM1", name);
    if (!spectro_serial_open(1, 1, 0))
        return false;
    spectro_serial_timeouts(5);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    if (!ready || size < 1)
        return 0;
    // Flow control and discarded bytes never end a reply; a tty holds about 4 KB unread.
    char terminator = char(data[0]);
    if (terminator == 0 || terminator == 0x11 || terminator == 0x13)
        terminator = '\r';
    size_t n = std::min<size_t>(size - 1, 2048);
    tcflush(slave, TCIOFLUSH);
    if (n && write(master, data + 1, n) < 0)
        return 0;
    write(master, &terminator, 1);
    SpectroState *s = spectro_state();
    for (int replies = 0; replies < 16; replies++) {
        int len = spectro_serial_recv(0, terminator);
        if (len >= SPECTRO_REPLY_SIZE || s->reply_length >= SPECTRO_REPLY_SIZE || s->reply[s->reply_length] != 0)
            abort();
        if (len <= 0 || !spectro_serial_pending())
            break;
    }
    return 0;
}
