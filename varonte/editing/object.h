// Floating objects: the table, placing, pixel operators, merging, display,
// the object tool and the geometric tools.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstddef>
#include <cstdint>

struct Document;

enum {
    OBJ_MAX = 32,   // objects at a time; record OBJ_MAX is the geometric tools' scratch
    OBJ_THUMB = 88, // tray picture side
};

// The table: objects in slots 0..obj_count-1 in the order added.
extern Document obj_table[OBJ_MAX + 1];
extern int obj_count;
extern int obj_current; // -1 when the design itself is current
extern int obj_pending; // selected when the object tool next starts, or -1

// Table.
Document *obj_current_header(); // the current object's record, else the design's
Document *obj_new_slot();       // the scratch record
// 1 when another object may be added; else shows why and answers 0.
int obj_table_has_room();
const char *obj_current_file_name();
int obj_is_hidden(int i);
void obj_select(int i);
void obj_duplicate(int select);
void obj_delete(int all);
void obj_delete_all();
void obj_hide(int i); // hiding the current object: the caller selects another, or none, next
void obj_hide_all();      // every object not in the tray yet
void obj_restore(int i); // from the tray
// Whether the objects stay floating when command comes next (it makes an object: 177,
// 178, 136); after any other they go into the tray.
int obj_keeps_floating(int command);
void obj_free(int i);
int obj_reload_header(const char *path, int keeps); // 0, or -1 after an error box
int obj_copy_file(Document *object, const char *path); // 0 done, 1 failed
void obj_save_as();
void obj_recompute_colours();
void obj_set_colour_flag(int index, int how); // 0 clear, 1 set, 7 toggle
void obj_toggle_colour_group(int grey);
void obj_toggle_grey_of(int colour); // the group of that current-object colour's grey
int obj_colour_is_empty(const Document *object, int colour);
void obj_pivot_pick();
void obj_move_to_pivot();

// Placing.
void obj_place_image_file(int append);
void obj_from_selection(int cut);
// flags: 1 display from palette, 2 append, 4 keeps file, 8 converted.
void obj_add_from_file(const char *path, int x, int y, int flags, int colourway);

// Pixel operators: the routine set chosen per object and design.
typedef uint32_t (*ObjPixelFn)(const Document *object, uint32_t design, uint32_t colour, int strength);
struct ObjPixelOps {
    int (*op)(int a, int b);
    ObjPixelFn rgb;   // 0x00RRGGBB over the design value with its marker bits masked
    ObjPixelFn index; // design index over the stored design value
};
extern ObjPixelOps obj_ops;
void obj_select_pixel_ops(const Document *object);
void obj_build_colour_map(Document *object); // null frees it
void obj_compute_layer_rgb(Document *object);

// Merging.
int obj_merge(int i);       // 0, -1 file not opened, an errno, 3000 cancelled
int obj_merge_tiled(int i); // 0 or an errno
// Shows a box saying why a merge failed (a cancel shows nothing); returns the result.
int obj_merge_report(int result);
void obj_radial_repeat(int positions, int copies, int rotate, int radius, int cx, int cy);
void obj_radial_repeat_dialog();

// Display and hit testing.
int obj_load_preview();
int obj_draw_preview(int x, int y);
void obj_show_preview(int keep);
void obj_blit_preview_rect(int x, int y, int w, int h);
void obj_move_to(int x, int y);
void obj_draw_at(Document *object, int x, int y);
void obj_draw(int i);
void obj_redraw_all(int reload);
// The view drew the design alone again over the whole canvas (before any object is drawn):
// it becomes what the objects compose over.
void obj_view_design_redrawn();
// rows: preview_w x preview_h cells from preview_skip_x, preview_skip_y (design pixels,
// whole zoom-out cells) into the record's box at pos_x, pos_y.
void obj_draw_with_buffer(Document *object, const int32_t *rows);
void obj_draw_outline(int x, int y, int i, int current);
void obj_draw_outlines();
void obj_view_refresh();
void obj_blit_rect(int x, int y, int w, int h);
// The canvas expose callback of the object tool: the exposed part and the outlines.
int obj_overlay_expose(int request);
int obj_point_in_polygon(const int32_t *points, int n, int x, int y);
int obj_hit_test(int i);
int obj_pick();
int obj_hit_test_at(int x, int y, int *ox, int *oy);
void obj_status_text();
void obj_refresh_status();

// Object tool, panels and dialogs.
void obj_mode_loop();
void obj_menu_update();
void obj_colour_panel(int code);
void obj_colour_dialog(int code);
void obj_mapping_dialog(int code, int colour, int column);
void obj_tray_window(int code);
void obj_hide_from_menu(int all); // menus 361, 510
// 1 installs the object toolbar (kept while installed), 0 puts the main toolbar back.
void obj_toolbar_show(int on);

// Geometry.
int obj_resize(int new_height, int new_width);
int obj_mirror(int kind);
int obj_rotate(double radians);
int obj_rewrite_tiled(int new_height, int new_width, int drop, int brick, int flags);
void piece_rotate_tool();
void piece_move_tool(int tile);
void piece_distort_tool();
double piece_safe_angle(const Document *object, double angle);
int piece_distort_apply();
