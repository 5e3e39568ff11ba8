// Serial ports COM1-COM4 over termios. Each port is a character device named by the
// user's setting "SerialCOM<n>" (defaults /dev/ttyS0 .. /dev/ttyS3), so a USB serial
// adapter is one setting away. Code above this layer never sees a file descriptor.
#pragma once
#include <cstddef>
#include <string>

enum { SERIAL_PORTS = 4 };

struct SerialPort;

struct SerialLine {
    int baud = 9600;          // 8 data bits, no parity, 1 stop bit
    bool xon_xoff = true;     // software flow control in both directions
    bool discard_nul = true;  // received NUL bytes are dropped
};

// Device path of COM n (1..4); "" for another number or a setting that does not name
// a device under /dev.
std::string serial_device_path(int com);

// Opens COM n exclusively and sets the line; nullptr when the port is absent, busy,
// not a terminal or refuses the settings.
SerialPort *serial_open(int com, const SerialLine &line);
void serial_close(SerialPort *port);

// Timeouts in milliseconds: the longest gap between received bytes once a read has
// begun, and the longest a whole read or write may take.
void serial_set_timeouts(SerialPort *port, int interval_ms, int read_total_ms, int write_total_ms);

// Reads up to n bytes: returns when n bytes came, the line fell silent for the
// interval, or the read's total time ran out. Bytes read (0 on timeout), -1 on error.
int serial_read(SerialPort *port, void *buf, size_t n);
// The same, returning also as soon as the last byte read is `stop` (a reply's end), so a
// caller waiting for one reply is not held for the silent interval.
int serial_read_until(SerialPort *port, void *buf, size_t n, int stop);
// Writes all n bytes within the write timeout; n, or -1 on error or timeout.
int serial_write(SerialPort *port, const void *buf, size_t n);
// Bytes received and not yet read (0 when none), -1 on error.
int serial_pending(SerialPort *port);
