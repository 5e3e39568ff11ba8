// Scratch folders and small image writers for the image-file library's tests.
#pragma once
#include "platform/ufx/ufx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

// An instance owns its folder: the destructor removes it with everything inside, so names built
// with the slash operator are good only while the object lives.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the six X's in place, which is why the template is a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/vt-ufx-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline void write_bytes(const std::string &p, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(p.c_str(), "wb");
    // An empty vector may hand out a null data pointer, so the write is skipped; the open alone
    // has already made an empty file.
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::vector<uint8_t> read_bytes(const std::string &p)
{
    // A file that can't be opened and an empty file both come back as an empty vector; file_exists
    // tells them apart.
    std::vector<uint8_t> out;
    if (FILE *f = fopen(p.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        fclose(f);
    }
    return out;
}

inline bool file_exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A test picture: RGB pixels that vary in both directions.
inline std::vector<uint8_t> test_rgb(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &px[(size_t(y) * w + x) * 3];
            // Red runs from 0 at the left to 255 at the right: with w = 5, x = 2 gives 2 * 255 / 4
            // = 127. A width of one divides by 1 instead of 0.
            p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = uint8_t((x + y) * 255 / (w + h));
        }
    return px;
}

// A test picture of palette indices below n, in runs of varying length.
inline std::vector<uint32_t> test_indices(int w, int h, int n)
{
    // Row y has runs of 1 + y % 5 pixels, shifted by y: row 2 with n = 4 starts 2 2 2 3 3 3 0.
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px[size_t(y) * w + x] = uint32_t((x / (1 + y % 5) + y) % n);
    return px;
}

// Palette of n distinct colours (flag, R, G, B) from UFX_Alloc.
inline uint8_t *test_palette(int n)
{
    // The block comes zeroed, so the flag bytes stay 0. Once it sits in a write record, UFX_Close
    // frees it.
    auto *p = static_cast<uint8_t *>(UFX_Alloc(size_t(n) * 4));
    for (int i = 0; i < n; i++) {
        // The product wraps at 256 (i = 7 gives 259, stored as 3), yet as 37 is odd no red value
        // repeats within 256 entries.
        p[i * 4 + 1] = uint8_t(i * 37);
        p[i * 4 + 2] = uint8_t(255 - i * 11);
        p[i * 4 + 3] = uint8_t(i * 5 + 3);
    }
    return p;
}

// Writes an RGB image through the library; 0 on success.
inline int ufx_write_rgb(const std::string &path, const char *mode, int w, int h, const std::vector<uint8_t> &px,
                         double res = 0, int type = 0, int option = 0)
{
    UfxHandle o = UFX_Open(path.c_str(), mode);
    if (!o)
        return -1;
    o->info->width = w;
    o->info->height = h;
    o->info->x_res = o->info->y_res = res;
    o->info->format_option = option;
    // Type 0 leaves the choice to UFX_WriteInfo, after which a type is no longer accepted.
    if (type)
        UFX_SetImageType(o, type);
    int rc = UFX_WriteInfo(o);
    for (int y = 0; y < h && rc == 0; y++)
        rc = UFX_WriteRGBLine(o, &px[size_t(y) * w * 3]);
    // The close runs after a failed row too, since it removes the temporary file and frees the
    // handle; the earlier error is the one returned.
    int close_rc = UFX_Close(o);
    return rc ? rc : close_rc;
}

// Writes an indexed image with a palette of n test colours; 0 on success.
inline int ufx_write_indexed(const std::string &path, const char *mode, int w, int h,
                             const std::vector<uint32_t> &px, int n, double res = 0)
{
    UfxHandle o = UFX_Open(path.c_str(), mode);
    if (!o)
        return -1;
    o->info->width = w;
    o->info->height = h;
    o->info->x_res = o->info->y_res = res;
    o->info->colors = n;
    // The palette must be in place before UFX_WriteInfo, which remembers the pointer and refuses
    // rows if it changes later.
    o->info->palette = test_palette(n);
    int rc = UFX_WriteInfo(o);
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h && rc == 0; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint16_t(px[size_t(y) * w + x]);
        rc = UFX_WriteIndexLine(o, row.data());
    }
    int close_rc = UFX_Close(o);
    return rc ? rc : close_rc;
}

// Reads every row of an image as RGB.
inline std::vector<uint8_t> ufx_read_rgb(const std::string &path, int *w = nullptr, int *h = nullptr)
{
    std::vector<uint8_t> px;
    UfxHandle in = UFX_Open(path.c_str(), "r");
    if (!in)
        return px;
    int W = in->info->width, H = in->info->height;
    px.resize(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        if (UFX_ReadRGBLine(in, y, &px[size_t(y) * W * 3]) != 0) {
            // A failed row discards the whole picture, so callers see either every row or an empty
            // vector.
            px.clear();
            break;
        }
    if (w)
        *w = W;
    if (h)
        *h = H;
    UFX_Close(in);
    return px;
}

inline int max_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // 256 is beyond any byte difference, so pictures of unequal size fail every tolerance up to
    // 255.
    if (a.size() != b.size())
        return 256;
    int d = 0;
    for (size_t i = 0; i < a.size(); i++)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}
