// kvtnetd's settings file and its allow-list of client addresses.
//
// The file holds one setting a line, "Name value", '#' starting a comment:
//   Port 51470              Listen localhost       Allow @LOCAL
//   MaxClients 64           RequestTimeout 30      IdleTimeout 300   (seconds, or "250ms")
//   ProofProgram /path      ProofMaxSize 67108864  ProofTimeout 600  Spooler cups|none
// Listen and Allow may repeat; given once, they replace their defaults.
#include "kvtnetd/netd.h"
#include "libs/base/sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool parse_ms(const char *v, int *out)
{
    char *end;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (errno || end == v || n <= 0)
        return false;
    if (strcmp(end, "ms") == 0) {
        if (n > INT_MAX)
            return false;
    } else if (*end == 0) {
        if (n > INT_MAX / 1000)
            return false;
        n *= 1000;
    } else {
        return false;
    }
    *out = int(n);
    return true;
}

bool parse_count(const char *v, long lo, long hi, long *out)
{
    char *end;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (errno || end == v || *end || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

// Whether the first `prefix` bits of a and b agree.
bool prefix_match(const uint8_t *a, const uint8_t *b, int prefix)
{
    int whole = prefix / 8, rest = prefix % 8;
    if (memcmp(a, b, size_t(whole)) != 0)
        return false;
    if (rest == 0)
        return true;
    uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

int mask_bits(const uint8_t *m, int len)
{
    int bits = 0;
    for (int i = 0; i < len; i++)
        bits += __builtin_popcount(m[i]);
    return bits;
}

// The address of a peer as a family and bytes; a v4-mapped IPv6 address counts as IPv4.
bool peer_bytes(const void *sa, int *family, uint8_t out[16])
{
    const auto *g = static_cast<const sockaddr *>(sa);
    if (g->sa_family == AF_INET) {
        *family = AF_INET;
        memcpy(out, &static_cast<const sockaddr_in *>(sa)->sin_addr, 4);
        return true;
    }
    if (g->sa_family == AF_INET6) {
        const auto *a6 = static_cast<const sockaddr_in6 *>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            *family = AF_INET;
            memcpy(out, a6->sin6_addr.s6_addr + 12, 4);
        } else {
            *family = AF_INET6;
            memcpy(out, a6->sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

// Loopback, or inside the subnet of one of this host's interfaces.
bool local_peer(int family, const uint8_t *addr)
{
    static const uint8_t v6_loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (family == AF_INET && addr[0] == 127)
        return true;
    if (family == AF_INET6 && memcmp(addr, v6_loop, 16) == 0)
        return true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool ok = false;
    for (ifaddrs *i = list; i && !ok; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != family)
            continue;
        int f;
        uint8_t a[16], m[16];
        if (!peer_bytes(i->ifa_addr, &f, a) || f != family)
            continue;
        int len = family == AF_INET ? 4 : 16;
        if (family == AF_INET)
            memcpy(m, &reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr, 4);
        else
            memcpy(m, reinterpret_cast<sockaddr_in6 *>(i->ifa_netmask)->sin6_addr.s6_addr, 16);
        ok = prefix_match(a, addr, mask_bits(m, len));
    }
    freeifaddrs(list);
    return ok;
}

} // namespace

bool netd_allow_parse(const char *text, NetdAllow *out)
{
    *out = NetdAllow{};
    if (strcasecmp(text, "all") == 0) {
        out->kind = NetdAllow::ALL;
        return true;
    }
    if (strcasecmp(text, "@LOCAL") == 0) {
        out->kind = NetdAllow::LOCAL;
        return true;
    }
    char addr[64];
    const char *slash = strchr(text, '/');
    size_t n = slash ? size_t(slash - text) : strlen(text);
    if (n == 0 || n >= sizeof addr)
        return false;
    memcpy(addr, text, n);
    addr[n] = 0;
    out->kind = NetdAllow::NET;
    if (inet_pton(AF_INET, addr, out->addr) == 1)
        out->family = AF_INET;
    else if (inet_pton(AF_INET6, addr, out->addr) == 1)
        out->family = AF_INET6;
    else
        return false;
    long max = out->family == AF_INET ? 32 : 128, bits = max;
    if (slash && !parse_count(slash + 1, 0, max, &bits))
        return false;
    out->prefix = int(bits);
    return true;
}

bool netd_allowed(const std::vector<NetdAllow> &allow, const void *sa)
{
    int family;
    uint8_t addr[16];
    if (!peer_bytes(sa, &family, addr))
        return false;
    if (allow.empty())
        return local_peer(family, addr);
    for (const NetdAllow &a : allow) {
        if (a.kind == NetdAllow::ALL)
            return true;
        if (a.kind == NetdAllow::LOCAL && local_peer(family, addr))
            return true;
        if (a.kind == NetdAllow::NET && a.family == family && prefix_match(a.addr, addr, a.prefix))
            return true;
    }
    return false;
}

int netd_settings_parse(const char *text, NetdSettings *out, std::string *error)
{
    NetdSettings s;
    s.daemon_path = out->daemon_path;
    int line_no = 0;
    const char *p = text;
    while (*p) {
        const char *eol = strchr(p, '\n');
        std::string line(p, eol ? size_t(eol - p) : strlen(p));
        p = eol ? eol + 1 : p + strlen(p);
        line_no++;
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        while (!line.empty() && strchr(" \t\r", line.back()))
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos)
            continue;
        size_t e = line.find_first_of(" \t", b);
        std::string name = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        size_t v = e == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", e);
        std::string value = v == std::string::npos ? "" : line.substr(v);
        const char *val = value.c_str();
        long n = 0;
        bool ok = !value.empty();
        if (!ok) {
        } else if (strcasecmp(name.c_str(), "Port") == 0) {
            ok = parse_count(val, 0, 65535, &n);
            s.port = int(n);
        } else if (strcasecmp(name.c_str(), "Listen") == 0) {
            s.listen.push_back(value);
        } else if (strcasecmp(name.c_str(), "Allow") == 0) {
            NetdAllow a;
            ok = netd_allow_parse(val, &a);
            s.allow.push_back(a);
        } else if (strcasecmp(name.c_str(), "MaxClients") == 0) {
            ok = parse_count(val, 1, 100000, &n);
            s.max_clients = int(n);
        } else if (strcasecmp(name.c_str(), "RequestTimeout") == 0) {
            ok = parse_ms(val, &s.request_timeout_ms);
        } else if (strcasecmp(name.c_str(), "IdleTimeout") == 0) {
            ok = parse_ms(val, &s.idle_timeout_ms);
        } else if (strcasecmp(name.c_str(), "ProofProgram") == 0) {
            ok = value[0] == '/';
            s.proof_program = value;
        } else if (strcasecmp(name.c_str(), "ProofMaxSize") == 0) {
            ok = parse_count(val, 0, 0x7FFFFFFF, &n);
            s.proof_max_bytes = uint32_t(n);
        } else if (strcasecmp(name.c_str(), "ProofTimeout") == 0) {
            ok = parse_ms(val, &s.proof_timeout_ms);
        } else if (strcasecmp(name.c_str(), "Spooler") == 0) {
            ok = strcasecmp(val, "cups") == 0 || strcasecmp(val, "none") == 0;
            s.use_cups = strcasecmp(val, "cups") == 0;
        } else {
            ok = false;
        }
        if (!ok) {
            if (error)
                *error = "line " + std::to_string(line_no) + ": " + name + " " + value;
            return 0;
        }
    }
    *out = s;
    return 1;
}

std::string netd_settings_path()
{
    return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/kvtnetd.conf";
}

int netd_settings_load(NetdSettings *out, std::string *error)
{
    std::string path = netd_settings_path();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return netd_settings_parse("", out, error);
        if (error)
            *error = path + ": " + strerror(errno);
        return 0;
    }
    // The file names a program the server runs and who may connect: only its owner may change it.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) ||
        st.st_size > 65536) {
        close(fd);
        if (error)
            *error = path + ": not a private settings file of this user";
        return 0;
    }
    if (st.st_mode & 044)
        fchmod(fd, st.st_mode & 0700);
    std::string text(size_t(st.st_size), 0);
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n != ssize_t(text.size())) {
        if (error)
            *error = path + ": cannot be read";
        return 0;
    }
    if (text.find('\0') != std::string::npos) {
        if (error)
            *error = path + ": not a text file";
        return 0;
    }
    if (!netd_settings_parse(text.c_str(), out, error)) {
        if (error)
            *error = path + ": " + *error;
        return 0;
    }
    return 1;
}
