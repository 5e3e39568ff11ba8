/*
 * Builds a tile whose right half mirrors its left half and whose lower half mirrors its upper
 * half, so that copies of it join without a seam. Two functions work in memory: one copies a block
 * out of an index buffer, the other folds it out to double size. The third folds the open
 * document's rows straight into a design file, line by line.
 */
#include "varonte/editing/mirror_tile.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/shell/status.h"
#include <algorithm>
#include <cerrno>
#include <vector>

void mirror_tile_capture_cells(const int32_t *cells, int stride, int right_limit, int bottom_limit, int ox, int oy,
                               int w, int h, uint32_t *tile)
{
    // Clearing first means that a null buffer, an empty width or rows past bottom_limit leave
    // zeros behind.
    std::fill(tile, tile + size_t(w) * h, 0u);
    ox = std::max(ox, 0);
    oy = std::max(oy, 0);
    if (!cells || right_limit < 1)
        return;
    for (int l = 0; l < h && oy + l < bottom_limit; l++) {
        const int32_t *row = cells + size_t(oy + l) * size_t(stride);
        for (int n = 0; n < w; n++) {
            int32_t v = row[std::min(ox + n, right_limit - 1)];
            tile[size_t(l) * w + n] = v < 0 ? 0u : uint32_t(v);
        }
    }
}

void mirror_tile_build(const uint32_t *tile, int w, int h, uint32_t *mirrored)
{
    const size_t W = size_t(2 * w);
    for (int l = 0; l < 2 * h; l++) {
        // With h = 3, output rows 0 to 5 take source rows 0, 1, 2, 2, 1, 0.
        const uint32_t *src = tile + size_t(l < h ? l : 2 * h - 1 - l) * w;
        uint32_t *dst = mirrored + size_t(l) * W;
        std::copy(src, src + w, dst);
        std::reverse_copy(src, src + w, dst + w);
    }
}

int mirror_tile_write(const char *path, int x, int y, int n, int m)
{
    const Document &d = cur_doc;
    if (!d.rows || n < 2 || m < 2 || n > DOC_MAX_WIDTH || m > DOC_MAX_HEIGHT) {
        errno = EINVAL;
        return -1;
    }
    Document hdr = d;
    hdr.width = n;
    hdr.height = m;
    hdr.repeat_width = hdr.repeat_height = 8 * std::max(n, m);
    hdr.step_x = hdr.step_y = 0;
    hdr.pivot_x = hdr.pivot_y = 0;
    hdr.repeat_mode = 2;
    // Cleared so that a stale value is not reported later as the cause of a failed write.
    errno = 0;
    PrruFile *f = prru_open(path, "w");
    if (!f)
        return -1;
    int err = 0;
    if (dzn_write_doc_tags(f, &hdr) != 0) {
        err = errno ? errno : EIO;
    } else {
        const int half = n / 2;
        std::vector<uint32_t> row(static_cast<size_t>(n));
        ui_progress(msg_text(340), -m);
        for (int i = 0; i < m && !err; i++) {
            // Rows below the middle mirror those above it.
            int src = y + (i < m / 2 ? i : m - 1 - i);
            std::fill(row.begin(), row.end(), 0u);
            if (d.repeat_mode) {
                line_get(row.data(), src, x, half);
            } else if (src >= 0 && src < d.height && x >= 0 && x < d.width) {
                line_get(row.data(), src, x, std::min(half, d.width - x)); // beyond the image: 0
            }
            // With n = 8, pixels 4 to 7 become copies of pixels 3 to 0.
            std::reverse_copy(row.begin(), row.begin() + half, row.begin() + half);
            if (prru_write_line(f, row.data()) != 0)
                err = errno ? errno : EIO;
            ui_progress_step(i);
        }
        ui_progress_end();
    }
    if (err)
        f->failed = 1; // the target stays as it was
    // The close runs after a failure too, but its error counts only if none came earlier, so errno
    // reports the first cause.
    int rc = prru_close(f);
    if (!err && rc != 0)
        err = errno ? errno : EIO;
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}
