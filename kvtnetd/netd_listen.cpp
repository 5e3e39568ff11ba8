// The listener, one thread per client, the greeting and the command loop.
#include "kvtnetd/netd.h"
#include "libs/base/bytes.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <arpa/inet.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>

// Accepts TCP clients and answers their commands, one thread per connection. netd_init must run
// first, then netd_listen_open to bind the addresses, then netd_listen, which blocks until a stop
// is signalled. Each accepted peer becomes a heap NetdConnection that its own thread serves
// through greeting, command header and dispatch, and then deletes. The listener, the connection
// threads and netd_stop share open_connections and the busy, evicted and idle marks under
// open_lock. Other threads only shut a client socket down; once its thread runs, that thread alone
// closes it.
NetdState netd;

namespace {

// MAX_LISTEN caps the bound sockets over all names together; addresses past the cap are not tried.
// netd_listen sizes its poll array one larger, for the stop pipe.
enum { MAX_LISTEN = 5, BACKLOG = 64 };

// Only the first listen_count entries are open sockets.
int listen_fds[MAX_LISTEN];
int listen_count = 0;
std::string listen_failures; // why the last netd_listen_open bound nothing, address by address
// Wakes the poll in netd_listen when a stop is signalled. -1 means no pipe is open.
int stop_pipe[2] = {-1, -1};
std::atomic<bool> stopping{false};

// The open connections: shut down by netd_stop, and the longest idle of them closed when a
// newcomer needs its slot.
std::mutex open_lock;
// Holds plain pointers and frees nothing: an entry has to be erased under open_lock before its
// connection is deleted, or netd_stop and netd_make_room would follow a dangling pointer.
std::set<NetdConnection *> open_connections;

// The client's IPv4 address text as job records name raster hosts; IPv6 loopback is this
// machine, whose records name 127.0.0.1.
void peer_text(const sockaddr_storage *sa, char out[64])
{
    // An IPv6 peer that is neither IPv4-mapped nor loopback keeps this empty text.
    out[0] = 0;
    if (sa->ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, out, 64);
    } else if (sa->ss_family == AF_INET6) {
        // A mapped address carries the IPv4 address in the last four of its 16 bytes, hence the
        // offset of 12 below.
        const in6_addr *a = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(a))
            inet_ntop(AF_INET, a->s6_addr + 12, out, 64);
        else if (IN6_IS_ADDR_LOOPBACK(a))
            copy_text(out, 64, "127.0.0.1");
    }
}

void connection_thread(void *arg)
{
    auto *c = static_cast<NetdConnection *>(arg);
    netd_connection_serve(c);
    {
        // Leaving the set comes before the close. Once closed, the descriptor number can be reused
        // at once, and a shutdown by netd_stop or netd_make_room would then hit someone else's
        // socket. An evicted connection already gave its slot back in netd_make_room, so counting
        // it down again here would admit one client too many.
        std::lock_guard<std::mutex> g(open_lock);
        open_connections.erase(c);
        if (!c->evicted)
            netd.active--;
    }
    close(c->socket);
    delete c;
}

// Answers a refused peer at once and closes it: it takes no slot and no thread. What it
// already sent is read first, so the close does not reset the answer away.
void refuse(int s)
{
    uint8_t no = 0, drain[64];
    // The zero byte is the same "no" that netd_connection_serve sends. MSG_DONTWAIT here and in
    // the drain keeps a slow peer from holding up the listener thread.
    send(s, &no, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(s, SHUT_WR);
    while (recv(s, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    close(s);
}

// Marks the start or the end of a request; false when the connection was closed to make room.
bool set_busy(NetdConnection *c, bool busy, bool fresh)
{
    // Shares the lock with netd_make_room, so either the request is marked busy first and is
    // spared, or the eviction comes first and the caller sees false. fresh matters only when busy
    // is false: it restarts the idle clock.
    std::lock_guard<std::mutex> g(open_lock);
    if (c->evicted)
        return false;
    c->busy = busy;
    if (!busy && fresh)
        c->idle_since_ms = netd_clock_ms();
    return true;
}

void close_listeners()
{
    for (int i = 0; i < listen_count; i++)
        close(listen_fds[i]);
    // With the count at zero a second call closes nothing, so both netd_listen_open and
    // netd_listen may call this.
    listen_count = 0;
}

// Binds one address; the socket, or -1 with errno set.
int bind_one(const addrinfo *ai)
{
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0)
        return -1;
    int one = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6)
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(s, ai->ai_addr, ai->ai_addrlen) != 0 || listen(s, BACKLOG) != 0) {
        // close may overwrite errno, and the caller reports the reason from it.
        const int err = errno;
        close(s);
        errno = err;
        return -1;
    }
    return s;
}

// "<address> port <port>: <why>" for an address that could not be bound.
std::string bind_failure(const addrinfo *ai, int port, int err)
{
    // Stays "?" if the address cannot be turned into text. err comes in as an argument because
    // getnameinfo may change errno.
    char host[NI_MAXHOST] = "?";
    getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    const char *why = err == EADDRINUSE      ? "another server holds it"
                      : err == EADDRNOTAVAIL ? "no interface of this machine has that address"
                      : err == EACCES        ? "a port below 1024 needs the administrator's rights"
                                             : strerror(err);
    return std::string(host) + " port " + std::to_string(port) + ": " + why;
}

} // namespace

int netd_init(const NetdSettings &settings)
{
    netd.settings = settings;
    netd.owner = geteuid();
    if (netd.settings.daemon_path.empty())
        netd.settings.daemon_path = sys_program_path("vt-printd");
    netd.varonte = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
    netd.spool = netd.varonte + "/spool";
    netd.gamut = netd.varonte + "/gamut";
    // The flag stays set after a stop, and netd_listen returns at once while it is set, so a new
    // run has to pass through here.
    stopping = false;
    // The order matters: spool and gamut lie inside the first directory, and the first failure
    // skips the rest and returns 0.
    if (!sys_mkdir(netd.varonte.c_str()) || !sys_mkdir(netd.spool.c_str()) || !sys_mkdir(netd.gamut.c_str()))
        return 0;
    netd_keys_start();
    return 1;
}

int netd_listen_open()
{
    // Makes a repeated call replace the earlier sockets instead of adding to them.
    close_listeners();
    std::vector<std::string> names = netd.settings.listen;
    if (names.empty()) {
        char host[64];
        names.push_back("localhost");
        if (net_host_name(host) && host[0])
            names.push_back(host);
    }
    // A negative setting asks for any free port, 0 for the default from printsrv_port(), and a
    // positive one is used as it is: -1 gives 0, 5000 gives 5000.
    int port = netd.settings.port < 0 ? 0 : netd.settings.port ? netd.settings.port : printsrv_port();
    std::vector<sockaddr_storage> bound;
    std::vector<std::string> failed;
    for (const std::string &name : names) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo would list each address once per type, and the same
        // address would be tried several times.
        hints.ai_socktype = SOCK_STREAM;
        // "*" stands for all interfaces: a null host name together with AI_PASSIVE yields the
        // wildcard addresses.
        hints.ai_flags = name == "*" ? AI_PASSIVE : 0;
        char service[16];
        snprintf(service, sizeof service, "%d", port);
        // A name that does not resolve is noted and skipped; the other names are still bound.
        if (const int gai = getaddrinfo(name == "*" ? nullptr : name.c_str(), service, &hints, &res); gai != 0) {
            failed.push_back(name + ": " + gai_strerror(gai));
            continue;
        }
        for (addrinfo *ai = res; ai && listen_count < MAX_LISTEN; ai = ai->ai_next) {
            // A name listed twice, or two names of one address, bind it once.
            bool seen = false;
            for (const sockaddr_storage &b : bound)
                seen = seen || memcmp(&b, ai->ai_addr, ai->ai_addrlen) == 0;
            if (seen)
                continue;
            int s = bind_one(ai);
            if (s < 0) {
                // Two names of one address that fails are told once.
                std::string why = bind_failure(ai, port, errno);
                if (std::find(failed.begin(), failed.end(), why) == failed.end())
                    failed.push_back(why);
                continue;
            }
            // Zeroed first, so the bytes past a shorter IPv4 address are defined when the whole
            // struct is stored.
            sockaddr_storage ss{};
            memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
            bound.push_back(ss);
            listen_fds[listen_count++] = s;
            if (port == 0) {
                // Asked for any free port: the first socket's port serves the other addresses.
                sockaddr_storage got{};
                socklen_t len = sizeof got;
                getsockname(s, reinterpret_cast<sockaddr *>(&got), &len);
                port = ntohs(got.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&got)->sin_port
                                                      : reinterpret_cast<sockaddr_in6 *>(&got)->sin6_port);
                snprintf(service, sizeof service, "%d", port);
            }
        }
        freeaddrinfo(res);
    }
    // A pipe left from an earlier open is kept. Non-blocking mode means netd_signal_stop can never
    // hang on a full pipe.
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stop_pipe[0] = stop_pipe[1] = -1;
    listen_failures.clear();
    // The reasons are joined by "; " and are kept even if other addresses did bind; the returned
    // count tells whether the server can serve at all.
    for (const std::string &f : failed)
        listen_failures += (listen_failures.empty() ? "" : "; ") + f;
    return listen_count;
}

std::string netd_listen_failures()
{
    return listen_failures;
}

int netd_bound_port()
{
    // Asks the kernel rather than the settings, so it also gives the real port when any free one
    // was requested. The answer is 0 before anything is bound and after netd_listen has ended.
    if (listen_count == 0)
        return 0;
    sockaddr_storage got{};
    socklen_t len = sizeof got;
    if (getsockname(listen_fds[0], reinterpret_cast<sockaddr *>(&got), &len) != 0)
        return 0;
    return ntohs(got.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&got)->sin_port
                                          : reinterpret_cast<sockaddr_in6 *>(&got)->sin6_port);
}

int netd_listen()
{
    pollfd fds[MAX_LISTEN + 1];
    for (;;) {
        if (stopping)
            break;
        netd_log("Listening...");
        int n = 0;
        for (int i = 0; i < listen_count; i++)
            fds[n++] = {listen_fds[i], POLLIN, 0};
        // The pipe goes last, so indexes 0 to listen_count - 1 match listen_fds in the loop below.
        // Its byte is never read: waking the poll is enough, and the stopping flag decides.
        fds[n++] = {stop_pipe[0], POLLIN, 0};
        int r = poll(fds, nfds_t(n), -1);
        if (r < 0 && errno == EINTR && !stopping)
            continue; // a signal is no reason to stop serving
        if (r < 0 || stopping)
            break;
        for (int i = 0; i < listen_count; i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            // Takes one client per ready listener and pass. Others still queued keep the socket
            // readable, so the next poll returns at once for them.
            int s = accept4(listen_fds[i], reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            if (s < 0) {
                netd_log("accept failed");
                continue;
            }
            netd_log("Socket ID");
            // Checked before netd_make_room, so a peer that is not allowed cannot cost an idle
            // client its connection.
            if (!netd_allowed(netd.settings.allow, &peer)) {
                char text[INET6_ADDRSTRLEN] = "?";
                const void *a = peer.ss_family == AF_INET
                                    ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&peer)->sin_addr)
                                    : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr);
                inet_ntop(peer.ss_family, a, text, sizeof text);
                // Refusals are reported with or without the debug log.
                fprintf(stderr, "KVTnetd: refused client %s\n", text);
                netd_log("Refused client %s", text);
                refuse(s);
                continue;
            }
            if (!netd_make_room()) {
                netd_log("Too many connections: refused");
                close(s);
                continue;
            }
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto *c = new NetdConnection;
            c->socket = s;
            c->allowed = true;
            peer_text(&peer, c->peer);
            c->idle_since_ms = netd_clock_ms();
            {
                // Registered and counted before the thread starts, because the thread removes the
                // entry itself and may finish before sys_start_thread returns.
                std::lock_guard<std::mutex> g(open_lock);
                open_connections.insert(c);
                netd.active++;
            }
            if (sys_start_thread(connection_thread, c) < 0) {
                {
                    // No thread will run connection_thread for this entry, so its cleanup is done
                    // here, again with the erase before the close.
                    std::lock_guard<std::mutex> g(open_lock);
                    open_connections.erase(c);
                    netd.active--;
                }
                close(s);
                delete c;
            }
        }
    }
    close_listeners();
    close(stop_pipe[0]);
    close(stop_pipe[1]);
    stop_pipe[0] = stop_pipe[1] = -1;
    return 0;
}

void netd_signal_stop()
{
    // Set before the write, so a listener woken by the byte already finds the flag.
    stopping = true;
    if (stop_pipe[1] >= 0) {
        char b = 1;
        // The result can be ignored: if the pipe is full, earlier bytes are still in it and wake
        // the poll just the same.
        if (write(stop_pipe[1], &b, 1) < 0) {
        }
    }
}

void netd_stop(int wait_ms)
{
    netd_signal_stop();
    // Bounded by the clock: a busy machine that stretches each step does not stretch the wait.
    sys_wait_while(
        [] {
            // Each pass shuts down whatever is still registered, which also catches a client
            // accepted since the pass before. Requests in progress and raster sessions are cut
            // too, unlike in netd_make_room. The shutdown ends the waits of the connection
            // threads, which then remove themselves from the set.
            std::lock_guard<std::mutex> g(open_lock);
            for (NetdConnection *c : open_connections)
                shutdown(c->socket, SHUT_RDWR);
            return !open_connections.empty();
        },
        std::max(wait_ms, 0));
}

int64_t netd_clock_ms()
{
    // The monotonic clock keeps deadlines and idle times right when the system time is changed. 12
    // s and 345678901 ns give 12000 + 345 = 12345.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Waits until the socket is ready for `events` or the deadline passes; false then.
bool wait_ready(NetdConnection *c, short events)
{
    for (;;) {
        int timeout = -1;
        // A deadline of 0 means wait without limit. The time left is worked out anew on each pass,
        // so interrupting signals do not lengthen the wait.
        if (c->deadline_ms) {
            int64_t left = c->deadline_ms - netd_clock_ms();
            if (left <= 0) {
                netd_log("Request time-out");
                return false;
            }
            // poll takes an int: 30 days are 2592000000 ms, above the limit of 2147483647, so the
            // wait is cut there and the loop goes round again.
            timeout = int(std::min<int64_t>(left, INT32_MAX));
        }
        pollfd p{c->socket, events, 0};
        int r = poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        // A hang-up or socket error also counts as ready; the caller's next recv or send then
        // reports it.
        if (r > 0)
            return true;
    }
}

} // namespace

long netd_recv(NetdConnection *c, void *p, size_t n)
{
    // All or nothing: returns n, or -1 on a closed peer, an error or a passed deadline, even if
    // part of the data has arrived. Reading is tried before waiting, so bytes already there are
    // taken without a poll.
    auto *b = static_cast<uint8_t *>(p);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(c->socket, b + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += size_t(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return -1;
        if (!wait_ready(c, POLLIN))
            return -1;
    }
    return long(n);
}

long netd_send(NetdConnection *c, const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; the SIGPIPE raised
        // otherwise would by default end the whole process.
        ssize_t r = send(c->socket, b + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return -1;
        if (!wait_ready(c, POLLOUT))
            return -1;
    }
    return long(n);
}

bool netd_make_room()
{
    std::lock_guard<std::mutex> g(open_lock);
    if (netd.active.load() < netd.settings.max_clients)
        return true;
    // Requests in progress and handed-over raster sessions are never cut; of the others the
    // one idle longest goes, so a client that keeps polling keeps its connection.
    // Bytes already waiting on a socket are a request its thread has not yet picked up.
    NetdConnection *victim = nullptr;
    // The smallest idle_since_ms wins: of 4000, 1000 and 2500 the one with 1000 is closed. On a
    // tie the one met first stays the victim.
    for (NetdConnection *c : open_connections) {
        if (c->busy || c->evicted || (victim && c->idle_since_ms >= victim->idle_since_ms))
            continue;
        int waiting = 0;
        if (ioctl(c->socket, FIONREAD, &waiting) == 0 && waiting > 0)
            continue;
        victim = c;
    }
    if (!victim)
        return false;
    // The slot is freed now, not when the victim's thread ends: with a limit of 8, active drops
    // from 8 to 7 and the newcomer fits. The evicted mark stops connection_thread from counting
    // down again, so open_connections may briefly hold more entries than active says.
    victim->evicted = true;
    netd.active--;
    // Shut down, not closed, since the victim's thread may still be using the descriptor; it
    // wakes, sees the mark and closes the socket itself.
    shutdown(victim->socket, SHUT_RDWR);
    netd_log("Closed the longest idle connection");
    return true;
}

int netd_read_command(NetdConnection *c)
{
    uint8_t h[4];
    // Runs under the deadline the caller has set. Both error codes are negative, and
    // netd_connection_serve ends the connection on any code of 0 or below.
    if (netd_recv(c, h, 4) != 4) {
        netd_log("Receive error");
        return -7;
    }
    int code = printsrv_header_parse(h);
    if (code < 0) {
        netd_log("Invalid command");
        return -6;
    }
    netd_log("Got command code: %d", code);
    return code;
}

namespace {

bool known_command(int code)
{
    // A command added to netd_dispatch with a code outside this range must be added here too, or
    // using it will not restart the idle time.
    return (code >= PRINTSRV_JOB_LIST && code <= PRINTSRV_PROFILE_LIST) || code == PRINTSRV_PROOF_IMPORT;
}

} // namespace

void netd_connection_serve(NetdConnection *c)
{
    // The greeting is a request of its own: it must come whole within the request time.
    c->deadline_ms = netd_clock_ms() + netd.settings.request_timeout_ms;
    if (netd_recv(c, c->hello, 4) == 4) {
        if (!c->allowed) {
            uint8_t no = 0;
            netd_send(c, &no, 1);
            netd_log("Closing connection...");
            return;
        }
        // Any greeting other than this machine's own bytes marks the other order.
        uint8_t mine[4];
        printsrv_hello_bytes(mine);
        // Kept for the whole connection, as the greeting is exchanged only once.
        c->swap = memcmp(c->hello, mine, 4) != 0;
        uint8_t yes = 1;
        bool fresh = true;
        if (netd_send(c, &yes, 1) == 1) {
            for (;;) {
                // Only a command the server knows counts as activity for the idle time.
                if (!set_busy(c, false, fresh))
                    break;
                fresh = false;
                c->deadline_ms = 0;
                netd_log("Waiting command...");
                int64_t left = c->idle_since_ms + netd.settings.idle_timeout_ms - netd_clock_ms();
                if (left <= 0) {
                    netd_log("Idle time-out");
                    break;
                }
                pollfd p{c->socket, POLLIN, 0};
                int r = poll(&p, 1, int(std::min<int64_t>(left, INT32_MAX)));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0)
                    break;
                // Back to the top, where the time left is checked and the time-out logged.
                if (r == 0)
                    continue;
                // The connection may have been evicted between the poll and this point; then
                // nothing more is read from it.
                if (!set_busy(c, true, false))
                    break;
                // One allowance covers reading the command and handling it, so a client that
                // stalls halfway cannot hold the thread through netd_recv or netd_send.
                c->deadline_ms = netd_clock_ms() + netd.settings.request_timeout_ms;
                int code = netd_read_command(c);
                if (code <= 0)
                    break;
                if (netd_dispatch(c, code) != NETD_NEXT)
                    break;
                fresh = known_command(code);
            }
        }
    }
    if (c->evicted)
        netd_log("Closed to make room");
    netd_log("Closing connection...");
}

int netd_dispatch(NetdConnection *c, int code)
{
    // Each handler's result decides the connection's fate: NETD_NEXT keeps the command loop going,
    // anything else closes the connection.
    switch (code) {
    case PRINTSRV_JOB_LIST: return netd_cmd_job_list(c);
    case PRINTSRV_PRINTER_LIST: return netd_cmd_printer_list(c);
    case PRINTSRV_PUT_SPOOL: return netd_cmd_put_spool_file(c);
    case PRINTSRV_GET_GAMUT: return netd_cmd_get_gamut(c);
    case PRINTSRV_NEW_JOB_ID: return netd_cmd_new_job_id(c);
    case PRINTSRV_CANCEL: return netd_cmd_cancel_job(c);
    case PRINTSRV_DELETE_FILE: return netd_cmd_delete_file(c);
    case PRINTSRV_HANDOVER: return netd_cmd_raster_session(c);
    case PRINTSRV_CMD9: return netd_cmd_9(c);
    case PRINTSRV_SCANNER_LIST: return netd_cmd_scanner_list(c);
    case PRINTSRV_PROFILE_LIST: return netd_cmd_profile_list(c);
    case PRINTSRV_PROOF_IMPORT: return netd_cmd_proof_import(c);
    default: return NETD_NEXT; // unknown codes are ignored
    }
}
