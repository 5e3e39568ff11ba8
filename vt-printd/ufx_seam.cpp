// Stand-in image-file library: a plain file "VTUFX1" with the header fields the daemon
// reads, the palette, the colourways and the rows. Used only while platform/ufx is absent.
#include "vt-printd/ufx_seam.h"

#if PRINTD_UFX_STANDIN
#include "libs/base/bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Reads and writes image files through one handle that pairs public header fields with this
// private state. For reading, UFX_Open parses the whole header up front, and rows can then be
// fetched in any order by seeking. For writing, UFX_Open only records paths; the caller fills the
// header fields, then calls UFX_WriteInfo, then writes the rows from first to last, and UFX_Close
// renames the temporary file to its final name. A nonzero colour count marks an indexed image;
// zero marks RGB.
struct UfxState {
    FILE *f = nullptr;
    bool writing = false;
    std::string path, temp;
    long data_at = 0;
    // Backs info->palette on a read handle, as ways and entries back info->colorways, so those
    // pointers die with the state in UFX_Close.
    std::vector<std::unique_ptr<uint8_t[]>> owned;
    std::vector<UfxColorway> ways;
    std::vector<std::vector<UfxColorEntry>> entries;
};

namespace {

// Kept per thread, so UFX_GetError must be called on the thread where the call failed. It holds
// either an errno value or a UFX_ERR_ code.
thread_local int ufx_error = 0;
// Shared by all handles: blocks from UFX_Alloc stay here until a write handle is closed.
std::vector<void *> pending_allocs;

constexpr char MAGIC[8] = {'V', 'T', 'U', 'F', 'X', '1', 0, 0};
constexpr int32_t MAX_SIDE = 1 << 20;

// Frees a half-opened handle and returns null, so each error exit in UFX_Open is a single
// statement. The state goes with its file, and info must be deleted before the img that points to
// it.
UfxHandle fail(int e, UfxState *s, UfxImage *img)
{
    ufx_error = e;
    errno = e;
    if (s && s->f)
        fclose(s->f);
    delete s;
    if (img)
        delete img->info;
    delete img;
    return nullptr;
}

bool rd(FILE *f, void *p, size_t n) { return fread(p, 1, n, f) == n; }
// The ok flag is sticky: after one short read, later calls read nothing and return 0, so a run of
// fields needs only one check at the end.
int32_t rd32(FILE *f, bool *ok)
{
    uint8_t b[4];
    *ok = *ok && rd(f, b, 4);
    return *ok ? get_i32le(b) : 0;
}
void wr32(FILE *f, int32_t v)
{
    uint8_t b[4];
    put_u32le(b, uint32_t(v));
    fwrite(b, 1, 4, f);
}

} // namespace

UfxHandle UFX_Open(const char *path, const char *mode)
{
    // The empty braces zero the info, so fields the file does not carry, such as layers and
    // groups, read as null or 0.
    auto *img = new UfxImage{new UfxImageInfo{}, new UfxState};
    UfxState *s = img->state;
    UfxImageInfo *in = img->info;
    s->path = path;
    if (mode[0] == 'w') {
        s->writing = true;
        s->temp = s->path + ".tmp";
        return img;
    }
    s->f = fopen(path, "rb");
    if (!s->f)
        return fail(errno ? errno : ENOENT, s, img);
    char magic[8];
    if (!rd(s->f, magic, 8) || memcmp(magic, MAGIC, 8) != 0)
        return fail(UFX_ERR_FORMAT, s, img);
    bool ok = true;
    in->width = rd32(s->f, &ok);
    in->height = rd32(s->f, &ok);
    in->repeat_width = rd32(s->f, &ok);
    in->repeat_height = rd32(s->f, &ok);
    in->step_x = rd32(s->f, &ok);
    uint8_t d[16];
    ok = ok && rd(s->f, d, 16);
    in->x_res = get_f64le(d);
    in->y_res = get_f64le(d + 8);
    in->colors = rd32(s->f, &ok);
    in->colorway_count = rd32(s->f, &ok);
    // Checked before any size is used for allocation. At the limit of 65536 colours the palette
    // takes 262,144 bytes.
    if (!ok || in->width <= 0 || in->height <= 0 || in->width > MAX_SIDE || in->height > MAX_SIDE ||
        in->colors < 0 || in->colors > 65536 || in->colorway_count < 0 || in->colorway_count > 256)
        return fail(UFX_ERR_HEADER, s, img);
    if (in->colors) {
        s->owned.emplace_back(new uint8_t[size_t(in->colors) * 4]);
        in->palette = s->owned.back().get();
        if (!rd(s->f, in->palette, size_t(in->colors) * 4))
            return fail(UFX_ERR_HEADER, s, img);
    }
    s->ways.resize(size_t(in->colorway_count));
    // Both outer vectors get their final size before the loop, so the entry pointers stored in
    // each colourway stay valid.
    s->entries.resize(size_t(in->colorway_count));
    for (int k = 0; k < in->colorway_count; k++) {
        UfxColorway &w = s->ways[size_t(k)];
        ok = rd(s->f, w.name, sizeof w.name);
        // Forces a terminator, since the 256 name bytes come straight from the file.
        w.name[255] = 0;
        w.count = rd32(s->f, &ok);
        if (!ok || w.count < 0 || w.count > 65536)
            return fail(UFX_ERR_HEADER, s, img);
        s->entries[size_t(k)].resize(size_t(w.count));
        for (UfxColorEntry &e : s->entries[size_t(k)]) {
            uint8_t b[3 + 32];
            if (!rd(s->f, b, sizeof b))
                return fail(UFX_ERR_HEADER, s, img);
            e.r = b[0];
            e.g = b[1];
            e.b = b[2];
            get_text(b + 3, 32, e.name);
        }
        w.entries = s->entries[size_t(k)].data();
    }
    in->colorways = in->colorway_count ? s->ways.data() : nullptr;
    // The header's length varies with palette and colourways, so the start of row 0 is recorded
    // here for the row readers.
    s->data_at = ftell(s->f);
    return img;
}

int UFX_WriteInfo(UfxHandle h)
{
    UfxState *s = h->state;
    UfxImageInfo *in = h->info;
    // Until this call a write handle has no open file, so it must precede any row, and a bad
    // output path shows up here rather than in UFX_Open.
    s->f = fopen(s->temp.c_str(), "wb");
    if (!s->f)
        return ufx_error = UFX_ERR_WRITE;
    fwrite(MAGIC, 1, 8, s->f);
    wr32(s->f, in->width);
    wr32(s->f, in->height);
    wr32(s->f, in->repeat_width);
    wr32(s->f, in->repeat_height);
    wr32(s->f, in->step_x);
    uint8_t d[16];
    put_f64le(d, in->x_res);
    put_f64le(d + 8, in->y_res);
    fwrite(d, 1, 16, s->f);
    wr32(s->f, in->colors);
    wr32(s->f, in->colorway_count);
    if (in->colors)
        fwrite(in->palette, 4, size_t(in->colors), s->f);
    for (int k = 0; k < in->colorway_count; k++) {
        const UfxColorway &w = in->colorways[k];
        uint8_t name[256];
        put_text(name, 256, w.name);
        fwrite(name, 1, 256, s->f);
        wr32(s->f, w.count);
        for (int j = 0; j < w.count; j++) {
            uint8_t b[3 + 32];
            b[0] = w.entries[j].r;
            b[1] = w.entries[j].g;
            b[2] = w.entries[j].b;
            put_text(b + 3, 32, w.entries[j].name);
            fwrite(b, 1, sizeof b, s->f);
        }
    }
    return 0;
}

int UFX_WriteRGBLine(UfxHandle h, const uint8_t *rgb)
{
    // fwrite counts whole 3-byte pixels here, so success equals the width.
    return fwrite(rgb, 3, size_t(h->info->width), h->state->f) == size_t(h->info->width) ? 0 : UFX_ERR_WRITE;
}

int UFX_WriteIndexLine(UfxHandle h, const uint16_t *indices)
{
    // Indices arrive as 16 bits but are stored as 32, matching the 4 bytes per pixel that
    // UFX_ReadIndexLine expects.
    for (int x = 0; x < h->info->width; x++)
        wr32(h->state->f, indices[x]);
    return 0;
}

int UFX_ReadRGBLine(UfxHandle h, int row, uint8_t *rgb)
{
    const UfxImageInfo *in = h->info;
    if (row < 0 || row >= in->height || in->colors)
        return ufx_error = EINVAL;
    // With a width of 100, row 2 starts 600 bytes after data_at; the same row of an indexed image
    // starts 800 bytes after it.
    long at = h->state->data_at + long(row) * in->width * 3;
    if (fseek(h->state->f, at, SEEK_SET) != 0 || !rd(h->state->f, rgb, size_t(in->width) * 3))
        return ufx_error = UFX_ERR_DATA;
    return 0;
}

int UFX_ReadIndexLine(UfxHandle h, int row, uint32_t *indices)
{
    const UfxImageInfo *in = h->info;
    if (row < 0 || row >= in->height || !in->colors)
        return ufx_error = EINVAL;
    long at = h->state->data_at + long(row) * in->width * 4;
    std::vector<uint8_t> b(size_t(in->width) * 4);
    if (fseek(h->state->f, at, SEEK_SET) != 0 || !rd(h->state->f, b.data(), b.size()))
        return ufx_error = UFX_ERR_DATA;
    for (int x = 0; x < in->width; x++)
        indices[x] = get_u32le(&b[size_t(x) * 4]);
    return 0;
}

void *UFX_Alloc(size_t bytes)
{
    // A request for 0 bytes still allocates one, and the memory comes back zeroed.
    void *p = calloc(1, bytes ? bytes : 1);
    pending_allocs.push_back(p);
    return p;
}

int UFX_Close(UfxHandle h)
{
    if (!h)
        return 0;
    int r = 0;
    UfxState *s = h->state;
    if (s->f && fclose(s->f) != 0)
        r = UFX_ERR_WRITE;
    // The rename waits for fclose, which flushes buffered data and can fail; in that case the
    // target path is left untouched. If UFX_WriteInfo never opened a file, nothing is renamed.
    // Here s->f serves only as a flag, as it is already closed.
    if (s->writing && s->f && (r != 0 || rename(s->temp.c_str(), s->path.c_str()) != 0))
        r = UFX_ERR_WRITE;
    if (s->writing) {
        for (void *p : pending_allocs)
            free(p);
        pending_allocs.clear();
    }
    delete s;
    delete h->info;
    delete h;
    return r;
}

int UFX_GetError() { return ufx_error; }
#endif
