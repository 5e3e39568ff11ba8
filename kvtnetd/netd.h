// kvtnetd, the print host's command server: listener, connections and command handlers.
#pragma once
#include "libs/base/printsrv_allow.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

// One entry of the allow-list of client addresses.
using NetdAllow = PrintsrvAllow;

struct NetdSettings {
    int port = 0;                        // 0: printsrv_port()
    std::vector<std::string> listen;     // names or addresses; empty: "localhost" and the host name
    std::vector<NetdAllow> allow;        // empty: loopback and the subnets of this host's interfaces
    int max_clients = 64;
    int request_timeout_ms = 30000;      // for a whole request (and the greeting), from its first byte
    int idle_timeout_ms = 300000;        // between requests
    std::string proof_program;           // empty: command 23 is refused
    uint32_t proof_max_bytes = 64u << 20;
    int proof_timeout_ms = 600000;
    bool use_cups = true;
    // Not read from the settings file: the print daemon is the one beside this program.
    std::string daemon_path;
};

// Parses a settings text; 1, or 0 with a message naming the first bad line.
int netd_settings_parse(const char *text, NetdSettings *out, std::string *error);
// "<common data>/Varonte/kvtnetd.conf".
std::string netd_settings_path();
// Loads the settings file: defaults when it is missing; 0 when it is unreadable, malformed,
// not owned by this user or writable by others (a file that others may read is made private).
int netd_settings_load(NetdSettings *out, std::string *error);
// Whether an address (sockaddr of AF_INET or AF_INET6) may talk to this server.
bool netd_allowed(const std::vector<NetdAllow> &allow, const void *sockaddr_any);
// Parses one allow-list entry ("@LOCAL", "all", "10.0.0.0/8", "::1", "192.168.1.7").
bool netd_allow_parse(const char *text, NetdAllow *out);

// ---- Log ----

void netd_log_enable(bool on);
bool netd_log_enabled();
// "KVTnetd: " and the text; to stderr, and to the log file followed by an empty line.
void netd_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void netd_log_close();
// "<source>-S%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d" of a local time, year minus 2000.
std::string netd_log_file_name(const char *source, const struct tm *t);

// ---- Server ----

// The server's state: settings, folders and shared counters. Written before the first
// connection starts; the counters are atomic.
struct NetdState {
    NetdSettings settings;
    std::string spool;          // "<common data>/Varonte/spool"
    std::string gamut;          // "<common data>/Varonte/gamut"
    std::string varonte;        // "<common data>/Varonte"
    std::atomic<int> active{0}; // open connections
    std::atomic<int> daemons{0}; // print daemons started after uploads and not yet ended
    // The user whose page images and process folders command 7 may delete: this process's,
    // set by netd_init (a test makes its own files another user's by changing it).
    std::atomic<uid_t> owner{0};
};
extern NetdState netd;

// Applies settings, builds the folders and takes up the job keys. 1, or 0 when the folders
// cannot be made.
int netd_init(const NetdSettings &settings);

struct NetdPrinterSlot {
    char name[160];
    bool open;   // its queue could be read
};

struct NetdConnection {
    int socket = -1;
    uint8_t hello[4] = {};
    bool swap = false;        // the client's byte order differs
    bool allowed = false;     // decided by the listener from the allow-list
    char peer[64] = {};       // the client's IPv4 address text, empty for other kinds
    bool printers_built = false;
    std::vector<NetdPrinterSlot> printers;
    int64_t deadline_ms = 0;  // monotonic end of the current request; 0 none
    // The listener's view, under the connection table's lock.
    int64_t idle_since_ms = 0; // when the last request ended (or the accept)
    bool busy = false;         // a request is being served
    bool evicted = false;      // closed to make room for a newcomer
    // The job list's buffers, kept from one request to the next.
    std::vector<uint8_t> heads, reply;
};

// Milliseconds of a monotonic clock.
int64_t netd_clock_ms();
// Exactly n bytes before the connection's deadline: n, or -1 on an error, the peer's end or
// the deadline.
long netd_recv(NetdConnection *c, void *p, size_t n);
long netd_send(NetdConnection *c, const void *p, size_t n);
// Closes the longest-idle connection to make room when the table is full; false when every
// connection is busy with a request (the newcomer is then turned away).
bool netd_make_room();

enum { NETD_END = 0, NETD_NEXT = 1, NETD_HANDED_OVER = 2 };

// Serves a connection on its socket until it ends; the socket stays open for the caller.
void netd_connection_serve(NetdConnection *c);
// The request header: the code 0-255, -6 for a wrong tag, -7 on a receive error or when the
// request's deadline passes.
int netd_read_command(NetdConnection *c);
// Runs one command's handler: NETD_NEXT, NETD_END, or NETD_HANDED_OVER.
int netd_dispatch(NetdConnection *c, int code);

// Binds the listening sockets. The number bound (at most 5).
int netd_listen_open();
// Each address the last netd_listen_open could not bind and why ("127.0.0.1 port 5123: another
// server holds it"), "; " between them; "" when there was none.
std::string netd_listen_failures();
// Serves until netd_stop; 0 then, or when waiting fails. Needs netd_listen_open first.
int netd_listen();
// Asks netd_listen to return; safe in a signal handler.
void netd_signal_stop();
// Ends netd_listen and shuts the open connections; waits up to wait_ms for them to end.
void netd_stop(int wait_ms);
// The port the first listening socket is bound to (tests ask for port 0 via settings).
int netd_bound_port();

// ---- Handlers (the request's fields follow the header on the connection's socket) ----

int netd_cmd_job_list(NetdConnection *c);
int netd_cmd_printer_list(NetdConnection *c);
int netd_cmd_put_spool_file(NetdConnection *c);
int netd_cmd_get_gamut(NetdConnection *c);
int netd_cmd_new_job_id(NetdConnection *c);
int netd_cmd_cancel_job(NetdConnection *c);
int netd_cmd_delete_file(NetdConnection *c);
int netd_cmd_raster_session(NetdConnection *c);
int netd_cmd_9(NetdConnection *c);
int netd_cmd_scanner_list(NetdConnection *c);
int netd_cmd_profile_list(NetdConnection *c);
int netd_cmd_proof_import(NetdConnection *c);

// Starts the print daemon of a printer of this host after an upload: at most one runs per
// printer; an upload while it runs starts it once more when it ends.
void netd_start_printer_daemon(const char *printer);
// Starts the daemon of every printer of this host that has jobs in the spool: at start, the
// jobs left waiting by an earlier run print without waiting for an upload. Needs the listening
// sockets open (the daemons reach this server through them).
void netd_start_waiting_daemons();

// Job keys "%010d%05d" of seconds and a counter, read as one number, only grow, also across
// restarts; each client address has room for NETD_PEER_KEYS keys handed out and not yet
// stored, and at most NETD_KEY_PEERS addresses have keys out.
enum { NETD_KEY_PEERS = 256, NETD_PEER_KEYS = 256 };
// Takes up the key mark of the data folder and the spool files' keys, and forgets the keys
// handed out (a new job is stored only under one of them).
void netd_keys_start();
// A new job key, above every key this host handed out and whose spool file does not exist;
// false, with an empty key, when the mark in the data folder cannot be written.
bool netd_new_key(char out[16]);
// The seconds new keys start from: time() (tests hold it still).
extern time_t (*netd_key_clock)();
// Test seam: called on the status of each spool file the job list reads, so that a test can
// give the files the time stamps of a file system whose stamps lag their changes.
extern void (*netd_spool_stat_hook)(struct stat *st);
// Whether a command 7 path names a page image of one of this user's temporary folders, of
// this home or another on the machine (a print host and its client may each run on a home of
// their own): "<top>/Mirelon[/p<pid>]/.<hex>[#NN].prntemp", <top> named "temp" (a home's) or
// "varonte-<uid>", with no empty, "." or ".." step. Sets top, the process's folder (sub, ""
// for none) and the file's name; the folders themselves are checked as the file is deleted.
bool netd_page_image_path(const char *path, std::string *top, std::string *sub, std::string *name);
// Whether a proofing name is safe as one argument: 1-255 bytes of letters, digits, blanks
// and "._-+,()[]", not beginning with '-'.
bool netd_proof_name_ok(const char *name, size_t n);
