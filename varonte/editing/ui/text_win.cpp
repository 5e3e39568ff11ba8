// The text tool's loop, its "Fonts" window and the preview drawn over the view at the
// view's scale; applying draws into the image as one undo step.
#include "varonte/editing/text_tool.h"

#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/seg.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/font_catalog.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/units.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Lets the user set two points and then type text along the line between them while a font window
// is open. text_tool() runs the loop and frames it with one overlay push and one pop; preview()
// restores that level before drawing again. Widget events reach text_font_dialog(), which changes
// text_state or the font catalog and redraws. text_render() either draws into the image or blends
// glyphs into the view store. Closing the window ends the tool, and ending the tool closes the
// window; fw.ending keeps the second case from issuing a command of its own.
const uint32_t ON = WF_ENABLED | WF_VISIBLE;
XwEvent &E = XwCurrentEvent;

enum {
    WIN_W = 345,
    WIN_H = 260,
    UNPLACED = -10000,
    ID_FAMILIES = 502,
    ID_STYLES = 503,
    ID_SIZE = 369,
    ID_ANTIALIAS = 216,
    ID_APPLY = 185,
    ID_CLOSE = 186,
    ID_UNIT = 306,
    GRAB_DISTANCE = 5,
    CURSOR_TOOL = 1027,
    CURSOR_NONE = 2,
};

struct FontWindow {
    XwWin *win = nullptr;
    int x = UNPLACED, y = UNPLACED; // kept for the program run
    int unit = UNIT_PIXELS;         // kept for the program run
    bool ending = false;            // the tool loop closes the window itself
    // Null-ended lists of pointers into the catalog's own strings. They are good as long as those
    // strings stay put, so they are rebuilt on opening and on a change of family.
    std::vector<const char *> families, styles;
} fw;

// In these modes the preview uses full opacity and no smoothing, and the antialias box starts out
// off and disabled.
bool mode_hard_edges() { return cur_doc.image_mode == MODE_BITMAP || cur_doc.image_mode == MODE_INDEXED; }

// Null when the index is negative or past the end, which includes an empty catalog.
const FontFamily *current_family()
{
    FontCatalog *cat = font_catalog();
    if (cat->current_family < 0 || size_t(cat->current_family) >= cat->families.size())
        return nullptr;
    return &cat->families[size_t(cat->current_family)];
}

void preview()
{
    // Takes the previous preview off first; otherwise text and marks from before a move or a
    // keystroke would stay on the view.
    overlay_stack(OVERLAY_RESTORE);
    text_render(1);
}

void show_size()
{
    char buf[40];
    XwSetText(XwFindChild(fw.win, ID_SIZE), unit_format_length(buf, text_state.size, fw.unit));
}

// Rebuilds the style list for the current family and selects its first style, since an index from
// another family may not exist here. Needs an open window, and without a family the list is left
// empty.
void refill_styles()
{
    FontCatalog *cat = font_catalog();
    fw.styles.clear();
    if (const FontFamily *f = current_family())
        for (const FontStyle &s : f->styles)
            fw.styles.push_back(s.style_name.c_str());
    fw.styles.push_back(nullptr);
    cat->current_style = 0;
    XwSetText(XwFindChild(fw.win, ID_STYLES), fw.styles.data());
    XwSetValue(XwFindChild(fw.win, ID_FAMILIES), cat->current_family);
    XwSetValue(XwFindChild(fw.win, ID_STYLES), cat->current_style);
}

void open_window()
{
    if (fw.win)
        return;
    // Runs before the catalog is opened, so the text state is reset even if the window then fails
    // to appear. text_tool() recognises that failure by fw.win still being null.
    text_reset(&text_state);
    if (!font_catalog_open())
        return;
    fw.unit = unit_normalize(fw.unit);
    text_state.antialias = mode_hard_edges() ? 0 : 1;
    fw.families.clear();
    for (const FontFamily &f : font_catalog()->families)
        fw.families.push_back(f.name.c_str());
    fw.families.push_back(nullptr);
    if (fw.x == UNPLACED) {
        // First placement: 365 is the width of 345 plus 20 and 280 the height of 260 plus 20,
        // which leaves 20 pixels to the right and below. Later openings use the position stored on
        // EV_CONFIG.
        fw.x = XwScreenWidth - 365;
        fw.y = XwScreenHeight - 280;
    }
    fw.win = XwCreateWindow(-222, fw.x, fw.y, WIN_W, WIN_H, text_font_dialog);
    if (!fw.win)
        return;
    XwSetText(fw.win, "Fonts");
    XwCreateListBox(fw.win, fw.families.data(), ID_FAMILIES, 5, 5, 165, 220, ON);
    XwCreateListBox(fw.win, nullptr, ID_STYLES, 175, 5, 165, 190, ON);
    units_combo(fw.win, 265, 200, 0, 75, 0, fw.unit, 0);
    static const char *const sizes[] = {"18", "24", "36", "48", "64", "72", "96", "144", "288", nullptr};
    XwCreateComboBox(fw.win, sizes, ID_SIZE, 175, 200, 85, 24, ON | WF_ALT2, -1);
    show_size();
    XwCreateCheckBox(fw.win, "Antialias", ID_ANTIALIAS, 5, WIN_H - 30, text_state.antialias ? ON : WF_VISIBLE,
                     text_state.antialias);
    XwCreateButton(fw.win, msg_text(52), ID_APPLY, WIN_W - 95, WIN_H - 30, 90, 24, ON, 0);
    XwCreateButton(fw.win, msg_text(41), ID_CLOSE, WIN_W - 190, WIN_H - 30, 90, 24, ON, 0);
    refill_styles();
    XwShowWindow(fw.win, 1);
    // Keys go on into the text, not into the window's widgets.
    if (ui_state.main_window)
        XwSetFocus(ui_state.main_window);
}

void close_window()
{
    if (!fw.win)
        return;
    XwDestroyWindow(fw.win);
    // Set to null before command_set() below, so that a further call to close the window returns
    // at the top.
    fw.win = nullptr;
    fw.families.clear();
    fw.styles.clear();
    E.type = 0;
    // Closing the window ends the tool; the tool's own end keeps the command that ended it.
    if (!fw.ending)
        command_set(0, 1);
}

// Must follow a change of current_family or current_style, so that the preview is drawn after the
// catalog has been opened with the new choice.
void reopen_face()
{
    font_catalog_open();
    preview();
}

void widget_event(int id)
{
    XwWin *w = XwFindChild(fw.win, id);
    FontCatalog *cat = font_catalog();
    switch (id) {
    case ID_APPLY:
        // The preview level is dropped before the text goes into the image, then a new level is
        // pushed and the preview drawn on it. Text and points can thus be changed and applied
        // again, and there is still one level for text_tool() to pop.
        overlay_stack(OVERLAY_POP);
        text_render(0);
        overlay_stack(OVERLAY_PUSH);
        text_render(1);
        break;
    case ID_CLOSE: command_set(0, 1); break;
    case ID_ANTIALIAS:
        text_state.antialias = XwGetValue(w) ? 1 : 0;
        preview();
        break;
    case ID_UNIT:
        // Changes the unit of display; the stored size stays the same, so no new preview is
        // needed.
        fw.unit = unit_toggle(fw.unit);
        show_size();
        break;
    case ID_SIZE: {
        char buf[XW_TEXT_SIZE];
        int size = unit_parse_length(XwGetText(w, buf), fw.unit);
        // Sizes out of range are ignored and text_state.size keeps its value. An unchanged size is
        // skipped to save a redraw.
        if (size >= TEXT_MIN_SIZE && size <= TEXT_MAX_SIZE && size != text_state.size) {
            text_state.size = size;
            preview();
        }
        break;
    }
    case ID_FAMILIES: {
        int i = XwGetValue(w);
        if (i < 0)
            break;
        if (size_t(i) < cat->families.size())
            cat->current_family = i;
        // Comes before reopen_face() because it resets the style to 0; the old index might not
        // exist in the new family.
        refill_styles();
        reopen_face();
        break;
    }
    case ID_STYLES: {
        int i = XwGetValue(w);
        const FontFamily *f = current_family();
        if (i < 0 || !f)
            break;
        if (size_t(i) < f->styles.size())
            cat->current_style = i;
        // Puts the list back on the style really in use if the chosen position was past the end.
        XwSetValue(w, cat->current_style);
        reopen_face();
        break;
    }
    default: break;
    }
}

// ---- preview -------------------------------------------------------------------------

struct DisplayRun {
    // Origin of the text in view pixels, and how many view pixels one text pixel covers in each
    // direction.
    int x, y, zin;
    uint32_t colour;
    int opacity, antialias;
};

// Called by text_walk_glyphs() for the glyphs of the preview. Offsets are in text pixels and top
// counts upwards: with the origin at (100, 100) and zin 4, left 3 and top 10 give (112, 60).
void blend_into_view(void *ctx, int left, int top, const TextGlyph &g)
{
    auto *r = static_cast<DisplayRun *>(ctx);
    font_blend_display(r->x + left * r->zin, r->y - top * r->zin, g, r->colour, r->opacity, r->antialias);
}

// Blends each of the three colour bytes by g from 0 (old) to 255 (colour). From 0 towards 200 with
// g 128 it gives 200 * 128 / 255 = 100. The top byte of the result is 0.
uint32_t mix(uint32_t old, uint32_t colour, int g)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int a = int(old >> shift & 255), b = int(colour >> shift & 255);
        out |= uint32_t((a * (255 - g) + b * g) / 255) << shift;
    }
    return out;
}

} // namespace

// Blends one glyph into the store of the current overlay level, at a position in view pixels. Each
// glyph pixel fills a block of z x z, and blocks outside the view are skipped. The result appears
// on screen with the later view_blit() in text_render().
void font_blend_display(int x, int y, const TextGlyph &glyph, uint32_t colour, int opacity, int antialias)
{
    uint32_t *store = view_stores[ui_state.overlay_level];
    const int W = view_canvas_w, z = std::max(ui_state.zoom_in, 1);
    if (!store || W <= 0 || glyph.width <= 0 || glyph.rows <= 0)
        return;
    const Document &d = cur_doc;
    const bool layered = d.layer_count > 0 && d.combo_table;
    // Counts whole blocks: a view 803 wide at zoom 4 has 200 columns, and the remaining 3 pixels
    // are not drawn on.
    const int cols = W / z, rows = view_canvas_h / z;
    // Rounds downwards, so a glyph starting at -1 with zoom 4 falls into column -1 and is clipped.
    // Plain division would give 0 and shift it into the view.
    const int cx0 = int(floor_div(x, z)), cy0 = int(floor_div(y, z));
    const uint32_t mask = seg_format_current ? seg_format_current->index_mask : 0xFFFFFF;
    for (int r = 0; r < glyph.rows; r++) {
        const int cy = cy0 + r;
        if (cy < 0 || cy >= rows)
            continue;
        for (int c = 0; c < glyph.width; c++) {
            const int cx = cx0 + c;
            if (cx < 0 || cx >= cols)
                continue;
            const int g = text_coverage(glyph, r, c, opacity, antialias);
            if (g == 0)
                continue;
            uint32_t *px = store + size_t(cy) * size_t(z) * size_t(W) + size_t(cx) * size_t(z);
            uint32_t out;
            if (!layered) {
                out = mix(*px & 0xFFFFFF, colour, g);
            } else {
                int32_t index = view_index_at(cx * z, cy * z);
                // Pixels without an index, or with one outside the palette, have no row in the
                // combination table and are left as they are.
                if (index < 0 || int64_t(uint32_t(index) & mask) >= int64_t(d.colours))
                    continue;
                uint8_t row[LAYER_MAX];
                // Works on a copy of the tones, so the preview does not alter the document's
                // table. The tones are blended first and then mixed to a display colour, which
                // lets the preview follow the layers rather than the plain current colour.
                std::memcpy(row, d.combo_table + size_t(uint32_t(index) & mask) * size_t(d.layer_count),
                            size_t(d.layer_count));
                text_blend_tones(row, g);
                int cr, cg, cb;
                layer_mix_combo_rgb(row, layer_sel.all, &cr, &cg, &cb);
                out = uint32_t(cr) << 16 | uint32_t(cg) << 8 | uint32_t(cb);
            }
            for (int j = 0; j < z; j++)
                std::fill_n(px + size_t(j) * size_t(W), z, out);
        }
    }
}

// With preview 0 it draws into the image and returns. Otherwise it draws the line and the text
// into the overlay and shows the view; the caller has to restore or push the overlay first.
void text_render(int preview)
{
    TextToolState &s = text_state;
    void *face = font_text_face();
    if (!preview) {
        text_draw_image(face, s.points, s.text, s.size, s.antialias);
        return;
    }
    int opacity = brush_settings.opacity, antialias = s.antialias;
    if (mode_hard_edges()) {
        // Changes the local copies, so the user's brush opacity and antialias setting survive.
        opacity = 255;
        antialias = 0;
    }
    // The doubled end points separate thick ends from a thin line: entries 0, 3 and 4 get size 5,
    // while 1 and 2 keep the size of the points, which text_tool() sets to 1.
    StrokePoint marks[5] = {s.points[0], s.points[0], s.points[1], s.points[1], s.points[1]};
    marks[0].size = marks[3].size = marks[4].size = 5;
    shape_stroke_polyline(marks, 5, SHAPE_OVERLAY);
    // Without a face the line and its ends are still shown, so the points can be seen and moved.
    if (face) {
        DisplayRun run{s.points[0].x, s.points[0].y, std::max(ui_state.zoom_in, 1), color_current_rgb(), opacity,
                       antialias};
        view_from_image(&run.x, &run.y);
        // At least one pixel: a small text far zoomed out still renders.
        int size = std::max(s.size / std::max(ui_state.zoom_out, 1), 1);
        text_walk_glyphs(face, text_angle(s.points), s.text, size, antialias, blend_into_view, &run);
    }
    view_blit(0, 0, view_canvas_w, view_canvas_h);
}

XwWin *text_font_window() { return fw.win; }

// Serves both as the handler for the numbered window commands (3 opens, 4 closes, 6 refills the
// styles) and as the window procedure. It returns 0 for what it has dealt with and the event
// itself for what others may still use.
int text_font_dialog(int event)
{
    switch (event) {
    case 3: open_window(); return 0;
    case 4:
    case EV_KILLWIN: close_window(); return 0;
    case 6:
        if (fw.win)
            refill_styles();
        return 0;
    case EV_CONFIG:
        // Events of other windows also arrive here, so the position is taken just from the font
        // window's own event.
        if (fw.win && E.window == fw.win) {
            fw.x = fw.win->x;
            fw.y = fw.win->y;
        }
        return EV_CONFIG;
    case 32:
    case EV_TIMER:
        if (fw.win)
            input_panel_autohide(fw.win);
        return 0;
    case EV_NOTIFY:
    case EV_TEXTCHANGED:
        if (fw.win && E.window == fw.win) {
            widget_event(E.id);
            return 0;
        }
        return event;
    default: return event;
    }
}

namespace {

void pointer_image(int *x, int *y)
{
    *x = E.x;
    *y = E.y;
    view_to_image(x, y);
}

// Measured in image pixels, so the catching area grows on screen when zoomed in.
bool near(const StrokePoint &p, int x, int y) { return geom_dist_round(p.x, p.y, x, y) < GRAB_DISTANCE; }

} // namespace

void text_tool()
{
    TextToolState &s = text_state;
    shape_tool_status(msg_text(780), nullptr, STATUS_SHAPE);
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(CURSOR_TOOL, 0, 0, 0);
    fw.ending = false;
    int n = 0;
    bool ended = false;
    // Collects the two ends of the baseline. Results other than a selection ask for the same point
    // again, and a command ends the tool before the window is opened.
    while (n < 2) {
        int r = input_points(s.points, n, 0x20, shape_stroke_polyline);
        if (r == EV_APP_COMMAND) {
            ended = true;
            break;
        }
        if (r == INPUT_SELECT)
            n++;
    }
    if (!ended) {
        // Size 1 makes the baseline thin; text_render() enlarges its end marks on copies.
        s.points[0].size = s.points[1].size = 1;
        text_font_dialog(3);
        if (!fw.win) {
            alert_box('i', msg_text(836), msg_text(175), nullptr);
            ended = true;
        }
    }
    if (!ended) {
        overlay_brush_cursor(CURSOR_NONE, 0, 0, 0);
        int grab = 0; // bit 0 the first point, bit 1 the second
        StrokePoint at_press[2] = {};
        int press_x = 0, press_y = 0;
        bool redraw = true;
        while (!ended) {
            if (redraw)
                preview();
            redraw = false;
            int t = XwNextEvent(0);
            int x, y;
            switch (t) {
            case EV_APP_CURRENT_COLOR:
            case EV_APP_COLOR_CHOSEN:
            case EV_APP_SCROLLED: redraw = true; break;
            case EV_MOVE:
                // Moves outside the canvas are ignored, so a drag pauses there and goes on from
                // the same start when the pointer returns.
                if (!ui_state.canvas || E.pointer_window != ui_state.canvas)
                    break;
                pointer_image(&x, &y);
                if (!grab) {
                    XwSetCursor(ui_state.canvas, near(s.points[0], x, y) || near(s.points[1], x, y) ? 7 : 0);
                    break;
                }
                for (int i = 0; i < 2; i++)
                    if (grab & (1 << i)) {
                        // Calculated from the positions at the press, not from the last move, so
                        // the point keeps its distance to the pointer. A point at 100 pressed at
                        // 102 goes to 110 when the pointer reaches 112.
                        s.points[i].x = at_press[i].x + x - press_x;
                        s.points[i].y = at_press[i].y + y - press_y;
                    }
                redraw = true;
                break;
            case EV_SELECT:
                if (!ui_state.canvas || E.window != ui_state.canvas)
                    break;
                pointer_image(&press_x, &press_y);
                // The first point wins if both are in reach. A press away from both sets both
                // bits, which moves the whole line without turning it.
                grab = near(s.points[0], press_x, press_y) ? 1 : near(s.points[1], press_x, press_y) ? 2 : 3;
                at_press[0] = s.points[0];
                at_press[1] = s.points[1];
                break;
            case EV_BUTSTATE: grab = 0; break;
            case EV_CANCEL:
                input_track_pointer();
                // Picks the colour under the pointer for the text; a negative index means that
                // there is none to take.
                if (pointer_index >= 0) {
                    input_pick_color(pointer_index);
                    redraw = true;
                }
                break;
            case KEY_BACKSPACE: redraw = text_backspace(&s) != 0; break;
            case EV_APP_COMMAND: ended = true; break;
            default:
                if ((t >= KEY_F1 && t <= KEY_F12) || t == KEY_UP || t == KEY_LEFT || t == KEY_DOWN ||
                    t == KEY_RIGHT) {
                    // Function and arrow keys go to the general key handler, and a new preview is
                    // needed if they scrolled the view.
                    redraw = input_global_keys() == EV_APP_SCROLLED;
                } else if (t >= 32 && t <= 255) {
                    // Characters that text_append() refuses give a beep and leave the preview
                    // alone.
                    if (text_append(&s, t))
                        redraw = true;
                    else
                        XwBeep(-1, 200);
                }
                break;
            }
        }
    }
    fw.ending = true;
    text_font_dialog(4);
    fw.ending = false;
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    // Balances the push at the start, on the early exits as well, and takes the last preview with
    // it; text stays in the image if it was applied.
    overlay_stack(OVERLAY_POP);
}
