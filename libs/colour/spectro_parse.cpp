/*
 * Turns the text replies of three instrument families into spectra, colour values and status or
 * error numbers. Words and fields are cut out by position, white space or comma, and their
 * decimals pass through one strict check that bounds their size. The readers keep no state, and an
 * output array is meaningful only when the reader returns 1, since some fill it while still
 * checking.
 */
#include "libs/colour/spectro_parse.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A number from [p, end) exactly; strtod's "nan" and "inf" are not numbers here.
bool number(const char *p, const char *end, double *out)
{
    char buf[64];
    size_t n = size_t(end - p);
    if (n == 0 || n >= sizeof buf)
        return false;
    memcpy(buf, p, n);
    buf[n] = 0;
    // Keeps out what strtod would also take: "nan", "inf", hexadecimal and leading white space.
    for (size_t i = 0; i < n; i++)
        if (!isdigit((unsigned char)buf[i]) && !strchr("+-.eE", buf[i]))
            return false;
    char *stop;
    double v = strtod(buf, &stop);
    // The 1e30 bound keeps later conversions to float finite, even after scaling by 100.
    if (stop != buf + n || !std::isfinite(v) || std::fabs(v) > 1e30)
        return false;
    *out = v;
    return true;
}

// Reads a decimal at p the way a "%f" conversion does: leading white space skipped,
// the longest number taken, what follows it left alone.
bool decimal_at(const char *p, const char *end, float *out)
{
    while (p < end && is_space(*p))
        p++;
    const char *q = p;
    // The final *q test is needed because strchr also finds the terminating zero.
    while (q < end && (isdigit((unsigned char)*q) || strchr("+-.eE", *q)) && *q)
        q++;
    // Back off a trailing sign or exponent letter that no digits follow ("1.5e", "2-").
    while (q > p) {
        double v;
        if (number(p, q, &v)) {
            *out = float(v);
            return true;
        }
        q--;
    }
    return false;
}

} // namespace

int spectro_parse_numbers(const char *text, double *out, int max)
{
    if (!text)
        return -1;
    int count = 0;
    const char *p = text;
    for (;;) {
        while (*p && is_space(*p))
            p++;
        if (!*p)
            return count;
        const char *q = p;
        while (*q && !is_space(*q))
            q++;
        double v;
        if (!number(p, q, &v))
            return -1;
        if (count < max)
            out[count] = v;
        count++;
        // Stops without looking at the rest, so a caller that must notice surplus numbers passes
        // one more than it expects.
        if (count >= max)
            return max;
        p = q;
    }
}

int spectro_as_int(double v, int *out)
{
    // The range is tested before the cast, which would be undefined for a value int cannot hold.
    if (v != std::floor(v) || v < INT_MIN || v > INT_MAX)
        return 0;
    *out = int(v);
    return 1;
}

int spectro_parse_gretag_spectrum(const char *reply, float spectrum[16], int *last)
{
    enum { FIELDS = 41 };
    *last = -1;
    if (!reply || !reply[0])
        return -1;
    double v[FIELDS + 1];
    // The first character is skipped unchecked; the spare slot makes a 42nd number show up as a
    // wrong count.
    int n = spectro_parse_numbers(reply + 1, v, FIELDS + 1);
    int a, b;
    if (n < 2 || !spectro_as_int(v[0], &a) || !spectro_as_int(v[1], &b))
        return -1;
    if (a != 16 || b != 9)
        return spectro_as_int(v[n - 1], last) ? 0 : -1;
    if (n != FIELDS)
        return -1;
    int whole;
    if (!spectro_as_int(v[2], &whole) || !spectro_as_int(v[39], &whole) || !spectro_as_int(v[40], last))
        return -1;
    // Values sit at every second place from 5 to 35, as fractions: 0.5 becomes 50 percent.
    for (int i = 0; i < 16; i++)
        spectrum[i] = float(v[5 + 2 * i] * 100.0);
    return 1;
}

int spectro_parse_gretag_colour(const char *reply, int sel, float out[3])
{
    if (!reply || !reply[0])
        return 0;
    double v[9];
    int n = spectro_parse_numbers(reply + 1, v, 9);
    int code, skip, got, tail, last;
    if (n != 8 || !spectro_as_int(v[0], &code) || !spectro_as_int(v[1], &skip) || !spectro_as_int(v[2], &got) ||
        !spectro_as_int(v[6], &tail) || !spectro_as_int(v[7], &last))
        return 0;
    // The selector must come back as asked, so an answer about another colour space is refused.
    if (code != 17 || got != sel || last != 0)
        return 0;
    for (int i = 0; i < 3; i++)
        out[i] = float(v[3 + i]);
    return 1;
}

int spectro_parse_xrite_spectrum(const char *reply, int length, float spectrum[16])
{
    if (!reply || length < 0)
        return 0;
    const char *end = reply + length;
    for (int i = 0; i < 16; i++) {
        // The last value starts at character 330, so at least 331 are needed.
        if (22 * i >= length)
            return 0;
        if (!decimal_at(reply + 22 * i, end, &spectrum[i]))
            return 0;
    }
    return 1;
}

int spectro_parse_xrite_status(const char *reply)
{
    if (!reply)
        return -1;
    const char *p = reply;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!isdigit((unsigned char)p[0]))
        return -1;
    // One digit is enough, and a third is ignored: "5" gives 5, "123" gives 12.
    if (!isdigit((unsigned char)p[1]))
        return p[0] - '0';
    return (p[0] - '0') * 10 + (p[1] - '0');
}

int spectro_parse_minolta_spectrum(const char *reply, float spectrum[16])
{
    // The length test keeps the start at character 5 inside the string.
    if (!reply || strncmp(reply, "OK", 2) != 0 || strlen(reply) < 5)
        return 0;
    const char *p = reply + 5;
    for (int field = 0; field < 36; field++) {
        const char *q = p;
        while (*q && *q != ',')
            q++;
        // Only the last of the 36 fields may end the reply without a comma.
        if (field < 35 && *q != ',')
            return 0;
        const char *b = p, *e = q;
        while (b < e && is_space(*b))
            b++;
        while (e > b && is_space(e[-1]))
            e--;
        double v;
        if (!number(b, e, &v))
            return 0;
        // Fields 4, 6, ... 34 fill places 0 to 15; the skipped ones must still be numbers.
        if (field >= 4 && (field - 4) % 2 == 0)
            spectrum[(field - 4) / 2] = float(v);
        p = *q ? q + 1 : q;
    }
    return 1;
}

int spectro_parse_minolta_error(const char *reply)
{
    if (!reply || strncmp(reply, "ER", 2) != 0 || !isdigit((unsigned char)reply[2]))
        return -1;
    int n = 0;
    // The cap ends the loop after six significant digits, at most 999999, so a long run cannot
    // overflow.
    for (const char *p = reply + 2; isdigit((unsigned char)*p) && n < 100000; p++)
        n = n * 10 + (*p - '0');
    return n;
}
