/*
 * Runs the brush tool, both from live pointer events and from a recorded list of samples. Both
 * ways use the same three steps: paint_stroke_start opens an undo step and sets the first dab,
 * paint_stroke_move draws on from the last point, and paint_stroke_end commits the work and closes
 * the step. The state between these calls sits in st, so one stroke can be open at a time.
 * paint_tool sets up the row session, spans and work buffer around its event loop and releases
 * them when a command is posted.
 */
#include "varonte/editing/brush.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/paint_curves.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cstring>

namespace {
// Holds the last point and size, from which the next segment starts, and the tones an erasing
// stroke sets aside until it ends.
struct Stroke {
    bool open = false;
    int lx = 0, ly = 0, lsize = 0;
    uint8_t saved_tone = 0;
    uint8_t saved_levels[LAYER_MAX] = {};
    bool erasing = false;
} st;

// Clone mode needs a source point first; a negative paint_clone_src_x means none is picked.
bool stroke_allowed()
{
    if (brush_settings.paint_mode == 1 && paint_clone_src_x < 0)
        return false;
    return pal_validate_current() != 0;
}
} // namespace

void paint_stroke_start(int x, int y, int pressure)
{
    BrushSettings &b = brush_settings;
    palwin_proc(0);
    undo_begin_step(UNDO_SEGMENTS);
    // The first stroke after picking a source fixes the destination. Later strokes find it set and
    // keep the same pairing of source and destination.
    if (b.paint_mode == 1 && paint_clone_dst_x < 0 && paint_clone_src_x >= 0) {
        paint_clone_dst_x = x;
        paint_clone_dst_y = y;
        overlay_brush_cursor(0x8000, 2, x, y);
    }
    paint_pressure_apply(pressure);
    st.erasing = paint_erasing != 0;
    // Erasing is painting with tone 0 and all layer levels 0, so the user's values are saved
    // before they are overwritten.
    if (st.erasing) {
        st.saved_tone = b.tone;
        memcpy(st.saved_levels, layer_sel.paint_level, sizeof st.saved_levels);
        b.tone = 0;
        memset(layer_sel.paint_level, 0, sizeof layer_sel.paint_level);
    }
    // The null pointers stand for the missing previous point of a first dab.
    paint_stroke_segment(nullptr, nullptr, nullptr, x, y, b.size, 1);
    st.lx = x;
    st.ly = y;
    st.lsize = b.size;
    st.open = true;
}

// The last point and size go in by address, and nothing here updates them: paint_stroke_segment
// has to carry them forward. A move without an open stroke is ignored.
void paint_stroke_move(int x, int y, int pressure)
{
    if (!st.open)
        return;
    paint_pressure_apply(pressure);
    paint_stroke_segment(&st.lx, &st.ly, &st.lsize, x, y, brush_settings.size, 1);
}

void paint_stroke_end()
{
    if (!st.open)
        return;
    // Pending spans and the finish callback come before the commit, and all of it before the undo
    // step closes, so the step covers the whole stroke.
    if (paint_cb.dab == paint_dab_solid)
        paint_spans_flush();
    if (paint_cb.finish)
        paint_cb.finish();
    paint_work_commit();
    palwin_proc(1);
    undo_close_step();
    if (uint32_t(cur_doc.colours) > uint32_t(PAL_REDUCE_THRESHOLD) && cur_doc.layer_count > 0)
        layer_ensure_capacity(PAL_PAINT_STOP);
    // Restored only after the last paint is committed, since finishing may still paint and must do
    // so with the erasing tones.
    if (st.erasing) {
        brush_settings.tone = st.saved_tone;
        memcpy(layer_sel.paint_level, st.saved_levels, sizeof st.saved_levels);
    }
    paint_erasing = 0;
    st.open = false;
}

// The samples should belong to one stroke, as they share one undo step. PAINT_ONE_DAB uses just
// the first sample, and the loop stops early once the colours reach PAL_PAINT_STOP.
void paint_stroke_run(const PaintSample *s, int count)
{
    if (count < 1 || !stroke_allowed())
        return;
    paint_stroke_start(s[0].x, s[0].y, s[0].pressure);
    if (paint_submode != PAINT_ONE_DAB)
        for (int i = 1; i < count && cur_doc.colours < PAL_PAINT_STOP; i++)
            paint_stroke_move(s[i].x, s[i].y, s[i].pressure);
    paint_stroke_end();
}

// Reads the current event, so call it before waiting for another one.
static void pointer_image(int *x, int *y)
{
    *x = XwCurrentEvent.x;
    *y = XwCurrentEvent.y;
    view_to_image(x, y);
}

static void redraw_cursor()
{
    overlay_stack(8);
    overlay_brush_cursor(4096, 0, 0, 0);
    overlay_stack(5);
}

void paint_tool()
{
    line_set_mode(LINE_START);
    paint_spans_begin(0);
    paint_work_alloc();
    paint_repeat_flag = 0;
    shape_tool_status(msg_text(386), menu_find_submenu(PAINT_FREEHAND), STATUS_PAINT);
    overlay_stack(3);
    overlay_brush_cursor(1078, 0, 0, 0);
    paint_command = PAINT_CMD;
    paint_mode_apply(0);
    for (;;) {
        int sub = shape_checked_submode(menu_find_submenu(PAINT_FREEHAND));
        if (sub >= PAINT_FREEHAND && sub <= PAINT_ONE_DAB)
            paint_submode = sub;
        // Armed again on every pass, so the ticks go on while paint_repeat_flag is set.
        if (paint_repeat_flag)
            XwSetTimer(nullptr, PAINT_TIMER_AIR, 30);
        int ev = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        // Work buffer, spans and row session are released in the reverse order of their setup.
        // Clearing the clone source makes the next use of clone mode wait for a new one.
        if (ev == 1030) { // a command was posted
            XwSetTimer(nullptr, PAINT_TIMER_AIR, 0);
            paint_clone_src_x = -1;
            paint_work_free();
            paint_spans_end();
            line_set_mode(LINE_END);
            overlay_brush_cursor(2048, 0, 0, 0);
            overlay_stack(4);
            return;
        }
        int x, y;
        switch (ev) {
        case EV_MIDDLE:
        case ' ':
            if (brush_settings.paint_mode == 1) {
                pointer_image(&x, &y);
                paint_clone_src_x = x;
                paint_clone_src_y = y;
                // A new source drops the old destination, so the next stroke start sets it unless
                // Return does so first.
                paint_clone_dst_x = paint_clone_dst_y = -1;
                overlay_brush_cursor(0x8000, 1, x, y);
            } else if (brush_settings.paint_mode == 2) {
                paint_tone_curve_dialog();
            }
            break;
        case KEY_RETURN:
            if (brush_settings.paint_mode == 1 && paint_clone_src_x >= 0) {
                pointer_image(&x, &y);
                paint_clone_dst_x = x;
                paint_clone_dst_y = y;
                overlay_brush_cursor(0x8000, 1, paint_clone_src_x, paint_clone_src_y);
                overlay_brush_cursor(0x8000, 2, x, y);
            }
            break;
        case KEY_TAB: shape_next_mode(); break;
        case EV_MODIFIER:
            if (e.state & 0x20) {
                paint_repeat_flag = !paint_repeat_flag;
                shape_tool_status(nullptr, nullptr, 0);
                XwSetTimer(nullptr, PAINT_TIMER_AIR, paint_repeat_flag ? 30 : 0);
            }
            break;
        case EV_SELECT:
        case EV_BUTTON4: {
            if (!input_on_canvas())
                break; // a press on another window paints nothing
            // Set before paint_stroke_start, which reads it to decide whether to swap in the
            // erasing tones.
            paint_erasing = ev == EV_BUTTON4 || (e.state & 0x40);
            if (!stroke_allowed()) {
                // paint_stroke_end, which normally clears the flag, does not run for a refused
                // press.
                paint_erasing = 0;
                break;
            }
            pointer_image(&x, &y);
            paint_stroke_start(x, y, e.pressure);
            bool timer_dab = false;
            int nx = x, ny = y;
            // The stroke also ends here when new tone mixtures bring the colours to
            // PAL_PAINT_STOP, even with the button still held.
            while (paint_submode != PAINT_ONE_DAB && cur_doc.colours < PAL_PAINT_STOP) {
                int t = XwWaitEvent();
                if (t == EV_BUTSTATE || t == 1030 || !(XwCurrentEvent.state & 0x01))
                    break;
                pointer_image(&x, &y);
                if (t == EV_TIMER && XwCurrentEvent.value == PAINT_TIMER_AIR) {
                    // The first tick draws up to the pointer as a move does; while the pointer
                    // rests, later ticks put further dabs on the same spot.
                    if (timer_dab)
                        paint_cb.dab(x, y);
                    else
                        paint_stroke_move(x, y, XwCurrentEvent.pressure);
                    timer_dab = true;
                    XwSetTimer(nullptr, PAINT_TIMER_AIR, 30);
                } else if (t == EV_MOVE) {
                    // Compares squared distance from the previous move: 2 across and 1 down gives
                    // 5 and still counts as resting, 3 across gives 9 and does not. The 64-bit
                    // casts keep the products from overflowing.
                    if ((int64_t(x) - nx) * (x - nx) + (int64_t(y) - ny) * (y - ny) > 5)
                        timer_dab = false;
                    nx = x;
                    ny = y;
                    paint_stroke_move(x, y, XwCurrentEvent.pressure);
                } else if (t == '0' || t == '.') {
                    brush_size_key(t);
                }
                redraw_cursor();
            }
            // Reached from every way out of the loop, so a stroke that was started gets its undo
            // step closed.
            paint_stroke_end();
            break;
        }
        case EV_MOVE:
        case 1031: redraw_cursor(); break;
        default:
            brush_size_key(ev);
            redraw_cursor();
            break;
        }
    }
}
