// The raster stream: one page of one job from a raster server to its consumer, either on a
// connection kvtnetd hands over (the socket is the server's standard input and output) or
// on the pipes of a local preview client.
#pragma once
#include "libs/base/bytes.h"
#include "libs/base/printsrv.h"

#include <cstddef>
#include <cstdint>

enum {
    RASTER_FORM_HANDOVER = 0,
    RASTER_FORM_PIPE = 1,
    RASTER_STREAM_MARK = 'I',
    // A profile larger than this is refused: gamut files and ICC profiles are far smaller.
    RASTER_MAX_PROFILE = 16 << 20,
    RASTER_READ_TIMEOUT_S = 60,
    RASTER_SOCKET_BUFFER = 1 << 21,
};

// Both ends of one stream. The server reads in_fd and writes out_fd (the same socket after
// a handover); the client uses one socket for both.
struct RasterSession {
    int in_fd = 0;
    int out_fd = 1;
    uint8_t mark = RASTER_STREAM_MARK;
    int profile = 0;         // colour profile handle of the received profile; 0 none
    NetFlow flow;            // the client's reads of the page: a long transfer
};
extern RasterSession raster_session;

// The page raster the client was told about (width 0: failure, height = the row).
extern int raster_width, raster_height;

// Exactly n bytes on the session; n, or -1 on an error or at the end of the stream.
long printd_session_read(void *buffer, size_t n);
long printd_session_write(const void *buffer, size_t n);
void printd_send_size(uint8_t mark, uint32_t width, uint32_t height);
inline void printd_swap16(uint8_t *p) { put_u16le(p, get_u16be(p)); }
inline void printd_swap32(uint8_t *p) { put_u32le(p, get_u32be(p)); }

// The server on the session's descriptors; 0 after a served page, -1 after a failure.
int printd_raster_server(int form);

// Client: asks kvtnetd on a connected socket for a raster server ("KVT" + 8); 1 sent, -1 not.
int printsrv_raster_session(int socket);
// Client: sends the current job, mark, settings and the profile found for it, then reads
// the page size into raster_width and raster_height. 0, or -1 when the stream broke. The size
// and the rows are one long transfer: each piece within the reply time-out, and never below
// the floor of progress (net_recv_flow).
int printd_raster_client(int socket);
// Client: row y into printd_row; 0, or non-zero after a short read (reported on stderr).
int printd_receive_row(int y);
// The profile file the client sends for the job: the first of .gamut, .icc, .icm that
// exists in the printer's folder; "" when none.
void printd_find_profile_file(char *out, size_t size);
