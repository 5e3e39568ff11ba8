// HP-RTL and Encad RTL: the HP DesignJet 5000 form with its own raster configuration and
// K, C, M, Y planes, and the generic form (RGB rows, or dithered planes on a palette).
#include "vt-printd/drivers.h"
#include "vt-printd/drv_band.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Turns the job's raster into RTL for two printer forms, one with doubled pixels and separate K,
// C, M, Y planes, one with RGB, grey or palette rows. A setup command picks the colour mode that
// the later print command relies on, and both read the same global options and model, so these
// must not change in between. Printing writes a header, announces the exact length of what follows
// through LPR_StartStream, then receives, encodes and writes row by row. The end sequence closes a
// page that had no error, and a failed page has its output discarded.
const uint8_t rtl_level_table_a[22] = {6, 3, 31, 1, 42, 2, 45, 3, 47, 2, 79, 4, 95, 3, 115, 2, 135, 5, 176, 2, 255, 1};
const char rtl_end_sequence[] = "\033*rC\033%1BPG;\033%-12345X@PJL EOJ\r\n";

// The cast reads the option as a signed 16-bit value, so a stored 0xFFFF becomes -1 and fails the
// range checks in dithering and quality. The index itself is not checked here.
int driver_option(int index)
{
    return int16_t(printd_settings.options[index]);
}

// Only the variable kind uses the level table; the Floyd kind passes null instead. Fine dithering
// falls back to the square matrix when its matrix cannot be loaded, so a null result there means
// that the fallback failed too. An unknown kind also gives null, which the print functions treat
// as an error.
DitherState *driver_new_dither(int kind, int width, const uint8_t *levels)
{
    switch (kind) {
    case DITHER_ORDERED: return dither_new_matrix();
    case DITHER_VARIABLE: return dither_new_diffusion(width, levels);
    case DITHER_FLOYD: return dither_new_diffusion(width, nullptr);
    case DITHER_FINE: {
        DitherState *s = dither_new_fine();
        if (!s) {
            fprintf(stderr, "vt-printd.mtx not readable: square matrix used\n");
            s = dither_new_matrix();
        }
        return s;
    }
    default: return nullptr;
    }
}

namespace {

bool model_is(const char *m) { return strcmp(printd_job.model, m) == 0; }

void set_flags()
{
    // Both print functions can work out the length of every record before the first row arrives,
    // which is what makes the size known at setup.
    driver_size_known = true;
    lpr_control_file_wanted = false;
    lpr_pause_after_send = false;
}

// The dithering option: values no driver offers print with the square matrix.
int dithering(bool allow2)
{
    int o = driver_option(1);
    // The result indexes four-entry tables, so it must stay within 0 to 3. With allow2 false,
    // option 2 becomes 0, because the 5000 form has no RGB rows.
    return (o >= 0 && o <= 3 && (allow2 || o != 2)) ? o : 0;
}

int quality()
{
    int q = driver_option(0);
    // Keeps the value within 0 to 2, since it indexes the three-entry QL tables and is added to 10
    // in the Encad header.
    return q >= 0 && q <= 2 ? q : 0;
}

void color_mode(int mode)
{
    ras_set_color_mode(mode, printd_settings.gamma, printd_settings.contrast, printd_settings.ink_limit);
}

void add(std::string &s, const char *fmt, long v)
{
    // The format must hold exactly one %ld, and the formatted text must fit in 63 characters or
    // snprintf cuts it short.
    char b[64];
    snprintf(b, sizeof b, fmt, v);
    s += b;
}

void add2(std::string &s, const char *fmt, long a, long b)
{
    char t[96];
    snprintf(t, sizeof t, fmt, a, b);
    s += t;
}

std::string pjl_job_name()
{
    // The name comes from the network: no quote or line break may end the PJL command.
    char name[LPR_JOB_NAME_MAX + 1];
    lpr_clean_text(name, LPR_JOB_NAME_MAX, printd_job.job_name, "\"");
    return std::string("@PJL JOB NAME = \"") + name + "\"\n";
}

// Writes one raster transfer: the byte count in decimal, the end letter, then the raw bits. 'V' is
// used for a plane with more to follow in the row and 'W' for the transfer that ends it, except in
// the 5000 form, which closes its rows with empty transfers.
void add_plane(std::string &s, char end, const uint8_t *bits, int b)
{
    char t[32];
    snprintf(t, sizeof t, "\033*b%d%c", b, end);
    s += t;
    // The bits can contain zero bytes, so they are appended by length and not as a C string.
    s.append(reinterpret_cast<const char *>(bits), size_t(b));
}

// Gives the length of the prefix that add_plane writes, and both formats must stay the same or the
// announced stream length is wrong. For b = 125 it is 7: escape, '*', 'b', three digits and the
// letter.
size_t prefix_len(int b, char end)
{
    char t[32];
    return size_t(snprintf(t, sizeof t, "\033*b%d%c", b, end));
}

// The row loop shared by the drivers: receive, encode, write, report, stop when cancelled.
template <class Encode> int row_loop(int h, Encode encode)
{
    std::string rec;
    for (int y = 0; y < h; y++) {
        if (printd_receive_row(y))
            return PRINTD_ROW_READ_ERROR;
        // The string is reused for each row, so it must be emptied before the encoder appends to
        // it.
        rec.clear();
        encode(y, rec);
        if (out_write(rec.data(), rec.size()))
            return PRINTD_ROW_WRITE_ERROR;
        printd_report_progress(nullptr, y, h);
        // A cancelled job leaves the loop with 0, not an error, so finish still writes the end
        // sequence.
        if (printd_job_cancelled())
            break;
    }
    return 0;
}

int finish(int r)
{
    // The end sequence is written only after rows without an error; an earlier error code passes
    // through unchanged.
    if (r == 0 && out_write(rtl_end_sequence, 0))
        r = PRINTD_ROW_WRITE_ERROR;
    return r;
}

// A failed page keeps no output file.
int page_result(int r)
{
    if (r)
        out_discard();
    return r;
}

int print_5000()
{
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0)
        return PRINTD_ROW_READ_ERROR;
    int dither = dithering(false);
    // Every pixel is sent twice across, so plane width, dither width and byte count all use w2. A
    // raster 1000 pixels wide gives w2 = 2000 and b = 250.
    int w2 = 2 * w, b = (w2 + 7) / 8;
    static const char *const ql[] = {"QL0;", "QL51;", "QL100"};
    std::string s = "\033%-12345X" + pjl_job_name();
    s += "@PJL SET PALETTESOURCE = SOFTWARE\n@PJL SET PRINTAREA = INKEDAREA\n@PJL SET RENDERMODE = COLOR\n"
         "@PJL SET COLORSPACE = DEVICERGB\n@PJL SET COLORSPACE = DEVICE\n@PJL SET RENDERINTENT = COLORIMETRIC\n"
         "@PJL SET ORIENTATION = PORTRAIT\n@PJL SET MARGINS = NORMAL\n";
    s += "\033%1BBP5,1;IN";
    // Paper sizes are in millimetres and HP-GL/2 has 40 plotter units to the millimetre, so 297
    // becomes 11880. Height goes first.
    add2(s, "SC;PS %ld,%ld;IW;", long(printd_job.paper_height) * 40, long(printd_job.paper_width) * 40);
    s += ql[quality()];
    s += "\033%1A\033&a1N";
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;

    // Indexed by the dithering option. Entry 2 only fills the gap, since dithering(false) turns 2
    // into 0.
    static const int kinds[] = {DITHER_ORDERED, DITHER_VARIABLE, DITHER_ORDERED, DITHER_FINE};
    DitherSet set;
    for (DitherState *&d : set.s)
        if (!(d = driver_new_dither(kinds[dither], w2, rtl_level_table_a)))
            return PRINTD_ROW_WRITE_ERROR;

    s.clear();
    add(s, "\033*r%ldS", w2);
    add(s, "\033*t%ldR", printd_dpi);
    // The 52 bytes announced here are the 4 of head plus six component records of 8 bytes. Adding
    // or removing a record means changing this number.
    add(s, "\033*g%ldW", 52);
    static const uint8_t head[4] = {0x07, 0x06, 0x01, 0x00};
    s.append(reinterpret_cast<const char *>(head), 4);
    for (uint8_t c : {0x00, 0x01, 0x02, 0x03, 0x34, 0x35}) {
        const uint8_t comp[8] = {0x04, 0xB0, 0x02, 0x58, 0x00, 0x02, 0x01, c};
        s.append(reinterpret_cast<const char *>(comp), 8);
    }
    s += "\033*r1A\033*b0M";
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;
    // Four planes with their prefixes, plus 10 bytes for the two empty transfers that end the row.
    // With b = 250 a prefix is 7 bytes, so a row takes 4 * 257 + 10 = 1038. The header is already
    // written and is not counted.
    long row_len = long(4 * (prefix_len(b, 'V') + size_t(b)) + 10);
    if (LPR_StartStream(row_len * h + long(strlen(rtl_end_sequence))))
        return PRINTD_ROW_WRITE_ERROR;

    // Only variable diffusion dithers black as a plane of its own. Otherwise three planes are
    // dithered and black is taken from their overlap, with kbits holding the result.
    int planes = dither == 1 ? 4 : 3;
    std::vector<uint8_t> kbits(static_cast<size_t>(b));
    int r = driver_band_loop(set, planes, w2, h,
        [&](int, uint8_t *dst) {
            // Every pixel twice.
            const uint32_t *src = reinterpret_cast<const uint32_t *>(printd_row.data());
            // A pixel is four bytes and is copied as one 32-bit word, so all its channels are
            // doubled together. The destination needs room for 2 * w pixels.
            uint32_t *wide = reinterpret_cast<uint32_t *>(dst);
            for (int x = 0; x < w; x++)
                wide[2 * x] = wide[2 * x + 1] = src[x];
        },
        [&](int, uint8_t *const *bits, std::string &rec) {
            uint8_t *c = bits[0], *m = bits[1], *yl = bits[2];
            uint8_t *k = dither == 1 ? bits[3] : kbits.data();
            for (int i = 0; i < b; i++) {
                // Dots set in all three colours become black and are removed from the colours, so
                // no dot gets both black and coloured ink. With c = 1100, m = 1010 and yl = 1001,
                // common is 1000 and the colours keep 0100, 0010 and 0001.
                uint8_t common = c[i] & m[i] & yl[i];
                k[i] = dither == 1 ? uint8_t(k[i] | common) : common;
                c[i] &= uint8_t(~k[i]);
                m[i] &= uint8_t(~k[i]);
                yl[i] &= uint8_t(~k[i]);
            }
            for (const uint8_t *p : {static_cast<const uint8_t *>(k), static_cast<const uint8_t *>(c),
                                     static_cast<const uint8_t *>(m), static_cast<const uint8_t *>(yl)})
                add_plane(rec, 'V', p, b);
            rec += "\033*b0V\033*b0W";
        });
    return finish(r);
}

int print_generic()
{
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0)
        return PRINTD_ROW_READ_ERROR;
    bool encad = model_is("Encad"), mono = model_is("Mono");
    int dither = dithering(true), q = quality();
    int b = (w + 7) / 8;
    std::string s;
    if (encad) {
        s = "\033E\033%1A\033&a1N\033*b0M";
    } else {
        s = "\033%-12345X" + pjl_job_name() + "@PJL SET PALETTESOURCE = SOFTWARE\n";
        if (mono)
            s += "@PJL SET RENDERMODE = GRAYSCALE\n";
        else
            s += "@PJL SET RENDERMODE = COLOR\n@PJL SET COLORSPACE = DEVICERGB\n@PJL SET COLORSPACE = DEVICE\n"
                 "@PJL SET RENDERINTENT = COLORIMETRIC\n";
        s += "@PJL SET PRINTAREA = INKEDAREA\n";
        add(s, "@PJL SET RESOLUTION = %ld\n", printd_dpi);
        s += "\033%1BBP5,1;IN";
        add2(s, "SC;PS %ld,%ld;IW;", long(printd_job.paper_height) * 40, long(printd_job.paper_width) * 40);
        static const char *const ql[] = {"QL0;", "QL51;", "QL100;"};
        s += ql[q];
        s += "\033%1A\033&a1N";
    }
    // Announces six bytes, which each branch below appends with an explicit length because they
    // contain zeros. Each branch also sets record to the exact size of one encoded row, and this
    // must match what the row code emits.
    s += "\033*v6W";
    size_t record;
    if (dither == 2 && !mono) {
        s.append("\x00\x03\x00\x08\x08\x08", 6);
        record = prefix_len(3 * w, 'W') + size_t(3 * w);
    } else if (dither == 2) {
        s.append("\x00\x01\x08\x00\x00\x00", 6);
        // Defines palette entry i as grey level i, so a row byte can be the lightness itself.
        for (int i = 0; i < 256; i++) {
            char t[64];
            snprintf(t, sizeof t, "\033*v%da%db%dc%dI", i, i, i, i);
            s += t;
        }
        record = prefix_len(w, 'W') + size_t(w);
    } else if (!mono) {
        s.append("\x00\x00\x03\x08\x08\x08", 6);
        // The first plane sent is the lowest bit of the index: yellow counts 1, magenta 2 and cyan
        // 4. A dot with yellow and cyan has index 5, which is defined as green, and all three give
        // 7, black.
        s += "\033*v0a255b255c4I\033*v255a0b255c2I\033*v255a255b0c1I\033*v255a0b0c3I\033*v0a255b0c5I"
             "\033*v0a0b255c6I\033*v0a0b0c7I\033*v255a255b255c0I";
        record = 2 * prefix_len(b, 'V') + prefix_len(b, 'W') + size_t(3 * b);
    } else {
        // Index 0 is paper and 1 ink, as in the colour palette: a set bit is a dot.
        s.append("\x00\x01\x01\x00\x00\x00", 6);
        s += "\033*v255a255b255c0I\033*v0a0b0c1I";
        record = prefix_len(b, 'W') + size_t(b);
    }
    add(s, "\033*r%ldS", w);
    add(s, "\033*t%ldR", printd_dpi);
    if (encad) {
        add(s, "\033*t5698r25p%ldV", q + 10);
        // Only 300 and 600 dpi get this command, with the values 0 and 3; at other resolutions it
        // is left out.
        if (printd_dpi == 300 || printd_dpi == 600)
            add(s, "\033*t5698r0p%ldV", printd_dpi == 300 ? 0 : 3);
    }
    s += "\033*b0M\033*r1A";
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;

    DitherSet set;
    // Option 2 sends full pixel values, so it needs no dither states and the row code does not
    // touch the set.
    if (dither != 2) {
        static const int kinds[] = {DITHER_ORDERED, DITHER_VARIABLE, DITHER_ORDERED, DITHER_FINE};
        for (DitherState *&d : set.s)
            if (!(d = driver_new_dither(kinds[dither], w, rtl_level_table_a)))
                return PRINTD_ROW_WRITE_ERROR;
    }
    if (LPR_StartStream(long(record) * h + long(strlen(rtl_end_sequence))))
        return dither == 2 ? PRINTD_ROW_READ_ERROR : PRINTD_ROW_WRITE_ERROR;

    if (dither != 2 && !mono) {
        // Cyan, magenta and yellow, with variable diffusion black too, printed as C + M + Y.
        int r = driver_band_loop(set, dither == 1 ? 4 : 3, w, h,
            [&](int, uint8_t *dst) { memcpy(dst, printd_row.data(), size_t(w) * 4); },
            [&](int, uint8_t *const *bits, std::string &rec) {
                uint8_t *c = bits[0], *m = bits[1], *yl = bits[2];
                // The palette has no index for a separate black, so black dots are added to all
                // three planes and come out as index 7.
                if (dither == 1)
                    for (int i = 0; i < b; i++) {
                        c[i] |= bits[3][i];
                        m[i] |= bits[3][i];
                        yl[i] |= bits[3][i];
                    }
                // This order must match the palette: yellow is bit 0, magenta bit 1 and cyan bit
                // 2. Swapping two planes would swap their colours.
                add_plane(rec, 'V', yl, b);
                add_plane(rec, 'V', m, b);
                add_plane(rec, 'W', c, b);
            });
        return finish(r);
    }
    std::vector<uint8_t> line(size_t(w) * 3);
    std::vector<uint8_t> planes(size_t(b) * 4);
    uint8_t *k = planes.data();
    int r = row_loop(h, [&](int y, std::string &rec) {
        const uint8_t *px = printd_row.data();
        if (dither == 2 && !mono) {
            for (int x = 0; x < w; x++)
                memcpy(&line[size_t(x) * 3], px + size_t(x) * 4, 3);
            add_plane(rec, 'W', line.data(), 3 * w);
        } else if (dither == 2) {
            // The palette holds grey levels: the level is the lightness, 255 - byte 3.
            for (int x = 0; x < w; x++)
                line[size_t(x)] = uint8_t(255 - px[size_t(x) * 4 + 3]);
            add_plane(rec, 'W', line.data(), w);
        } else {
            // Black is the fourth byte of each pixel, hence the start at px + 3 and the step of 4.
            dither_row(set.s[3], y, px + 3, w, 4, k);
            add_plane(rec, 'W', k, b);
        }
    });
    return finish(r);
}

int setup_5000()
{
    set_flags();
    // Must agree with print_5000: option 1 dithers a black channel of its own, while the other
    // options derive black from the three colour planes.
    color_mode(dithering(false) == 1 ? RAS_MODE_CMYK : RAS_MODE_CMYK_INVERSE);
    return 0;
}

int setup_generic()
{
    set_flags();
    // Indexed by the dithering option, with RGB pixels for option 2. The Mono model bypasses the
    // table, since its rows use only the fourth byte.
    static const int modes[] = {RAS_MODE_CMYK_INVERSE, RAS_MODE_CMYK, RAS_MODE_RGBK, RAS_MODE_CMYK_INVERSE};
    color_mode(model_is("Mono") ? RAS_MODE_GRAY : modes[dithering(true)]);
    return 0;
}

bool is_page(int command) { return command == DRIVER_PRINT_PAGE || command == DRIVER_PRINT_DOCUMENT_PAGE; }

} // namespace

int RTL_Print5000(int command)
{
    if (command == DRIVER_SETUP)
        return setup_5000();
    return is_page(command) ? page_result(print_5000()) : 0;
}

int RTL_PrintGeneric(int command)
{
    if (command == DRIVER_SETUP)
        return setup_generic();
    return is_page(command) ? page_result(print_generic()) : 0;
}

int HPRTL_Driver(int command)
{
    // Option 2 asks for undithered rows, which only the generic form can send, so it goes there
    // even on this model.
    if (driver_option(1) != 2 && model_is("Model 5xxx"))
        return RTL_Print5000(command);
    return RTL_PrintGeneric(command);
}

int ENRTL_Driver(int command)
{
    // Overwrites the job's model on every command, so the generic code takes its Encad branch and
    // its Mono test fails.
    copy_text(printd_job.model, sizeof printd_job.model, "Encad");
    return RTL_PrintGeneric(command);
}
