// The colour atlas: page generation, positions (page field, go-to, locate), the atlas
// window and the printing of one page.
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/input.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/printer_list.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Builds the pages of a colour atlas, shows them in a window where a colour can be picked, finds
// the page and slot of a given colour, and prints a page. The window code and the printing work
// from the shared atlas state: model, label kind, page, sub-index, gamma, zoom, offsets and
// selected slot. Menus, fields, keys and clicks reach atlas_window_proc(), change that state and
// redraw; drawing rebuilds the entry array when one of the values it was made for has changed. A
// change of selection, zoom or page must be followed by atlas_compute_offsets() before drawing,
// since drawing uses the stored offsets as they are.
AtlasState atlas = {0, LABEL_ATLAS, 1, 0, 100, 1, 0, 0, -1, 0, "", nullptr, 0, 0, {-1, -1, -1, -1, -1}};

namespace {

// The label ids run from 589 to 593 and the model ids from 594 to 596, without a gap.
// run_command() and mark_menus() convert between id and state by adding or subtracting the first
// id, so the order of the menu entries must match the state values.
enum { PANEL = 5, MIN_W = 367, MIN_H = 250, STORE_W = 350, STORE_H = 250, STRIP_Y = 36, PAGE_Y = 66,
       ID_POPUP = 584, ID_PRINT = 29, ID_ZOOM_OUT = 274, ID_ZOOM_IN = 275, ID_LABEL_FIRST = 589,
       ID_MODEL_FIRST = 594 };
const uint32_t BACKGROUND = 0x808080;
const char *const model_texts[3] = {"HLS Color Atlas", "LCh Color Atlas", "RGB Color Atlas"};

// Null while the atlas is closed. Commands and requests can arrive in that state, so code that
// draws or sets fields tests it first.
XwWin *window;
XwMenuItem label_menu[6];
XwMenuItem atlas_menu[10];
XwToolbarItem toolbar[10];
char page_field_text[32] = "1";
// Set while click() runs, because its pointer tracking may deliver further events to
// atlas_window_proc() before it returns.
bool blocked_reentry;

// The panel's block inside main_prefs, PANEL_SIZE bytes long. Writing through this pointer changes
// the preferences directly; bytes 0 to 7 hold the window's position and size.
uint8_t *panel() { return main_prefs + int(MP_PANELS) + int(PANEL) * int(PANEL_SIZE); }

uint32_t pack(int r, int g, int b) { return uint32_t(r & 255) << 16 | uint32_t(g & 255) << 8 | uint32_t(b & 255); }

void set_rgb(ColorEntry &e, uint32_t rgb)
{
    e.r = uint8_t(rgb >> 16), e.g = uint8_t(rgb >> 8), e.b = uint8_t(rgb);
}

uint32_t rgb_of(const ColorEntry &e) { return pack(e.r, e.g, e.b); }

// The name of an entry by label kind 1, 3 or 4.
void label_name(ColorEntry &e, int label_kind)
{
    snprintf(e.name, sizeof e.name, "%s", color_label(e.r, e.g, e.b, label_kind - 1));
}

// The small addend makes up for binary fractions: 1.15 * 100.0 comes out just under 115 and would
// be cut to 114 without it.
int percent_of(double gamma) { return int(gamma * 100.0 + 1e-6); }

// Fills all 256 slots from white down to black, so grey value v sits in slot 255 - v. The position
// code uses the same formula, and the two must stay in step.
void generate_grey(ColorEntry *e, int label_kind)
{
    for (int k = 0; k < 256; k++) {
        int v = 255 - k;
        e[k].r = e[k].g = e[k].b = uint8_t(v);
        e[k].flags = CE_PRESENT | COLOR_KIND_RGB;
        if (label_kind == LABEL_ATLAS)
            snprintf(e[k].name, sizeof e[k].name, "0-%d", v);
        else if (label_kind != LABEL_NONE)
            label_name(e[k], label_kind);
    }
}

// A main page (sub 0) takes its ramps from the page colour. Sub-page n starts from ramp colour n -
// 1 of the main page, so the main ramps are computed first in both cases. Slots after
// ATLAS_PAGE_SLOT are not touched and keep the zero flags of the allocation, which keeps them from
// being drawn.
void generate_hls(ColorEntry *e, int label_kind, int page, int sub, double gamma)
{
    int gp = percent_of(gamma);
    uint32_t page_rgb = color_hue_page_rgb(page, ATLAS_PAGES);
    uint32_t r0[COLOR_RAMP_COUNT], ramps[COLOR_RAMP_COUNT];
    color_shade_ramps_rgb(page_rgb, 0, gamma, r0);
    const uint32_t *R = r0;
    if (sub > 0) {
        color_shade_ramps_rgb(r0[sub - 1], 192, gamma, ramps);
        R = ramps;
    }
    char text[16];
    // For page 12, sub-index 3 and gamma 115 this gives 12.3/115, and the seventh ramp patch is
    // then named 12.3/115-7.
    atlas_page_text(text, sizeof text, page, sub, gp);
    for (int i = 0; i < COLOR_RAMP_COUNT; i++) {
        set_rgb(e[i], R[i]);
        e[i].flags = CE_PRESENT | COLOR_KIND_RGB;
    }
    ColorEntry &base = e[ATLAS_BASE_SLOT], &top = e[ATLAS_PAGE_SLOT];
    base.flags = top.flags = CE_PRESENT | COLOR_KIND_RGB;
    if (sub == 0) {
        set_rgb(base, page_rgb);
        snprintf(base.name, sizeof base.name, "%d-0", page);
        // On a main page this patch has the window's background colour and no name, so it does not
        // show, yet it is present and therefore still takes its place in the hotspot numbering.
        set_rgb(top, BACKGROUND);
    } else {
        set_rgb(base, r0[sub - 1]);
        snprintf(base.name, sizeof base.name, "%d.%d-0", page, sub);
        // On a sub-page the same slot shows the main page's colour; a click on it with Ctrl leads
        // back there.
        set_rgb(top, page_rgb);
        snprintf(top.name, sizeof top.name, "%d-0", page);
    }
    if (label_kind == LABEL_NONE) {
        base.name[0] = top.name[0] = 0;
    } else if (label_kind == LABEL_ATLAS) {
        for (int i = 0; i < COLOR_RAMP_COUNT; i++)
            snprintf(e[i].name, sizeof e[i].name, "%s-%d", text, i + 1);
    } else {
        for (int i = 0; i <= ATLAS_BASE_SLOT; i++)
            label_name(e[i], label_kind);
        if (sub > 0)
            label_name(top, label_kind);
    }
}

// Lightness falls by 3 for each row, from 99 to 0, and chroma grows by 3 for each column, from 0
// to 99. The label is always the LCh triple that goto_parse() reads back, whatever label kind is
// set.
void generate_lch(ColorEntry *e, int page, int profile)
{
    // Page 1 has hue 30, page 67 has hue 0 and page 72 has hue 25. The position code inverts this
    // with (hue / 5 + 66) % 72 + 1.
    int hue = (5 * page + 25) % 360;
    for (int row = 0; row < 34; row++) {
        for (int column = 0; column < 34; column++) {
            ColorEntry &c = e[row * 34 + column];
            int lightness = 99 - 3 * row, chroma = 3 * column;
            float L, a, b;
            color_lch_to_lab(float(lightness), float(chroma), float(hue), L, a, b);
            int R = 0, G = 0, B = 0;
            int outside = color_profile_lab_to_device(profile, L, a, b, &R, &G, &B);
            c.r = uint8_t(std::clamp(R, 0, 255)), c.g = uint8_t(std::clamp(G, 0, 255));
            c.b = uint8_t(std::clamp(B, 0, 255));
            // A colour the profile cannot reproduce keeps its slot and its clamped bytes, but the
            // flag makes the window and the printout leave its patch blank.
            c.flags = uint8_t(CE_PRESENT | COLOR_KIND_LAB | (outside ? CE_OUT_OF_GAMUT : 0));
            // The Lab values are stored unclamped; atlas_locate_position() works from them and not
            // from the RGB bytes.
            c.values.f[0] = L, c.values.f[1] = a, c.values.f[2] = b;
            snprintf(c.name, sizeof c.name, "*%d %d %d", lightness, chroma, hue);
        }
    }
}

// The page sets the hue and the row lowers the brightness by a twentieth each time. Both the
// generator and the searches call this function, so a search compares exactly the colours a page
// shows.
uint32_t rgb_page_colour(int page, int row, int column)
{
    float fr, fg, fb;
    color_hsv_to_rgb(float(page) / 72.0f, 1.0f, 1.0f - float(row) / 20.0f, fr, fg, fb);
    int t[3] = {int(255.0f * fr), int(255.0f * fg), int(255.0f * fb)};
    int ch[3];
    // Each column moves the channels towards white by a whole-number step of an eleventh of the
    // remaining distance. A channel at 200 steps by 5 and ends at 250 in column 10; a channel at 0
    // steps by 23 and ends at 230, so white itself is not reached.
    for (int k = 0; k < 3; k++)
        ch[k] = t[k] + column * ((255 - t[k]) / 11);
    return pack(ch[0], ch[1], ch[2]);
}

void generate_rgb(ColorEntry *e, int label_kind, int page)
{
    for (int row = 0; row < 20; row++) {
        for (int column = 0; column < 11; column++) {
            ColorEntry &c = e[row * 11 + column];
            set_rgb(c, rgb_page_colour(page, row, column));
            c.flags = CE_PRESENT | COLOR_KIND_RGB;
            // Row and column are written from 1 with two digits each, which goto_parse() relies
            // on: row index 2, column index 10 of page 12 is 12*0311.
            if (label_kind == LABEL_ATLAS)
                snprintf(c.name, sizeof c.name, "%d*%02d%02d", page, row + 1, column + 1);
            else if (label_kind != LABEL_NONE)
                label_name(c, label_kind);
        }
    }
}

// Digits at p (no sign) into *out, at most 9 of them; the end, or null.
const char *read_number(const char *p, long *out)
{
    if (!isdigit((unsigned char)*p))
        return nullptr;
    long v = 0;
    int n = 0;
    while (isdigit((unsigned char)*p)) {
        // Nine digits fit a 32-bit long, so the sum cannot overflow. A tenth digit makes the whole
        // number invalid and leaves *out untouched.
        if (++n > 9)
            return nullptr;
        v = v * 10 + (*p++ - '0');
    }
    *out = v;
    return p;
}

// A signed integer after blanks; the end or null.
const char *read_signed(const char *p, long *out)
{
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    // A sign without a digit after it fails here, because read_number() wants a digit at once.
    const char *end = read_number(p, out);
    if (end && negative)
        *out = -*out;
    return end;
}

// The number right after the first c: 1 found, 0 absent, -1 malformed.
int number_after(const char *text, char c, long *out)
{
    const char *p = strchr(text, c);
    if (!p)
        return 0;
    return read_number(p + 1, out) ? 1 : -1;
}

// Column and row of HLS slot i in the triangle (column s holds 16 - s patches).
void triangle_cell(int i, int *column, int *row)
{
    int s = 0;
    while (s < 14 && i >= 16 - s) {
        i -= 16 - s;
        s++;
    }
    *column = s;
    *row = i;
}

bool grey(int r, int g, int b) { return r == g && g == b; }

} // namespace

// ---- pages --------------------------------------------------------------------------

void atlas_model_grid(int model, int page, int *columns, int *rows)
{
    static const int grid[3][2] = {{15, 16}, {34, 34}, {11, 20}};
    if (page == 0 || model < 0 || model > 2) {
        *columns = *rows = 16;
        return;
    }
    *columns = grid[model][0];
    *rows = grid[model][1];
}

void atlas_page_grid(int *columns, int *rows) { atlas_model_grid(atlas.model, atlas.page, columns, rows); }

void atlas_page_text(char *out, size_t size, int page, int sub_index, int gamma_percent)
{
    int n = snprintf(out, size, "%d", page);
    // snprintf returns the length it wanted to write, so each further part is added only if the
    // previous ones fitted; otherwise size - n would wrap round to a huge size.
    if (sub_index > 0 && n >= 0 && size_t(n) < size)
        n += snprintf(out + n, size - size_t(n), ".%d", sub_index);
    if (gamma_percent != 100 && n >= 0 && size_t(n) < size)
        snprintf(out + n, size - size_t(n), "/%d", gamma_percent);
}

// Returns a newly allocated array that the caller must free. On a bad page or model, or without
// memory, it returns null and leaves *columns and *rows unchanged. Sub-index, label kind and gamma
// are brought into range instead of being refused.
ColorEntry *atlas_page_generate(int *columns, int *rows, int model, int label_kind, int page, int sub_index,
                                double gamma, int profile)
{
    if (page < 0 || page > ATLAS_PAGES || model < 0 || model > 2)
        return nullptr;
    label_kind = std::clamp(label_kind, 0, 4);
    sub_index = std::clamp(sub_index, 0, int(ATLAS_SUB_MAX));
    // Written as a negated test so that a NaN, which fails both comparisons, also becomes 1.0.
    if (!(gamma >= 0.2 && gamma <= 5.0))
        gamma = 1.0;
    int cols, rws;
    atlas_model_grid(model, page, &cols, &rws);
    // The zeroed memory matters: slots that a generator does not fill must have no CE_PRESENT flag
    // and an empty name.
    ColorEntry *e = static_cast<ColorEntry *>(calloc(size_t(cols * rws), sizeof(ColorEntry)));
    if (!e)
        return nullptr;
    // Profile 0 stands for the current display profile; only the LCh generator uses the profile.
    if (profile == 0)
        profile = ui_state.display_profile;
    if (page == 0)
        generate_grey(e, label_kind);
    else if (model == ATLAS_HLS)
        generate_hls(e, label_kind, page, sub_index, gamma);
    else if (model == ATLAS_LCH)
        generate_lch(e, page, profile);
    else
        generate_rgb(e, label_kind, page);
    *columns = cols;
    *rows = rws;
    return e;
}

// ---- positions ----------------------------------------------------------------------

int atlas_parse_page_field(const char *text, int *page, int *sub_index, int *gamma_percent)
{
    if (!text)
        return 0;
    while (*text == ' ')
        text++;
    int taken = 0;
    long v;
    if (read_number(text, &v) && v <= ATLAS_PAGES) {
        *page = int(v);
        taken = 1;
    }
    if (number_after(text, '.', &v) == 1 && v <= ATLAS_SUB_MAX) {
        *sub_index = int(v);
        taken = 1;
    }
    // Gamma is rounded down to a multiple of 5: "12.3/117" gives page 12, sub-index 3 and gamma
    // 115.
    if (number_after(text, '/', &v) == 1 && v >= 20 && v <= 500) {
        *gamma_percent = int(v / 5 * 5);
        taken = 1;
    }
    return taken;
}

namespace {

// HLS main-page slots 0-135 at gamma 1 of one page into out[136].
void hls_main_colours(int page, uint32_t out[136])
{
    uint32_t page_rgb = color_hue_page_rgb(page, ATLAS_PAGES);
    color_shade_ramps_rgb(page_rgb, 0, 1.0, out);
    out[ATLAS_BASE_SLOT] = page_rgb;
}

} // namespace

// Looks for an exact match and returns the first: greys at once, then the HLS main pages, then the
// RGB pages, then HLS sub-pages. Main pages come first so that a colour found there is not
// reported on a sub-page. *out is written only on success.
int atlas_find_rgb(int r, int g, int b, AtlasPosition *out)
{
    // Greys are complete on page 0, so no search is needed: grey 200 is slot 55.
    if (grey(r, g, b)) {
        *out = {ATLAS_HLS, 0, 0, 255 - r, 100};
        return 1;
    }
    uint32_t want = pack(r, g, b);
    uint32_t c[136];
    for (int p = 1; p <= ATLAS_PAGES; p++) {
        hls_main_colours(p, c);
        for (int s = 0; s < 136; s++)
            if (c[s] == want) {
                *out = {ATLAS_HLS, p, 0, s, 100};
                return 1;
            }
    }
    for (int p = 1; p <= ATLAS_PAGES; p++)
        for (int row = 0; row < 20; row++)
            for (int column = 0; column < 11; column++)
                if (rgb_page_colour(p, row, column) == want) {
                    *out = {ATLAS_RGB, p, 0, row * 11 + column, 100};
                    return 1;
                }
    // Sub-pages: a ramp reaches a colour only between its base and the white or black
    // ends, so a base whose channels do not bracket the colour's is skipped.
    uint32_t ramps[COLOR_RAMP_COUNT];
    for (int p = 1; p <= ATLAS_PAGES; p++) {
        hls_main_colours(p, c);
        for (int k = ATLAS_SUB_MAX - 1; k >= 1; k--) {
            // c[k - 1] is the colour on which generate_hls() bases sub-page k, and 192 is the same
            // argument it passes, so the slot found here holds the same colour there at gamma 1.
            color_shade_ramps_rgb(c[k - 1], 192, 1.0, ramps);
            for (int s = 0; s < COLOR_RAMP_COUNT; s++)
                if (ramps[s] == want) {
                    *out = {ATLAS_HLS, p, k, s, 100};
                    return 1;
                }
        }
    }
    return 0;
}

namespace {

// The forms are told apart by their marks, and the order of the tests matters: a leading star is
// an LCh label, a star further on an RGB label, a hyphen an HLS or grey label. Text without these
// is read as a colour code and searched for.
int goto_parse(const char *text, int model, AtlasPosition *out)
{
    if (!text)
        return 0;
    char t[120];
    size_t n = 0;
    while (*text == ' ')
        text++;
    // Longer text is cut at 119 characters; the rest is ignored. Upper case lets later parsing
    // ignore the case typed.
    for (; text[n] && n < sizeof t - 1; n++)
        t[n] = char(toupper((unsigned char)text[n]));
    t[n] = 0;
    while (n > 0 && t[n - 1] == ' ')
        t[--n] = 0;
    if (!t[0])
        return 0;
    long v[3];
    if (t[0] == '*') {
        const char *p = t + 1;
        for (long &x : v)
            if (!(p = read_signed(p, &x)))
                return 0;
        while (*p == ' ')
            p++;
        long L = v[0], C = v[1], h = v[2];
        // Only values that lie on the page grid are accepted. "*60 30 30" is page 1, column 10,
        // row 13, thus slot 13 * 34 + 10 = 452, while "*61 30 30" is refused.
        if (*p || L < 0 || L > 99 || C < 0 || C > 99 || h < 0 || h > 355 || L % 3 || C % 3 || h % 5)
            return 0;
        *out = {ATLAS_LCH, int((h / 5 + 66) % 72 + 1), 0, int(C / 3 + (99 - L) / 3 * 34), 100};
        return 1;
    }
    if (const char *star = strchr(t, '*')) {
        long p;
        const char *end = read_number(t, &p);
        // The number must end exactly at the star, so nothing may stand between page and star.
        if (end != star || p > ATLAS_PAGES)
            return 0;
        const char *d = star + 1;
        // The loop stops at the first character that is not a digit, the terminator included, so
        // d[4] is read only after four digits are known to be there.
        for (int i = 0; i < 4; i++)
            if (!isdigit((unsigned char)d[i]))
                return 0;
        if (d[4])
            return 0;
        // "12*0311" gives row 3 and column 11, which is slot 2 * 11 + 10 = 32 of RGB page 12.
        int row = (d[0] - '0') * 10 + d[1] - '0', column = (d[2] - '0') * 10 + d[3] - '0';
        if (row < 1 || row > 20 || column < 1 || column > 11)
            return 0;
        *out = {ATLAS_RGB, int(p), 0, (row - 1) * 11 + column - 1, 100};
        return 1;
    }
    if (strchr(t, '-')) {
        long h, nn, k = 0;
        // The patch number follows the first hyphen; the optional sub-index and gamma are found by
        // their own marks. "12.3/115-7" becomes page 12, sub-index 3, gamma 115, slot 6.
        if (!read_number(t, &h) || h > ATLAS_PAGES || number_after(t, '-', &nn) != 1)
            return 0;
        int dot = number_after(t, '.', &k);
        if (dot < 0)
            return 0;
        // On the grey page the number is the grey value and no sub-index is allowed. The caller's
        // model is kept, because the grey page belongs to each of them.
        if (h == 0) {
            if (nn > 255 || dot)
                return 0;
            *out = {model, 0, 0, int(255 - nn), 100};
            return 1;
        }
        if (nn > ATLAS_SUB_MAX || k > ATLAS_SUB_MAX)
            return 0;
        // Preset to 100 since number_after() leaves it alone when there is no slash. Patch number
        // 0, tested below, means the base patch.
        long g = 100;
        int slash = number_after(t, '/', &g);
        if (slash < 0 || g < 20 || g > 500)
            return 0;
        *out = {ATLAS_HLS, int(h), int(k), nn == 0 ? int(ATLAS_BASE_SLOT) : int(nn - 1), int(g / 5 * 5)};
        return 1;
    }
    int r, g, b;
    if (!color_code_parse(t, &r, &g, &b))
        return 0;
    if (!atlas_find_rgb(r, g, b, out))
        return 0;
    // The search reports greys under HLS; the current model is put back so that jumping to a grey
    // does not switch the atlas.
    if (out->page == 0)
        out->model = model;
    return 1;
}

} // namespace

// Parses into a local position, so *out stays as it was when the text is not understood.
int atlas_goto_parse(const char *text, int model, AtlasPosition *out)
{
    AtlasPosition p{};
    if (!goto_parse(text, model, &p))
        return 0;
    if (p.gamma_percent == 0)
        p.gamma_percent = 100;
    *out = p;
    return 1;
}

// Unlike atlas_find_rgb() this always gives a position, the nearest one. Lab entries are rounded
// to the LCh grid by calculation; others are compared with the HLS main pages and the RGB pages,
// without sub-pages. The entry must not be null.
void atlas_locate_position(const ColorEntry *entry, AtlasPosition *out)
{
    if ((entry->flags & COLOR_KIND_MASK) == COLOR_KIND_LAB) {
        float L, C, h;
        color_lab_to_lch(entry->values.f[0], entry->values.f[1], entry->values.f[2], L, C, h);
        // A non-finite hue counts as 0, because converting such a value to int is undefined.
        double hh = std::isfinite(h) ? std::fmod(double(h), 360.0) : 0.0;
        if (hh < 0)
            hh += 360.0;
        // Rounds to the nearest 5 degrees and wraps: hue 358 gives step 72, which leads to page
        // 67, the same page as hue 0.
        int page = (int(hh / 5 + 0.5) + 66) % 72 + 1;
        // Chroma beyond the page and lightness outside 0-99 stay on the page's edge.
        double cc = std::isfinite(C) ? std::clamp(double(C), 0.0, 200.0) : 0.0;
        double ll = std::isfinite(L) ? std::clamp(double(L), -10.0, 110.0) : 50.0;
        int column = std::clamp(int(cc / 3 + 0.5), 0, 33);
        // Lightness runs downwards: 60 gives 33 - 20 = 13, the row generate_lch() gives it.
        int row = std::clamp(int(std::floor(33 - ll / 3 + 0.5)), 0, 33);
        *out = {ATLAS_LCH, page, 0, column + row * 34, 100};
        return;
    }
    int r = entry->r, g = entry->g, b = entry->b;
    if (grey(r, g, b)) {
        *out = {ATLAS_HLS, 0, 0, 255 - r, 100};
        return;
    }
    long best = LONG_MAX;
    auto consider = [&](uint32_t c, int model, int page, int slot) {
        long dr = long(c >> 16 & 255) - r, dg = long(c >> 8 & 255) - g, db = long(c & 255) - b;
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the first of equally near patches, so an HLS patch wins over
        // an RGB one. The first call always stores a result, as no distance reaches LONG_MAX.
        if (d < best) {
            best = d;
            *out = {model, page, 0, slot, 100};
        }
    };
    uint32_t c[136];
    for (int p = 1; p <= ATLAS_PAGES; p++) {
        hls_main_colours(p, c);
        for (int s = 0; s < 136; s++)
            consider(c[s], ATLAS_HLS, p, s);
    }
    for (int p = 1; p <= ATLAS_PAGES; p++)
        for (int row = 0; row < 20; row++)
            for (int column = 0; column < 11; column++)
                consider(rgb_page_colour(p, row, column), ATLAS_RGB, p, row * 11 + column);
}

// ---- window -------------------------------------------------------------------------

namespace {

int window_callback(int type) { return atlas_window_proc(type); }

// Model and label kind share one byte: model 2 with label kind 3 is stored as 19, and 19 / 8 and
// 19 % 8 give them back.
void store_pref_byte() { panel()[PANEL_FLAGS] = uint8_t(atlas.model * 8 + atlas.label_kind); }

void read_pref_byte()
{
    int v = panel()[PANEL_FLAGS];
    int model = v / 8, kind = v % 8;
    // The byte may hold values outside both ranges; those fall back to model 0 and atlas labels,
    // so later indexing by model stays within its tables.
    atlas.model = model <= 2 ? model : 0;
    atlas.label_kind = kind <= 4 ? kind : LABEL_ATLAS;
}

void mark_menus()
{
    XwCheckMenuRadio(atlas_menu, 0, 0, ID_MODEL_FIRST + atlas.model);
    XwCheckMenuRadio(label_menu, 0, 0, ID_LABEL_FIRST + atlas.label_kind);
}

// Must run after read_pref_byte(), because it ends by marking the current model and label kind. An
// entry with null text closes each list, so a new entry needs room in the array for both.
void build_menus()
{
    label_menu[0] = {msg_text(827), MI_RADIO, ID_LABEL_FIRST, 0, 0};
    label_menu[1] = {"Varonte", MI_RADIO, ID_LABEL_FIRST + 1, 0, 0};
    label_menu[2] = {"Varonte #", MI_RADIO, ID_LABEL_FIRST + 2, 0, 0};
    label_menu[3] = {"HTML #", MI_RADIO, ID_LABEL_FIRST + 3, 0, 0};
    label_menu[4] = {"RGB", MI_RADIO, ID_LABEL_FIRST + 4, 0, 0};
    label_menu[5] = {nullptr, 0, 0, 0, 0};
    int n = 0;
    for (int m = 0; m < 3; m++)
        atlas_menu[n++] = {model_texts[m], MI_RADIO, ID_MODEL_FIRST + m, 0, 0};
    atlas_menu[n++] = {"", 0, 0, 0, 0};
    // The id field carries the address of the label menu here, not a command number.
    atlas_menu[n++] = {msg_text(775), 0, intptr_t(label_menu), 0, 0};
    atlas_menu[n++] = {"", 0, 0, 0, 0};
    atlas_menu[n++] = {msg_text(104), MI_DOTS, ID_PRINT, 0, 0};
    atlas_menu[n] = {nullptr, 0, 0, 0, 0};
    mark_menus();
    int t = 0;
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 60), msg_text(179), ID_POPUP, atlas_menu};
    toolbar[t++] = {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "-", ID_ZOOM_OUT, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "+", ID_ZOOM_IN, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_LABEL), msg_text(680), 0, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_FIELD, 90), page_field_text, ATLAS_PAGE_FIELD, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_FIELD, 110), atlas.go_to, ATLAS_GOTO_FIELD, nullptr};
    toolbar[t] = {0, nullptr, 0, nullptr};
}

void set_field(int id, const char *text)
{
    if (window)
        if (XwWin *f = XwFindToolbarItem(window, id))
            XwSetText(f, text);
}

void fill_page_field()
{
    if (atlas.model == ATLAS_HLS && atlas.page >= 1)
        snprintf(page_field_text, sizeof page_field_text, "%d.%d/%03d", atlas.page, atlas.sub_index,
                 atlas.gamma_percent);
    else
        snprintf(page_field_text, sizeof page_field_text, "%d", atlas.page);
    set_field(ATLAS_PAGE_FIELD, page_field_text);
}

// Selection -1 means no patch. Callers use this when the page or model changes, since the old slot
// number would then mark an unrelated patch.
void clear_goto()
{
    atlas.selection = -1;
    atlas.go_to[0] = 0;
    set_field(ATLAS_GOTO_FIELD, "");
}

// Makes the page current for the five values it depends on.
void ensure_page()
{
    // These five values decide the content of the entries. Anything else that affects them, such
    // as the display profile used for LCh pages, needs invalidate_page() to force a rebuild.
    int key[5] = {atlas.model, atlas.label_kind, atlas.page, atlas.sub_index, atlas.gamma_percent};
    if (atlas.entries && memcmp(key, atlas.made_for, sizeof key) == 0)
        return;
    free(atlas.entries);
    atlas.entries = atlas_page_generate(&atlas.columns, &atlas.rows, atlas.model, atlas.label_kind, atlas.page,
                                        atlas.sub_index, atlas.gamma_percent / 100.0, 0);
    memcpy(atlas.made_for, key, sizeof key);
    // After a failed build the grid is 0 by 0, so users of the page must test atlas.entries before
    // dividing by columns or rows. The null pointer also makes the next call try again.
    if (!atlas.entries)
        atlas.columns = atlas.rows = 0;
}

// No model has the number -1, so the next ensure_page() finds a difference. The old array stays
// allocated until then.
void invalidate_page() { atlas.made_for[0] = -1; }

int area_w() { return window ? int(window->w) : int(MIN_W); }
// At least 1, so a window lower than the strip does not give an empty or negative page area.
int area_h() { return window ? std::max(1, window->h - int(PAGE_Y)) : int(MIN_H) - int(PAGE_Y); }

void draw_strip(int W)
{
    // The selected field is 9 pixels wider than the others, which the 11 held back allow for: at
    // width 741 the pitch is 10, and 73 fields take 730 + 9 = 739 pixels.
    int pitch = std::max(2, (W - 11) / 73);
    XwClear(0, 34, W, PAGE_Y - 34);
    int x = 0;
    for (int f = 0; f <= ATLAS_PAGES; f++) {
        uint32_t c = f == 0 ? 0 : color_hue_page_rgb(f - 1, ATLAS_PAGES);
        if (f == atlas.page) {
            int w = pitch - 1 + 8;
            XwDrawBevel(x, 34, w + 2, 30, 1);
            XwFillRect(x + 2, STRIP_Y, w - 2, 26, c);
            XwFillRect(x + w + 1, 34, 1, 29, 0xFFFFFF);
            x += w + 2;
        } else {
            XwFillRect(x, STRIP_Y, pitch - 1, 26, c);
            XwFillRect(x + pitch - 1, STRIP_Y, 1, 26, 0xFFFFFF);
            XwFillRect(x, 34, pitch, 1, 0xFFFFFF);
            x += pitch;
        }
    }
    XwFillRect(x, 34, std::max(0, W - x), 1, 0xFFFFFF);
    XwFillRect(0, 62, W, 1, 0xFFFFFF);
    XwDrawSeparator(0, 64, W, 2);
}

// Labels are shown on all patches or on none: a single name that is too wide for its patch, with 8
// pixels of margin, switches them off for the page.
bool labels_fit(double pw, double ph)
{
    if (atlas.label_kind == LABEL_NONE || ph < 18 || !atlas.entries)
        return false;
    for (int i = 0; i < atlas.columns * atlas.rows; i++)
        if (atlas.entries[i].name[0] && XwGetTextWidth(XwFontNarrow, atlas.entries[i].name) + 8 > pw)
            return false;
    return true;
}

// Rectangle of slot i on the window; false for a slot that is not drawn.
bool slot_rect(int i, double pw, double ph, int *x, int *y, int *w, int *h)
{
    // The coordinates may lie outside the visible area when the page is zoomed; the clip set in
    // draw_page() cuts them off.
    int ox = atlas.offset_x, oy = PAGE_Y + atlas.offset_y;
    if (atlas.model == ATLAS_HLS && atlas.page >= 1) {
        // The triangle leaves its right-hand corners free; these two patches of double size use
        // them, the page colour at the top and the base at the bottom.
        if (i == ATLAS_BASE_SLOT || i == ATLAS_PAGE_SLOT) {
            *x = int(13 * pw) + ox;
            *y = int(i == ATLAS_BASE_SLOT ? 14 * ph : 0) + oy;
            *w = int(2 * pw) - 1;
            *h = int(2 * ph) - 1;
            return true;
        }
        if (i > ATLAS_PAGE_SLOT)
            return false;
        int s, k;
        triangle_cell(i, &s, &k);
        // Each column starts half a patch lower than the one before, which centres the shrinking
        // columns into a triangle.
        double top = ph * k + s * ph / 2;
        *x = int(pw * s) + ox;
        *y = int(top) + oy;
        *w = int(pw * (s + 1)) - int(pw * s) - 1;
        *h = int(top + ph) - int(top) - 1;
        return true;
    }
    int column = i % atlas.columns, row = i / atlas.columns;
    *x = int(pw * column) + ox;
    *y = int(ph * row) + oy;
    *w = int(pw * (column + 1)) - int(pw * column) - 1;
    *h = int(ph * (row + 1)) - int(ph * row) - 1;
    return true;
}

void draw_page()
{
    XwWin *w = window;
    if (!w)
        return;
    ensure_page();
    XwPush(w);
    XwHotspot(3, 0, 0, 0, 0);
    int W = w->w;
    draw_strip(W);
    // Keeps patches of a panned page from being drawn over the toolbar and the strip.
    XwSetClip(0, PAGE_Y, W, std::max(0, w->h - PAGE_Y));
    XwFillRect(0, PAGE_Y, W, std::max(0, w->h - PAGE_Y), BACKGROUND);
    if (atlas.entries) {
        double pw = double(atlas.zoom) * W / atlas.columns, ph = double(atlas.zoom) * area_h() / atlas.rows;
        bool labels = labels_fit(pw, ph);
        int n = atlas.columns * atlas.rows;
        // Patches are drawn in slot order and each one registers a hotspot, because clicks and
        // pointer moves take hotspot n as slot n - 1. A slot skipped before the last drawn one
        // would shift all numbers after it.
        for (int i = 0; i < n; i++) {
            const ColorEntry &e = atlas.entries[i];
            if (!(e.flags & CE_PRESENT))
                continue;
            int x, y, cw, ch;
            if (!slot_rect(i, pw, ph, &x, &y, &cw, &ch))
                continue;
            bool selected = i == atlas.selection;
            clib_draw_patch(x, y, cw, ch, &e, labels, selected, selected && (atlas.blink & 1));
        }
    }
    XwSetClip(0, 0, 0, 0);
    XwPop();
}

void redraw()
{
    draw_page();
    fill_page_field();
}

void store_position()
{
    if (!window)
        return;
    uint8_t *p = panel();
    // Stored as 16-bit values and read back as signed in open_window(), so a negative position
    // survives.
    put_u16le(p, uint16_t(window->x));
    put_u16le(p + 2, uint16_t(window->y));
    put_u16le(p + 4, uint16_t(window->w));
    put_u16le(p + 6, uint16_t(window->h));
}

void close_window()
{
    if (!window)
        return;
    // The timer is stopped while the window still exists. The pointer is cleared after that, which
    // turns later drawing and field updates into no-ops.
    XwSetTimer(window, ATLAS_BLINK_TIMER, 0);
    XwDestroyWindow(window);
    window = nullptr;
    ui_state.atlas_window = nullptr;
    panel()[PANEL_OPEN] = 0;
    colinfo_set_second(nullptr);
}

void open_window()
{
    if (window)
        return;
    uint8_t *p = panel();
    int px = int16_t(get_u16le(p)), py = int16_t(get_u16le(p + 2));
    int w = int16_t(get_u16le(p + 4)), h = int16_t(get_u16le(p + 6));
    // If either stored measure is too small, both are replaced by the defaults and written back.
    if (w < STORE_W || h < STORE_H) {
        w = STORE_W, h = STORE_H;
        put_u16le(p + 4, uint16_t(w));
        put_u16le(p + 6, uint16_t(h));
    }
    read_pref_byte();
    build_menus();
    w = std::max(w, XwToolbarWidth(toolbar)); // the go-to field shows whole
    window = XwCreateWindow(-94, px, py, w, h, window_callback);
    if (!window)
        return;
    ui_state.atlas_window = window;
    XwSetSizeLimits(window, MIN_W, MIN_H, 0, 0, 0, 0);
    XwSetText(window, msg_text(179));
    XwSetToolbar(window, toolbar);
    p[PANEL_OPEN] = 1;
    // Needs the window and its toolbar in place, because set_field() looks the field up in them.
    fill_page_field();
    XwShowWindow(window, 1);
    redraw();
}

void start_blink()
{
    // Starts at an odd count so that the next drawing already shows the patch inverted. The timer
    // then counts up to 12 and back to 0, where the patch is plain again.
    atlas.blink = 1;
    if (window)
        XwSetTimer(window, ATLAS_BLINK_TIMER, 100);
}

// The text is kept in the field even if it is not understood; in that case the atlas beeps and
// stays where it is.
void go_to(const char *text)
{
    snprintf(atlas.go_to, sizeof atlas.go_to, "%s", text);
    AtlasPosition pos;
    if (!atlas_goto_parse(text, atlas.model, &pos)) {
        XwBeep(-1, 700);
        return;
    }
    atlas.model = pos.model;
    atlas.page = pos.page;
    atlas.sub_index = pos.sub_index;
    atlas.selection = pos.slot;
    // Other positions carry a gamma of 100 that means nothing for them, so the HLS gamma in use is
    // not overwritten.
    if (pos.model == ATLAS_HLS && pos.page >= 1)
        atlas.gamma_percent = pos.gamma_percent;
    store_pref_byte();
    mark_menus();
    atlas_compute_offsets();
    start_blink();
    redraw();
}

void set_page(int page)
{
    // Arrow keys pass page - 1 or page + 1 unchecked, and dragging can pass values beyond the
    // strip; clamping here covers both. An unchanged page returns early and so keeps its
    // selection.
    page = std::clamp(page, 0, int(ATLAS_PAGES));
    if (page == atlas.page)
        return;
    atlas.page = page;
    // Must come before the offsets are computed, since they would otherwise centre on the old
    // selection.
    clear_goto();
    atlas_compute_offsets();
    redraw();
}

void strip_follow()
{
    XwWin *w = window;
    // The width is split into 73 equal parts, the grey page and 72 colour pages: x 370 in a width
    // of 740 gives 26 + 10 = page 36.
    set_page(XwCurrentEvent.x * 73 / std::max(1, int(w->w)));
    XwTrackPointer(w, 0, [](int t) {
        if (t == EV_MOVE && window)
            set_page(XwCurrentEvent.x * 73 / std::max(1, int(window->w)));
        return true;
    });
}

// Takes a hotspot number, which counts from 1; 0 or less means the pointer was on no patch.
int pick(int n)
{
    if (n <= 0 || !atlas.entries || n > atlas.columns * atlas.rows)
        return 0;
    // This refers into the page array, which redraw() replaces if one of the page's five values
    // has changed. None of them may be altered between here and the copy into color_current.
    const ColorEntry &e = atlas.entries[n - 1];
    atlas.selection = n - 1;
    snprintf(atlas.go_to, sizeof atlas.go_to, "%.31s", e.name);
    set_field(ATLAS_GOTO_FIELD, atlas.go_to);
    redraw();
    color_current = e;
    clib_apply_current();
    return EV_APP_COLOR_CHOSEN;
}

int click()
{
    XwWin *w = window;
    const XwEvent &E = XwCurrentEvent;
    // With Ctrl, a click moves between main page and sub-pages and picks no colour. Hotspot n on
    // the main page is ramp patch n and opens sub-page n; on a sub-page only the page-colour patch
    // is accepted and returns to the main page.
    if ((E.state & ST_CTRL) && atlas.model == ATLAS_HLS && atlas.page >= 1) {
        int n = XwFindHotspot(w->hotspots);
        if (n <= 0)
            return 0;
        if (atlas.sub_index == 0 && n <= ATLAS_SUB_MAX) {
            atlas.sub_index = n;
        } else if (atlas.sub_index > 0 && n == ATLAS_PAGE_SLOT + 1) {
            atlas.sub_index = 0;
        } else {
            XwBeep(-1, 200);
            return 0;
        }
        atlas.selection = -1;
        atlas_compute_offsets();
        redraw();
        return 0;
    }
    if (E.y >= 35 && E.y <= 63) {
        strip_follow();
        return 0;
    }
    if (atlas.zoom > 1) {
        int sx = E.x, sy = E.y, ox = atlas.offset_x, oy = atlas.offset_y;
        // Looked up before tracking starts, because panning redraws the page and registers the
        // hotspots anew at other places.
        int n = XwFindHotspot(w->hotspots);
        bool panning = false;
        XwTrackPointer(w, 0, [&](int t) {
            int dx = XwCurrentEvent.x - sx, dy = XwCurrentEvent.y - sy;
            // Movement of up to 9 pixels in both directions still counts as a click. Once
            // exceeded, panning stays on even if the pointer comes back.
            if (t != EV_MOVE || !window || (!panning && std::abs(dx) <= 9 && std::abs(dy) <= 9))
                return true;
            panning = true;
            // Computed from the offsets at the start of the drag, so nothing accumulates. The
            // limits keep the page covering the window: at zoom 3 and width 400 the offset stays
            // between -800 and 0.
            atlas.offset_x = std::clamp(ox + dx, (1 - atlas.zoom) * area_w(), 0);
            atlas.offset_y = std::clamp(oy + dy, (1 - atlas.zoom) * area_h(), 0);
            draw_page();
            return true;
        });
        if (panning || !window)
            return 0;
        return pick(n);
    }
    return pick(XwFindHotspot(w->hotspots));
}

int run_command(int id)
{
    switch (id) {
    case ID_PRINT:
        prt_print_dialog(2, atlas.page, atlas.sub_index, atlas.gamma_percent, atlas.label_kind);
        return 0;
    case ID_ZOOM_OUT:
    case ID_ZOOM_IN:
        atlas.zoom = std::clamp(atlas.zoom + (id == ID_ZOOM_IN ? 1 : -1), 1, 10);
        atlas_compute_offsets();
        draw_page();
        return 0;
    case ATLAS_PAGE_FIELD: {
        char buf[XW_TEXT_SIZE] = "";
        if (XwWin *f = XwFindToolbarItem(window, ATLAS_PAGE_FIELD))
            XwGetText(f, buf);
        // The page goes through a local copy so that a change can be noticed and the selection
        // cleared. Sub-index and gamma are written straight into the state.
        int page = atlas.page;
        atlas_parse_page_field(buf, &page, &atlas.sub_index, &atlas.gamma_percent);
        if (page != atlas.page)
            clear_goto();
        atlas.page = page;
        atlas_compute_offsets();
        redraw();
        return 0;
    }
    case ATLAS_GOTO_FIELD: {
        char buf[XW_TEXT_SIZE] = "";
        if (XwWin *f = XwFindToolbarItem(window, ATLAS_GOTO_FIELD))
            XwGetText(f, buf);
        go_to(buf);
        return 0;
    }
    default:
        if (id >= ID_LABEL_FIRST && id <= ID_LABEL_FIRST + 4) {
            atlas.label_kind = id - ID_LABEL_FIRST;
            store_pref_byte();
            mark_menus();
            // Drawing is enough here: the label kind is one of the values ensure_page() compares,
            // so the names are rebuilt.
            draw_page();
        } else if (id >= ID_MODEL_FIRST && id <= ID_MODEL_FIRST + 2) {
            atlas.model = id - ID_MODEL_FIRST;
            store_pref_byte();
            mark_menus();
            atlas.zoom = 1;
            atlas.offset_x = atlas.offset_y = 0;
            // Slot numbers mean different patches in each model, so the selection cannot be
            // carried over.
            clear_goto();
            redraw();
        }
        return 0;
    }
}

} // namespace

int atlas_pref_byte() { return panel()[PANEL_FLAGS]; }

// Places the selected patch, or the middle of the page if none is selected, at the centre of the
// window as far as the edges allow. At zoom 1 the page fits exactly and both offsets are 0.
void atlas_compute_offsets()
{
    int z = atlas.zoom;
    if (z <= 1) {
        atlas.offset_x = atlas.offset_y = 0;
        return;
    }
    int ew = area_w(), eh = area_h();
    int columns, rows;
    // The grid is taken from model and page because atlas.columns and atlas.rows may still
    // describe the previous page; this runs before the redraw that rebuilds it.
    atlas_page_grid(&columns, &rows);
    double pw = double(z) * ew / columns, ph = double(z) * eh / rows;
    double cx = z * ew / 2.0, cy = z * eh / 2.0;
    int s = atlas.selection;
    if (s >= 0) {
        if (atlas.model == ATLAS_HLS && atlas.page >= 1) {
            if (s == ATLAS_BASE_SLOT)
                return;
            if (s == ATLAS_PAGE_SLOT) {
                cx = 14 * pw, cy = ph;
            } else if (s < ATLAS_BASE_SLOT) {
                int column, row;
                triangle_cell(s, &column, &row);
                // The same half-patch shift per column as in slot_rect(); a change of the triangle
                // layout must be made in both.
                cx = pw * (column + 0.5), cy = ph * (row + column / 2.0 + 0.5);
            }
        } else if (s < columns * rows) {
            cx = pw * (s % columns + 0.5), cy = ph * (s / columns + 0.5);
        }
    }
    // At zoom 2 and width 400 on an RGB page, column 5 has its centre at 400 and gives -200, while
    // column 0 would give a positive offset and is held at 0.
    atlas.offset_x = std::clamp(int(ew / 2.0 - cx), (1 - z) * ew, 0);
    atlas.offset_y = std::clamp(int(eh / 2.0 - cy), (1 - z) * eh, 0);
}

void atlas_locate(const ColorEntry *entry)
{
    if (!entry)
        return;
    AtlasPosition pos;
    atlas_locate_position(entry, &pos);
    atlas.model = pos.model;
    atlas.page = pos.page;
    atlas.sub_index = 0;
    atlas.selection = pos.slot;
    // The search compares colours at gamma 1, so the slot shows the colour found only with this
    // gamma.
    if (pos.model == ATLAS_HLS)
        atlas.gamma_percent = 100;
    store_pref_byte();
    // Without a window only the state and the preference byte change.
    if (window) {
        mark_menus();
        atlas_compute_offsets();
        redraw();
    }
}

void clib_draw_patch(int x, int y, int w, int h, const ColorEntry *e, int labels, int selected, int contrast)
{
    if (e->flags & CE_OUT_OF_GAMUT) {
        XwFillRect(x, y, w + 1, h + 1, BACKGROUND);
        // A hotspot is registered for the blank patch too, so that the numbers of the following
        // patches still match their slots.
        XwHotspot(0, x, y, w, h);
        return;
    }
    uint32_t rgb = rgb_of(*e);
    uint32_t text = color_contrast_white(e->r, e->g, e->b) ? 0xFFFFFF : 0;
    // While the patch is inverted, fill and text colours change places, so the label stays
    // readable in both phases.
    XwFillRect(x, y, w, h, contrast ? text : rgb);
    XwFillRect(x + w, y, 1, h + 1, BACKGROUND);
    XwFillRect(x, y + h, w, 1, BACKGROUND);
    XwHotspot(1, x, y, w, h);
    if (selected) {
        static const int dashes[] = {3, 3};
        XwSetDash(dashes, 2, 0xFFFFFF, BACKGROUND);
        XwDrawRect(x, y, w - 1, h - 1);
        XwSetDash(nullptr, 0, 0xFFFFFF, BACKGROUND);
    }
    if (labels && e->name[0]) {
        char name[32];
        snprintf(name, sizeof name, "%.31s", e->name);
        XwDrawText(XwFontNarrow, 0, x + 2, y + 2, std::max(0, w - 4), std::min(16, std::max(0, h - 4)), name,
                   int(contrast ? rgb : text), -1);
    }
}

// Handles both numbered requests and window events. 3, 7 and F3 toggle the window, and 4 closes
// it. Some events return their own code and most others 0; a picked colour returns
// EV_APP_COLOR_CHOSEN through click().
int atlas_window_proc(int request)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3:
        if (window)
            close_window();
        else
            open_window();
        return 0;
    case 4:
    case EV_KILLWIN:
        close_window();
        return request == EV_KILLWIN ? EV_KILLWIN : 0;
    case 7:
    case KEY_F1 + 2:
        if (window)
            close_window();
        else
            open_window();
        return 0;
    case 12:
        // Needed because the page key does not contain the display profile. With the window
        // closed, the rebuild waits until the page is next drawn.
        invalidate_page();
        if (window)
            redraw();
        return 0;
    case 5:
    case EV_EXPOSE:
        if (window)
            redraw();
        return request == EV_EXPOSE ? EV_EXPOSE : 0;
    case 6: fill_page_field(); return 0;
    case KEY_ESCAPE:
    case EV_CANCEL:
        atlas.sub_index = 0;
        redraw();
        return 0;
    case KEY_PAGEUP:
    case KEY_UP:
    case KEY_LEFT: set_page(atlas.page - 1); return 0;
    case KEY_PAGEDOWN:
    case KEY_DOWN:
    case KEY_RIGHT: set_page(atlas.page + 1); return 0;
    case EV_CONFIG:
        store_position();
        // The offsets are measured in pixels of the window area, so a new size makes the old ones
        // invalid.
        atlas_compute_offsets();
        if (window)
            draw_page();
        return EV_CONFIG;
    case EV_MOVE: {
        int n = window ? XwFindHotspot(window->hotspots) : 0;
        if (n > 0 && atlas.entries && n <= atlas.columns * atlas.rows)
            colinfo_set_second(&atlas.entries[n - 1]);
        else
            colinfo_set_second(nullptr);
        colinfo_proc(5, 0);
        return 0;
    }
    case EV_SELECT:
        if (!window || blocked_reentry)
            return 0;
        {
            blocked_reentry = true;
            int r = click();
            blocked_reentry = false;
            return r;
        }
    case EV_TIMER:
        if (e.value == ATLAS_BLINK_TIMER) {
            // The count runs from 1 to 12, and the patch is inverted at the six odd values. Going
            // back to 0 stops the timer.
            if (atlas.blink == 12) {
                atlas.blink = 0;
                if (window)
                    XwSetTimer(window, ATLAS_BLINK_TIMER, 0);
            } else {
                atlas.blink++;
            }
            draw_page();
        } else if (window) {
            input_panel_autohide(window);
        }
        return 0;
    case 32:
        if (window)
            input_panel_autohide(window);
        return 0;
    case EV_TOOLBARSELECT:
    case EV_MENUSELECT: return window ? run_command(e.id) : 0;
    default: return 0;
    }
}

// ---- printing -------------------------------------------------------------------------

namespace {

// Lays out in an upright frame and draws into the page, turned by 270 degrees when asked.
struct PrintFrame {
    LabelCanvas *canvas;
    int x, y, w, h; // the page's rectangle
    int rotated;
    void rect(int u, int v, int cw, int ch, uint32_t rgb) const
    {
        if (cw <= 0 || ch <= 0)
            return;
        if (rotated)
            canvas_fill_rect(canvas, x + w - v - ch, y + u, ch, cw, rgb);
        else
            canvas_fill_rect(canvas, x + u, y + v, cw, ch, rgb);
    }
    void text(int size, const char *s, int u, int v, uint32_t rgb) const
    {
        if (rotated)
            canvas_draw_text(canvas, size, s, x + w - v, y + u, rgb, 0, 270);
        else
            canvas_draw_text(canvas, size, s, x + u, y + v, rgb, 0, 0);
    }
};

} // namespace

// Page, sub-index and gamma come from the arguments, but model and label kind from the atlas
// state. The page is generated anew for the given profile, so the window's entries are not
// touched. Invalid measures or a missing canvas print nothing.
void atlas_print_page(const PrinterRecord *printer, LabelCanvas *canvas, int profile, int x, int y, int w, int h,
                      double ppm, int page, int sub_index, double gamma, int rotated)
{
    // The negated test also refuses a NaN.
    if (!canvas || page < 0 || page > ATLAS_PAGES || w <= 0 || h <= 0 || !(ppm > 0))
        return;
    int columns, rows;
    ColorEntry *e = atlas_page_generate(&columns, &rows, atlas.model, atlas.label_kind, page, sub_index, gamma,
                                        profile);
    if (!e)
        return;
    int gp = percent_of(std::clamp(gamma, 0.2, 5.0));
    PrintFrame f{canvas, x, y, w, h, rotated};
    // The upright frame: the caption band of 4h on top, the patches below it.
    int fw = rotated ? h : w, fh = rotated ? w : h;
    // All measures scale with ppm: a value of 12 gives a band of 48, a gap of 6 and text 36 high.
    // The lower limits keep gap and text at 1 or more for small values.
    int band = int(4 * ppm), gap = std::max(1, int(ppm / 2)), text_h = std::max(1, int(3 * ppm));
    bool hls = atlas.model == ATLAS_HLS && page >= 1;
    char text[48];
    if (hls)
        atlas_page_text(text, sizeof text, page, sub_index, gp);
    else
        snprintf(text, sizeof text, "%d", page);
    char date[16];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%d/%m/%y", &tm);
    char caption[600];
    snprintf(caption, sizeof caption, "%s %s %s %s (%s) [%s - %s %s - %s]", "Varonte III",
             model_texts[std::clamp(atlas.model, 0, 2)], msg_text(680), text, date, printer ? printer->name : "",
             printer ? printer->driver : "", printer ? printer->model : "", printer ? printer->profile : "");
    f.text(text_h, caption, 0, 0, 0);
    // Takes positions relative to the area below the caption band. As in the window, sizes come
    // from differences of rounded edges, less the gap, so rounding does not add up. Colours
    // outside the gamut leave the paper blank.
    auto patch = [&](const ColorEntry &c, double u, double v, double cw, double ch) {
        if (!(c.flags & CE_PRESENT) || (c.flags & CE_OUT_OF_GAMUT))
            return;
        int u0 = int(u), v0 = band + int(v);
        int pw = int(u + cw) - u0 - gap, ph = band + int(v + ch) - v0 - gap;
        f.rect(u0, v0, pw, ph, rgb_of(c));
        if (atlas.label_kind != LABEL_NONE && c.name[0]) {
            uint32_t ink = color_contrast_white(c.r, c.g, c.b) ? 0xFFFFFF : 0;
            char name[32];
            snprintf(name, sizeof name, "%.31s", c.name);
            f.text(text_h, name, u0 + gap, v0 + gap, ink);
        }
    };
    if (hls) {
        // The same triangle as in slot_rect(), fitted below the band. The page-colour patch at the
        // top right is not printed.
        double cw = fw / 15.0, ch = (fh - band) / 16.0;
        for (int i = 0; i < COLOR_RAMP_COUNT; i++) {
            int s, k;
            triangle_cell(i, &s, &k);
            patch(e[i], cw * s, ch * k + s * ch / 2, cw, ch);
        }
        patch(e[ATLAS_BASE_SLOT], 13 * cw, 14 * ch, 2 * cw, 2 * ch);
    } else {
        double cw = double(fw) / columns, ch = double(fh - band) / rows;
        for (int i = 0; i < columns * rows; i++)
            patch(e[i], cw * (i % columns), ch * (i / columns), cw, ch);
    }
    free(e);
}
