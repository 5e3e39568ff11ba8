// The drawn windows of the wheel and diagram methods: the hue wheel with its hue and width
// lines, and the diagram's hue, saturation and value bands with their draggable handles.
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "libs/colour/convert.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "varonte/colourtools/picker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// WHEEL_C is the wheel's centre on both axes, 7 + 150 / 2 = 82, and has to change along with the
// origin or size.
enum { WHEEL_X = 7, WHEEL_Y = 7, WHEEL_SIZE = 150, WHEEL_C = 82 };
enum { BAND_X = 11, BAND_H = 38, HANDLE = 8 };
const int band_y[3] = {10, 70, 130};
constexpr uint32_t FACE = 0xD4D0C8;

// Built on the first draw and reused until sep_method_win_free releases it; the pointer is nulled
// there so that a later draw builds it again.
uint32_t *wheel_pixels;

uint32_t hsv_rgb(double h, double s, double v)
{
    float r, g, b;
    color_hsv_to_rgb(float(h), float(std::clamp(s, 0.0, 1.0)), float(std::clamp(v, 0.0, 1.0)), r, g, b);
    return uint32_t(int(255 * r)) << 16 | uint32_t(int(255 * g)) << 8 | uint32_t(int(255 * b));
}

// The second modulo is needed because % keeps the sign: -30 becomes 330.
int wrap360(int a) { return (a % 360 + 360) % 360; }
// The shorter way round the circle: 350 and 10 are 20 apart, not 340.
int angle_gap(int a, int b)
{
    int d = std::abs(wrap360(a) - wrap360(b));
    return std::min(d, 360 - d);
}

void marker_at(int x, int y) { XwFillRect(x - 3, y - 3, 7, 7, 0xFFFFFF); }

// Window y grows downwards, so angles increase clockwise. sep_wheel_angle uses the same
// convention, which keeps a dragged line under the pointer.
void wheel_line(int angle, int length)
{
    const double a = angle / 57.2957795132;
    const int x = WHEEL_C + int(std::lround(length * std::cos(a))), y = WHEEL_C + int(std::lround(length * std::sin(a)));
    XwSetColor(0xFFFFFF);
    XwDrawLine(WHEEL_C, WHEEL_C, x, y);
    marker_at(x, y);
}

// 22 is the BAND_X margin on both sides. The minimum of 1 keeps the divisions by this width valid
// in a very narrow window.
int band_width(const XwWin *win) { return std::max(win->w - 22, 1); }

// Pixel x of the band's reference point and of offset k.
int band_ref(const SepDiagramParams &p, int band, int w)
{
    // The hue reference stays in the middle and the colours turn beneath it, while the other two
    // references move with s0 and v0.
    if (band == 0)
        return BAND_X + w / 2;
    return BAND_X + (band == 1 ? p.s0 : p.v0) * w / 255;
}
const int32_t *band_offsets(const SepDiagramParams &p, int band) { return band == 0 ? p.hue : band == 1 ? p.sat : p.val; }
int32_t *band_offsets(SepDiagramParams &p, int band) { return band == 0 ? p.hue : band == 1 ? p.sat : p.val; }
int handle_x(const SepDiagramParams &p, int band, int k, int w)
{
    // Hue offsets are in degrees and the others in 0..255 steps, hence the two scales.
    return band_ref(p, band, w) + band_offsets(p, band)[k] * w / (band == 0 ? 359 : 255);
}
// Outer offsets sit on the band's lower edge, inner ones on its upper edge.
int handle_y(int band, int k) { return band_y[band] + (k == 0 || k == 3 ? BAND_H : 0); }

} // namespace

void sep_method_win_free()
{
    free(wheel_pixels);
    wheel_pixels = nullptr;
}

// atan2 gives -180..180 degrees, which is folded into 0..359: a point straight above the centre is
// -90 and returns 270.
int sep_wheel_angle(int x, int y)
{
    return (int(std::atan2(double(y - WHEEL_C), double(x - WHEEL_C)) * 57.2957795132) + 360) % 360;
}

void sep_wheel_draw(XwWin *win, const SepWheelParams &p)
{
    if (!win)
        return;
    XwPush(win);
    XwFillRect(0, 0, win->w, WHEEL_Y + WHEEL_SIZE + 4, FACE);
    XwDrawSunken(WHEEL_X - 2, WHEEL_Y - 2, WHEEL_SIZE + 4, WHEEL_SIZE + 4, -1);
    if (!wheel_pixels)
        wheel_pixels = picker_wheel_image(WHEEL_SIZE);
    if (wheel_pixels)
        XwPutPixels(WHEEL_X, WHEEL_Y, WHEEL_SIZE, WHEEL_SIZE, wheel_pixels);
    // The hue line is longer than the two width lines, and sep_wheel_hit relies on these lengths
    // to tell them apart.
    wheel_line(p.hue, 70);
    wheel_line(p.hue - p.width, 60);
    wheel_line(p.hue + p.width, 60);
    XwPop();
}

// Returns 1 for the hue line, 2 for a width line and 0 for neither, within 3 degrees. Beyond
// radius 60 only the hue line is drawn, so it is tried first there; nearer the centre the width
// lines win, so a width of 0 can still be dragged open.
int sep_wheel_hit(const SepWheelParams &p, int x, int y)
{
    const int a = sep_wheel_angle(x, y);
    const double r = std::hypot(x - WHEEL_C, y - WHEEL_C);
    if (r > 60 && angle_gap(a, p.hue) <= 3)
        return 1;
    if (angle_gap(a, p.hue + p.width) <= 3 || angle_gap(a, p.hue - p.width) <= 3)
        return 2;
    return angle_gap(a, p.hue) <= 3 ? 1 : 0;
}

void sep_wheel_move(SepWheelParams *p, int part, int x, int y)
{
    const int a = sep_wheel_angle(x, y);
    if (part == 1) {
        p->hue = a;
    } else if (part == 2) {
        int w = std::abs(a - p->hue);
        // Takes the shorter arc, so the width stays within 0..180: hue 350 with the pointer at 10
        // gives 340 and then 20.
        p->width = w >= 181 ? 360 - w : w;
    }
}

int sep_wheel_press(XwWin *win, SepWheelParams *p)
{
    // The part is fixed at the press, so crossing another line during the drag does not switch to
    // it.
    const int part = sep_wheel_hit(*p, XwCurrentEvent.x, XwCurrentEvent.y);
    if (!part || !(XwCurrentEvent.state & ST_LEFT))
        return 0;
    // The callback holds references to this function's locals and so must not outlive the call.
    XwTrackPointer(win, 0, [&](int t) {
        if (t == EV_MOVE || t == EV_BUTSTATE) {
            sep_wheel_move(p, part, XwCurrentEvent.x, XwCurrentEvent.y);
            sep_wheel_draw(win, *p);
        }
        return true;
    });
    return 1;
}

void sep_diagram_draw(XwWin *win, const SepDiagramParams &p)
{
    if (!win)
        return;
    const int w = band_width(win);
    XwPush(win);
    XwFillRect(0, 0, win->w, band_y[2] + BAND_H + HANDLE, FACE);
    for (int band = 0; band < 3; band++) {
        const int y = band_y[band];
        for (int x = 0; x < w; x++) {
            uint32_t rgb;
            // The half turn puts h0 near the middle of the band: with h0 = 0 and w = 359, x = 0
            // shows hue 180 and x = 180 shows hue 0.
            if (band == 0)
                rgb = hsv_rgb(((p.h0 + 180 + 359 * x / w) % 360) / 359.0, 1, 1);
            else if (band == 1)
                rgb = hsv_rgb(p.h0 / 359.0, double(x) / w, p.v0 / 255.0);
            else
                rgb = hsv_rgb(p.h0 / 359.0, 0, double(x) / w);
            XwFillRect(BAND_X + x, y, 1, BAND_H, rgb);
        }
        // The four handles trace the weight curve that sep_diagram_compute applies: nothing at the
        // outer offsets, full weight between the inner ones on the upper edge.
        int16_t pts[8];
        for (int k = 0; k < 4; k++) {
            pts[2 * k] = int16_t(handle_x(p, band, k, w));
            pts[2 * k + 1] = int16_t(handle_y(band, k));
        }
        XwSetColor(0);
        XwDrawPolyline(pts, 4);
        for (int k = 0; k < 4; k++)
            XwFillRect(pts[2 * k] - HANDLE / 2, pts[2 * k + 1] - HANDLE / 2, HANDLE, HANDLE, k == 1 || k == 2 ? 0xFFFFFF : 0);
    }
    XwFillRect(win->w - 50, win->h - 34, 40, 24, uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
    XwPop();
}

// Returns 1 for a handle, 2 for the body of the hue band (k = -1) and 0 for a miss, which leaves
// the outputs untouched. Handles are tested first because they overlap the band's edges.
int sep_diagram_hit(const XwWin *win, const SepDiagramParams &p, int x, int y, int *band, int *k)
{
    const int w = band_width(win);
    for (int b = 0; b < 3; b++)
        for (int j = 0; j < 4; j++)
            if (std::abs(x - handle_x(p, b, j, w)) <= HANDLE / 2 && std::abs(y - handle_y(b, j)) <= HANDLE / 2) {
                *band = b, *k = j;
                return 1;
            }
    if (x >= BAND_X && x < BAND_X + w && y >= band_y[0] && y < band_y[0] + BAND_H) {
        *band = 0, *k = -1;
        return 2;
    }
    return 0;
}

// Turns the pointer position into an offset from the band's reference, limits it to the band's
// range and then to the neighbouring offsets. In group mode, dragging k = 1 moves offsets 0 and 1
// together, and offset 2 is their upper limit.
void sep_diagram_move_handle(SepDiagramParams *p, int band, int k, int x, int w, int group_mode)
{
    int32_t *o = band_offsets(*p, band);
    const int ref = band_ref(*p, band, w);
    int v = band == 0 ? (x - ref) * 360 / w : (x - ref) * 255 / w;
    if (band == 0)
        v = std::clamp(v, -180, 180);
    else
        v = std::clamp(v, -(band == 1 ? p->s0 : p->v0), 256 - (band == 1 ? p->s0 : p->v0));
    // The pair moves together in group mode; the band's four offsets stay in order.
    const int lo = group_mode ? (k < 2 ? 0 : 2) : k, hi = group_mode ? lo + 1 : k;
    if (lo > 0)
        v = std::max(v, int(o[lo - 1]));
    if (hi < 3)
        v = std::min(v, int(o[hi + 1]));
    for (int j = lo; j <= hi; j++)
        o[j] = v;
}

void sep_diagram_turn(SepDiagramParams *p, int start_hue, int start_x, int x, int w)
{
    // Measured from the start of the drag, so rounding does not build up between moves. Dragging
    // right lowers the hue, as if pulling the band along: from hue 10, 30 pixels at w = 359 give
    // -20, wrapped to 340.
    p->h0 = wrap360(start_hue + (start_x - x) * 359 / w);
    const uint32_t rgb = hsv_rgb(p->h0 / 359.0, p->s0 / 255.0, p->v0 / 255.0);
    p->r = uint8_t(rgb >> 16), p->g = uint8_t(rgb >> 8), p->b = uint8_t(rgb);
    sep_diagram_limit(p);
}

int sep_diagram_press(XwWin *win, SepDiagramParams *p, int group_mode, const std::function<void()> &changed)
{
    int band = 0, k = 0;
    const int hit = sep_diagram_hit(win, *p, XwCurrentEvent.x, XwCurrentEvent.y, &band, &k);
    if (!hit || !(XwCurrentEvent.state & ST_LEFT))
        return 0;
    const int w = band_width(win), start_x = XwCurrentEvent.x, start_hue = p->h0;
    XwTrackPointer(win, 0, [&](int t) {
        if (t != EV_MOVE && t != EV_BUTSTATE)
            return true;
        if (hit == 1)
            sep_diagram_move_handle(p, band, k, XwCurrentEvent.x, w, group_mode);
        else
            sep_diagram_turn(p, start_hue, start_x, XwCurrentEvent.x, w);
        sep_diagram_draw(win, *p);
        // Called after each handled move, once the parameters and the drawing are up to date.
        changed();
        return true;
    });
    return 1;
}
