// Which peers a print host serves: the "Allow" entries of its settings ("all", "@LOCAL",
// an address, or an address with a prefix length). The print server checks its clients
// with them and the print daemon the raster hosts it connects back to.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PrintsrvAllow {
    enum Kind { ALL, LOCAL, NET } kind = NET;
    int family = 0;        // AF_INET or AF_INET6 for NET
    uint8_t addr[16] = {}; // network address, bytes in network order
    int prefix = 0;        // bits that must match
};

// One entry; false when it does not parse.
bool printsrv_allow_parse(const char *text, PrintsrvAllow *out);
// An address (family and bytes) against a list; an empty list allows loopback and the
// subnets of this host's interfaces.
bool printsrv_allowed_address(const std::vector<PrintsrvAllow> &allow, int family, const uint8_t *addr);
// A peer's socket address (IPv4, IPv6 or v4-mapped) against a list.
bool printsrv_allowed(const std::vector<PrintsrvAllow> &allow, const void *sockaddr_any);
// The entries of the "Allow" lines of a settings text ('#' starts a comment); entries that
// do not parse are left out.
std::vector<PrintsrvAllow> printsrv_allow_from_settings(const char *settings_text);
// The print host's settings file: "<common data>/Varonte/kvtnetd.conf".
std::string printsrv_settings_path();
