// Region outline tracing: the contour of a one-colour area walked pixel by pixel and
// turned into a closed polygon of its corner points.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>

// One contour step; directions 0 (+1, 0), 1 (+1, +1), 2 (0, +1) ... 7 (+1, -1), y down.
struct TraceNode {
    uint8_t direction;
};

// The chain walked from a start longer than this fails as unclosed.
enum { TRACE_MAX_NODES = 1 << 26 };
// The boxes of a trace that failed: the chain could not be held ("Not enough memory"),
// the region runs through the repeat both ways.
enum { TRACE_MSG_NO_OUTLINE = 198, TRACE_MSG_THROUGH_REPEAT = 968 };
// trace_outline's answer for a region that runs through the repeat both ways.
enum { TRACE_THROUGH_REPEAT = -1 };

void trace_set_start(int x, int y, uint32_t target);
int trace_pixel_match(int x, int y);
// The next direction after previous direction p and the neighbour it reaches; 8 for none.
int trace_next_dir(int x, int y, int p, int *nx, int *ny);
// 1 on success; 0 when the chain cannot be held or does not close; TRACE_THROUGH_REPEAT when
// the region runs through the repeat both ways (it has no outline).
int trace_outline();
// 1 when the last walk ended on its start pixel; 0 when it ended on the start modulo the
// repeat (a region that runs through the repeat one way): its polygon is an open line.
int trace_closed();
// The polygon of the last chain (new[]; the caller deletes it) and its point count.
StrokePoint *trace_to_polygon(int *count);
// The interactive pick: the polygon of a clicked region, or null and 0 when cancelled;
// *ended (when given) is then the input that ended it, the right button (772), a command
// (1030) or, only for a caller that takes *ended, Tab (KEY_TAB: the shape tool's next
// sub-mode).
StrokePoint *shape_trace_outline_pick(int *count, int *ended = nullptr);
// The start pixel of the last trace (the leftmost matching pixel of its run).
void trace_start(int *x, int *y);
