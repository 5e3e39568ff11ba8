/*
 * Gives the display and interactive tool calls of object editing bodies that draw nothing, open no
 * window and keep no state. Results are constants: the picking and hit tests answer -1 or 0, while
 * resize, mirror, rotate, the tiled rewrite and the distort step return 1 without changing
 * anything.
 */
#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"

// Display, the object tool and the geometric tools: nothing is drawn.
VT_SEAM int obj_load_preview() { return -1; }
VT_SEAM int obj_draw_preview(int, int) { return 0; }
VT_SEAM void obj_show_preview(int) {}
VT_SEAM void obj_blit_preview_rect(int, int, int, int) {}
VT_SEAM void obj_move_to(int, int) {}
VT_SEAM void obj_draw_at(Document *, int, int) {}
VT_SEAM void obj_draw(int) {}
VT_SEAM void obj_draw_with_buffer(Document *, const int32_t *) {}
VT_SEAM void obj_draw_outline(int, int, int, int) {}
VT_SEAM void obj_draw_outlines() {}
VT_SEAM void obj_view_refresh() {}
VT_SEAM void obj_blit_rect(int, int, int, int) {}
VT_SEAM int obj_point_in_polygon(const int32_t *, int, int, int) { return 0; }
VT_SEAM int obj_hit_test(int) { return 0; }
VT_SEAM int obj_pick() { return -1; }
// Neither out pointer is written, so a caller has to look at the -1 before reading them.
VT_SEAM int obj_hit_test_at(int, int, int *, int *) { return -1; }
VT_SEAM void obj_status_text() {}
VT_SEAM void obj_refresh_status() {}
VT_SEAM void obj_mode_loop() {}
VT_SEAM void obj_menu_update() {}
VT_SEAM void obj_colour_panel(int) {}
VT_SEAM void obj_colour_dialog(int) {}
VT_SEAM void obj_mapping_dialog(int, int, int) {}
VT_SEAM void obj_tray_window(int) {}
VT_SEAM void obj_hide_from_menu(int) {}
VT_SEAM int obj_resize(int, int) { return 1; }
VT_SEAM int obj_mirror(int) { return 1; }
VT_SEAM int obj_rotate(double) { return 1; }
VT_SEAM int obj_rewrite_tiled(int, int, int, int, int) { return 1; }
VT_SEAM void piece_rotate_tool() {}
VT_SEAM void piece_move_tool(int) {}
VT_SEAM void piece_distort_tool() {}
// The angle comes back as given, neither limited nor rounded, and the document is not read.
VT_SEAM double piece_safe_angle(const Document *, double angle) { return angle; }
VT_SEAM int piece_distort_apply() { return 1; }
