// The repeat's dialogs and tools: the parameters dialog (command 54), repeat view on or
// off (140), the repeat rectangle tool (55) and the three-point repeat (56).
#pragma once

struct SelRect;
struct StrokePoint;

// The fit zoom recomputed, the scroll origin 0, 0, canvas and objects redrawn.
void repeat_refit_view();
void repeat_view_toggle();
void repeat_params_dialog();
void repeat_rect_dialog();
void repeat_rect_feedback(SelRect *rect);
// 3 builds the empty-combination mask of the rectangle tool, 4 frees it, 6 draws the
// tool's tiled preview into the shown canvas level (over the level below it; pixels the
// preview writes for selected colours carry REPEAT_PREVIEW_FLAG); 1 when a mask exists.
int repeat_empty_mask_cb(int request);
void repeat_point_feedback(StrokePoint *points, int n, int flags);
void repeat_pick_3_points();
