// Wire helpers of the print-server protocol, shared by the client and kvtnetd.
#include "libs/base/printsrv.h"
#include "libs/base/bytes.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds and checks the small fixed pieces of the protocol: byte-order hello, four-byte header,
// 15-digit keys, names and the port number. The hello is written in the sender's native order, so
// the receiver can tell that order by trying both. Parsers report a mismatch as -1 and validators
// as false, leaving the reaction to the caller.
void printsrv_hello_bytes(uint8_t out[4])
{
    put_u32(out, PRINTSRV_HELLO, std::endian::native == std::endian::big);
}

int printsrv_hello_order(const uint8_t in[4])
{
    if (get_u32le(in) == PRINTSRV_HELLO)
        return 0;
    if (get_u32be(in) == PRINTSRV_HELLO)
        return 1;
    return -1;
}

void printsrv_header_make(uint8_t out[4], int code)
{
    out[0] = 'K';
    out[1] = 'V';
    out[2] = 'T';
    out[3] = uint8_t(code);
}

// Returns the code byte as 0 to 255 without judging it; printsrv_code_known does that.
int printsrv_header_parse(const uint8_t in[4])
{
    if (in[0] != 'K' || in[1] != 'V' || in[2] != 'T')
        return -1;
    return in[3];
}

bool printsrv_code_known(int code)
{
    return (code >= PRINTSRV_QUIT && code <= PRINTSRV_PROFILE_LIST) || code == PRINTSRV_PROOF_IMPORT;
}

bool printsrv_key_valid(const char *key, size_t width)
{
    size_t n = strnlen(key, width);
    // Ten time digits plus five counter digits, as printsrv_key_make writes them.
    if (n != 15)
        return false;
    for (size_t i = 0; i < n; i++)
        if (key[i] < '0' || key[i] > '9')
            return false;
    return true;
}

void printsrv_key_make(char out[16], int64_t seconds, uint32_t counter)
{
    // Ten digits hold every time up to the year 2286; later ones keep their low digits.
    unsigned long long t = seconds < 0 ? 0 : (unsigned long long)(seconds) % 10000000000ULL;
    char text[32];
    // 1700000000 seconds with counter 100007 gives 170000000000007: the counter wraps at 100000.
    snprintf(text, sizeof text, "%010llu%05u", t, counter % 100000);
    memcpy(out, text, PRINTSRV_KEY_SIZE - 1);
    out[PRINTSRV_KEY_SIZE - 1] = 0;
}

bool printsrv_plain_name(const char *name, size_t width)
{
    size_t n = strnlen(name, width);
    // n == width means no terminator inside the field; strcmp below relies on there being one.
    if (n == 0 || n == width)
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = uint8_t(name[i]);
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool printsrv_profile_name(const char *name)
{
    const size_t n = strnlen(name, 40);
    if (n == 0 || n > 39 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = uint8_t(name[i]);
        // strchr would also match the terminator, but c is never 0 within the first n bytes.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr(" ,.(){}[]-+", c)))
            return false;
    }
    return true;
}

int printsrv_port()
{
    const char *v = getenv("VARONTE_PRINTSRV_PORT");
    if (v && *v) {
        char *end;
        long p = strtol(v, &end, 10);
        // The whole text must be a number from 1 to 65535; 70000 or 91x gives the default.
        if (*end == 0 && p > 0 && p < 65536)
            return int(p);
    }
    return PRINTSRV_PORT;
}
