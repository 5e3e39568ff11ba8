// Windows bitmaps: uncompressed 1, 4, 8 (palette), 16, 24 and 32-bit images with the
// core, version 3, 4 and 5 headers, bottom-up or top-down; 16 and 32 bits also with bit
// fields; 4 and 8 bits also run-length encoded (RLE4, RLE8). Written as 8-bit palette (up
// to 256 colours) or 24-bit, top-down.
#include "platform/ufx/ufx_internal.h"

#include "libs/base/bytes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Reads and writes bitmap files one row at a time for the library's codec table. On reading, the
// open step checks the header, works out row stride, colour masks and palette, and leaves a
// BmpData in the image's state; the row step then seeks straight to the wanted row. Run-length
// images cannot be seeked that way, so their codes are loaded whole and indexed by row first. On
// writing, the begin step puts out the complete header and palette, row calls append in top-down
// order, and the end step flushes and closes. Row functions depend on the BmpData that the
// matching open or begin step stored.
struct Mask {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
};

// Serves reading and writing alike. It owns the file: an early error return destroys the object,
// and the destructor closes what is still open.
struct BmpData : UfxCodecData {
    FILE *f = nullptr;
    int bpp = 0;
    bool bottom_up = true;
    uint64_t offset = 0;    // first stored row
    // Bytes of a stored row with its padding to a multiple of four.
    uint64_t stride = 0;
    Mask masks[3];          // R, G, B for 16 and 32 bits
    // Buffer for one stored row. On reading it stays empty after a header-only open, which is how
    // bmp_read_row knows that it has no pixels to give.
    std::vector<uint8_t> line;
    // Run-length images: the whole coded stream, and where each stored row's codes begin
    // (offset into `rle` and the column they start at; no offset: the row is empty).
    bool rle = false;
    std::vector<uint8_t> codes;
    std::vector<uint32_t> row_at, row_x;
    ~BmpData() override
    {
        if (f)
            fclose(f);
    }
};

// Splits a channel mask into its shift and largest value: 0x7C00 gives shift 10 and max 31. A zero
// mask is refused because `take` divides by max.
bool make_mask(uint32_t m, Mask *out)
{
    if (!m)
        return false;
    out->mask = m;
    out->shift = __builtin_ctz(m);
    out->max = m >> out->shift;
    return true;
}

// Scales a channel to 0..255 with rounding: 16 of 31 gives (16 * 255 + 15) / 31 = 132. The product
// is 64-bit because a mask may be up to 32 bits wide.
inline uint8_t take(uint32_t px, const Mask &m)
{
    return uint8_t((uint64_t((px & m.mask) >> m.shift) * 255 + m.max / 2) / m.max);
}

constexpr uint32_t NO_CODES = 0xFFFFFFFF;

// Bytes of an absolute run of n pixels, padded to a whole word.
inline size_t absolute_bytes(int bpp, unsigned n)
{
    // RLE4 packs two pixels a byte: 5 pixels take 3 bytes, padded to 4. The padding must be
    // skipped too, or the next code would be read from the wrong place.
    size_t bytes = bpp == 8 ? n : (n + 1) / 2;
    return (bytes + 1) & ~size_t(1);
}

// One pass over the coded stream: where every stored row begins. Codes: a count and a value
// (a run; RLE4 alternates the value's two nibbles), or 0 and then 0 end of row, 1 end of
// image, 2 a move right and down by the next two bytes, 3..255 that many literal pixels.
void index_rows(BmpData *d, int height)
{
    const std::vector<uint8_t> &c = d->codes;
    d->row_at.assign(size_t(height), NO_CODES);
    d->row_x.assign(size_t(height), 0);
    // Keeps the first start found for a row and ignores rows past the image, which a move or a
    // surplus end of row can reach.
    auto mark = [&](int64_t y, size_t p, int64_t x) {
        if (y < height && d->row_at[size_t(y)] == NO_CODES) {
            d->row_at[size_t(y)] = uint32_t(p);
            d->row_x[size_t(y)] = uint32_t(std::min<int64_t>(x, UINT32_MAX));
        }
    };
    int64_t x = 0, y = 0;
    size_t p = 0;
    mark(0, 0, 0);
    while (p + 1 < c.size() && y < height) {
        uint8_t n = c[p], v = c[p + 1];
        p += 2;
        if (n) {
            x += n;
        } else if (v == 0) {
            y++;
            x = 0;
            mark(y, p, 0);
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (p + 1 >= c.size())
                break;
            x += c[p];
            y += c[p + 1];
            p += 2;
            // Only a move that goes down starts a new row, and it starts at column x. Rows jumped
            // over keep NO_CODES and decode as index 0.
            if (c[p - 1])
                mark(y, p, x);
        } else {
            x += v;
            p += absolute_bytes(d->bpp, v);
        }
    }
}

// Decodes one stored row of a run-length image into indices; pixels no code reaches
// (moved over, or after an early end) are index 0.
void decode_row(const BmpData *d, int y, int w, uint32_t *idx)
{
    std::fill_n(idx, w, 0u);
    size_t p = d->row_at[size_t(y)];
    if (p == NO_CODES)
        return;
    const std::vector<uint8_t> &c = d->codes;
    int64_t x = d->row_x[size_t(y)];
    bool rle4 = d->bpp == 4;
    while (p + 1 < c.size()) {
        uint8_t n = c[p], v = c[p + 1];
        p += 2;
        if (n) {
            // Pixels past the width are dropped but still counted, so the position stays in step
            // with the codes. RLE4 takes the high nibble first: value 0x12 with count 3 gives 1,
            // 2, 1.
            for (unsigned i = 0; i < n; i++, x++)
                if (x < w)
                    idx[x] = rle4 ? (i & 1 ? v & 15 : v >> 4) : v;
        } else if (v == 0 || v == 1) {
            return;
        } else if (v == 2) {
            if (p + 1 >= c.size() || c[p + 1])
                return;  // a move down ends this row
            x += c[p];
            p += 2;
        } else {
            // The bound on the stream stops a literal run that is cut short; the pixels it does
            // not reach stay 0.
            for (unsigned i = 0; i < v && p + (rle4 ? i / 2 : i) < c.size(); i++, x++)
                if (x < w)
                    idx[x] = rle4 ? (i & 1 ? c[p + i / 2] & 15 : c[p + i / 2] >> 4) : c[p + i];
            p += absolute_bytes(d->bpp, v);
        }
    }
}

int bmp_read_open(UfxState *s, bool header_only)
{
    auto d = std::make_unique<BmpData>();
    d->f = fopen(s->path.c_str(), "rb");
    if (!d->f)
        return errno;
    struct stat st;
    if (fstat(fileno(d->f), &st) != 0)
        return errno;
    uint8_t h[14 + 124] = {};
    // The 14-byte file header and the 4-byte size of the header that follows, which decides how
    // much more to read.
    if (fread(h, 1, 18, d->f) != 18)
        return UFX_ERR_HEADER;
    uint32_t hsize = get_u32le(h + 14);
    // The upper limit also keeps the next read inside `h`: 18 + 120 bytes fill its 138 exactly.
    if (hsize != 12 && (hsize < 40 || hsize > 124))
        return UFX_ERR_VERSION;
    if (fread(h + 18, 1, hsize - 4, d->f) != hsize - 4)
        return UFX_ERR_HEADER;
    d->offset = get_u32le(h + 10);
    // 64 bits, so that negating the lowest 32-bit height cannot overflow.
    int64_t w, hgt;
    uint32_t compression = 0, used = 0;
    int palette_entry = 4;
    UfxImageInfo &in = s->info;
    if (hsize == 12) {
        w = get_u16le(h + 18);
        hgt = get_u16le(h + 20);
        d->bpp = get_u16le(h + 24);
        palette_entry = 3;
    } else {
        w = get_i32le(h + 18);
        hgt = get_i32le(h + 22);
        d->bpp = get_u16le(h + 28);
        compression = get_u32le(h + 30);
        int32_t xppm = get_i32le(h + 38), yppm = get_i32le(h + 42);
        used = get_u32le(h + 46);
        // Stored as pixels per metre, kept per millimetre: 11811 becomes 11.811. Zero or negative
        // values leave the record's field alone.
        if (xppm > 0)
            in.x_res = xppm / 1000.0;
        if (yppm > 0)
            in.y_res = yppm / 1000.0;
    }
    // A negative height marks rows stored from the top down.
    if (hgt < 0) {
        d->bottom_up = false;
        hgt = -hgt;
    }
    if (w <= 0 || hgt <= 0)
        return UFX_ERR_HEADER;
    if (!ufx_size_ok(w, hgt))
        return UFX_ERR_VERSION;
    int bpp = d->bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return UFX_ERR_VERSION;
    uint64_t palette_pos = 14 + uint64_t(hsize);
    if (compression == 3 && (bpp == 16 || bpp == 32)) {
        uint8_t m[12];
        // Headers of 52 bytes or more contain the masks; after a shorter one they are the next 12
        // bytes, where the file position already stands.
        if (hsize >= 52) {
            memcpy(m, h + 54, 12);
        } else {
            if (fread(m, 1, 12, d->f) != 12)
                return UFX_ERR_HEADER;
            palette_pos += 12;
        }
        for (int c = 0; c < 3; c++)
            if (!make_mask(get_u32le(m + 4 * c), &d->masks[c]))
                return UFX_ERR_HEADER;
    } else if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
        d->rle = true;
    } else if (compression != 0) {
        return UFX_ERR_VERSION;
    } else if (bpp == 16) {
        make_mask(0x7C00, &d->masks[0]);
        make_mask(0x03E0, &d->masks[1]);
        make_mask(0x001F, &d->masks[2]);
    } else if (bpp == 32) {
        make_mask(0xFF0000, &d->masks[0]);
        make_mask(0x00FF00, &d->masks[1]);
        make_mask(0x0000FF, &d->masks[2]);
    }
    in.width = int32_t(w);
    in.height = int32_t(hgt);
    if (bpp <= 8) {
        // A count of 0 means the full palette, such as 16 entries for 4 bits.
        uint32_t n = used ? used : 1u << bpp;
        if (n > (1u << bpp))
            return UFX_ERR_HEADER;
        std::vector<uint8_t> raw(size_t(n) * palette_entry);
        if (fseeko(d->f, off_t(palette_pos), SEEK_SET) != 0 || fread(raw.data(), 1, raw.size(), d->f) != raw.size())
            return UFX_ERR_HEADER;
        uint8_t *p = ufx_own_palette(s, int(n));
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = &raw[size_t(i) * palette_entry];
            // Entries are stored blue, green, red; the record wants them as R, G, B after its flag
            // byte.
            p[i * 4 + 1] = e[2];
            p[i * 4 + 2] = e[1];
            p[i * 4 + 3] = e[0];
        }
        in.format_id = bpp == 1 ? UFX_TYPE_BITMAP : UFX_TYPE_INDEXED;
        s->row_kind = UFX_ROW_INDEX;
    } else {
        in.format_id = UFX_TYPE_RGB;
        s->row_kind = UFX_ROW_RGB;
    }
    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 15 bytes, stored as 16.
    d->stride = (uint64_t(w) * uint64_t(bpp) + 31) / 32 * 4;
    if (d->rle) {
        if (d->offset >= uint64_t(st.st_size))
            return UFX_ERR_DATA;
        uint64_t n = uint64_t(st.st_size) - d->offset;
        // The header's image size may shorten the stream but never extend it past the end of the
        // file; 0 means not stated.
        uint32_t stated = hsize >= 40 ? get_u32le(h + 34) : 0;
        if (stated && stated < n)
            n = stated;
        if (n > UFX_MAX_BUFFER)
            return UFX_ERR_VERSION;
        if (!header_only) {
            d->codes.resize(size_t(n));
            if (fseeko(d->f, off_t(d->offset), SEEK_SET) != 0 || fread(d->codes.data(), 1, d->codes.size(), d->f) != n)
                return UFX_ERR_DATA;
            index_rows(d.get(), int(hgt));
            fclose(d->f);
            // Rows now come from memory. The null pointer keeps the destructor from closing the
            // file twice.
            d->f = nullptr;
        }
    } else if (d->offset + d->stride * uint64_t(hgt) > uint64_t(st.st_size)) {
        return UFX_ERR_DATA;
    }
    // Run-length images get this buffer as well, though they decode without it, because
    // bmp_read_row takes an empty one for a header-only open.
    if (!header_only)
        d->line.resize(size_t(d->stride));
    s->data = std::move(d);
    return 0;
}

int bmp_read_row(UfxState *s, int row, uint8_t *out)
{
    auto *d = static_cast<BmpData *>(s->data.get());
    if (!d || d->line.empty())
        return EINVAL;
    // In a bottom-up image of height 100, row 0 is stored row 99.
    uint64_t y = d->bottom_up ? uint64_t(s->info.height - 1 - row) : uint64_t(row);
    if (d->rle) {
        decode_row(d, int(y), s->info.width, reinterpret_cast<uint32_t *>(out));
        return 0;
    }
    if (fseeko(d->f, off_t(d->offset + y * d->stride), SEEK_SET) != 0 ||
        fread(d->line.data(), 1, d->line.size(), d->f) != d->line.size())
        return UFX_ERR_DATA;
    int w = s->info.width;
    const uint8_t *l = d->line.data();
    switch (d->bpp) {
    case 1:
    case 4:
    case 8: {
        uint32_t *idx = reinterpret_cast<uint32_t *>(out);
        int bits = d->bpp, per = 8 / bits;
        uint32_t m = (1u << bits) - 1;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 2 is byte 1 shifted by 4 and
        // x = 3 is byte 1 shifted by 0.
        for (int x = 0; x < w; x++)
            idx[x] = (l[x / per] >> (8 - bits * (x % per + 1))) & m;
        break;
    }
    case 24:
        for (int x = 0; x < w; x++, l += 3, out += 3) {
            out[0] = l[2];
            out[1] = l[1];
            out[2] = l[0];
        }
        break;
    default:
        for (int x = 0; x < w; x++, out += 3) {
            uint32_t px = d->bpp == 16 ? get_u16le(l + x * 2) : get_u32le(l + x * 4);
            for (int c = 0; c < 3; c++)
                out[c] = take(px, d->masks[c]);
        }
        break;
    }
    return 0;
}

int bmp_write_begin(UfxState *s)
{
    auto d = std::make_unique<BmpData>();
    UfxImageInfo &in = s->info;
    // An 8-bit index cannot address more than 256 colours. The change is made in the shared state
    // because bmp_write_row then expects R, G, B rows.
    if (s->write_kind == UFX_ROW_INDEX && in.colors > 256)
        s->write_kind = UFX_ROW_RGB;
    d->bpp = s->write_kind == UFX_ROW_INDEX ? 8 : 24;
    d->stride = (uint64_t(in.width) * uint64_t(d->bpp) + 31) / 32 * 4;
    uint32_t colors = d->bpp == 8 ? uint32_t(in.colors) : 0;
    d->offset = 14 + 40 + uint64_t(colors) * 4;
    // The size field in the header has 32 bits, so a larger file is refused before the temporary
    // file is created.
    uint64_t total = d->offset + d->stride * uint64_t(in.height);
    if (total > 0xFFFFFFFFu)
        return EFBIG;
    d->f = fopen(s->temp_path.c_str(), "wb");
    if (!d->f)
        return errno;
    std::vector<uint8_t> head(size_t(d->offset), 0);
    uint8_t *h = head.data();
    h[0] = 'B';
    h[1] = 'M';
    put_u32le(h + 2, uint32_t(total));
    put_u32le(h + 10, uint32_t(d->offset));
    put_u32le(h + 14, 40);
    put_u32le(h + 18, uint32_t(in.width));
    put_u32le(h + 22, uint32_t(-in.height));  // top-down: rows come in order
    put_u16le(h + 26, 1);
    put_u16le(h + 28, uint16_t(d->bpp));
    put_u32le(h + 34, uint32_t(d->stride * uint64_t(in.height)));
    // The limit keeps the value times 1000 within a signed 32-bit field. An unusable vertical
    // resolution takes the horizontal one.
    if (in.x_res > 0 && std::isfinite(in.x_res) && in.x_res < 2e6) {
        double y = in.y_res > 0 && std::isfinite(in.y_res) && in.y_res < 2e6 ? in.y_res : in.x_res;
        put_u32le(h + 38, uint32_t(std::lround(in.x_res * 1000)));
        put_u32le(h + 42, uint32_t(std::lround(y * 1000)));
    }
    put_u32le(h + 46, colors);
    for (uint32_t i = 0; i < colors; i++) {
        uint8_t *e = h + 54 + i * 4;
        e[0] = in.palette[i * 4 + 3];
        e[1] = in.palette[i * 4 + 2];
        e[2] = in.palette[i * 4 + 1];
    }
    if (fwrite(h, 1, head.size(), d->f) != head.size())
        return UFX_ERR_WRITE;
    // Zeroed once: rows overwrite only the pixel bytes, so the padding stays 0.
    d->line.assign(size_t(d->stride), 0);
    s->data = std::move(d);
    return 0;
}

int bmp_write_row(UfxState *s, const uint8_t *row)
{
    auto *d = static_cast<BmpData *>(s->data.get());
    int w = s->info.width;
    uint8_t *l = d->line.data();
    if (d->bpp == 8) {
        const uint32_t *idx = reinterpret_cast<const uint32_t *>(row);
        // The index fits a byte as long as it lies within the palette, which has at most 256
        // entries here.
        for (int x = 0; x < w; x++)
            l[x] = uint8_t(idx[x]);
    } else {
        for (int x = 0; x < w; x++, row += 3, l += 3) {
            l[0] = row[2];
            l[1] = row[1];
            l[2] = row[0];
        }
    }
    return fwrite(d->line.data(), 1, d->line.size(), d->f) == d->line.size() ? 0 : UFX_ERR_WRITE;
}

int bmp_write_end(UfxState *s)
{
    auto *d = static_cast<BmpData *>(s->data.get());
    // Row writes are buffered, so a full disk may show only here. The file is closed even when the
    // flush fails, and either failure is reported.
    bool bad = fflush(d->f) != 0 || ferror(d->f);
    bad |= fclose(d->f) != 0;
    d->f = nullptr;
    return bad ? UFX_ERR_WRITE : 0;
}

} // namespace

// The functions above are local to this source, so the library reaches them through this table.
const UfxCodec ufx_bmp_codec = {
    "Windows Bitmap", "bmp", bmp_read_open, bmp_read_row, bmp_write_begin, bmp_write_row, bmp_write_end, nullptr,
};
