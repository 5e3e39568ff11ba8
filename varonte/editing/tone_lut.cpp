// Applying the tone table of paint mode 2 to the whole design.
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/span.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include <algorithm>
#include <vector>

// Sends stored values or layer tones through paint_tone_table. A design without layers has its
// pixels rewritten row by row and ignores choice. With layers, choice 0 changes the tone
// combinations and leaves the pixels alone, choice 1 repaints the whole area through the brush's
// span code, and a negative choice asks the user. The result is 1 when a branch ran, even if the
// user stopped it early, and 0 without a design or with another choice.
int paint_apply_tone_lut(int choice)
{
    Document &d = cur_doc;
    if (!d.rows)
        return 0;
    if (d.layer_count <= 0) {
        // Every stored value through the table, marker kept; one undo step (the
        // rewrite is a whole-design edit and stays undoable).
        const SegmentFormat *f = seg_format_current;
        uint32_t marker = f && f->variant ? f->marker_bit : 0;
        // The answer tells whether a row session was already running; only one started here is
        // ended below.
        bool session = line_set_mode(LINE_FLUSH) == LINE_IN_SESSION;
        if (!session)
            line_set_mode(LINE_START);
        undo_begin_step(UNDO_SEGMENTS);
        ui_progress(msg_text(355), d.height);
        std::vector<uint32_t> row(size_t(d.width));
        for (int r = 0; r < d.height; r++) {
            line_get(row.data(), r, 0, d.width);
            bool changed = false;
            for (uint32_t &v : row) {
                // The marker is taken off for the lookup and put back after it. If the marker were
                // 0x8000 and entry 5 held 9, 0x8005 would become 0x8009. Indexes from 256 up lie
                // outside the lookup and stay.
                uint32_t idx = v & ~marker;
                if (idx < 256 && paint_tone_table[idx] != idx) {
                    v = paint_tone_table[idx] | (v & marker);
                    changed = true;
                }
            }
            if (changed)
                line_put(row.data(), r, 0, d.width);
            // Stopping keeps the rows done so far, and the undo step still closes around them.
            if (ui_progress(reinterpret_cast<const char *>(2), r))
                break;
        }
        ui_progress_end();
        line_set_mode(session ? LINE_FLUSH : LINE_END);
        undo_close_step();
        d.state = DOC_MODIFIED;
        view_redraw_all();
        return 1;
    }
    if (choice < 0) {
        const char *title = msg_text(355);
        // Answer 1 becomes choice 1 and answer 2 becomes choice 0; answer 3 becomes -1, which
        // matches no branch.
        choice = 2 - alert_box('?', title, msg_text(215), msg_text(392), msg_text(41), nullptr);
    }
    if (choice == 0) {
        undo_begin_step(UNDO_COMBOS);
        int n = d.layer_count;
        for (int64_t c = 0; c < d.colours; c++) {
            uint8_t *row = d.combo_table + size_t(c) * size_t(n);
            // Each selected layer's tone goes to its level, through the table, and back to the
            // nearest tone that layer has.
            for (int k = 0; k < n; k++)
                if (layer_sel.selected[k])
                    row[k] = uint8_t(layer_nearest_tone(k, paint_tone_table[d.layers[k].levels[row[k]]]));
        }
        undo_close_step();
        lut_update(0xE0);
        d.state = DOC_MODIFIED;
        return 1;
    }
    if (choice == 1) {
        line_set_mode(LINE_FLUSH);
        // The combine function is shared with the brush, so it is put back after the fill;
        // otherwise later strokes would go on applying the table.
        PaintCombineFn keep = paint_cb.combine;
        paint_cb.combine = paint_comb_table_layers;
        undo_begin_step(UNDO_SEGMENTS);
        StrokePoint rect[4] = {{0, 0, 0, 0}, {d.width, 0, 0, 0}, {d.width, d.height, 0, 0}, {0, d.height, 0, 0}};
        bool session = line_set_mode(LINE_FLUSH) == LINE_IN_SESSION;
        if (!session)
            line_set_mode(LINE_START);
        paint_work_alloc();
        poly_fill(msg_text(355), rect, 4, SHAPE_CLOSED, paint_brush_span);
        paint_work_commit();
        paint_work_free();
        line_set_mode(session ? LINE_FLUSH : LINE_END);
        undo_close_step();
        paint_cb.combine = keep;
        return 1;
    }
    return 0;
}
