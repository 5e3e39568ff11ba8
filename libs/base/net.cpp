// Socket helpers over BSD sockets: blocking transfers with time-outs, no SIGPIPE.
#include "libs/base/printsrv.h"
#include "libs/base/bytes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <strings.h>
#include <unistd.h>

namespace {

int env_ms(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end;
    long ms = strtol(v, &end, 10);
    return *end == 0 && ms > 0 && ms <= 3600 * 1000 ? int(ms) : fallback;
}

std::atomic<int (*)(const char *, NetHostAddresses *)> resolve_hook{nullptr};

std::atomic<int> connect_timeout{-1};
std::atomic<int> reply_timeout{-1};

// 0 not started, 1 starting, 2 done.
std::atomic<int> startup_state{0};

} // namespace

void net_set_timeouts(int connect_ms, int reply_ms)
{
    if (connect_ms > 0)
        connect_timeout = connect_ms;
    if (reply_ms > 0)
        reply_timeout = reply_ms;
}

void net_get_timeouts(int *connect_ms, int *reply_ms)
{
    int c = connect_timeout, r = reply_timeout;
    if (connect_ms)
        *connect_ms = c > 0 ? c : env_ms("VARONTE_NET_CONNECT_MS", 10000);
    if (reply_ms)
        *reply_ms = r > 0 ? r : env_ms("VARONTE_NET_REPLY_MS", 30000);
}

int net_startup()
{
    // BSD sockets need no start; the flag keeps the once-per-process contract callers expect.
    int expected = 0;
    if (startup_state.compare_exchange_strong(expected, 1)) {
        startup_state = 2;
        return 1;
    }
    while (startup_state.load() != 2)
        sys_sleep(100);
    return 1;
}

int net_host_name(char out[64])
{
    net_startup();
    // A test runs its programs as a machine of another name.
    if (const char *given = getenv("VARONTE_HOST_NAME"); given && *given) {
        copy_text(out, 64, given);
        return 1;
    }
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        out[0] = 0;
        return 0;
    }
    name[sizeof name - 1] = 0;
    copy_text(out, 64, name);
    return 1;
}

int net_local_address(char out[20], const char *host)
{
    net_startup();
    copy_text(out, 20, "127.0.0.1");
    if (!host || !*host)
        host = "localhost";
    NetHostAddresses to_host;
    net_host_resolve(host, &to_host);
    if (to_host.count == 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = to_host.address[0];
    to.sin_port = htons(uint16_t(printsrv_port()));
    // A connected datagram socket sends nothing; it only picks the route and its local address.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    int ok = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 && net_socket_local_address(s, out);
    close(s);
    return ok;
}

int net_socket_local_address(int s, char out[20])
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN];
    if (s < 0 || getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) != 0 || local.sin_family != AF_INET ||
        !inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        return 0;
    copy_text(out, 20, text);
    return 1;
}

int net_socket_peer(int s, uint32_t *address, int *port)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (s < 0 || getpeername(s, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return 0;
    *address = peer.sin_addr.s_addr;
    *port = ntohs(peer.sin_port);
    return 1;
}

int net_local_address(char out[20])
{
    return net_local_address(out, "localhost");
}

void net_host_resolve(const char *host, NetHostAddresses *out)
{
    *out = NetHostAddresses{};
    copy_text(out->text, sizeof out->text, host ? host : "");
    if (!out->text[0])
        return;
    in_addr numeric;
    if (inet_pton(AF_INET, out->text, &numeric) == 1) {
        out->address[out->count++] = numeric.s_addr;
        return;
    }
    // This machine is reached without asking the name service.
    if (strcasecmp(out->text, "localhost") == 0) {
        out->address[out->count++] = htonl(INADDR_LOOPBACK);
        return;
    }
    net_startup();
    if (auto hook = resolve_hook.load(); hook && hook(out->text, out))
        return;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(out->text, nullptr, &hints, &res) != 0)
        return;
    for (addrinfo *a = res; a && out->count < int(std::size(out->address)); a = a->ai_next)
        out->address[out->count++] = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
}

void net_address_text(uint32_t address, char out[20])
{
    in_addr a;
    a.s_addr = address;
    if (!inet_ntop(AF_INET, &a, out, 20))
        out[0] = 0;
}

void net_set_resolve_hook(int (*hook)(const char *, NetHostAddresses *)) { resolve_hook.store(hook); }

bool net_same_host(const NetHostAddresses &a, const NetHostAddresses &b)
{
    if (!a.text[0] || !b.text[0])
        return !a.text[0] && !b.text[0];
    if (strcasecmp(a.text, b.text) == 0)
        return true;
    for (int i = 0; i < a.count; i++)
        for (int k = 0; k < b.count; k++)
            if (a.address[i] == b.address[k])
                return true;
    return false;
}

bool net_same_host(const char *a, const char *b)
{
    if (!a || !*a || !b || !*b || strcasecmp(a, b) == 0)
        return (!a || !*a) == (!b || !*b);
    NetHostAddresses x, y;
    net_host_resolve(a, &x);
    net_host_resolve(b, &y);
    return net_same_host(x, y);
}

int net_recv_all(int s, void *buffer, size_t n)
{
    auto *p = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(s, p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        got += size_t(r);
    }
    return int(n);
}

int64_t net_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t net_reply_deadline()
{
    int ms;
    net_get_timeouts(nullptr, &ms);
    return net_now_ms() + ms;
}

namespace {

// Waits up to ms for s to have something to read (or to fail); the time it waited. *clock is
// the clock when the wait starts, or -1 when not read yet; it is left at the clock when the
// wait ended, so that waits one after another read the clock once each.
int wait_readable(int s, int ms, int64_t *clock)
{
    int64_t start = *clock >= 0 ? *clock : net_now_ms();
    pollfd p{s, POLLIN, 0};
    int r = poll(&p, 1, ms);
    *clock = net_now_ms();
    int waited = int(*clock - start);
    // A poll that timed out waited its whole time, whatever the clock's rounding says.
    return r == 0 ? std::max(waited, ms) : waited;
}

// What a window of a long transfer must bring: the floor rate over the window, or the rest.
uint64_t flow_owed(const NetFlow *f)
{
    return std::min<uint64_t>(f->left, uint64_t(f->window) * NET_FLOOR_BYTES_PER_S / 1000);
}

} // namespace

// Each receive takes all the socket holds up to what is still wanted, so a receive short of
// that (or one that finds nothing) is followed by a wait and never by another receive.
int net_recv_by(int s, void *buffer, size_t n, int64_t deadline)
{
    auto *p = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(s, p + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += size_t(r);
            if (got == n)
                break;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return -1;
        }
        int64_t left = deadline - net_now_ms();
        if (left <= 0)
            return -1;
        pollfd w{s, POLLIN, 0};
        poll(&w, 1, int(std::min<int64_t>(left, 3600 * 1000)));
    }
    return int(n);
}

void net_flow_start(NetFlow *f, uint64_t total)
{
    net_get_timeouts(nullptr, &f->window);
    f->left = total;
    f->quiet = 0;
    f->waited = 0;
    f->owed = flow_owed(f);
}

int net_recv_flow(int s, void *buffer, size_t n, NetFlow *f)
{
    auto *p = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    int64_t clock = -1;
    while (got < n) {
        ssize_t r = recv(s, p + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += size_t(r);
            f->left -= std::min<uint64_t>(f->left, uint64_t(r));
            f->owed -= std::min<uint64_t>(f->owed, uint64_t(r));
            f->quiet = 0;
            if (got == n)
                break;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return -1;
        }
        if (f->waited >= f->window) {
            if (f->owed > 0)
                return -1;
            f->waited = 0;
            f->owed = flow_owed(f);
        }
        if (f->quiet >= f->window)
            return -1;
        int waited = wait_readable(s, std::min(f->window - f->quiet, f->window - f->waited), &clock);
        f->quiet += waited;
        f->waited += waited;
    }
    return int(n);
}

int net_send_all(int s, const void *data, size_t n)
{
    auto *p = static_cast<const uint8_t *>(data);
    size_t sent = 0;
    while (sent < n) {
        ssize_t r = send(s, p + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        sent += size_t(r);
    }
    return int(n);
}

void net_close(int s)
{
    if (s >= 0)
        close(s);
}

bool net_peer_closed(int s)
{
    char b;
    const ssize_t r = recv(s, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void net_apply_reply_timeout(int s)
{
    int ms;
    net_get_timeouts(nullptr, &ms);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
