// The commands of the geometric transforms on the open design: the scale (59),
// mirror (60), rotation (58) and canvas (57) dialogs, the repeat origin (52), the
// crops (35-38), the bands (39-44) and the circular transform (61).
#pragma once

void imgop_scale_dialog();
void imgop_mirror_dialog();
void imgop_rotate_dialog();
void imgop_canvas_dialog();
void xf_set_origin();
void imgop_crop_command(int outline);
void imgop_crop_at_point();
void imgop_trim();
void imgop_band_command(int insert, int kind);
void xf_circular();
// The typed band width: a length in pixels, 0 when cancelled.
int xf_value_entry_dialog(const char *title);
// Measures the angle of a line picked on the design: 1 measured, 0 fewer than two points.
int xf_rotate_by_points(double *angle, int *direction);

// Enable rules of the dialogs.
int xf_scale_apply_enabled(int old_w, int old_h, int new_w, int new_h);
int xf_canvas_apply_enabled(int old_w, int old_h, int new_w, int new_h, int marks);
