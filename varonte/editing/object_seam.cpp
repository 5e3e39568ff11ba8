/*
 * Answers the object calls without making, loading or drawing an object: most do nothing or return
 * a fixed value, while the current header, new slot, room test and selection still work on the
 * shared table and its counters.
 */
#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"

// Table and placing: no object is ever made.
VT_SEAM Document *obj_current_header() { return obj_current >= 0 ? &obj_table[obj_current] : &cur_doc; }
// Does not raise obj_count, so ask obj_table_has_room first.
VT_SEAM Document *obj_new_slot() { return &obj_table[obj_count]; }
VT_SEAM int obj_table_has_room() { return obj_count < OBJ_MAX; }
VT_SEAM const char *obj_current_file_name() { return ""; }
VT_SEAM int obj_is_hidden(int) { return 0; }
// The index is not checked; a negative one makes obj_current_header return cur_doc.
VT_SEAM void obj_select(int i) { obj_current = i; }
VT_SEAM void obj_duplicate(int) {}
VT_SEAM void obj_delete(int) {}
VT_SEAM void obj_hide(int) {}
VT_SEAM void obj_restore(int) {}
VT_SEAM void obj_free(int) {}
VT_SEAM int obj_reload_header(const char *, int) { return -1; }
VT_SEAM int obj_copy_file(Document *, const char *) { return 1; }
VT_SEAM void obj_save_as() {}
VT_SEAM void obj_recompute_colours() {}
VT_SEAM void obj_set_colour_flag(int, int) {}
VT_SEAM void obj_toggle_colour_group(int) {}
VT_SEAM int obj_colour_is_empty(const Document *, int) { return 0; }
VT_SEAM void obj_pivot_pick() {}
VT_SEAM void obj_move_to_pivot() {}
VT_SEAM void obj_place_image_file(int) {}
VT_SEAM void obj_from_selection(int) {}
VT_SEAM void obj_add_from_file(const char *, int, int, int, int) {}
