// The PostScript family: the page as an image in a PostScript program, grey or RGB samples
// as hexadecimal text, ASCII85, or RunLength inside ASCII85, for generic PostScript printers,
// the ColorPass print server (also as a program of fixed length) and the Tektronix Phaser.
#include "vt-printd/drivers.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Decides whether a set-up block is written and how much margin the requested page size leaves
// around the image.
enum Variant { VARIANT_NONE, VARIANT_COLORPASS, VARIANT_TEKTRONIX };

bool model_is(const char *m) { return strcmp(printd_job.model, m) == 0; }

bool is_page(int command) { return command == DRIVER_PRINT_PAGE || command == DRIVER_PRINT_DOCUMENT_PAGE; }

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char b[256];
    va_list ap;
    va_start(ap, f);
    // vsnprintf returns the length the whole text would have had, so longer text is cut to the 255
    // characters that fit; a failure gives an empty string.
    int n = vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return std::string(b, size_t(n < 0 ? 0 : n < int(sizeof b) ? n : int(sizeof b) - 1));
}

int channel_write(void *, const void *data, size_t n) { return out_write(data, n); }

// Keeps nothing and reports success. ps_write_to adds to the sink's count itself, so a sink with
// this writer measures a program without sending it.
int count_only(void *, const void *, size_t) { return 0; }

// The count of 0 selects the text branch of ps_write_to, which stops at the first NUL.
int text(PsSink *sink, const std::string &s) { return ps_write_to(sink, s.c_str(), 0, 0); }

const char hex_digits[] = "0123456789ABCDEF";

// Four bytes, high byte first, become five base-85 digits from '!' up: "Man " is 0x4D616E20 and
// gives "9jqo^". Each call ends with its own end mark, so one call makes one complete stream for a
// newly opened decode filter.
void ascii85(std::string &o, const uint8_t *p, size_t n, bool fixed)
{
    int line = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t v = uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
        if (v == 0) {
            // The blanks are ignored by the decoder but make a zero group as long as the others,
            // so with fixed set the output length depends on n alone.
            o += fixed ? "z    " : "z";
            line += fixed ? 5 : 1;
        } else {
            char c[5];
            for (int k = 4; k >= 0; k--) {
                c[k] = char('!' + v % 85);
                v /= 85;
            }
            o.append(c, 5);
            line += 5;
        }
        // The break follows the count of characters, blanks included; with fixed set it comes
        // after every 15 groups, so line ends do not depend on the data either.
        if (line > 70) {
            o += '\n';
            line = 0;
        }
    }
    size_t k = n - i;
    if (k) {
        // The last bytes padded with zeros give one character more than they are, never 'z'.
        uint32_t v = 0;
        for (size_t j = 0; j < 4; j++)
            v = v << 8 | (j < k ? p[i + j] : 0);
        // All five digits are worked out but only k + 1 kept: a lone 0xFF is padded to 0xFF000000
        // and written as "rr".
        char c[5];
        for (int j = 4; j >= 0; j--) {
            c[j] = char('!' + v % 85);
            v /= 85;
        }
        o.append(c, k + 1);
    }
    o += "~>\n";
}

// Lines hold 37 bytes, 74 digits. The line ends are harmless because readhexstring skips
// characters that are not hexadecimal digits.
void hex(std::string &o, const uint8_t *p, size_t n, bool end)
{
    int line = 0;
    for (size_t i = 0; i < n; i++) {
        o += hex_digits[p[i] >> 4];
        o += hex_digits[p[i] & 15];
        if (++line == 37) {
            o += "\n\r";
            line = 0;
        }
    }
    o += end ? "\n>" : "\n\r";
}

// ---- Page programs ----

struct Page {
    Variant variant = VARIANT_NONE;
    int w = 0, h = 0;
    // f is pixels per point; x0 and y0 are the image's left and top edges in points, measured from
    // the bottom left of the page.
    double f = 1, x0 = 18, y0 = 18;
    // Page size in points for the set-up block; stays 0 for VARIANT_NONE, which writes no such
    // block.
    int pw = 0, ph = 0;
    const char *media = "a4";
};

Page page_geometry(Variant v)
{
    Page g;
    g.variant = v;
    g.w = raster_width;
    g.h = raster_height;
    g.f = printd_dpi / 72.0;
    // The image's top 18 points below the paper's top, as its left is 18 points in.
    g.x0 = 18;
    // At 300 dpi a page 3300 pixels high is 792 points, so the top edge lies at 774.
    g.y0 = printd_page_height * 72.0 / printd_dpi - 18;
    g.media = printd_job.paper_width > 210 || printd_job.paper_height > 297 ? "a3" : "a4";
    // The page is sized around the image. At 144 dpi an image of 1000 x 1400 pixels is 500 x 700
    // points: the page becomes 608 x 808 and y0 772, leaving 72 points left and below, 36 right
    // and above.
    if (v == VARIANT_TEKTRONIX) {
        g.pw = int(g.w / g.f + 108);
        g.ph = int(g.h / g.f + 108);
        g.x0 = 72;
        g.y0 = g.ph - 36;
    } else if (v == VARIANT_COLORPASS) {
        // Here the margin is 18 points on all four sides, x0 keeping its value from above.
        g.pw = int(g.w / g.f + 36);
        g.ph = int(g.h / g.f + 36);
        g.y0 = g.ph - 18;
    }
    return g;
}

std::string setup_block(const Page &g)
{
    if (g.variant == VARIANT_NONE)
        return "";
    // The request runs under stopped, so a printer that refuses it carries on with the page;
    // cleartomark then removes whatever was left above the opening bracket.
    std::string s = "%%BeginSetup\n[{\n";
    if (g.variant == VARIANT_TEKTRONIX)
        s += fmt("<< /PageSize [%d %d] ", g.pw, g.ph);
    else
        s += fmt("<< /PageSize [%d %d] /MediaType (%s) ", g.pw, g.ph, g.media);
    return s + " /ImagingBBox null >> setpagedevice\n} stopped cleartomark\n%%EndSetup\n\n";
}

int copies() { return printd_job.copies ? printd_job.copies : 1; }

// Each kind names how the samples are read back, so it must agree with the flags the row encoder
// passes to ps_write_to: hexadecimal for GREY1, RunLength inside ASCII85 for GREY2 and RGB, plain
// ASCII85 for DIRECT.
enum BandKind { BAND_GREY1, BAND_GREY2, BAND_RGB, BAND_DIRECT };

// Places a band of r rows whose top edge is y0. initgraphics drops the previous band's translate
// and scale, so each band is positioned from the page origin. The filters are opened anew each
// time a procedure runs, which is why every row of every plane has to be a complete encoded
// stream.
std::string band_header(BandKind k, const Page &g, double y0, int r)
{
    int dpi = printd_dpi;
    std::string s = "initgraphics\n";
    if (k == BAND_DIRECT) {
        // The field widths keep this header's length the same for different coordinates and row
        // counts.
        s += fmt("%12.2f %12.2f translate\n", g.x0, y0 - r * 72.0 / dpi);
        s += fmt("%12.2f %12.2f scale\n", g.w / g.f, r / g.f);
        s += fmt("%8d %8d 8\n", g.w, r);
        s += fmt("[%8d 0 0 %8d 0 %8d]\n", g.w, -r, r);
        for (const char *c : {"R", "G", "B"})
            s += fmt("{ currentfile /ASCII85Decode filter picstr%s readstring pop }\n", c);
        return s + "true 3\ncolorimage\n";
    }
    s += fmt("%.2f %.2f translate\n", g.x0, y0 - r * 72.0 / dpi);
    // Image space is the unit square, so the scale is the band's size in points; the negative r in
    // the matrix below puts the first row received at the top.
    s += fmt("%.2f %.2f scale\n", g.w / g.f, r / g.f);
    s += fmt("%d %d 8\n", g.w, r);
    s += fmt("[%d 0 0 %d 0 %d]\n", g.w, -r, r);
    if (k == BAND_GREY1)
        return s + "{ currentfile picstr readhexstring pop }\nimage\n";
    if (k == BAND_GREY2)
        return s + "{ currentfile /ASCII85Decode filter /RunLengthDecode filter picstr readstring pop }\nimage\n";
    for (const char *c : {"R", "G", "B"})
        s += fmt("{ currentfile /ASCII85Decode filter /RunLengthDecode filter picstr%s readstring pop }\n", c);
    return s + "true 3\ncolorimage\n";
}

const char page_end[] = "\nshowpage\n\004";

// The rows of a page in bands of one inch; encode(y, sink) writes row y's samples.
template <class Encode> int band_rows(PsSink *sink, BandKind k, const Page &g, Encode encode)
{
    // Moves down 72 points per band, the height of printd_dpi rows. With 750 rows at 300 dpi the
    // bands hold 300, 300 and 150 rows.
    double y0 = g.y0;
    for (int y = 0; y < g.h; y++) {
        if (y % printd_dpi == 0) {
            int r = std::min(printd_dpi, g.h - y);
            if (text(sink, band_header(k, g, y0, r)))
                return PRINTD_ROW_WRITE_ERROR;
            y0 -= 72;
        }
        if (printd_receive_row(y))
            return PRINTD_ROW_READ_ERROR;
        // encode gets only the row number; it finds the samples in printd_row, filled just above,
        // and the sink through its captures.
        int e = encode(y);
        if (e)
            return e;
        printd_report_progress(nullptr, y, g.h);
        if (printd_job_cancelled()) {
            out_flush();
            return -1; // gone: no showpage
        }
    }
    return text(sink, page_end);
}

// Turns the -1 of a cancelled page into success, so page_result does not discard the output.
int finish(int r) { return r < 0 ? 0 : r; }

// Has to come before page_geometry and band_rows, which divide by the resolution, and keeps
// zero-length rows away from ps_write_to, where a count of 0 means text.
bool page_ok() { return raster_width > 0 && raster_height > 0 && printd_dpi > 0; }

int print_grey(int level, Variant v)
{
    if (!page_ok())
        return PRINTD_ROW_READ_ERROR;
    PsSink sink{channel_write, nullptr};
    Page g = page_geometry(v);
    std::string s = fmt("%%!PS-Adobe-%d.0\n", level + 1) + setup_block(g) + "initgraphics\n" +
                    fmt("/#copies %d def\n", copies()) + fmt("/picstr %d string def\n", g.w);
    if (text(&sink, s))
        return PRINTD_ROW_WRITE_ERROR;
    std::vector<uint8_t> samples(size_t(g.w));
    return finish(band_rows(&sink, level == 1 ? BAND_GREY1 : BAND_GREY2, g, [&](int) {
        // The fourth byte is the amount of black, while a PostScript grey of 0 is black: 255
        // becomes 0 and 0 becomes 255.
        const uint8_t *px = printd_row.data();
        for (int x = 0; x < g.w; x++)
            samples[size_t(x)] = uint8_t(255 - px[size_t(x) * 4 + 3]);
        return ps_write_to(&sink, samples.data(), samples.size(), level == 1 ? PS_HEX : PS_END | PS_RUNLENGTH | PS_ASCII85);
    }));
}

int print_colour_l1()
{
    if (!page_ok())
        return PRINTD_ROW_READ_ERROR;
    PsSink sink{channel_write, nullptr};
    Page g = page_geometry(VARIANT_NONE);
    // One image covers the whole page instead of bands, so the translate gives its bottom edge. At
    // 300 dpi with 3000 rows on a 3300-pixel page that is 72 - 18 = 54 points; adding the 720 of
    // the image gives a top edge of 774, as in page_geometry.
    std::string s = "%!PS-Adobe-2.0\ninitgraphics\n" + fmt("/#copies %d def\n", copies()) +
                    fmt("/picstr %d string def\n", g.w) +
                    fmt("%.2f %.2f translate\n", 18.0, (printd_page_height - g.h) * 72.0 / printd_dpi - 18) +
                    fmt("%.2f %.2f scale\n", g.w / g.f, g.h / g.f) + fmt("%d %d 8\n", g.w, g.h) +
                    fmt("[%d 0 0 %d 0 %d]\n", g.w, -g.h, g.h) +
                    "{ currentfile picstr readhexstring pop }\nfalse 3\ncolorimage\n";
    if (text(&sink, s))
        return PRINTD_ROW_WRITE_ERROR;
    // Samples stay interleaved, matching "false 3" in the program; the string of w bytes is filled
    // three times for each row.
    std::vector<uint8_t> rgb(size_t(g.w) * 3);
    for (int y = 0; y < g.h; y++) {
        if (printd_receive_row(y))
            return PRINTD_ROW_READ_ERROR;
        const uint8_t *px = printd_row.data();
        for (int x = 0; x < g.w; x++)
            memcpy(&rgb[size_t(x) * 3], px + size_t(x) * 4, 3);
        if (ps_write_to(&sink, rgb.data(), rgb.size(), PS_HEX))
            return PRINTD_ROW_WRITE_ERROR;
        printd_report_progress(nullptr, y, g.h);
        if (printd_job_cancelled()) {
            out_flush();
            return 0;
        }
    }
    return text(&sink, page_end);
}

// The three planes of a row: R, G, B bytes of the pixels.
void split_planes(int w, uint8_t *planes)
{
    // The planes lie one after another, w bytes each: pixels (1, 2, 3) and (4, 5, 6) become 1 4 2
    // 5 3 6.
    const uint8_t *px = printd_row.data();
    for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++)
            planes[size_t(c) * size_t(w) + size_t(x)] = px[size_t(x) * 4 + size_t(c)];
}

int print_colour_l2(Variant v)
{
    if (!page_ok())
        return PRINTD_ROW_READ_ERROR;
    PsSink sink{channel_write, nullptr};
    Page g = page_geometry(v);
    std::string s = "%!PS-Adobe-3.0\n" + setup_block(g) + "initgraphics\n" + fmt("/#copies %d def\n", copies());
    // colorimage holds one string per component at the same time, so the three procedures cannot
    // share a buffer.
    for (const char *c : {"R", "G", "B"})
        s += fmt("/picstr%s %d string def\n", c, g.w);
    if (text(&sink, s))
        return PRINTD_ROW_WRITE_ERROR;
    std::vector<uint8_t> planes(size_t(g.w) * 3);
    return finish(band_rows(&sink, BAND_RGB, g, [&](int) {
        split_planes(g.w, planes.data());
        // The order must be R, G, B, since the procedures read in turn from the same program text.
        for (int c = 0; c < 3; c++)
            if (ps_write_to(&sink, &planes[size_t(c) * size_t(g.w)], size_t(g.w), PS_END | PS_RUNLENGTH | PS_ASCII85))
                return int(PRINTD_ROW_WRITE_ERROR);
        return 0;
    }));
}

// PS_END has no effect on plain ASCII85, which closes with its end mark in any case.
const int direct_flags = PS_END | PS_ASCII85 | PS_FIXED85;

// The ColorPass program whose every number has a fixed width, so that its length is known
// before the first row; the announcement is counted by the code that writes it.
int print_direct()
{
    if (!page_ok())
        return PRINTD_ROW_READ_ERROR;
    PsSink sink{channel_write, nullptr};
    Page g = page_geometry(VARIANT_COLORPASS);
    std::string s = "%!PS-Adobe-3.0\n%%BeginSetup\n[{\n" +
                    fmt("<< /PageSize [%8d %8d] /MediaType (%s) ", g.pw, g.ph, g.media) +
                    " /ImagingBBox null >> setpagedevice\n} stopped cleartomark\n%%EndSetup\n\n" + "initgraphics\n" +
                    fmt("/#copies %8d def\n", copies());
    for (const char *c : {"R", "G", "B"})
        s += fmt("/picstr%s %8d string def\n", c, g.w);
    if (text(&sink, s))
        return PRINTD_ROW_WRITE_ERROR;

    // Fixed-width coding makes the length independent of the samples, so one plane of zeros
    // measures them all. For w = 6 it is 5 characters for the first group, 3 for the two bytes
    // left and 3 for the end mark and line end, 11 in all.
    PsSink counter{count_only, nullptr};
    std::vector<uint8_t> planes(size_t(g.w) * 3);
    ps_write_to(&counter, planes.data(), size_t(g.w), direct_flags);
    long total = long(g.h) * 3 * counter.count + long(strlen(page_end));
    double y0 = g.y0;
    // Walks the same bands as band_rows, with the same y0 and row counts; a change to the banding
    // there has to be made here too. The opening text is already written and not part of the
    // total.
    for (int y = 0; y < g.h; y += printd_dpi, y0 -= 72)
        total += long(band_header(BAND_DIRECT, g, y0, std::min(printd_dpi, g.h - y)).size());
    if (LPR_StartStream(total))
        return PRINTD_ROW_WRITE_ERROR;

    return finish(band_rows(&sink, BAND_DIRECT, g, [&](int) {
        split_planes(g.w, planes.data());
        for (int c = 0; c < 3; c++)
            if (ps_write_to(&sink, &planes[size_t(c) * size_t(g.w)], size_t(g.w), direct_flags))
                return int(PRINTD_ROW_WRITE_ERROR);
        return 0;
    }));
}

int tek_prolog()
{
    // Escaped first, because the password is placed inside PostScript string parentheses twice,
    // once for each startjob.
    std::string pw = ps_string_body(ps_job_server_password().c_str());
    // An interpreter below language level 2 leaves false here and reaches the quit in the next
    // lines. Otherwise startjob with true lets the device settings outlast this job, and the
    // second startjob, with false, returns to an ordinary one before the page.
    std::string s = "%!\004\nsystemdict/languagelevel known{languagelevel 2 ge{true (" + pw + ") startjob dup not\n";
    s += "{/exitserver errordict/invalidaccess get exec}if}{false}ifelse}{false}ifelse\n";
    s += "not {quit} if\nmark { 3 dict begin /HWResolution [300 300] def\n";
    s += "/PostRenderingEnhance true def /PostRenderingEnhanceDetails 1 dict begin\n";
    s += driver_option(0) == 1 ? "/OutputMode (Enhanced) def\n" : "/OutputMode (Standard) def\n";
    s += "currentdict end def currentdict end setpagedevice } stopped cleartomark\n";
    s += "false (" + pw + ") startjob pop\n";
    return out_write(s.data(), s.size()) ? PRINTD_ROW_WRITE_ERROR : 0;
}

int page_result(int r)
{
    if (r)
        out_discard(); // a failed page keeps no output file
    return r;
}

void colour_mode(int mode)
{
    ras_set_color_mode(mode, printd_settings.gamma, printd_settings.contrast, printd_settings.ink_limit);
}

// Leaves copies_by_printer alone, so each set-up here sets that itself.
void clear_flags() { driver_size_known = lpr_control_file_wanted = lpr_pause_after_send = false; }

} // namespace

// A run of L equal bytes, 2 to 128, is coded as 257 - L and the byte; a literal of L bytes, 1 to
// 128, as L - 1 and the bytes. A A A B C C becomes 254 A 0 B 255 C.
size_t PS_RunLength(const uint8_t *s, uint8_t *d, size_t n, bool end)
{
    size_t i = 0, o = 0;
    while (i < n) {
        size_t j = i + 1;
        if (j < n && s[j] == s[i]) {
            while (j < n && j - i < 128 && s[j] == s[i])
                j++;
            d[o++] = uint8_t(257 - (j - i));
            d[o++] = s[i];
        } else {
            // A literal stops where two equal bytes begin a run.
            while (j < n && j - i < 128 && !(j + 1 < n && s[j] == s[j + 1]))
                j++;
            d[o++] = uint8_t(j - i - 1);
            memcpy(d + o, s + i, j - i);
            o += j - i;
        }
        i = j;
    }
    // Runs give codes from 129 and literals codes up to 127, so 128 is free to mark the end.
    if (end)
        d[o++] = 128;
    return o;
}

int ps_write_to(PsSink *sink, const void *data, size_t count, int flags)
{
    // Here data must be NUL-terminated text; the flags are ignored and an empty text is not passed
    // to the writer.
    if (count == 0) {
        const char *t = static_cast<const char *>(data);
        size_t n = strlen(t);
        sink->count += long(n);
        return n && sink->write(sink->ctx, t, n) ? PRINTD_ROW_WRITE_ERROR : 0;
    }
    // Reused from row to row to spare allocations. p may point into coded, whose contents last
    // only until this thread's next call.
    thread_local std::vector<uint8_t> coded;
    thread_local std::string out;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t n = count;
    // Run lengths are coded before the text form, because the program reads through ASCII85Decode
    // first and RunLengthDecode second.
    if (flags & PS_RUNLENGTH) {
        coded.resize(2 * n + 1); // single bytes between pairs nearly double
        n = PS_RunLength(p, coded.data(), n, flags & PS_END);
        p = coded.data();
    }
    out.clear();
    if (flags & PS_ASCII85)
        ascii85(out, p, n, flags & PS_FIXED85);
    else if (flags & PS_HEX)
        hex(out, p, n, flags & PS_END);
    else
        out.assign(reinterpret_cast<const char *>(p), n);
    sink->count += long(out.size());
    return out.empty() || sink->write(sink->ctx, out.data(), out.size()) == 0 ? 0 : PRINTD_ROW_WRITE_ERROR;
}

int PS_WriteData(const void *data, size_t count, int flags)
{
    PsSink sink{channel_write, nullptr};
    return ps_write_to(&sink, data, count, flags);
}

std::string ps_string_body(const char *t)
{
    std::string s;
    for (const char *p = t; *p; p++) {
        // Unsigned, so that bytes above 127 compare as such where char is signed: 0xE9 is 233 and
        // comes out as \351.
        uint8_t c = uint8_t(*p);
        if (c == '(' || c == ')' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c < 32 || c > 126) {
            // Always three octal digits, so a digit that follows is not taken into the escape: a
            // line feed before "7" gives \0127.
            s += fmt("\\%03o", c);
        } else {
            s += char(c);
        }
    }
    return s;
}

std::string ps_job_server_password()
{
    std::string path = prt_gamut_folder() + "/" + printd_folder_key + "/JobServerPassword";
    std::string pw = "0";
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char line[256];
        // A missing or empty file keeps the default, but a blank first line replaces it. At most
        // 255 characters are read.
        if (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = 0;
            pw = line;
        }
        fclose(f);
    }
    return pw;
}

int PostScript_Driver(int command)
{
    // The model is checked before the command, so an unknown one already fails at set-up.
    bool mono = model_is("L1 Mono") || model_is("L2 Mono");
    bool colour = model_is("L1 Color") || model_is("L2 Color");
    if (!mono && !colour)
        return PRINTD_ROW_NO_DRIVER; // no program for this model: nothing would print
    if (command == DRIVER_SETUP) {
        clear_flags();
        copies_by_printer = true;
        // print_grey reads the fourth byte of each pixel and the colour programs the first three,
        // so the mode must follow the same split as the calls below.
        colour_mode(mono ? RAS_MODE_GRAY : RAS_MODE_RGBK);
        return 0;
    }
    if (!is_page(command))
        return 0;
    int r;
    if (model_is("L1 Mono"))
        r = print_grey(1, VARIANT_NONE);
    else if (model_is("L2 Mono"))
        r = print_grey(2, VARIANT_NONE);
    else if (model_is("L1 Color"))
        r = print_colour_l1();
    else
        r = print_colour_l2(VARIANT_NONE);
    return page_result(r);
}

int ColorPass_Driver(int command)
{
    bool direct = model_is("Direct");
    if (!direct && !model_is("Standard"))
        return PRINTD_ROW_NO_DRIVER;
    if (command == DRIVER_SETUP) {
        clear_flags();
        colour_mode(RAS_MODE_RGBK);
        copies_by_printer = true;
        lpr_control_file_wanted = true;
        // print_direct can announce its length before the first row; the Standard program uses
        // RunLength, whose size depends on the pixels.
        driver_size_known = direct;
        lpr_pause_after_send = !direct; // the print server's RIP takes the file first
        return 0;
    }
    if (!is_page(command))
        return 0;
    return page_result(direct ? print_direct() : print_colour_l2(VARIANT_COLORPASS));
}

int TekPhaser_Driver(int command)
{
    if (command == DRIVER_SETUP) {
        clear_flags();
        colour_mode(RAS_MODE_RGBK);
        copies_by_printer = true;
        return 0;
    }
    if (!is_page(command))
        return 0;
    // The prolog must precede the page program; if writing it fails, no row is requested.
    int r = tek_prolog();
    return page_result(r ? r : print_colour_l2(VARIANT_TEKTRONIX));
}
