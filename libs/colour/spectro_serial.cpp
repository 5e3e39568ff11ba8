// The instruments' serial line: one port, text commands, replies collected in the
// state's reply buffer up to their terminator.
#include "libs/colour/spectro.h"
#include "libs/colour/spectro_internal.h"
#include "platform/serial/serial.h"

#include <cstring>

namespace {

// Sends text commands over one serial port and gathers each reply in the shared state's buffer.
// Opening replaces the previous port and stores the delay applied before each send; sending and
// receiving refuse to work without an open port. A command is one send followed by one receive,
// which runs until the terminator, a timeout or an error.
SerialPort *port = nullptr;

enum { INTERVAL_MS = 100, SPM_NULS = 100 };

} // namespace

// Returns value unchanged on success and 0 when the port cannot be opened, so a caller must pass a
// nonzero value to tell the two apart.
int spectro_serial_open(int com, int value, int command_delay)
{
    SpectroState *s = spectro_state();
    spectro_serial_close();
    SerialLine line;
    line.baud = 9600;
    line.xon_xoff = true;
    line.discard_nul = true;
    port = serial_open(com, line);
    if (!port)
        return 0;
    s->command_delay = command_delay;
    spectro_serial_timeouts(s->short_timeout);
    return value;
}

void spectro_serial_close()
{
    serial_close(port);
    port = nullptr;
}

void spectro_serial_timeouts(int ms)
{
    SpectroState *s = spectro_state();
    s->timeout = ms;
    serial_set_timeouts(port, INTERVAL_MS, ms, ms);
}

int spectro_serial_pending()
{
    return serial_pending(port) > 0 ? 1 : 0;
}

int spectro_serial_send(const char *text)
{
    SpectroState *s = spectro_state();
    if (!port || !text)
        return -1;
    size_t n = strlen(text);
    if (s->trace && s->trace_out)
        fprintf(s->trace_out, "SEND (%2d) - %s", int(n), text);
    if (s->command_delay > 0)
        spectro_sleep(s->command_delay);
    if (s->kind == SPECTRO_KIND_SPM) {
        // The SPM wakes on a run of NULs before each command.
        static const char nuls[SPM_NULS] = {};
        if (serial_write(port, nuls, sizeof nuls) < 0)
            return -1;
    }
    return serial_write(port, text, n) < 0 ? -1 : 0;
}

// Returns the total length including start, 0 on timeout or -1 on error; a start above 0 appends
// to the reply already held.
int spectro_serial_recv(int start, char terminator)
{
    SpectroState *s = spectro_state();
    // One byte stays for the closing NUL; a reply that fills the buffer is refused.
    const int limit = SPECTRO_REPLY_SIZE - 1;
    if (!port || start < 0 || start >= limit)
        return -1;
    int len = start;
    s->reply[len] = 0;
    for (;;) {
        int n = serial_read_until(port, s->reply + len, size_t(limit - len), (unsigned char)terminator);
        if (n < 0) {
            s->reply[len] = 0;
            s->reply_length = len;
            return -1;
        }
        if (n == 0) {
            s->reply[len] = 0;
            s->reply_length = len;
            if (s->trace && s->trace_out)
                fprintf(s->trace_out, "RECV TIMEOUT\n\n");
            return 0;
        }
        len += n;
        s->reply[len] = 0;
        s->reply_length = len;
        // Tested before the limit, so a terminator in the last usable byte still completes the
        // reply.
        if (s->reply[len - 1] == terminator)
            break;
        if (len >= limit)
            return -1;
    }
    if (s->trace && s->trace_out)
        fprintf(s->trace_out, "RECV (%2d) - %s\n\n", len, s->reply);
    return len;
}

int spectro_serial_command(const char *text)
{
    if (!text || !text[0] || spectro_serial_send(text) < 0)
        return 0;
    // The command's own last character serves as the reply's terminator, so text ending in a
    // carriage return reads up to one.
    return spectro_serial_recv(0, text[strlen(text) - 1]) > 0 ? 1 : 0;
}
