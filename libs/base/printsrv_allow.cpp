/*
 * Decides whether a peer's address may be served. Settings text is cut into lines, and the value
 * of an Allow line becomes an entry: everyone, local peers, or a network with family, bytes and
 * prefix length. A peer's socket address is reduced to the same family-and-bytes form, so one
 * bit-prefix test serves both configured networks and interface subnets. Nothing is kept between
 * calls.
 */
#include "libs/base/printsrv_allow.h"
#include "libs/base/sys.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

namespace {

// Compares whole bytes first, then the leading bits of the next one. The prefix must lie between 0
// and the address's width in bits; 0 matches every address.
bool prefix_match(const uint8_t *a, const uint8_t *b, int prefix)
{
    int whole = prefix / 8, rest = prefix % 8;
    if (memcmp(a, b, size_t(whole)) != 0)
        return false;
    // Must return before a[whole] is read: a /32 gives whole = 4, one past the four bytes of an
    // IPv4 address.
    if (rest == 0)
        return true;
    // For /20, whole is 2 and rest is 4: 0xFF << 4 cut to a byte is 0xF0, so only the high half of
    // the third byte counts.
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
            // The IPv4 address is the last 4 of the 16 bytes; the other 12 bytes of out stay
            // unwritten.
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
        // An interface may come without an address or netmask. The family must match before the
        // netmask is cast to that family's structure.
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

bool printsrv_allow_parse(const char *text, PrintsrvAllow *out)
{
    *out = PrintsrvAllow{};
    if (strcasecmp(text, "all") == 0) {
        out->kind = PrintsrvAllow::ALL;
        return true;
    }
    if (strcasecmp(text, "@LOCAL") == 0) {
        out->kind = PrintsrvAllow::LOCAL;
        return true;
    }
    char addr[64];
    const char *slash = strchr(text, '/');
    size_t n = slash ? size_t(slash - text) : strlen(text);
    if (n == 0 || n >= sizeof addr)
        return false;
    memcpy(addr, text, n);
    addr[n] = 0;
    out->kind = PrintsrvAllow::NET;
    if (inet_pton(AF_INET, addr, out->addr) == 1)
        out->family = AF_INET;
    else if (inet_pton(AF_INET6, addr, out->addr) == 1)
        out->family = AF_INET6;
    else
        return false;
    // Without a slash the prefix stays at full width, so a bare address matches only itself.
    long max = out->family == AF_INET ? 32 : 128, bits = max;
    if (slash) {
        const char *digits = slash + 1;
        char *end = nullptr;
        bits = strtol(digits, &end, 10);
        // Refuses "/", "/24x" and "/33" on IPv4. The upper bound also keeps prefix_match within
        // the address bytes.
        if (!*digits || *end || bits < 0 || bits > max)
            return false;
    }
    out->prefix = int(bits);
    return true;
}

bool printsrv_allowed_address(const std::vector<PrintsrvAllow> &allow, int family, const uint8_t *addr)
{
    // Entries only grant, so their order does not change the result; local peers are the default
    // only while the list is empty.
    if (allow.empty())
        return local_peer(family, addr);
    for (const PrintsrvAllow &a : allow) {
        if (a.kind == PrintsrvAllow::ALL)
            return true;
        if (a.kind == PrintsrvAllow::LOCAL && local_peer(family, addr))
            return true;
        if (a.kind == PrintsrvAllow::NET && a.family == family && prefix_match(a.addr, addr, a.prefix))
            return true;
    }
    return false;
}

bool printsrv_allowed(const std::vector<PrintsrvAllow> &allow, const void *sa)
{
    int family;
    uint8_t addr[16];
    // The order matters: family and addr are filled only when peer_bytes succeeds, so other
    // address families are refused here.
    return peer_bytes(sa, &family, addr) && printsrv_allowed_address(allow, family, addr);
}

std::vector<PrintsrvAllow> printsrv_allow_from_settings(const char *settings_text)
{
    std::vector<PrintsrvAllow> allow;
    const char *p = settings_text ? settings_text : "";
    while (*p) {
        const char *eol = strchr(p, '\n');
        std::string line(p, eol ? size_t(eol - p) : strlen(p));
        // Moves on before the line is parsed, so a rejected line cannot stall the loop; the last
        // line needs no newline.
        p = eol ? eol + 1 : p + strlen(p);
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        char name[32], value[128];
        PrintsrvAllow a;
        if (sscanf(line.c_str(), "%31s %127s", name, value) == 2 && strcasecmp(name, "Allow") == 0 &&
            printsrv_allow_parse(value, &a))
            allow.push_back(a);
    }
    return allow;
}

std::string printsrv_settings_path()
{
    return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/kvtnetd.conf";
}
