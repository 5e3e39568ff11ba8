// Floating objects: rotation, resizing and mirroring through the design transforms,
// tiling to a new size and distortion by the four corners. Each writes a new temporary
// "area" file and makes it the object's file.
#include "libs/base/prru.h"
#include "libs/base/intmath.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Reshapes the current floating object by writing a complete new design file and reloading the
// object's record from it. Rotation, resizing and mirroring go through rewrite, which runs a
// transform and has adopt rename its result. Tiling and distortion have their own writers, which
// send rows one at a time through an XfOut and report an error code; only distortion then uses
// adopt. piece_corners holds the x, y pairs of the four corners that piece_distort_apply reads, in
// order around the shape. The entry points work on obj_table[obj_current], and all but a
// whole-turn rotation answer 1 when no object is current.
int32_t piece_corners[8];

namespace {


// Makes the written temporary design file the current object's file.
int adopt(const char *written)
{
    std::string name = sys_temp_name("area");
    // rename works only within one file system, so the temporary name must lie on the same one as
    // the written file.
    if (name.empty() || rename(written, name.c_str()) != 0) {
        xf_report(errno ? errno : EIO);
        // Removes the result that could not be adopted, so no stray file is left behind.
        unlink(written);
        return 1;
    }
    return obj_reload_header(name.c_str(), 0) == 0 ? 0 : 1;
}

// Runs a design transform on the current object's record, then reloads it.
template <class Fn> int rewrite(Fn transform)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return 1;
    obj_view_refresh();
    Document *o = &obj_table[obj_current];
    // Remembered so that a mapping made by the transform is released, while one the caller already
    // had is kept.
    bool had_rows = o->rows != nullptr;
    int rc = transform(o);
    if (!had_rows && o->rows)
        doc_unmap_file(o);
    if (rc == 0)
        rc = adopt(xf_temp_design_path());
    // Runs after failures too, since the view was refreshed before the transform began.
    obj_draw_outlines();
    return rc;
}

} // namespace

int obj_rotate(double radians)
{
    if (xf_whole_turn(radians))
        return 0; // left as it is, not resampled
    return rewrite([&](Document *o) { return imgop_rotate(o, radians); });
}

int obj_resize(int new_height, int new_width)
{
    return rewrite([&](Document *o) { return xf_resize(o, new_height, new_width); });
}

int obj_mirror(int kind)
{
    return rewrite([&](Document *o) { return xf_mirror_repeat(o, kind); });
}

int obj_tile_write(Document *o, int h, int w, int drop, int brick, const char *path)
{
    const int W = o->width, H = o->height;
    // The new header starts as a copy of the object's record, so everything but the size carries
    // over.
    Document hdr = *o;
    hdr.width = w, hdr.height = h;
    if (W <= 0 || H <= 0 || w < 1 || h < 1)
        return EINVAL;
    if (int err = xf_check_size(hdr, o))
        return err;
    // Brings negative offsets into range: with W 100, a brick of -10 becomes 90.
    brick = int(floor_mod(brick, W)), drop = int(floor_mod(drop, H));
    std::vector<int32_t> box;
    // A closed rectangle, first point repeated, replaces the old outline, but only if the object
    // had one.
    if (o->outline && o->outline_count > 0)
        box = {0, 0, w, 0, w, h, 0, h, 0, 0};
    errno = 0;
    PrruFile *src = prru_open(o->path, "r");
    if (!src)
        return errno ? errno : EIO;
    prru_set_masked(src, 0);
    XfOut out;
    int err = xf_out_open(&out, hdr, path, box.data(), int(box.size() / 2));
    std::vector<uint32_t> source, row;
    if (!err) {
        try {
            source.resize(size_t(W) + 16);
            row.resize(size_t(w) + 16);
        } catch (const std::bad_alloc &) {
            err = XF_ERR_NOMEM;
        }
    }
    // Neighbouring pieces often need the same source row, so it is read again only when r changes.
    int have = -1; // source row held
    xf_progress_begin(256, h);
    for (int y = 0; y < h && !err; y++) {
        // Each band of H rows moves on by another brick: W 100 and brick 30 give v 60 in the third
        // band.
        int v = int(floor_mod(int64_t(brick) * (y / H), W));
        // Pieces: source columns v..W-1 first, then whole source rows; a piece starting
        // at column s takes source row (y + drop x (s div W)) mod H.
        for (int s = 0; s < w;) {
            int first = s == 0 ? v : 0;
            // With W 100, v 60 and w 250 the pieces are 40, 100, 100 and 10 columns wide; the last
            // is cut at the right edge.
            int n = std::min(W - first, w - s);
            int r = int(floor_mod(y + int64_t(drop) * (s / W), H));
            if (r != have) {
                errno = 0;
                if (prru_read_line(src, r, source.data()) != 0) {
                    err = errno ? errno : EIO;
                    break;
                }
                have = r;
            }
            std::copy_n(source.begin() + first, n, row.begin() + s);
            s += n;
        }
        if (!err)
            err = xf_out_row(&out, row.data());
        if (!err && xf_progress_step(y))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    prru_close(src);
    // Every path after the open ends here, passing err on, and the answer of the close is the
    // result.
    return xf_out_close(&out, err);
}

int obj_rewrite_tiled(int h, int w, int drop, int brick, int)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return 1;
    std::string name = sys_temp_name("area");
    // Written directly under its final temporary name, so unlike the other changes this needs no
    // rename.
    int err = name.empty() ? (errno ? errno : EIO) : obj_tile_write(&obj_table[obj_current], h, w, drop, brick, name.c_str());
    if (err) {
        xf_report(err);
        // Set again because xf_report may have changed errno.
        errno = err;
        return 1;
    }
    obj_view_refresh();
    return obj_reload_header(name.c_str(), 0) == 0 ? 0 : 1;
}

double piece_safe_angle_at(int h, int w, int z, double angle)
{
    z = std::max(z, 1);
    double a = angle;
    // 629 steps of 0.01 cover just over a full turn; if none fits, the given angle comes back.
    for (int i = 0; i < 629; i++, a += 0.01) {
        double c = std::cos(a), s = std::sin(a);
        // Neither side may shrink to 0 whole cells along an axis. With h 50, w 200 and z 1, angle
        // 0 fails on the sine, 0.01 and 0.02 still truncate to 0, and 0.03 is returned.
        if (int(c * h / z) && int(s * h / z) && int(c * w / z) && int(s * w / z))
            return a;
    }
    return angle;
}

int piece_corners_usable(const int32_t c[8])
{
    int64_t x0 = std::min({c[0], c[2], c[4], c[6]}), x1 = std::max({c[0], c[2], c[4], c[6]});
    int64_t y0 = std::min({c[1], c[3], c[5], c[7]}), y1 = std::max({c[1], c[3], c[5], c[7]});
    // This also bounds the size of the file that obj_distort_write will create.
    if (x1 - x0 < 1 || y1 - y0 < 1 || x1 - x0 > DOC_MAX_WIDTH || y1 - y0 > DOC_MAX_HEIGHT)
        return 0;
    // Crossed when the sides 0-1 and 2-3, or 1-2 and 3-0, cross each other.
    auto cross = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
        int64_t v = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        // Only the side of the line matters: 1, -1, or 0 for a point on it.
        return (v > 0) - (v < 0);
    };
    auto meet = [&](int a, int b, int p, int q) {
        int d1 = cross(c[2 * a], c[2 * a + 1], c[2 * b], c[2 * b + 1], c[2 * p], c[2 * p + 1]);
        int d2 = cross(c[2 * a], c[2 * a + 1], c[2 * b], c[2 * b + 1], c[2 * q], c[2 * q + 1]);
        int d3 = cross(c[2 * p], c[2 * p + 1], c[2 * q], c[2 * q + 1], c[2 * a], c[2 * a + 1]);
        int d4 = cross(c[2 * p], c[2 * p + 1], c[2 * q], c[2 * q + 1], c[2 * b], c[2 * b + 1]);
        // Strict signs, so sides that merely touch do not count as crossing.
        return d1 * d2 < 0 && d3 * d4 < 0;
    };
    if (meet(0, 1, 2, 3) || meet(1, 2, 3, 0))
        return 0;
    int64_t area2 = 0;
    for (int k = 0; k < 4; k++) {
        int n = (k + 1) % 4;
        area2 += int64_t(c[2 * k]) * c[2 * n + 1] - int64_t(c[2 * n]) * c[2 * k + 1];
    }
    // Twice the signed area, 200 or -200 for a 10 x 10 square. Zero means a flat shape; either
    // sign passes, so mirrored corners are accepted.
    return area2 != 0;
}

int obj_distort_write(Document *o, const int32_t corners[8], const char *path)
{
    if (!piece_corners_usable(corners) || o->width <= 0 || o->height <= 0)
        return EINVAL;
    const int W = o->width, H = o->height;
    int32_t x0 = std::min({corners[0], corners[2], corners[4], corners[6]});
    int32_t y0 = std::min({corners[1], corners[3], corners[5], corners[7]});
    int32_t x1 = std::max({corners[0], corners[2], corners[4], corners[6]});
    int32_t y1 = std::max({corners[1], corners[3], corners[5], corners[7]});
    Document hdr{};
    hdr.width = x1 - x0, hdr.height = y1 - y0;
    hdr.colours = o->colours;
    hdr.x_res = o->x_res, hdr.y_res = o->y_res;
    hdr.image_mode = o->image_mode;
    hdr.index_bits = o->index_bits;
    hdr.marker_variant = 2;
    double X[4], Y[4], U[4], V[4], k[8];
    // Source corners are the centres of the corner pixels, hence W - 1 and H - 1, in the order top
    // left, top right, bottom right, bottom left.
    const double sx[4] = {0, double(W - 1), double(W - 1), 0}, sy[4] = {0, 0, double(H - 1), double(H - 1)};
    int32_t outline[10];
    for (int i = 0; i < 4; i++) {
        // Targets are relative to the bounding box, whose top left corner becomes pixel 0, 0 of
        // the new file.
        U[i] = corners[2 * i] - x0, V[i] = corners[2 * i + 1] - y0;
        X[i] = sx[i], Y[i] = sy[i];
        outline[2 * i] = int32_t(U[i]), outline[2 * i + 1] = int32_t(V[i]);
    }
    outline[8] = outline[0], outline[9] = outline[1];
    // NaN marks coefficients that are never set, so an unsolved system is caught by the isfinite
    // test below.
    std::fill_n(k, 8, std::nan(""));
    geom_bilinear_coeffs(X, Y, U, V, k);
    for (double c : k)
        if (!std::isfinite(c))
            return EINVAL;
    const uint32_t fill = obj_fill_value(o);
    bool had_rows = o->rows != nullptr;
    // Pixels are fetched in any order, so the whole file must be mapped before the output is
    // opened.
    if (!had_rows && doc_map_file(o) != 0)
        return errno ? errno : EIO;
    XfOut out;
    int err = xf_out_open(&out, hdr, path, outline, 5);
    std::vector<uint32_t> row(size_t(hdr.width) + 16);
    xf_progress_begin(238, hdr.height);
    for (int y = 0; y < hdr.height && !err; y++) {
        std::fill(row.begin(), row.end(), fill);
        for (int x = 0; x < hdr.width; x++) {
            // Works backwards from output pixel to source position, so every output pixel gets a
            // value and no holes appear.
            double u = k[0] * x + k[1] * y + k[2] * x * y + k[3];
            double v = k[4] * x + k[5] * y + k[6] * x * y + k[7];
            // Tested before the conversion, as an out-of-range double to int is undefined.
            // Truncation goes towards 0, so u -0.4 reads column 0 and, with W 100, 99.7 reads
            // column 99.
            if (!(u > -1 && v > -1 && u < W && v < H))
                continue;
            int su = int(u), sv = int(v);
            if (su >= 0 && sv >= 0 && su < W && sv < H)
                row[size_t(x)] = seg_get_pixel(o, sv, su);
        }
        err = xf_out_row(&out, row.data());
        if (!err && xf_progress_step(y))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    if (!had_rows)
        doc_unmap_file(o);
    return xf_out_close(&out, err);
}

int piece_distort_apply()
{
    if (obj_current < 0 || obj_current >= obj_count)
        return 1;
    Document *o = &obj_table[obj_current];
    int err = obj_distort_write(o, piece_corners, xf_temp_design_path());
    if (err) {
        xf_report(err);
        errno = err;
        return 1;
    }
    int32_t x0 = std::min({piece_corners[0], piece_corners[2], piece_corners[4], piece_corners[6]});
    int32_t y0 = std::min({piece_corners[1], piece_corners[3], piece_corners[5], piece_corners[7]});
    // A failure here returns before the position is touched.
    if (adopt(xf_temp_design_path()) != 0)
        return 1;
    // The object stays where the preview showed it.
    o->obj.pos_x = x0, o->obj.pos_y = y0;
    return 0;
}
