// kvtnetd's settings file and its allow-list of client addresses.
//
// The file holds one setting a line, "Name value", '#' starting a comment:
//   Port 51470              Listen localhost       Allow @LOCAL
//   MaxClients 64           RequestTimeout 30      IdleTimeout 300   (seconds, or "250ms")
//   ProofProgram /path      ProofMaxSize 67108864  ProofTimeout 600  Spooler cups|none
// Listen and Allow may repeat; given once, they replace their defaults.
#include "kvtnetd/netd.h"
#include "libs/base/printsrv_allow.h"
#include "libs/base/sys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads kvtnetd's settings and decides whether a client address may connect. Loading checks owner,
// mode and size on the opened file and hands its text to the parser, which also supplies the
// defaults when there is no file. The parser fills a local NetdSettings line by line and copies it
// to the caller only once every line was accepted, so a failed load leaves the caller's settings
// as they were. Matching addresses is left to the printsrv_allow functions.
bool parse_ms(const char *v, int *out)
{
    char *end;
    errno = 0;
    long n = strtol(v, &end, 10);
    // strtol reports overflow only through errno, hence the reset before it; end == v means there
    // were no digits. Zero and negative times are refused.
    if (errno || end == v || n <= 0)
        return false;
    if (strcmp(end, "ms") == 0) {
        if (n > INT_MAX)
            return false;
    } else if (*end == 0) {
        // Checked before multiplying, so that n * 1000 fits an int: 2147483 seconds pass, 2147484
        // are refused.
        if (n > INT_MAX / 1000)
            return false;
        n *= 1000;
    } else {
        return false;
    }
    *out = int(n);
    return true;
}

// The whole string must be a number from lo to hi, both included: "64k" fails on the trailing
// letter, and *out then stays untouched.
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
} // namespace

bool netd_allow_parse(const char *text, NetdAllow *out)
{
    return printsrv_allow_parse(text, out);
}

bool netd_allowed(const std::vector<NetdAllow> &allow, const void *sa)
{
    return printsrv_allowed(allow, sa);
}

int netd_settings_parse(const char *text, NetdSettings *out, std::string *error)
{
    NetdSettings s;
    // No line of the file sets daemon_path, so the caller's value is carried over; the other
    // fields start from their defaults, not from *out.
    s.daemon_path = out->daemon_path;
    int line_no = 0;
    const char *p = text;
    while (*p) {
        const char *eol = strchr(p, '\n');
        std::string line(p, eol ? size_t(eol - p) : strlen(p));
        p = eol ? eol + 1 : p + strlen(p);
        line_no++;
        // The cut is made at the first '#' wherever it stands, so no value can contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        while (!line.empty() && strchr(" \t\r", line.back()))
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos)
            continue;
        // Only the first run of blanks separates name and value; blanks further on stay in the
        // value, as in a program path with a space.
        size_t e = line.find_first_of(" \t", b);
        std::string name = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        size_t v = e == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", e);
        std::string value = v == std::string::npos ? "" : line.substr(v);
        const char *val = value.c_str();
        long n = 0;
        bool ok = !value.empty();
        // A name without a value skips the comparisons and ends in the error return below.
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
    return printsrv_settings_path();
}

int netd_settings_load(NetdSettings *out, std::string *error)
{
    std::string path = netd_settings_path();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file is no error: parsing an empty text yields the defaults.
        if (errno == ENOENT)
            return netd_settings_parse("", out, error);
        if (error)
            *error = path + ": " + strerror(errno);
        return 0;
    }
    // The file names a program the server runs and who may connect: only its owner may change it.
    struct stat st;
    // Checking the descriptor rather than the path ties the result to the very file read below,
    // even if the path is replaced meanwhile. Mode 0644 passes here, 0664 fails on the 022 mask.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) ||
        st.st_size > 65536) {
        close(fd);
        if (error)
            *error = path + ": not a private settings file of this user";
        return 0;
    }
    // Takes read access from group and others: 0644 becomes 0600.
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
    // The parser takes a C string and would stop at a NUL, silently dropping the settings behind
    // it.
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
