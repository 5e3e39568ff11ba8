// Colour codes, typed colour texts, labels and the atlas ramps.
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/shell/app.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "libs/colour/convert.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

// Converts between colours and the texts that name them (base 28 codes, hex, decimal triples and
// atlas numbers) and builds the shade ramps that atlas numbers index. color_code_parse picks a
// reader by the marks in the text. color_label goes the other way, looking a colour up in a table
// built once from the same ramps, so an atlas label parses back to its colour. Ramps are first
// written as bytes, lowest channel first and four to a colour, then repacked by ramp_rgb.
ColorEntry color_current;

namespace {

// A character's position is its digit value, so the order is part of the code. Five digits reach
// 17210367, enough for the 16777215 of white, whose code is W87G7.
const char code_alphabet[] = "0123456789CDEFGHJKLNPQRTUXYW";

uint32_t pack(int r, int g, int b) { return uint32_t(r & 255) << 16 | uint32_t(g & 255) << 8 | uint32_t(b & 255); }

uint32_t ramp_rgb(const uint8_t *p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// A run of decimal digits at p (no sign) into *out; the end, or null when there is
// none or it exceeds 9 digits' worth.
const char *read_uint(const char *p, long *out)
{
    if (!isdigit((unsigned char)*p))
        return nullptr;
    long v = 0;
    while (isdigit((unsigned char)*p)) {
        v = v * 10 + (*p - '0');
        // Testing after each digit keeps v * 10 + 9 within a 32-bit long: 100000000 passes, and
        // one more digit gives null.
        if (v > 100000000)
            return nullptr;
        p++;
    }
    *out = v;
    return p;
}

// The number right after the first marker c: 1 found, 0 absent, -1 malformed.
int number_after(const char *text, char c, long *out)
{
    const char *p = strchr(text, c);
    if (!p)
        return 0;
    return read_uint(p + 1, out) ? 1 : -1;
}

// Reads page, marker and shade, then an optional .k and a /gamma in hundredths. 12-40.5/150 is
// page 12, shade 40 of the ramps built around shade 5, gamma 1.5. H is the number of hue pages in
// the circle.
int parse_atlas_number(const char *text, int H, char marker, int *r, int *g, int *b)
{
    long h, n, k = 0, gp = 100;
    if (!read_uint(text, &h) || h > H)
        return 0;
    if (number_after(text, marker, &n) != 1)
        return 0;
    if (number_after(text, '.', &k) < 0 || k > 135)
        return 0;
    int has_gamma = number_after(text, '/', &gp);
    // Gammas outside the atlas's range would feed pow() an infinite table.
    if (has_gamma < 0 || gp < 20 || gp > 500)
        return 0;
    double gamma = gp / 100.0;
    if (h == 0) {
        if (text[0] != '0' || n >= 1792)
            return 0;
        // Page 0 holds seven runs of 256: the greys, then the six edges of the hue circle. In the
        // table 1 rises, -1 falls and other values stand as they are, so 0-300 is run 1 at 44,
        // giving 255, 44, 0.
        int run = int(n / 256), v = int(n % 256);
        static const int forms[7][3] = {{1, 1, 1}, {255, 1, 0}, {-1, 255, 0}, {0, 255, 1},
                                        {0, -1, 255}, {1, 0, 255}, {255, 0, -1}};
        int out[3];
        for (int c = 0; c < 3; c++) {
            int f = forms[run][c];
            out[c] = f == 1 ? v : f == -1 ? 255 - v : f;
        }
        *r = out[0], *g = out[1], *b = out[2];
        return 1;
    }
    if (n > 135)
        return 0;
    uint32_t page = color_hue_page_rgb(int(h), H);
    uint32_t r0[COLOR_RAMP_COUNT], ramps[COLOR_RAMP_COUNT];
    color_shade_ramps_rgb(page, 0, gamma, r0);
    uint32_t base = page;
    const uint32_t *R = r0;
    // A shade of the page becomes the new base, and its ramps reach 192 to either side instead of
    // going to black and white.
    if (k > 0) {
        base = r0[k - 1];
        color_shade_ramps_rgb(base, 192, gamma, ramps);
        R = ramps;
    }
    // Shade 0 is the base colour itself; shades count from 1, the array from 0.
    uint32_t c = n >= 1 ? R[n - 1] : base;
    *r = int(c >> 16 & 255), *g = int(c >> 8 & 255), *b = int(c & 255);
    return 1;
}

int parse_rgb_atlas(const char *text, int *r, int *g, int *b)
{
    long p;
    if (!read_uint(text, &p) || p < 1 || p > 72)
        return 0;
    int columns = 0, rows = 0;
    // The text must equal an entry's name in full. The array belongs to this function, which frees
    // it whether or not the name is found.
    ColorEntry *page = atlas_page_generate(&columns, &rows, 2, LABEL_ATLAS, int(p), 0, 1.0, 0);
    if (!page)
        return 0;
    int found = 0;
    for (int i = 0; i < columns * rows && !found; i++) {
        if (strcmp(page[i].name, text) == 0) {
            *r = page[i].r, *g = page[i].g, *b = page[i].b;
            found = 1;
        }
    }
    free(page);
    return found;
}

int parse_decimal(const char *text, int *r, int *g, int *b)
{
    int out[3];
    const char *p = text;
    for (int c = 0; c < 3; c++) {
        while (isspace((unsigned char)*p))
            p++;
        char *end;
        errno = 0;
        long v = strtol(p, &end, 10);
        // end == p catches a missing number, and a comma between numbers fails the same way. Text
        // after the third number is ignored.
        if (end == p || errno || v < 0 || v > 255)
            return 0;
        out[c] = int(v);
        p = end;
    }
    *r = out[0], *g = out[1], *b = out[2];
    return 1;
}

int parse_code(const char *text, int *r, int *g, int *b)
{
    uint32_t v = 0;
    for (int i = 0; i < 5; i++) {
        const char *hit = strchr(code_alphabet, toupper((unsigned char)text[i]));
        // strchr also finds the alphabet's closing null, so the second test is what rejects a text
        // that ends early.
        if (!hit || !*hit)
            return 0;
        v = v * 28 + uint32_t(hit - code_alphabet);
    }
    *r = int(v >> 16 & 255), *g = int(v >> 8 & 255), *b = int(v & 255);
    return 1;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(toupper((unsigned char)c));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

int parse_hex(const char *text, int *r, int *g, int *b)
{
    int out[3];
    for (int c = 0; c < 3; c++) {
        // Both characters are read before either is tested, so the text must have six;
        // color_code_parse checks the length.
        int hi = hex_digit(text[2 * c]), lo = hex_digit(text[2 * c + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        out[c] = hi * 16 + lo;
    }
    *r = out[0], *g = out[1], *b = out[2];
    return 1;
}

// Atlas numbers of every colour on hue pages 1-71, first hit kept.
const std::unordered_map<uint32_t, uint16_t> &atlas_number_table()
{
    // Filled on the first call and kept. Page and shade share one number: 12-40 is 12 * 256 + 40 =
    // 3112, and the highest, 71 * 256 + 135 = 18311, fits in 16 bits.
    static std::unordered_map<uint32_t, uint16_t> table;
    if (table.empty()) {
        table.reserve(71 * COLOR_RAMP_COUNT);
        uint32_t ramps[COLOR_RAMP_COUNT];
        for (int p = 1; p <= 71; p++) {
            // Offset 0 and gamma 1.0 are what the parser uses for a number without suffixes, so
            // labels and parsing agree.
            color_shade_ramps_rgb(color_hue_page_rgb(p, 72), 0, 1.0, ramps);
            for (int j = 0; j < COLOR_RAMP_COUNT; j++)
                table.emplace(ramps[j], uint16_t(p * 256 + j + 1));
        }
    }
    return table;
}

void put_line(char *line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put_line(char *line, const char *format, ...)
{
    if (!line)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, COLINFO_TEXT_SIZE, format, ap);
    va_end(ap);
}

} // namespace

char *color_code_format(int32_t r, int32_t g, int32_t b, char out[COLOR_CODE_SIZE])
{
    // Integers of device entries may lie outside 0-255 and overlap: no field is masked. The
    // sum wraps as 32 bits, so a negative one still gives digits in range.
    uint32_t v = (uint32_t(r) * 256u + uint32_t(g)) * 256u + uint32_t(b);
    for (int i = 4; i >= 0; i--) {
        out[i] = code_alphabet[v % 28];
        v /= 28;
    }
    out[5] = 0;
    return out;
}

// r, g and b are written only on success. The marks are tested before the length, because 12-40
// has five characters and would otherwise go to the code reader; no mark occurs in a valid code or
// hex text.
int color_code_parse(const char *text, int *r, int *g, int *b)
{
    if (!text)
        return 0;
    int R, G, B, ok;
    if (strchr(text, '-'))
        ok = parse_atlas_number(text, 72, '-', &R, &G, &B);
    else if (strchr(text, '+'))
        ok = parse_atlas_number(text, 1536, '+', &R, &G, &B);
    else if (strchr(text, '*'))
        ok = parse_rgb_atlas(text, &R, &G, &B);
    else if (strchr(text, ' '))
        ok = parse_decimal(text, &R, &G, &B);
    else if (strlen(text) == 5)
        ok = parse_code(text, &R, &G, &B);
    else if (strlen(text) == 6)
        ok = parse_hex(text, &R, &G, &B);
    else
        ok = 0;
    if (ok)
        *r = R, *g = G, *b = B;
    return ok;
}

const char *color_label(int r, int g, int b, int style)
{
    // The result points into this one buffer, so the next call overwrites it.
    static char buf[32];
    switch (style) {
    case 1: {
        // A grey takes the first run of page 0, so 128, 128, 128 becomes 0-128 without the table.
        if (r == g && g == b) {
            snprintf(buf, sizeof buf, "0-%d", r);
            return buf;
        }
        color_code_format(r, g, b, buf);
        const auto &table = atlas_number_table();
        auto hit = table.find(pack(r, g, b));
        // pack masks to 8 bits, so 256 would be looked up as 0; values outside 0-255 keep the code
        // already in buf.
        if ((r | g | b) >= 0 && r < 256 && g < 256 && b < 256 && hit != table.end())
            snprintf(buf, sizeof buf, "%d-%d", hit->second >> 8, hit->second & 255);
        return buf;
    }
    case 2: snprintf(buf, sizeof buf, "%02X%02X%02X", r & 255, g & 255, b & 255); return buf;
    case 3: snprintf(buf, sizeof buf, "%d %d %d", r, g, b); return buf;
    default: return color_code_format(r, g, b, buf);
    }
}

// e must not be null, but each of the four buffers may be. Lines that a kind does not fill are
// left as they were, so the caller has to empty them first.
void colinfo_texts(const ColorEntry *e, char *code, char *l1, char *l2, char *l3)
{
    int kind = e->flags & COLOR_KIND_MASK;
    char name[32];
    // Ending the copy here makes it a string even when the field holds no null.
    memcpy(name, e->name, 31);
    name[31] = 0;
    if (code) {
        char c[COLOR_CODE_SIZE];
        if (name[0])
            snprintf(code, COLINFO_TEXT_SIZE, "%s", name);
        else if (kind == COLOR_KIND_RGB)
            snprintf(code, COLINFO_TEXT_SIZE, "%s", color_code_format(e->r, e->g, e->b, c));
        else if (kind == COLOR_KIND_DEVICE)
            snprintf(code, COLINFO_TEXT_SIZE, "%s",
                     color_code_format(e->values.i[0], e->values.i[1], e->values.i[2], c));
        else if (kind == COLOR_KIND_LAB)
            snprintf(code, COLINFO_TEXT_SIZE, "Lab");
        else if (kind == COLOR_KIND_NUMBER)
            snprintf(code, COLINFO_TEXT_SIZE, "%ld", long(e->values.i[0]));
        else if (kind == COLOR_KIND_SPECTRUM)
            snprintf(code, COLINFO_TEXT_SIZE, "Spectrum");
        else if (kind == COLOR_KIND_SPOT)
            snprintf(code, COLINFO_TEXT_SIZE, "Spot");
        else
            code[0] = 0;
    }
    char *lines[3] = {l1, l2, l3};
    switch (kind) {
    case COLOR_KIND_RGB:
        put_line(l1, "R: %d", e->r);
        put_line(l2, "G: %d", e->g);
        put_line(l3, "B: %d", e->b);
        break;
    case COLOR_KIND_DEVICE:
        put_line(l1, "R: %ld", long(e->values.i[0]));
        put_line(l2, "G: %ld", long(e->values.i[1]));
        put_line(l3, "B: %ld", long(e->values.i[2]));
        break;
    case COLOR_KIND_LAB: {
        float L = e->values.f[0], a = e->values.f[1], b = e->values.f[2];
        // A name starting with * switches the lines to lightness, chroma and hue.
        if (name[0] == '*') {
            float l, C, h;
            color_lab_to_lch(L, a, b, l, C, h);
            put_line(l1, "L: %.2f", double(l));
            put_line(l2, "C: %.2f", double(C));
            put_line(l3, "h: %.2f", double(h));
        } else {
            put_line(l1, "L: %.2f", double(L));
            put_line(l2, "a: %.2f", double(a));
            put_line(l3, "b: %.2f", double(b));
        }
        break;
    }
    case COLOR_KIND_SPOT: {
        const uint8_t *ch = reinterpret_cast<const uint8_t *>(e->values.i);
        int n = 0;
        // The first three non-zero channels of twelve are shown under their own numbers, with
        // bytes rounded to per cent: 128 gives 50, 255 gives 100.
        for (int c = 0; c < 12 && n < 3; c++) {
            if (ch[c])
                put_line(lines[n++], "Ch%d: %d %%", c + 1, int(ch[c] / 2.55 + 0.5));
        }
        break;
    }
    default: break;
    }
}

// The fourth byte of an entry is not written. Both ends are stored exactly, and gamma changes just
// the steps between: with 17 entries from 0 to 255 and gamma 2, entry 8 is 127 before gamma and 63
// after.
void color_gamma_ramp(int n, uint8_t *out, uint32_t from, uint32_t to, double gamma)
{
    if (n <= 0)
        return;
    uint8_t T[256];
    for (int v = 0; v < 256; v++)
        T[v] = gamma == 1.0 ? uint8_t(v) : uint8_t(int(255.0 * std::pow(v / 255.0, gamma)));
    auto put = [&](int i, uint32_t c) {
        out[4 * i] = uint8_t(c);
        out[4 * i + 1] = uint8_t(c >> 8);
        out[4 * i + 2] = uint8_t(c >> 16);
    };
    put(0, from);
    // With n of 1 both writes hit entry 0, and to remains.
    put(n - 1, to);
    for (int i = 1; i < n - 1; i++) {
        for (int c = 0; c < 3; c++) {
            int f = int(from >> (8 * c) & 255), t = int(to >> (8 * c) & 255);
            int v = int(f + double(t - f) / (n - 1) * i);
            out[4 * i + c] = T[v < 0 ? 0 : v > 255 ? 255 : v];
        }
    }
}

void color_shade_ramps(uint32_t colour, int offset, double gamma, uint8_t *out)
{
    uint32_t dark = 0, light = 0xFFFFFF;
    // Offset 0 spans black to white. Otherwise each channel stops offset away or at the limit:
    // with 192, a channel of 200 spans 8 to 255.
    if (offset > 0) {
        dark = light = 0;
        for (int c = 0; c < 3; c++) {
            int v = int(colour >> (8 * c) & 255);
            int d = v - offset, l = v + offset;
            dark |= uint32_t(d < 0 ? 0 : d) << (8 * c);
            light |= uint32_t(l > 254 ? 255 : l) << (8 * c);
        }
    }
    uint8_t D[17 * 4], L[17 * 4];
    color_gamma_ramp(17, D, dark, colour, gamma);
    color_gamma_ramp(17, L, light, colour, gamma);
    // Ramp i joins light tint i to dark shade i and is one colour shorter than the ramp before, 16
    // down to 2, which makes 135 colours or 540 bytes. D and L already carry the gamma, so it is
    // 1.0 here.
    for (int i = 0; i < 15; i++) {
        color_gamma_ramp(16 - i, out, ramp_rgb(&L[4 * i]), ramp_rgb(&D[4 * i]), 1.0);
        out += 4 * (16 - i);
    }
}

void color_shade_ramps_rgb(uint32_t colour, int offset, double gamma, uint32_t out[COLOR_RAMP_COUNT])
{
    uint8_t raw[COLOR_RAMP_COUNT * 4];
    color_shade_ramps(colour, offset, gamma, raw);
    for (int i = 0; i < COLOR_RAMP_COUNT; i++)
        out[i] = ramp_rgb(&raw[4 * i]);
}

// Hue is h / H at full saturation and value. The atlas table and the parser both call this, so
// truncating the channels cannot make their colours differ.
uint32_t color_hue_page_rgb(int h, int H)
{
    float R, G, B;
    color_hsv_to_rgb(float(h) / float(H), 1.0f, 1.0f, R, G, B);
    return pack(int(255.0f * R), int(255.0f * G), int(255.0f * B));
}

// Returns 1 where white text is to be used, with the same cut as draw_half: pure red gives 76 and
// takes white, pure green 150 and takes black.
int color_contrast_white(int r, int g, int b) { return int(0.30 * r + 0.59 * g + 0.11 * b) <= 128; }

uint32_t color_current_rgb()
{
    const Document &d = cur_doc;
    switch (d.image_mode) {
    case 1:
    case 3: {
        int i = ui_current_colour();
        // An index outside the used colours or the palette's room gives black.
        if (!d.palette || i < 0 || i >= d.colours || i >= d.palette_room)
            return 0;
        return pack(d.palette[i].r, d.palette[i].g, d.palette[i].b);
    }
    case 2: {
        // The current colour runs against the grey level: 0 gives white, 255 black.
        int g = 255 - (ui_current_colour() & 255);
        return pack(g, g, g);
    }
    case 4:
    case 5:
    case 6: return layer_current_tones_rgb(1) & 0xFFFFFF;
    default: return 0;
    }
}
