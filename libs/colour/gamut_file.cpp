// Gamut files: the '!' fixed-column format (version 1), the "KVT " key-and-table format
// (version 2) and the "Mirelon" multi-channel format (version 3); and chart samples.
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "libs/colour/gamut.h"
#include "libs/base/fileio.h"

#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lab values beyond this are no measurement; they also keep later arithmetic finite.
const double LAB_LIMIT = 10000.0;

// One line at a time, whole, without its line end (LF or CRLF).
struct LineReader {
    FILE *f;
    char *buf = nullptr;
    size_t cap = 0;
    // A view into buf, valid only until the next call of next(), which may overwrite or move the
    // buffer. Text that must outlive the line has to be copied, as set_description does.
    std::string_view line;
    explicit LineReader(FILE *file) : f(file) {}
    ~LineReader() { free(buf); }
    bool next()
    {
        ssize_t n = getline(&buf, &cap, f);
        if (n < 0)
            return false;
        // Strips the whole run of line-end characters, so an empty line gives size 0. Code that
        // looks at the first character must therefore test for an empty line beforehand.
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
            n--;
        line = std::string_view(buf, size_t(n));
        return true;
    }
};

void skip_blanks(std::string_view &s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f'))
        i++;
    s.remove_prefix(i);
}

// A decimal whole number after blanks, of at most `width` characters (0: any).
bool scan_int(std::string_view &s, long *v, size_t width = 0)
{
    skip_blanks(s);
    // The width is counted from the first non-blank character, since the blanks are gone by now.
    // With width 6, "1234567" yields 123456 and leaves "7" in s for the next scan.
    std::string_view f = width && s.size() > width ? s.substr(0, width) : s;
    size_t skip = 0;
    // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over by hand.
    // The next test then refuses "+-5", which would otherwise be read as -5.
    if (!f.empty() && f[0] == '+')
        skip = 1;
    const char *b = f.data() + skip, *e = f.data() + f.size();
    if (skip && b < e && *b == '-')
        return false;
    auto r = std::from_chars(b, e, *v);
    if (r.ec != std::errc())
        return false;
    s.remove_prefix(size_t(r.ptr - s.data()));
    return true;
}

// Treats signs as scan_int does, but also refuses infinities, NaN and magnitudes above LAB_LIMIT.
// from_chars stops at the first character that cannot continue the number, so "12.500-100.000"
// gives 12.5 and leaves "-100.000"; neighbouring columns written by format_v1 can touch in this
// way.
bool scan_double(std::string_view &s, double *v)
{
    skip_blanks(s);
    size_t skip = !s.empty() && s[0] == '+' ? 1 : 0;
    const char *b = s.data() + skip, *e = s.data() + s.size();
    if (skip && b < e && *b == '-')
        return false;
    auto r = std::from_chars(b, e, *v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(*v) || fabs(*v) > LAB_LIMIT)
        return false;
    s.remove_prefix(size_t(r.ptr - s.data()));
    return true;
}

// Skips one label such as RGB or LAB without comparing its text; it fails only when nothing but
// blanks is left.
bool scan_word(std::string_view &s)
{
    skip_blanks(s);
    size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t')
        i++;
    if (i == 0)
        return false;
    s.remove_prefix(i);
    return true;
}

bool scan_byte(std::string_view &s, int *v, size_t width = 0)
{
    long x;
    if (!scan_int(s, &x, width) || x < 0 || x > 255)
        return false;
    *v = int(x);
    return true;
}

bool scan_lab(std::string_view &s, GamutNode *nd)
{
    return scan_double(s, &nd->L) && scan_double(s, &nd->a) && scan_double(s, &nd->b);
}

bool has_key(std::string_view line, std::string_view key) { return line.substr(0, key.size()) == key; }

// The text two characters after the line's first colon.
std::string_view value_of(std::string_view line)
{
    // For "Number of L   samples: 17" the result starts at the 1. Without a colon, or with nothing
    // after it, the result is empty and a number scan on it fails.
    size_t c = line.find(':');
    if (c == std::string_view::npos || c + 2 > line.size())
        return {};
    return line.substr(c + 2);
}

bool value_int(std::string_view line, long lo, long hi, int32_t *out)
{
    std::string_view v = value_of(line);
    long x;
    if (!scan_int(v, &x) || x < lo || x > hi)
        return false;
    *out = int32_t(x);
    return true;
}

void set_description(Gamut *g, std::string_view text)
{
    // Keeps at most 199 bytes, leaving room for the closing NUL. The length test avoids calling
    // memcpy with the null pointer an empty view may hold.
    size_t n = std::min(text.size(), sizeof g->description - 1);
    if (n)
        memcpy(g->description, text.data(), n);
    g->description[n] = 0;
    // A description ends at a NUL byte, as the text it came from would.
    g->description[strnlen(g->description, n)] = 0;
}

int64_t parse_date(std::string_view text)
{
    std::string s(text.substr(0, 64));
    return sys_parse_ctime(s.c_str());
}

// Reads `count` table rows with `row`; a missing or malformed row fails the table.
template <class Row>
bool read_rows(LineReader &in, long count, std::vector<GamutNode> *out, Row row)
{
    out->clear();
    // The count comes from sizes stated in the file, up to 256 * 256 * 256 = 16777216 for a single
    // cube, so the advance reservation stops at 65536. Beyond that the vector grows only as rows
    // are really read.
    out->reserve(size_t(std::min(count, 1L << 16)));
    for (long i = 0; i < count; i++) {
        if (!in.next())
            return false;
        // Zero-initialised, so fields a format does not carry hold 0: a version 3 row leaves R, G
        // and B at 0, a version 2 row leaves value at 0.
        GamutNode nd{};
        std::string_view s = in.line;
        if (!row(s, &nd))
            return false;
        out->push_back(nd);
    }
    return true;
}

bool read_v1(LineReader &in, Gamut *g)
{
    g->version = 0;
    g->channels = 1;
    if (!in.next() || !in.next()) // lines 2 and 3
        return false;
    set_description(g, in.line.size() > 19 ? in.line.substr(19) : std::string_view());
    if (!in.next() || !in.next()) // lines 4 and 5
        return false;
    std::string_view l5 = in.line;
    // Requires a character at index 22, the last digit of the size as format_v1 prints it: the
    // label takes 19 characters, then come two blanks and two columns of digits.
    if (l5.size() <= 22 || l5[0] != '!')
        return false;
    std::string_view num = l5.substr(20, 4);
    long n;
    if (!scan_int(num, &n) || n < 2 || n > 100) // node numbers have at most six digits
        return false;
    g->n = int32_t(n);
    g->n2 = g->n * g->n;
    g->n3 = g->n2 * g->n;
    g->node_count = g->n3;
    if (!in.next() || in.line.empty() || in.line[0] != '!')
        return false;
    if (in.line.size() > 30 && in.line.substr(30, 11) == "ray-tracing")
        g->ray_tracing = 1;
    if (!in.next() || !in.next()) // lines 7 and 8
        return false;
    if (in.line.find("Creation date:") != std::string_view::npos)
        g->created = parse_date(value_of(in.line));
    if (!in.next() || !in.next()) // lines 9 and 10
        return false;
    return read_rows(in, g->node_count, &g->nodes, [](std::string_view s, GamutNode *nd) {
        std::string_view t = s;
        long number;
        if (!scan_int(t, &number, 6))
            return false;
        skip_blanks(t);
        if (t.substr(0, 3) != "RGB")
            return false;
        t.remove_prefix(3);
        int r, gg, b;
        if (!scan_byte(t, &r, 4) || !scan_byte(t, &gg, 4) || !scan_byte(t, &b, 4))
            return false;
        nd->R = r, nd->G = gg, nd->B = b;
        // In rows written by format_v1 everything up to and including "LAB" takes 58 characters,
        // so index 58 is the blank before the L column. The xyY columns before it are skipped
        // unread.
        if (s.size() < 59)
            return false;
        std::string_view lab = s.substr(58);
        return scan_lab(lab, nd);
    });
}

// Handles versions 2 and 3 as a sequence of keyed lines. Lines with an unknown key are ignored,
// but sizes must come before the table that needs them, because each row count is computed from
// sizes already seen. Rows must follow their key line directly.
bool read_keyed(LineReader &in, Gamut *g, bool multi)
{
    g->version = multi ? 3 : 2;
    g->channels = multi ? 0 : 1;
    long version;
    std::string_view v = value_of(in.line);
    if (!scan_int(v, &version))
        return false;
    bool have_nodes = false, have_table = false;
    const std::string_view samples_key = multi ? "Number of samples per cube side" : "Number of RGB samples";
    const std::string_view nodes_key = multi ? "CHANNELStoLAB table" : "RGBtoLAB table";
    const std::string_view table_key = multi ? "LABtoCHANNELS table" : "LABtoRGB table";
    while (in.next()) {
        std::string_view line = in.line;
        if (has_key(line, "Description")) {
            set_description(g, value_of(line));
        } else if (multi && has_key(line, "Number of Channels")) {
            // Refused once the cube side is known, because node_count has then been computed from
            // the earlier channel count.
            if (g->n || !value_int(line, 2, GAMUT_MAX_CHANNELS, &g->channels))
                return false;
        } else if (has_key(line, samples_key)) {
            if (have_nodes || (multi && g->channels < 2) || !value_int(line, 2, GAMUT_MAX_SIDE, &g->n))
                return false;
            g->n2 = g->n * g->n;
            g->n3 = g->n2 * g->n;
            // Version 3 holds one cube per middle channel. With n = 5 and 4 channels that is 125 *
            // 3 = 375 nodes; the largest case, 256 and 12, is 184549376 and still fits int32_t.
            g->node_count = multi ? g->n3 * (g->channels - 1) : g->n3;
        } else if (has_key(line, "Number of L   samples") || has_key(line, "Number of a   samples") ||
                   has_key(line, "Number of b   samples")) {
            int32_t *size = line[10] == 'L' ? &g->nL : line[10] == 'a' ? &g->nA : &g->nB;
            if (have_table || !value_int(line, 2, GAMUT_MAX_LAB_SIDE, size))
                return false;
        } else if (has_key(line, "Creation date")) {
            g->created = parse_date(value_of(line));
        } else if (has_key(line, nodes_key)) {
            if (have_nodes || !g->n)
                return false;
            const int ch = g->channels;
            bool ok = multi ? read_rows(in, g->node_count, &g->nodes,
                                        [ch](std::string_view s, GamutNode *nd) {
                                            long number;
                                            if (!scan_int(s, &number) || !scan_word(s))
                                                return false;
                                            for (int k = 0; k < ch; k++) {
                                                int x;
                                                if (!scan_byte(s, &x))
                                                    return false;
                                                nd->value[k] = uint8_t(x);
                                            }
                                            return scan_word(s) && scan_lab(s, nd);
                                        })
                            : read_rows(in, g->node_count, &g->nodes, [](std::string_view s, GamutNode *nd) {
                                  long number;
                                  int r, gg, b;
                                  if (!scan_int(s, &number) || !scan_word(s) || !scan_byte(s, &r) ||
                                      !scan_byte(s, &gg) || !scan_byte(s, &b) || !scan_word(s))
                                      return false;
                                  nd->R = r, nd->G = gg, nd->B = b;
                                  return scan_lab(s, nd);
                              });
            if (!ok)
                return false;
            have_nodes = true;
        } else if (has_key(line, table_key)) {
            if (have_table || !g->nL || !g->nA || !g->nB)
                return false;
            const int ch = g->channels;
            long count = long(g->nL) * g->nA * g->nB;
            bool ok = read_rows(in, count, &g->lab_table, [ch, multi](std::string_view s, GamutNode *nd) {
                long number;
                if (!scan_int(s, &number) || !scan_word(s) || !scan_lab(s, nd) || !scan_word(s))
                    return false;
                if (!multi) {
                    int r, gg, b;
                    if (!scan_byte(s, &r) || !scan_byte(s, &gg) || !scan_byte(s, &b))
                        return false;
                    nd->R = r, nd->G = gg, nd->B = b;
                    return true;
                }
                for (int k = 0; k < ch; k++) {
                    int x;
                    if (!scan_byte(s, &x))
                        return false;
                    nd->value[k] = uint8_t(x);
                }
                return true;
            });
            if (!ok)
                return false;
            have_table = true;
        }
    }
    // Both tables have to be present. The loop runs to the end of the stream, so a repeated table
    // key after them still fails the file.
    return have_nodes && have_table;
}

locale_t c_locale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// Switches this thread to the C locale so numbers are written with a decimal point.
struct CLocale {
    locale_t old;
    CLocale() : old(uselocale(c_locale())) {}
    ~CLocale() { uselocale(old); }
};

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer; min
    // turns it into the length really stored. A negative result adds nothing.
    if (n > 0)
        out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

// The text ends with its own newline, as asctime_r writes it, so a caller that adds another gets a
// blank line. The time is expressed in the local time zone.
std::string ctime_text(int64_t created)
{
    time_t t = time_t(created);
    struct tm tm;
    char buf[64];
    if (!localtime_r(&t, &tm) || !asctime_r(&tm, buf))
        return "Thu Jan  1 00:00:00 1970\n";
    return buf;
}

// A description short enough that the line that holds it stays within 130 characters,
// so that readers with a line buffer of 132 bytes read the file back.
std::string cut_description(const char *text, size_t room)
{
    std::string d(text, strnlen(text, 199));
    // A line break inside the description would start a new line in the file. That would shift the
    // fixed line positions of version 1, or could be taken for a key line in the other formats.
    for (char &c : d)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (d.size() > room)
        d.resize(room);
    return d;
}

void format_v1(const Gamut *g, std::string &out)
{
    out += "!\n!\n";
    // The label takes 19 characters, the column where read_v1 starts the description, and 19 + 111
    // = 130.
    appendf(out, "!   GAMUT data for %s\n", cut_description(g->description, 111).c_str());
    out += "!\n";
    appendf(out, "!   Data per Color:  %2d\n", g->n);
    // The ray-tracing mark keeps the out-of-gamut strategy across a rewrite.
    out += g->ray_tracing ? "!                             ray-tracing\n" : "!\n";
    out += "!\n";
    out += "!   Creation date: " + ctime_text(g->created);
    out += "!\n!\n";
    for (int p = 0; p < g->n3; p++) {
        const GamutNode &nd = g->nodes[p];
        // The constant zeros of the xyY columns keep the Lab columns where read_v1 looks for them.
        // Lab values are rounded to three decimals here, against six in the other two formats.
        appendf(out, "%7d RGB %3d %3d %3d xyY   0.0000   0.0000   0.0000 LAB %8.3f%8.3f%8.3f\n", p, nd.R, nd.G,
                nd.B, nd.L, nd.a, nd.b);
    }
}

void format_v2(const Gamut *g, std::string &out)
{
    out += "KVT Gamut Version: 2\n\n";
    appendf(out, "Description: %s\n\n", cut_description(g->description, 117).c_str());
    appendf(out, "Number of RGB samples: %d\n", g->n);
    appendf(out, "Number of L   samples: %d\nNumber of a   samples: %d\nNumber of b   samples: %d\n\n", g->nL, g->nA,
            g->nB);
    out += "Creation date: " + ctime_text(g->created) + "\n";
    out += "RGBtoLAB table\n";
    for (int p = 0; p < g->n3; p++) {
        const GamutNode &nd = g->nodes[p];
        appendf(out, " %5d RGB %3d %3d %3d LAB %11.6f %11.6f %11.6f\n", p, nd.R, nd.G, nd.B, nd.L, nd.a, nd.b);
    }
    out += "\nLABtoRGB table\n";
    for (size_t p = 0; p < g->lab_table.size(); p++) {
        const GamutNode &e = g->lab_table[p];
        appendf(out, " %5d LAB %11.6f %11.6f %11.6f RGB %3d %3d %3d \n", int(p), e.L, e.a, e.b, e.R, e.G, e.B);
    }
    out += "\n";
}

void format_v3(const Gamut *g, std::string &out)
{
    out += "Mirelon Gamut Version: 3\n\n";
    appendf(out, "Description: %s\n\n", cut_description(g->description, 117).c_str());
    appendf(out, "Number of Channels: %d\n", g->channels);
    appendf(out, "Number of samples per cube side: %d\n", g->n);
    appendf(out, "Number of L   samples: %d\nNumber of a   samples: %d\nNumber of b   samples: %d\n\n", g->nL, g->nA,
            g->nB);
    out += "Creation date: " + ctime_text(g->created) + "\n";
    out += "CHANNELStoLAB table\n";
    for (int p = 0; p < g->node_count; p++) {
        const GamutNode &nd = g->nodes[p];
        appendf(out, " %5d CH ", p);
        for (int k = 0; k < g->channels; k++)
            appendf(out, "%3d ", nd.value[k]);
        appendf(out, "LAB %11.6f %11.6f %11.6f\n", nd.L, nd.a, nd.b);
    }
    out += "\nLABtoCHANNELS table\n";
    for (size_t p = 0; p < g->lab_table.size(); p++) {
        const GamutNode &e = g->lab_table[p];
        appendf(out, " %5d LAB %11.6f %11.6f %11.6f CH ", int(p), e.L, e.a, e.b);
        for (int k = 0; k < g->channels; k++)
            appendf(out, "%3d ", e.value[k]);
        out += "\n";
    }
    out += "\n\n";
}

} // namespace

// Recognises the format by the first line, fills g and leaves f open. g should be freshly
// constructed, since fields the file does not mention keep the value they had. Bounds, axes and
// index tables are not set here; gamut_derive must run before any interpolation.
int gamut_read_stream(Gamut *g, FILE *f)
{
    CLocale c;
    LineReader in(f);
    if (!in.next())
        return 0;
    std::string_view first = in.line;
    bool ok;
    if (!first.empty() && first[0] == '!')
        ok = read_v1(in, g);
    else if (first.substr(0, 4) == "KVT ")
        ok = read_keyed(in, g, false);
    else if (first.substr(0, 3) == "Mir")
        ok = read_keyed(in, g, true);
    else
        ok = false;
    // A failed read empties both tables, so no partly read grid stays behind; sizes and
    // description already stored do remain.
    if (!ok) {
        g->nodes.clear();
        g->lab_table.clear();
    }
    return ok ? 1 : 0;
}

int gamut_read_file(Gamut *g, const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    int r = gamut_read_stream(g, f);
    fclose(f);
    return r;
}

Gamut *gamut_load_stream(FILE *f)
{
    Gamut *g = new (std::nothrow) Gamut();
    if (!g)
        return nullptr;
    // Deriving runs only after a successful read, and either failure discards the object, so a
    // caller never receives a gamut without its index tables.
    if (!gamut_read_stream(g, f) || !gamut_derive(g)) {
        delete g;
        return nullptr;
    }
    return g;
}

Gamut *gamut_load(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    Gamut *g = gamut_load_stream(f);
    fclose(f);
    return g;
}

// Formats the whole file in memory first, so a gamut that fails the checks leaves the path
// untouched. node_count is compared with both the vector and n3, which lets the formatters index
// nodes unchecked.
int gamut_save(const Gamut *g, const char *path, int format)
{
    if (!g || !path || g->n < 2 || long(g->nodes.size()) < g->node_count || g->node_count < g->n3)
        return 0;
    const bool table_ok = !g->lab_table.empty() && long(g->lab_table.size()) == long(g->nL) * g->nA * g->nB;
    std::string out;
    {
        CLocale c;
        // n stops at 100 because read_v1 refuses more. A gamut loaded from version 1 has no Lab
        // table, so this is the only format it can be saved in.
        if (format == 1 && g->channels == 1 && g->n <= 100)
            format_v1(g, out);
        else if (format == 2 && g->channels == 1 && table_ok)
            format_v2(g, out);
        else if (format == 3 && g->channels >= 2 && table_ok)
            format_v3(g, out);
        else
            return 0;
    }
    return file_write_atomic(path, out.data(), out.size()) == 0;
}

// Puts L, a, b at offsets 0, 4 and 8, R, G, B at 12 to 14, channel numbers at 15 to 17 and channel
// values at 18 to 27. chart_sample_read uses the same offsets.
void chart_sample_write(const ChartSample *in, uint8_t out[28])
{
    const float f[3] = {in->L, in->a, in->b};
    for (int i = 0; i < 3; i++) {
        uint32_t bits;
        memcpy(&bits, &f[i], 4);
        put_u32le(out + 4 * i, bits);
    }
    out[12] = in->R, out[13] = in->G, out[14] = in->B;
    memcpy(out + 15, in->channel, 3);
    memcpy(out + 18, in->value, 10);
}

void chart_sample_read(const uint8_t in[28], ChartSample *out)
{
    float *f[3] = {&out->L, &out->a, &out->b};
    for (int i = 0; i < 3; i++) {
        uint32_t bits = get_u32le(in + 4 * i);
        memcpy(f[i], &bits, 4);
    }
    out->R = in[12], out->G = in[13], out->B = in[14];
    memcpy(out->channel, in + 15, 3);
    memcpy(out->value, in + 18, 10);
}

// The caller provides room for all samples returned. Only the device side is assigned; Lab and the
// other bytes keep what the array held.
int gamut_chart_samples(int n, int channels, ChartSample *samples)
{
    if (n < 2 || n > GAMUT_MAX_SIDE || channels < 0 || channels == 1 || channels > 10)
        return 0;
    // Whole-number division cuts downwards: n = 5 gives 0, 63, 127, 191, 255. The last level is
    // exactly 255 for every n, and n >= 2 keeps the divisor from being zero.
    auto level = [n](int i) { return uint8_t(i * 255 / (n - 1)); };
    if (channels == 0) {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                for (int k = 0; k < n; k++) {
                    ChartSample &s = samples[(i * n + j) * n + k];
                    s.R = level(i), s.G = level(j), s.B = level(k);
                }
        return n * n * n;
    }
    const int n3 = n * n * n;
    for (int m = 1; m < channels; m++) {
        // The inner channel follows the middle one and wraps to 1 after the last, never to 0. With
        // 4 channels the pairs are 1-2, 2-3 and 3-1.
        int next = m + 1 == channels ? 1 : m + 1;
        ChartSample *block = samples + long(m - 1) * n3;
        // Channel numbers are stored in the first sample of a block only, so whoever reads a block
        // has to look there.
        block[0].channel[0] = 0;
        block[0].channel[1] = uint8_t(m);
        block[0].channel[2] = uint8_t(next);
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++)
                for (int l = 0; l < n; l++) {
                    ChartSample &s = block[(j * n + k) * n + l];
                    s.value[0] = level(j);
                    s.value[m] = level(k);
                    s.value[next] = level(l);
                }
    }
    return n3 * (channels - 1);
}
