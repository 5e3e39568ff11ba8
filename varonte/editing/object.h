// Floating objects: the record of the current object and its geometry rewrites.
#pragma once

struct Document;

// The current object's record, or the open design's when no object is current.
Document *obj_current_header();
// The current object rewritten by a design transform and reloaded: 0 done, else failure.
int obj_resize(int new_height, int new_width);
int obj_mirror(int kind);
int obj_rotate(double radians);
int obj_rewrite_tiled(int new_height, int new_width, int drop, int brick, int flags);
