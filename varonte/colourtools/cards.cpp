// The colour card: its layout, $-codes, the PDF and screen bindings and its window.
#include "varonte/colourtools/cards.h"
#include "libs/base/bytes.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx_dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <hpdf.h>
#include <string>
#include <unistd.h>
#include <vector>

// Draws a colour card, one row per colourway and one column per colour entry, onto a PDF page or
// into its own window. card_layout_init fills the shared card_layout from the open design;
// card_draw then walks it once and sends every shape through a CardOps table, so both outputs
// share one geometry in millimetres. Each stroked rectangle is also recorded in strokes, in
// drawing order, and card_spot uses that record to turn a clicked hot spot number back into an
// editable text. card_dialog loads the saved texts, fills the layout and runs the window; an edit
// writes into card_layout and redraws. The nine free texts are stored when the window closes,
// while labels, headers and cell texts last until the next opening.
CardLayout card_layout;
XwWin *card_window;

namespace {

long long (*card_clock)() = nullptr;
// One buffer serves every expansion, so a result from card_expand_text holds only until the next
// call; card_draw copies it out at once.
char expand_buf[CARD_EXPAND_SIZE];

// What each stroked rectangle of the last drawing edits, in drawing order.
std::vector<CardSpot> strokes;
CardSpot stroke_meaning;

// Separation groups take precedence: a design that has both groups and layers does not count as
// layered.
bool layered_design()
{
    const Document &d = cur_doc;
    return !(d.sep_groups && d.sep_group_count > 0) && d.layer_count > 0;
}

} // namespace

void card_set_clock(long long (*now)()) { card_clock = now; }

// Texts are left alone, but row labels and column headers are rebuilt, so edits to those two are
// lost on a second call. cells is not touched here; card_dialog clears it beforehand.
void card_layout_init()
{
    CardLayout &l = card_layout;
    const Document &d = cur_doc;
    bool layered = layered_design();
    int entries = cw_entry_count();
    l.first_entry = layered ? 1 : 0;
    // At most the columns a card holds, whatever the entry count.
    l.entries_shown = uint8_t(std::clamp(entries - l.first_entry, 0, int(CARD_MAX_COLUMNS)));
    l.rows = CARD_ROWS;
    // With fewer than 14 entries the grid keeps 14 columns and leaves the rest empty. Five entries
    // give 14 columns of 255 / 14 = 18.2 mm; twenty entries give 20 columns of 12.75 mm.
    l.columns = uint8_t(std::max<int>(l.entries_shown, 14));
    l.row_height = 15;
    l.column_width = 255.0f / float(l.columns);
    memset(l.row_labels, 0, sizeof l.row_labels);
    memset(l.column_headers, 0, sizeof l.column_headers);
    // Stops at the smaller of 12 and the colourway count, so colourways from the thirteenth on do
    // not appear on the card.
    for (int i = 0; i < CARD_ROWS && i < d.colourway_count && d.colourways; i++) {
        char name[sizeof d.colourways[i].name + 1];
        // The stored name may fill its array without a terminator, hence the copy with one spare
        // byte that is set to zero.
        memcpy(name, d.colourways[i].name, sizeof d.colourways[i].name);
        name[sizeof name - 1] = 0;
        copy_text(l.row_labels[i], sizeof l.row_labels[i], name);
    }
    for (int k = 0; k < l.columns; k++) {
        int layer = k + l.first_entry;
        if (layered && layer < d.layer_count && d.layers && d.layers[layer].name[0]) {
            char name[sizeof d.layers[layer].name + 1];
            memcpy(name, d.layers[layer].name, sizeof d.layers[layer].name);
            name[sizeof name - 1] = 0;
            copy_text(l.column_headers[k], sizeof l.column_headers[k], name);
        } else {
            snprintf(l.column_headers[k], sizeof l.column_headers[k], "#%d", k + 1 - l.first_entry);
        }
    }
}

// Scans once, copying plain characters and replacing each '$' with the value of the letter behind
// it. An unknown letter gives nothing, and both characters disappear. Codes that end up in num are
// limited to 63 characters, which is why the design name is appended to out directly.
const char *card_expand_text(const char *text)
{
    const Document &d = cur_doc;
    std::string out;
    char num[64];
    time_t now = card_clock ? time_t(card_clock()) : time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    // A missing vertical resolution falls back to the horizontal one. If both are missing, mm
    // gives 0 rather than dividing by zero.
    const double xr = d.x_res > 0 ? d.x_res : 0, yr = d.y_res > 0 ? d.y_res : xr;
    // Resolutions are pixels per millimetre and the result is cut to whole millimetres. 3000
    // pixels at 11.81 give 254, which $s prints as 254 and $S, after the integer division by 10,
    // as 25.
    auto mm = [](int px, double res) { return res > 0 ? int(px / res) : 0; };
    for (const char *p = text ? text : ""; *p && out.size() < CARD_EXPAND_SIZE; p++) {
        if (*p != '$') {
            out += *p;
            continue;
        }
        char c = *++p;
        num[0] = 0;
        switch (c) {
        case '$': snprintf(num, sizeof num, "$"); break;
        case 'S': snprintf(num, sizeof num, "%dx%d", mm(d.width, xr) / 10, mm(d.height, yr) / 10); break;
        case 's': snprintf(num, sizeof num, "%dx%d", mm(d.width, xr), mm(d.height, yr)); break;
        case 'e': snprintf(num, sizeof num, "%d,%d", mm(d.repeat_width, xr), mm(d.repeat_height, yr)); break;
        case 'r': snprintf(num, sizeof num, "%.2f", d.x_res); break;
        case 'c': snprintf(num, sizeof num, "%d", d.colours); break;
        case 'n':
            out += sys_path_name_text(d.path, SYS_NAME_FIRST_DOT);
            break;
        case 'd': snprintf(num, sizeof num, "%d", tm_now.tm_mday); break;
        case 'm': strftime(num, sizeof num, "%m", &tm_now); break;
        case 'y': strftime(num, sizeof num, "%Y", &tm_now); break;
        case 't': strftime(num, sizeof num, "%H:%M", &tm_now); break;
        // p stands on the terminator here. Stepping back lets the loop's own p++ return to it and
        // stop; without this the scan would run past the end of the string.
        case 0: p--; break; // a '$' at the end gives nothing
        default: break;
        }
        out += num;
    }
    copy_text(expand_buf, sizeof expand_buf, out.c_str());
    return expand_buf;
}

// ---- the layout ------------------------------------------------------------------------------

static void stroke(const CardOps *ops, CardSpot meaning, float x, float y, float w, float h)
{
    stroke_meaning = meaning;
    strokes.push_back(meaning);
    ops->stroke_rect(x, y, w, h);
}

// Order matters in three ways: a cell is filled before it is stroked, so its border stays on top;
// strokes are made in the order card_spot relies on; and texts of cells without a colour wait for
// a second pass. A new stroked rectangle shifts the numbers of those after it, so it must go
// through stroke() to be recorded.
void card_draw(const CardOps *ops, float b)
{
    const CardLayout &l = card_layout;
    const Document &d = cur_doc;
    const char *font = "Helvetica";
    const float size = 9;
    const float w = l.column_width;
    strokes.clear();
    char text[CARD_EXPAND_SIZE];
    // Leaves the expanded text in the local buffer as well as returning it, so the calls below can
    // measure and then draw the same string. The next expansion overwrites it.
    auto expanded = [&](const char *t) {
        copy_text(text, sizeof text, card_expand_text(t));
        return text;
    };
    ops->set_color(0, 0, 0);
    // The top line has three texts on a 280 mm wide card: one starting at 2, one centred on 140
    // and one ending at 278. They have no stroked box, so they are absent from strokes.
    ops->text(font, size, 2, 0, expanded(l.texts[0]));
    expanded(l.texts[1]);
    ops->text(font, size, 140 - ops->text_width(font, size, text) / 2, 0, text);
    expanded(l.texts[2]);
    ops->text(font, size, 278 - ops->text_width(font, size, text), 0, text);

    static const float box_x[6] = {0, 63, 126, 190, 220, 250}, box_w[6] = {63, 63, 64, 30, 30, 30};
    for (int k = 0; k < 6; k++) {
        stroke(ops, {CARD_SPOT_TEXT, -1, 3 + k}, box_x[k], 6, box_w[k], 8);
        ops->text(font, size, box_x[k] + 1, 7, expanded(l.texts[3 + k]));
    }

    // The empty corner above the row labels edits nothing, yet it is recorded, because the screen
    // binding adds a hot spot for it too and the two lists must stay in step.
    stroke(ops, {CARD_SPOT_NONE, -1, -1}, 0, 14, 25, 5);
    for (int k = 0; k < l.columns; k++) {
        stroke(ops, {CARD_SPOT_HEADER, -1, k}, 25 + k * w, 14, w, 5);
        if (k < l.entries_shown)
            ops->text(font, size, 25 + k * w + 0.5f, 14, l.column_headers[k]);
    }

    // Gives the entry behind a grid cell, or null when the row has no colourway, the column lies
    // past the shown entries, or this colourway has fewer entries than the first. Columns are
    // offset by first_entry, so in a layered design column 0 is entry 1.
    auto coloured = [&](int i, int k) -> const ColorEntry * {
        if (i >= d.colourway_count || !d.colourways || k >= l.entries_shown)
            return nullptr;
        const Colorway &cw = d.colourways[i];
        int e = l.first_entry + k;
        return cw.entries && e < cw.count ? &cw.entries[e] : nullptr;
    };
    for (int i = 0; i < l.rows && i < CARD_ROWS; i++) {
        float y = 19 + 15.0f * i;
        ops->set_color(0, 0, 0);
        stroke(ops, {CARD_SPOT_ROW_LABEL, i, -1}, 0, y, 25, 15);
        if (i < d.colourway_count)
            ops->text(font, size, 0.5f, y + 0.5f, l.row_labels[i]);
        for (int k = 0; k < l.columns; k++) {
            if (const ColorEntry *src = coloured(i, k)) {
                // Works on a copy, so the conversion to RGB leaves the design's own entry as it
                // was.
                ColorEntry e = *src;
                cw_entry_to_rgb(&e);
                ops->set_color(e.r, e.g, e.b);
                ops->fill_rect(25 + k * w + b, y + b, w - 2 * b, 15 - 2 * b);
                // Chooses white or black lettering by weighted brightness. Pure red gives 76.5,
                // below 129, so its text is white; pure green gives 150.45 and gets black text.
                bool dark = 0.30 * e.r + 0.59 * e.g + 0.11 * e.b < 129;
                ops->set_color(dark ? 255 : 0, dark ? 255 : 0, dark ? 255 : 0);
                char name[sizeof e.name + 1];
                memcpy(name, e.name, sizeof e.name);
                name[sizeof name - 1] = 0;
                if (name[0])
                    ops->text(font, size, 25 + k * w + 0.5f, y + 0.5f, name);
                if (l.cells[i][k][0])
                    ops->text(font, size, 25 + k * w + 0.5f, y + 10, expanded(l.cells[i][k]));
            }
            ops->set_color(0, 0, 0);
            stroke(ops, {CARD_SPOT_CELL, i, k}, 25 + k * w, y, w, 15);
        }
    }

    // Second pass, for texts in cells without a colour. It runs after the whole grid is stroked,
    // so a text wider than its cell covers the borders it crosses with its white patch instead of
    // being cut through by them.
    for (int i = 0; i < l.rows && i < CARD_ROWS; i++) {
        for (int k = 0; k < l.columns; k++) {
            if (coloured(i, k) || !l.cells[i][k][0])
                continue;
            expanded(l.cells[i][k]);
            float x = 25 + k * w + 1, y = 28 + 15.0f * i;
            ops->set_color(255, 255, 255);
            ops->fill_rect(x, y, ops->text_width(font, size, text), 5);
            ops->set_color(0, 0, 0);
            ops->text(font, size, x, y, text);
        }
    }
}

// Numbers 1 to 3 are the top texts, which the window adds itself; from 4 on they follow strokes.
// With 14 columns, 4-9 are the six boxes, 10 the corner, 11-24 the headers, 25 the first row label
// and 26-39 its cells. A number past the end gives CARD_SPOT_NONE.
CardSpot card_spot(int id)
{
    if (id >= 1 && id <= 3)
        return {CARD_SPOT_TEXT, -1, id - 1};
    size_t k = size_t(id - 4);
    if (id < 4 || k >= strokes.size())
        return {CARD_SPOT_NONE, -1, -1};
    return strokes[k];
}

// Returns a pointer into card_layout, so writing through it changes the card itself. Indexes are
// checked against the arrays; on null, size is left unset.
char *card_spot_text(CardSpot s, size_t *size)
{
    CardLayout &l = card_layout;
    auto column_ok = [&] { return s.column >= 0 && s.column < l.columns && s.column < CARD_MAX_COLUMNS; };
    auto row_ok = [&] { return s.row >= 0 && s.row < CARD_ROWS; };
    switch (s.kind) {
    case CARD_SPOT_TEXT:
        if (s.column < 0 || s.column >= CARD_TEXT_COUNT)
            return nullptr;
        *size = CARD_TEXT_SIZE;
        return l.texts[s.column];
    case CARD_SPOT_ROW_LABEL:
        if (!row_ok())
            return nullptr;
        *size = sizeof l.row_labels[0];
        return l.row_labels[s.row];
    case CARD_SPOT_HEADER:
        if (!column_ok())
            return nullptr;
        *size = sizeof l.column_headers[0];
        return l.column_headers[s.column];
    case CARD_SPOT_CELL:
        if (!row_ok() || !column_ok())
            return nullptr;
        *size = sizeof l.cells[0][0];
        return l.cells[s.row][s.column];
    default: return nullptr;
    }
}

// ---- PDF binding -----------------------------------------------------------------------------

namespace {

HPDF_Doc pdf;
HPDF_Page page;
float page_h;
int pdf_errors;

// The PDF library calls this for each error and drawing carries on. card_render looks at the count
// before saving, so a page with a failed operation does not reach the target.
void pdf_error(HPDF_STATUS, HPDF_STATUS, void *) { pdf_errors++; }

constexpr float PT = 72.0f / 25.4f;

} // namespace

// Needs pdf to be open. The size is cut to whole points, so 281 x 200 mm becomes 796 x 566, and
// page_h keeps the cut height because the other operations measure from it.
int card_pdf_new_page(float w, float h)
{
    page = HPDF_AddPage(pdf);
    if (!page)
        return -1;
    HPDF_Page_SetWidth(page, float(int(w * PT)));
    HPDF_Page_SetHeight(page, float(int(h * PT)));
    page_h = float(int(h * PT));
    return 0;
}

void card_pdf_set_color(int r, int g, int b)
{
    HPDF_Page_SetRGBFill(page, r / 255.0f, g / 255.0f, b / 255.0f);
    HPDF_Page_SetRGBStroke(page, r / 255.0f, g / 255.0f, b / 255.0f);
}

void card_pdf_stroke_rect(float x, float y, float w, float h)
{
    // PDF coordinates start at the bottom left and grow upwards, while the card's y grows
    // downwards. The rectangle's lower edge is therefore passed: y 14 with height 5 lands at 566 -
    // 19 * 2.835 = 512.1 points.
    HPDF_Page_Rectangle(page, x * PT, page_h - (y + h) * PT, w * PT, h * PT);
    HPDF_Page_Stroke(page);
}

void card_pdf_fill_rect(float x, float y, float w, float h)
{
    HPDF_Page_Rectangle(page, x * PT, page_h - (y + h) * PT, w * PT, h * PT);
    HPDF_Page_Fill(page);
}

void card_pdf_text(const char *font, float size, float x, float y, const char *text)
{
    if (!text || !*text)
        return;
    HPDF_Page_SetFontAndSize(page, HPDF_GetFont(pdf, font, "WinAnsiEncoding"), size);
    HPDF_Page_BeginText(page);
    // y is the top of the text, but PDF places its baseline, so the position goes a further 10
    // points down.
    HPDF_Page_MoveTextPos(page, x * PT, page_h - y * PT - 10);
    HPDF_Page_ShowText(page, text);
    HPDF_Page_EndText(page);
}

// Measures by really showing the text, 40 points below the page's bottom edge where it is not
// visible, and reading how far the text position moved. The position has to be read before the
// text object ends. The result is cut to whole millimetres: 100 points give 35.
float card_pdf_text_width(const char *font, float size, const char *text)
{
    if (!text || !*text)
        return 0;
    HPDF_Page_SetFontAndSize(page, HPDF_GetFont(pdf, font, "WinAnsiEncoding"), size);
    HPDF_Page_BeginText(page);
    HPDF_Page_MoveTextPos(page, 0, -40);
    HPDF_Page_ShowText(page, text);
    HPDF_Point p = HPDF_Page_GetCurrentTextPos(page);
    HPDF_Page_EndText(page);
    return float(int(p.x / PT));
}

const CardOps card_pdf_ops = {card_pdf_set_color, card_pdf_stroke_rect, card_pdf_fill_rect, card_pdf_text,
                              card_pdf_text_width};

// ---- screen binding --------------------------------------------------------------------------

namespace {

uint32_t screen_colour;

// Four pixels per millimetre plus a 7 pixel margin. The hot spots of the top texts in
// card_window_draw repeat these figures, so a change of scale must be made there too.
int px(float mm) { return int(4 * mm + 7); }

} // namespace

void card_screen_set_color(int r, int g, int b) { screen_colour = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// Converts both edges rather than a width, so neighbouring cells round their shared edge alike and
// leave no gap. The outline is drawn twice, one pixel apart diagonally, for a thicker line. The
// hot spot added last is what makes the rectangle clickable.
void card_screen_stroke_rect(float x, float y, float w, float h)
{
    int x0 = px(x), y0 = px(y), x1 = px(x + w), y1 = px(y + h);
    XwSetColor(screen_colour);
    for (int k = 0; k < 2; k++) {
        int16_t p[10] = {int16_t(x0 + k), int16_t(y0 + k), int16_t(x1 + k), int16_t(y0 + k), int16_t(x1 + k),
                         int16_t(y1 + k), int16_t(x0 + k), int16_t(y1 + k), int16_t(x0 + k), int16_t(y0 + k)};
        XwDrawPolyline(p, 5);
    }
    XwHotspot(1, x0, y0, x1 - x0, y1 - y0);
}

void card_screen_fill_rect(float x, float y, float w, float h)
{
    int x0 = px(x), y0 = px(y), x1 = px(x + w), y1 = px(y + h);
    int16_t p[8] = {int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y0),
                    int16_t(x1), int16_t(y1), int16_t(x0), int16_t(y1)};
    XwSetColor(screen_colour);
    XwFillPolygon(p, 4);
}

// Uses the window's normal font whatever font and size are asked for; the offset of 8 puts the
// text one pixel inside the box that px() places at 7.
void card_screen_text(const char *, float, float x, float y, const char *text)
{
    if (text && *text)
        XwDrawText(XwFontNormal, 0, int(4 * x + 8), int(4 * y + 8), 0, 0, text, int(screen_colour), -1);
}

float card_screen_text_width(const char *, float, const char *text)
{
    return text ? float(XwGetTextWidth(XwFontNormal, text)) / 4.0f : 0;
}

const CardOps card_screen_ops = {card_screen_set_color, card_screen_stroke_rect, card_screen_fill_rect,
                                 card_screen_text, card_screen_text_width};

// A null path needs the target window to be current already, as card_window_draw arranges.
int card_render(const char *path)
{
    if (!path) {
        card_draw(&card_screen_ops, 0);
        return 0;
    }
    pdf_errors = 0;
    pdf = HPDF_New(pdf_error, nullptr);
    if (!pdf) {
        errno = ENOMEM;
        return -1;
    }
    int rc = card_pdf_new_page(281, 200);
    if (rc == 0) {
        card_draw(&card_pdf_ops, 0.5f);
        // Saved beside the target, then renamed over it.
        char *final_path = nullptr, *temp_path = nullptr;
        int fd = file_temp_beside(path, &final_path, &temp_path);
        if (fd < 0) {
            rc = -1;
        } else {
            // Only the reserved name is needed, because the PDF library opens the file itself by
            // path.
            close(fd);
            if (pdf_errors || HPDF_SaveToFile(pdf, temp_path) != HPDF_OK || rename(temp_path, final_path) != 0) {
                unlink(temp_path);
                // A failure inside the PDF library need not set errno, so EIO stands in and the
                // caller has something to report.
                errno = errno ? errno : EIO;
                rc = -1;
            }
        }
        free(final_path);
        free(temp_path);
    }
    HPDF_Free(pdf);
    pdf = nullptr;
    page = nullptr;
    return rc;
}

// ---- "DispoText" -----------------------------------------------------------------------------

static std::string dispo_path() { return std::string(prefs_folder()) + "/DispoText"; }

// The file is taken whole or not at all: 9 texts of 128 bytes, 1152 in total. Each text's last
// byte is forced to zero, since the file may hold one without a terminator.
int card_texts_load()
{
    uint8_t raw[DISPO_TEXT_SIZE];
    long n = file_read_prefix(dispo_path().c_str(), raw, sizeof raw);
    if (n != long(sizeof raw))
        return 0;
    for (int k = 0; k < CARD_TEXT_COUNT; k++) {
        memcpy(card_layout.texts[k], raw + k * CARD_TEXT_SIZE, CARD_TEXT_SIZE);
        card_layout.texts[k][CARD_TEXT_SIZE - 1] = 0;
    }
    return 1;
}

int card_texts_save()
{
    sys_mkdir(prefs_folder());
    return file_write_atomic(dispo_path().c_str(), card_layout.texts, DISPO_TEXT_SIZE) == 0;
}

// ---- the card window -------------------------------------------------------------------------

namespace {

enum { CARD_W = 1135, CARD_H = 845, ID_SAVE = 185 };

void card_window_draw()
{
    if (!card_window)
        return;
    XwPush(card_window);
    XwHotspot(3, 0, 0, 0, 0);
    XwDrawSunken(5, 5, CARD_W - 10, CARD_H - 40, 0xFFFFFF);
    // These three must be added before card_render adds the others, because card_spot takes
    // numbers 1 to 3 as the top texts. Each is 374 pixels wide, a third of the card, and ends at y
    // 31 where the boxes begin.
    for (int k = 0; k < 3; k++)
        XwHotspot(1, 7 + 374 * k, 7, 374, 24);
    card_render(nullptr);
    XwPop();
}

// Edits the stored text, so $-codes appear as typed rather than expanded. The input is cut to the
// size of the spot's own array, 40 bytes for a cell.
void card_edit(int id)
{
    const XwEvent &e = XwCurrentEvent;
    CardSpot s = card_spot(id);
    size_t size = 0;
    char *text = card_spot_text(s, &size);
    if (!text)
        return;
    int x = e.rect_x, y = e.rect_y, w = e.rect_w, h = e.rect_h;
    // Cells and row labels are 60 pixels high, so the input field takes only the bottom 24 of
    // them. With 32 columns a cell is about 32 pixels wide, and the field is widened to 60 below.
    if (s.kind == CARD_SPOT_CELL || s.kind == CARD_SPOT_ROW_LABEL) {
        y = y + h - 24;
        h = 24;
    }
    char buf[XW_TEXT_SIZE];
    copy_text(buf, sizeof buf, text ? text : "");
    if (XwInputText(card_window, x, y, std::max(w, 60), std::max(h, 20), buf)) {
        copy_text(text, size, buf);
        card_window_draw();
    }
}

// The design's path with ".pdf" in place of its extension.
void proposed_pdf_name(char path[UFX_PATH_SIZE])
{
    copy_text(path, UFX_PATH_SIZE, cur_doc.path);
    if (!path[0])
        return;
    const char *slash = strrchr(path, '/');
    char *dot = strrchr(path, '.');
    // A dot inside a folder name is not an extension: "/work/v1.2/rose" becomes
    // "/work/v1.2/rose.pdf". If the result would not fit, the path stays as it is.
    size_t end = dot && dot > (slash ? slash : path) ? size_t(dot - path) : strlen(path);
    if (end + 4 < UFX_PATH_SIZE)
        memcpy(path + end, ".pdf", 5);
}

void card_save_pdf()
{
    char path[UFX_PATH_SIZE];
    proposed_pdf_name(path);
    static const UfxFileType pdf_type[] = {{"Acrobat PDF", "*.pdf"}, {nullptr, nullptr}};
    if (!UFX_SaveFileDialog(msg_text(31), path, nullptr, nullptr, nullptr, pdf_type))
        return;
    if (card_render(path) != 0)
        file_error_box(nullptr);
}

} // namespace

int card_dialog(int request)
{
    switch (request) {
    case 5:
    case EV_EXPOSE: card_window_draw(); return 0;
    case 3: break;
    default: return 0;
    }
    if (card_window || !cur_doc.image_mode)
        return 0;
    // The order counts: clearing drops the previous run's cells, loading fills the texts, and
    // card_layout_init keeps those texts while adding the design's names.
    card_layout = {};
    card_texts_load();
    card_layout_init();
    // Every way out after this point passes through ui_lock(11), including the one where the
    // window cannot be created.
    ui_lock(10);
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - CARD_W) / 2 : (XwScreenWidth - CARD_W) / 2;
    int y = main ? main->y + (main->h - CARD_H) / 2 : (XwScreenHeight - CARD_H) / 2;
    card_window = XwCreateWindow(-221, x, y, CARD_W, CARD_H, nullptr);
    if (!card_window) {
        ui_lock(11);
        return 0;
    }
    XwSetText(card_window, msg_text(790));
    XwCreateButton(card_window, msg_text(31), ID_SAVE, CARD_W - 105, CARD_H - 30, 100, 24, WF_ENABLED | WF_VISIBLE, 0);
    XwShowWindow(card_window, 1);
    app_trace("card window %d %d", card_window->x, card_window->y);
    card_window_draw();
    for (bool open = true; open;) {
        int t = XwNextEvent(card_window);
        const XwEvent &e = XwCurrentEvent;
        // Quitting leaves the loop instead of returning, so the window is still destroyed and the
        // texts are still saved.
        if (t == EV_QUITAPP)
            break;
        if (e.window != card_window)
            continue;
        switch (t) {
        case EV_KILLWIN: open = false; break;
        case EV_EXPOSE: card_window_draw(); break;
        case EV_SELECT:
            if (e.id > 0)
                card_edit(e.id);
            break;
        case EV_NOTIFY:
            if (e.id == ID_SAVE)
                card_save_pdf();
            break;
        default: break;
        }
    }
    XwDestroyWindow(card_window);
    card_window = nullptr;
    ui_lock(11);
    card_texts_save();
    return 0;
}
