// The print-server protocol: wire layout shared by kvtnetd and its clients, the socket
// helpers and the client's one call per command.
//
// A session: connect, send the 32-bit greeting in the client's order, read one byte
// (1 accepts). Each request is "KVT", a command byte and fixed fields; every u32 travels
// in the client's order, except those of PRINTSRV_PROOF_IMPORT (server's order).
#pragma once
#include "libs/base/sys.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum {
    PRINTSRV_PORT = 51470,
};
constexpr uint32_t PRINTSRV_HELLO = 0x01020304;

enum {
    PRINTSRV_QUIT = 0,
    PRINTSRV_JOB_LIST = 1,
    PRINTSRV_PRINTER_LIST = 2,
    PRINTSRV_PUT_SPOOL = 3,
    PRINTSRV_GET_GAMUT = 4,
    PRINTSRV_NEW_JOB_ID = 5,
    PRINTSRV_CANCEL = 6,
    PRINTSRV_DELETE_FILE = 7,
    PRINTSRV_HANDOVER = 8,
    PRINTSRV_CMD9 = 9,
    PRINTSRV_SCANNER_LIST = 10,
    PRINTSRV_PROFILE_LIST = 11,
    PRINTSRV_PROOF_IMPORT = 23,
};

// Widths of the request fields.
enum {
    PRINTSRV_KEY_SIZE = 16,
    PRINTSRV_FOLDER_SIZE = 100,
    PRINTSRV_PROFILE_SIZE = 40,
    PRINTSRV_LIST_KEY_SIZE = 80,
    PRINTSRV_PATH_SIZE = 512,
    PRINTSRV_CMD9_SIZE = 80,
    PRINTSRV_JOB_SIZE = 1248,   // one PrintJobRecord
    PRINTSRV_KEY_OFFSET = 922,  // the job key in a record
    PRINTSRV_PRINTER_OFFSET = 162, // the printer's name in a record
    PRINTSRV_PRINTER_SIZE = 80,
    PRINTSRV_LIST_JOBS = 256,   // records a job list holds at most: a list this long may be cut
    PRINTSRV_DIR_ENTRY_SIZE = 48,
    PRINTSRV_GAMUT_CHUNK = 8192,
};

// ---- Wire helpers (client and server) ----

// The four greeting bytes this machine sends.
void printsrv_hello_bytes(uint8_t out[4]);
// The byte order a peer announced with its greeting: 0 little-endian, 1 big-endian,
// -1 when the bytes are not the greeting in either order.
int printsrv_hello_order(const uint8_t in[4]);
// A request header for a command.
void printsrv_header_make(uint8_t out[4], int code);
// The command of a request header, or -1 when it does not begin with "KVT".
int printsrv_header_parse(const uint8_t in[4]);
// Whether a server answers a code at all (0-11 and 23); others get no reply.
bool printsrv_code_known(int code);
// A job key of a spool job: 15 decimal digits (the text ends at the NUL or the field's end).
bool printsrv_key_valid(const char *key, size_t width = PRINTSRV_KEY_SIZE);
// A new job key "%010d%05d" (seconds, counter modulo 100000) and its NUL.
void printsrv_key_make(char out[16], int64_t seconds, uint32_t counter);
// A text that may become one path component: not empty, no '/', '\\' or ':', not "." or "..",
// no control character, NUL-terminated within width.
bool printsrv_plain_name(const char *name, size_t width = 256);
// A profile's name, the one rule for the names the profile manager makes and the print server
// lists: 1 to 39 letters, digits and " ,.(){}[]-+", not "." or "..". It names the profile's
// files and is an argument of the calibration reader.
bool printsrv_profile_name(const char *name);
// The port of the print server: VARONTE_PRINTSRV_PORT when set to a valid port, else 51470.
int printsrv_port();

// ---- Socket helpers ----

// Time-outs of the client side in milliseconds; <= 0 keeps the current value. Defaults come
// from VARONTE_NET_CONNECT_MS and VARONTE_NET_REPLY_MS, else 10 s to connect, 30 s per reply.
void net_set_timeouts(int connect_ms, int reply_ms);
void net_get_timeouts(int *connect_ms, int *reply_ms);

// Once per process; concurrent callers wait in steps of 100 ms until the first is done.
int net_startup();
// This machine's host name into a 64-byte buffer; 1, or 0 on failure ("" written).
int net_host_name(char out[64]);
// The IPv4 address by which `host` reaches this machine: the local address of a route to it
// ("127.0.0.1" when host is this machine). Null or empty host means "localhost". A name other
// than "localhost" is looked up on the calling thread: keep it off a window's thread.
// 1 on success, 0 when the host cannot be resolved or reached ("127.0.0.1" written).
int net_local_address(char out[20], const char *host);
int net_local_address(char out[20]);
// The IPv4 address of this end of a connected socket s ("127.0.0.1" toward this machine): how
// the peer sees this machine, with no lookup. 1, or 0 (out untouched) when s has none.
int net_socket_local_address(int s, char out[20]);
// Where a connected socket reached its peer: the IPv4 address (network order, as
// NetHostAddresses holds it) and the port. 1, or 0 (nothing written) when s has no IPv4 peer.
int net_socket_peer(int s, uint32_t *address, int *port);
// A host text with the IPv4 addresses it resolves to (none when it does not resolve), so that a
// list of hosts is resolved once and compared many times.
struct NetHostAddresses {
    char text[64];
    uint32_t address[8];
    int count;
};
// An address text ("192.168.1.20") is read as it stands, "localhost" is 127.0.0.1; only another
// name is looked up.
void net_host_resolve(const char *host, NetHostAddresses *out);
// The dotted text of an address of NetHostAddresses.
void net_address_text(uint32_t address, char out[20]);
// Test seam: called by net_host_resolve on the calling thread for each lookup of a name (never
// for an address text), so that a test can make lookups slow, see where they run and answer
// them: 1 when the hook filled out, 0 to ask the system. Null restores the plain resolver.
void net_set_resolve_hook(int (*hook)(const char *host, NetHostAddresses *out));
// Whether two hosts are the same print host: texts equal ignoring case, or a common address
// ("localhost" and "127.0.0.1"). An empty text names no host and matches only an empty text.
bool net_same_host(const NetHostAddresses &a, const NetHostAddresses &b);
bool net_same_host(const char *a, const char *b);
// n, or -1 on an error, a time-out or when the peer closes first. Each receive waits as long
// as the socket's own time-out allows: for a peer's requests. The replies to this side's
// requests are read with net_recv_by or net_recv_flow, so that a peer that trickles its bytes
// holds a request no longer than one that does not answer.
int net_recv_all(int s, void *buffer, size_t n);
// Milliseconds of a steady clock.
int64_t net_now_ms();
// When a reply to a request sent now must be in: now plus the reply time-out.
int64_t net_reply_deadline();
// A reply of bounded size: exactly n bytes, the last of them by deadline (net_now_ms). n, or
// -1 on an error, when the peer closes first or when the deadline passes before the last byte.
int net_recv_by(int s, void *buffer, size_t n, int64_t deadline);
// A long transfer (a file, a raster stream): no time limit on the whole, but every piece comes
// within the reply time-out, and every stretch of waiting as long as the reply time-out brings
// at least NET_FLOOR_BYTES_PER_S for each of its seconds (or the rest of the transfer). Only
// time spent waiting counts, so a reader that takes its time between reads is not blamed on
// the peer. A peer trickling a byte every few seconds fails after one such stretch.
enum { NET_FLOOR_BYTES_PER_S = 1024 };
struct NetFlow {
    uint64_t left = 0;   // bytes the transfer still expects
    uint64_t owed = 0;   // bytes the current stretch must still bring
    int window = 0;      // the reply time-out when the transfer started
    int waited = 0;      // ms waited in the current stretch
    int quiet = 0;       // ms waited since the last byte
};
// Starts a transfer of total bytes.
void net_flow_start(NetFlow *f, uint64_t total);
// The next n bytes of a transfer; n, or -1 on an error, when the peer closes first, when a
// piece does not come within the reply time-out or when the transfer falls below the floor.
int net_recv_flow(int s, void *buffer, size_t n, NetFlow *f);
// n, 0 when the system accepts no byte, -1 on an error; never raises SIGPIPE.
int net_send_all(int s, const void *data, size_t n);
void net_close(int s);
// Whether the peer ended the connection (or it broke), as seen without reading: a request whose
// reply failed so may have been carried out before, where one that timed out was not answered.
bool net_peer_closed(int s);
// Applies the reply time-out to a connected socket's receives and sends.
void net_apply_reply_timeout(int s);

// ---- Client ----

// Connects to host's print server (null or empty = "localhost") and greets it. The socket,
// or -1 unknown host, -3 no socket, -4 connection, greeting or answer failed or timed out,
// -5 refused by the server. The socket is closed on every failure.
int printsrv_connect(const char *host);
int printsrv_connect_port(const char *host, int port);

// A host that took the connection but answered out of step (a reply that does not fit its
// request, or none in time) is asked again after a pause that doubles with each such answer in
// a row: printsrv_retry_ms after the first, at most 32 times that; strikes counts them and
// starts again at 0 once the host answers properly.
extern int printsrv_retry_ms; // 1000; tests shorten it
int printsrv_retry_pause_ms(int strikes);

// Every call below returns -1 on a network error or on a reply that does not fit the
// caller's room (nothing of such a reply is stored); the connection is not reused then.
// A reply (a byte, a key, a list, the head of a gamut) is a network error unless it is in
// whole within the reply time-out of its request; a gamut's body is read as a long transfer.

// Command 1: N bytes of whole job records into buffer; N (0 when none).
long printsrv_get_job_list(int s, uint8_t *buffer, size_t capacity);
// Command 2: the first byte of the server's "PrinterList" into *first; then L bytes; L, or 0
// when the first byte is 0.
long printsrv_get_printer_list(int s, uint8_t *first, uint8_t *buffer, size_t capacity);
// Command 10: as command 2 for "ScannerList".
long printsrv_get_scanner_list(int s, uint8_t *first, uint8_t *buffer, size_t capacity);
// Commands 3, 6 and 7 answer yes (1) or no (0); a reply byte of any other value is out of step
// and gives -1, as a network error does.
// Command 3: the reply byte (1 stored).
int printsrv_put_spool_file(int s, const char *key, const uint8_t *data, uint32_t length);
// Command 4: the gamut of a printer folder and profile into local_path, written beside it
// under a temporary name and renamed only once the whole body arrived. 0 on success (also
// when the host has none: nothing is written), 1 when the local file cannot be written
// (the body is still read), -1 on a network error (the old local file stays).
int printsrv_get_gamut(int s, const char *folder, const char *name, const char *local_path);
// Command 5: a new 16-byte job key; 1, or -1.
int printsrv_new_job_id(int s, char key[16]);
// Command 6: the reply byte (1 spool file deleted).
int printsrv_cancel_job(int s, const char *key);
// The record of a job in the host's job list (command 1), read into *list: PRINTSRV_LISTED
// with *rec pointing at it; PRINTSRV_NOT_LISTED when a whole list lacks the key; PRINTSRV_LIST_CUT
// when a list that fills the room the wire allows lacks it (the job may be past its end); -1
// when the list did not come. Only PRINTSRV_NOT_LISTED says the host does not have the job.
enum { PRINTSRV_NOT_LISTED = 0, PRINTSRV_LISTED = 1, PRINTSRV_LIST_CUT = 2 };
int printsrv_find_job(int s, const char *key, std::vector<uint8_t> *list, uint8_t **rec);
// Whether the host's job list shows that it does not have the job (after a no to command 6: the
// job may have gone before, or be there still).
bool printsrv_job_gone(int s, const char *key);
// Command 6, and whether the job is gone from the host: 1 when its spool file was deleted, or
// when the host answered no and its whole job list no longer shows the key (already gone); 0
// when the list still shows it (the host could not delete it) or is not whole; -1 on a network
// error. Only a job known to be gone frees its page images.
// A system spooler's job ("*<index>-<id>") is known to the host only through the printer table
// that a job list on the same connection builds, and its printer's index there need not be the
// one of the list the key came from: it is looked up first in a list on this connection by
// printer (the name its list gave it) and id, and cancelled under the key that list gives it:
// gone (1) at once when that whole list no longer shows it, 0 when a list that may be cut lacks it.
int printsrv_cancel_job_gone(int s, const char *key, const char *printer);
// The same, and when the host ended the connection before its reply (maybe after the deletion:
// a server stopped between the two), asked again on a new connection to where s reached it
// (address and port), whether the job is still there: *again is that connection, for the caller
// to go on with and close (-1 when none was made). s stays open.
int printsrv_cancel_job_asking_again(int s, const char *key, const char *printer, int *again);
// Command 7: the reply byte (1 deleted); -1 as well for a path of more than 511 bytes.
int printsrv_delete_file(int s, const char *path);
// Command 11: up to capacity DirEntry records (name, .cfg size, profile file time); count.
int printsrv_get_profile_list(int s, const char *key, DirEntry *list, int capacity);
