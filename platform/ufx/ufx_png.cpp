// PNG through libpng: palette, grey and RGB images of any bit depth, transparency (an
// alpha channel, or the tRNS chunk's colour or palette alphas) laid over white as a print
// would show it;
// written as palette (up to 256 colours), grey or RGB. libpng reads forwards only, so a
// row before the last one read starts the file again; an interlaced image is decoded
// whole on its first row.
#include "platform/ufx/ufx_internal.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace {

// State kept in s->data between calls, for one direction at a time. Reading uses either `line`,
// which holds the last decoded row, or `whole` with `rows` for an interlaced image. Writing uses
// `line` as the buffer in which each row is built. `writing` must be set before the libpng structs
// exist, because release() picks the matching destroy call by it.
struct PngData : UfxCodecData {
    FILE *f = nullptr;
    png_structp png = nullptr;
    png_infop pinfo = nullptr;
    bool writing = false;
    int next_row = 0;
    bool interlaced = false;
    bool whole_loaded = false;
    int file_type = 0, file_depth = 0;  // as stored, before the transforms
    bool alpha = false;                 // rows carry an alpha sample after the colour
    size_t rowbytes = 0;
    std::vector<uint8_t> line;
    std::vector<uint8_t> whole;
    std::vector<png_bytep> rows;

    // May be called at any stage, even half opened or twice, since each pointer is tested and then
    // cleared. png_start relies on this to restart the same object, and the destructor to clean up
    // after an early return.
    void release()
    {
        if (png) {
            if (writing)
                png_destroy_write_struct(&png, &pinfo);
            else
                png_destroy_read_struct(&png, &pinfo, nullptr);
        }
        png = nullptr;
        pinfo = nullptr;
        if (f)
            fclose(f);
        f = nullptr;
    }
    ~PngData() override { release(); }
};

// libpng requires that an error handler does not return. The jump goes to the last setjmp made on
// this png struct, so a function that calls libpng must first set its own: the target of an
// earlier one is dead once that function has returned.
[[noreturn]] void on_error(png_structp p, png_const_charp) { longjmp(png_jmpbuf(p), 1); }
// Replaces libpng's default handler, which would print the warning to stderr.
void on_warning(png_structp, png_const_charp) {}

// Opens the file and reads up to the image data with the transforms that give one byte
// a pixel (indices, greys) or three (RGB). Returns 0 or an error number.
int png_start(PngData *d, const char *path)
{
    d->release();
    d->f = fopen(path, "rb");
    if (!d->f)
        return errno;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!d->png)
        return ENOMEM;
    d->pinfo = png_create_info_struct(d->png);
    if (!d->pinfo)
        return ENOMEM;
    // A libpng error below lands here with the struct and file still open in d; they are freed by
    // the next release() or by the destructor.
    if (setjmp(png_jmpbuf(d->png)))
        return UFX_ERR_HEADER;
    png_init_io(d->png, d->f);
    // Has to come before png_read_info, which checks the header against these limits, so an
    // oversized image ends in the error branch above.
    png_set_user_limits(d->png, uint32_t(UFX_MAX_WIDTH), uint32_t(UFX_MAX_HEIGHT));
    png_read_info(d->png, d->pinfo);
    int type = png_get_color_type(d->png, d->pinfo);
    int depth = png_get_bit_depth(d->png, d->pinfo);
    // Kept now because png_read_update_info below rewrites the info struct to describe the
    // transformed rows, and png_read_open needs the stored type and depth.
    d->file_type = type;
    d->file_depth = depth;
    if (depth == 16)
        png_set_strip_16(d->png);
    // Palette alphas are laid over white on the palette itself; a transparent grey or RGB
    // colour becomes an alpha channel (grey of fewer bits then comes as 8 bits).
    bool trns = type != PNG_COLOR_TYPE_PALETTE && png_get_valid(d->png, d->pinfo, PNG_INFO_tRNS);
    if (trns)
        png_set_tRNS_to_alpha(d->png);
    else if (depth < 8)
        png_set_packing(d->png);
    d->alpha = trns || (type & PNG_COLOR_MASK_ALPHA);
    d->interlaced = png_get_interlace_type(d->png, d->pinfo) != PNG_INTERLACE_NONE;
    // Interlace handling has to be requested before png_read_update_info, like the transforms
    // above.
    if (d->interlaced)
        png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->pinfo);
    // Asked after the update, so it is the size of a transformed row. A 16-bit RGB image with
    // alpha, 100 pixels wide, has 800 bytes a row in the file but 400 here.
    d->rowbytes = png_get_rowbytes(d->png, d->pinfo);
    d->next_row = 0;
    d->whole_loaded = false;
    return 0;
}

// Fills s->info, the palette and row_kind, and leaves the decoder in front of row 0. s->data is
// set as the last step, so on a failure the local pointer closes the file and s->data is not
// touched.
int png_read_open(UfxState *s, bool)
{
    auto d = std::make_unique<PngData>();
    int err = png_start(d.get(), s->path.c_str());
    if (err)
        return err;
    // The jump target set in png_start went away when it returned, so a new one is needed for the
    // calls below.
    if (setjmp(png_jmpbuf(d->png)))
        return UFX_ERR_HEADER;
    png_uint_32 w = png_get_image_width(d->png, d->pinfo), h = png_get_image_height(d->png, d->pinfo);
    if (!ufx_size_ok(w, h))
        return UFX_ERR_VERSION;
    UfxImageInfo &in = s->info;
    in.width = int32_t(w);
    in.height = int32_t(h);
    int type = d->file_type;
    int depth = d->file_depth;
    int channels = png_get_channels(d->png, d->pinfo);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (!png_get_PLTE(d->png, d->pinfo, &pal, &n) || n < 1)
            return UFX_ERR_HEADER;
        png_bytep alphas = nullptr;
        int n_alphas = 0;
        if (!png_get_tRNS(d->png, d->pinfo, &alphas, &n_alphas, nullptr))
            n_alphas = 0;
        uint8_t *p = ufx_own_palette(s, n);
        for (int i = 0; i < n; i++) {
            // The tRNS chunk may list fewer alphas than there are colours, and the rest are
            // opaque. With 16 colours and 3 alphas, entries 3 to 15 get 255.
            unsigned a = i < n_alphas && alphas ? alphas[i] : 255;
            p[i * 4 + 1] = ufx_over_white(pal[i].red, a);
            p[i * 4 + 2] = ufx_over_white(pal[i].green, a);
            p[i * 4 + 3] = ufx_over_white(pal[i].blue, a);
        }
        in.format_id = UFX_TYPE_INDEXED;
        s->row_kind = UFX_ROW_INDEX;
    } else if (!(type & PNG_COLOR_MASK_COLOR)) {
        // Unpacked samples serve as palette indices, so a 2-bit image gets 4 greys. With a
        // transparent colour the samples have been widened to 8 bits, and blending can give any
        // level, so 256 are needed.
        ufx_grey_palette(s, depth < 8 && !d->alpha ? 1 << depth : 256);
        in.format_id = depth == 1 ? UFX_TYPE_BITMAP : UFX_TYPE_GREY;
        s->row_kind = UFX_ROW_INDEX;
    } else {
        in.format_id = UFX_TYPE_RGB;
        s->row_kind = UFX_ROW_RGB;
    }
    int colour = s->row_kind == UFX_ROW_RGB ? 3 : 1;
    int samples = colour + (d->alpha ? 1 : 0);
    // The row loops count on exactly one byte per sample and no padding. RGB with alpha gives 4
    // samples, so a width of 100 must have 400 bytes a row; anything else is refused before a row
    // is read.
    if (channels != samples || d->rowbytes != size_t(w) * size_t(samples))
        return UFX_ERR_VERSION;
    png_uint_32 xr = 0, yr = 0;
    int unit = 0;
    if (png_get_pHYs(d->png, d->pinfo, &xr, &yr, &unit) && unit == PNG_RESOLUTION_METER) {
        // pHYs counts pixels per metre and the info holds pixels per millimetre: 11811 becomes
        // 11.811, about 300 dpi.
        in.x_res = xr / 1000.0;
        in.y_res = yr / 1000.0;
    }
    d->line.resize(d->rowbytes);
    s->data = std::move(d);
    return 0;
}

// The interlaced image, decoded whole. Returns 0 or an error number.
int load_whole(PngData *d, uint32_t height)
{
    // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing.
    if (d->rowbytes && height > UFX_MAX_BUFFER / d->rowbytes)
        return UFX_ERR_VERSION;
    d->whole.resize(d->rowbytes * height);
    d->rows.resize(height);
    // These pointers go into `whole`, so it must not be resized while `rows` is in use.
    for (uint32_t y = 0; y < height; y++)
        d->rows[y] = d->whole.data() + size_t(y) * d->rowbytes;
    if (setjmp(png_jmpbuf(d->png)))
        return UFX_ERR_DATA;
    png_read_image(d->png, d->rows.data());
    // Set only after the full decode; from then on png_read_row_ takes rows from memory in any
    // order, without libpng.
    d->whole_loaded = true;
    return 0;
}

// Reads rows up to `row` into d->line.
int read_to(PngData *d, int row)
{
    // The loop counter lives in d and not in a local variable, so its value is still defined after
    // a jump back to here.
    if (setjmp(png_jmpbuf(d->png)))
        return UFX_ERR_DATA;
    while (d->next_row <= row) {
        // Each row overwrites the one before it, so after the loop d->line holds `row`, and
        // next_row is one past it.
        png_read_row(d->png, d->line.data(), nullptr);
        d->next_row++;
    }
    return 0;
}

int png_read_row_(UfxState *s, int row, uint8_t *out)
{
    auto *d = static_cast<PngData *>(s->data.get());
    if (!d)
        return EINVAL;
    const uint8_t *src;
    if (d->interlaced) {
        if (!d->whole_loaded) {
            int err = load_whole(d, uint32_t(s->info.height));
            if (err)
                return err;
        }
        src = d->rows[size_t(row)];
    } else {
        // Row next_row - 1 is still in d->line, so asking for it again decodes nothing. With
        // next_row at 6, row 5 comes from the buffer, row 9 decodes rows 6 to 9, and row 4
        // restarts the file and decodes 0 to 4.
        if (row < d->next_row - 1 || !d->png) {
            int err = png_start(d, s->path.c_str());
            // The header was accepted when the image was opened, so a header error at this point
            // is reported as bad data.
            if (err)
                return err == UFX_ERR_HEADER ? UFX_ERR_DATA : err;
        }
        if (row >= d->next_row) {
            int err = read_to(d, row);
            if (err) {
                d->release();  // the decoder is spent; the next read starts again
                return err;
            }
        }
        src = d->line.data();
    }
    int w = s->info.width;
    if (d->alpha) {
        int n = s->row_kind == UFX_ROW_RGB ? 3 : 1;
        uint32_t *idx = reinterpret_cast<uint32_t *>(out);
        // The source moves on by the colour samples plus alpha. Index output takes one 32-bit
        // value a pixel and RGB output three bytes.
        for (int x = 0; x < w; x++, src += n + 1) {
            unsigned a = src[n];
            if (n == 1)
                idx[x] = ufx_over_white(src[0], a);
            else
                for (int c = 0; c < 3; c++)
                    out[size_t(x) * 3 + size_t(c)] = ufx_over_white(src[c], a);
        }
    } else if (s->row_kind == UFX_ROW_RGB) {
        memcpy(out, src, size_t(w) * 3);
    } else {
        uint32_t *idx = reinterpret_cast<uint32_t *>(out);
        for (int x = 0; x < w; x++)
            idx[x] = src[x];
    }
    return 0;
}

// Returns false if libpng raises an error. The settings all have to be made before png_write_info,
// which writes them out as the chunks ahead of the image data.
bool write_header(PngData *d, const UfxImageInfo &in, int type, int depth, int level,
                  const std::vector<png_color> &pal)
{
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_init_io(d->png, d->f);
    png_set_compression_level(d->png, level);
    png_set_IHDR(d->png, d->pinfo, uint32_t(in.width), uint32_t(in.height), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(d->png, d->pinfo, pal.data(), in.colors);
    // Without a usable x resolution no pHYs chunk is written; without a usable y the x value
    // serves for both. 11.811 per millimetre is stored as 11811 per metre.
    if (in.x_res > 0 && std::isfinite(in.x_res) && in.x_res < 4e6) {
        double y = in.y_res > 0 && std::isfinite(in.y_res) && in.y_res < 4e6 ? in.y_res : in.x_res;
        png_set_pHYs(d->png, d->pinfo, png_uint_32(std::lround(in.x_res * 1000)), png_uint_32(std::lround(y * 1000)),
                     PNG_RESOLUTION_METER);
    }
    png_write_info(d->png, d->pinfo);
    return true;
}

int png_write_begin(UfxState *s)
{
    auto d = std::make_unique<PngData>();
    d->writing = true;
    UfxImageInfo &in = s->info;
    d->f = fopen(s->temp_path.c_str(), "wb");
    if (!d->f)
        return errno;
    d->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!d->png)
        return ENOMEM;
    d->pinfo = png_create_info_struct(d->png);
    if (!d->pinfo)
        return ENOMEM;
    // A PNG palette holds at most 256 colours. The change is made in the shared state, so
    // png_write_row_ then takes its rows as three bytes a pixel.
    if (s->write_kind == UFX_ROW_INDEX && in.colors > 256)
        s->write_kind = UFX_ROW_RGB;
    int type = PNG_COLOR_TYPE_RGB, depth = 8;
    if (s->write_kind == UFX_ROW_INDEX) {
        type = PNG_COLOR_TYPE_PALETTE;
        // Smallest depth that holds every index: 10 colours need 4 bits, which packs two pixels
        // into a byte.
        depth = in.colors <= 2 ? 1 : in.colors <= 4 ? 2 : in.colors <= 16 ? 4 : 8;
    } else if (s->write_type == UFX_TYPE_GREY) {
        type = PNG_COLOR_TYPE_GRAY;
    }
    std::vector<png_color> pal(type == PNG_COLOR_TYPE_PALETTE ? size_t(in.colors) : 0);
    // Palette entries are four bytes long, with red, green and blue at offsets 1 to 3.
    for (size_t i = 0; i < pal.size(); i++)
        pal[i] = {in.palette[i * 4 + 1], in.palette[i * 4 + 2], in.palette[i * 4 + 3]};
    static const int levels[] = {6, 1, 9};
    // Option 1 is the fastest zlib level and option 2 the smallest output; 0 or a value out of
    // range gives level 6.
    int level = levels[in.format_option >= 1 && in.format_option <= 2 ? in.format_option : 0];
    if (!write_header(d.get(), in, type, depth, level, pal))
        return UFX_ERR_WRITE;
    d->line.assign(type == PNG_COLOR_TYPE_RGB ? size_t(in.width) * 3 : size_t(in.width), 0);
    // While writing, this field holds the bit depth instead of a byte count; png_write_row_ reads
    // it back as such.
    d->rowbytes = depth;
    s->data = std::move(d);
    return 0;
}

int png_write_row_(UfxState *s, const uint8_t *row)
{
    auto *d = static_cast<PngData *>(s->data.get());
    int w = s->info.width;
    uint8_t *l = d->line.data();
    if (s->write_kind == UFX_ROW_INDEX) {
        const uint32_t *idx = reinterpret_cast<const uint32_t *>(row);
        int depth = int(d->rowbytes);
        if (depth == 8) {
            for (int x = 0; x < w; x++)
                l[x] = uint8_t(idx[x]);
        } else {
            memset(l, 0, d->line.size());
            int per = 8 / depth;
            // The leftmost pixel goes into the high bits. At depth 4, indices 3 and 10 are shifted
            // by 4 and 0 and give 0x3A. The bits are OR-ed in, hence the clearing above, and an
            // index must fit the depth or it would spill into the pixel before it.
            for (int x = 0; x < w; x++)
                l[x / per] |= uint8_t(idx[x] << (8 - depth * (x % per + 1)));
        }
    } else if (s->write_type == UFX_TYPE_GREY) {
        // Grey output is still fed with RGB rows; each pixel is reduced to one byte here.
        for (int x = 0; x < w; x++)
            l[x] = uint8_t(ufx_luma(row + x * 3));
    } else {
        memcpy(l, row, size_t(w) * 3);
    }
    if (setjmp(png_jmpbuf(d->png)))
        return UFX_ERR_WRITE;
    png_write_row(d->png, l);
    return ferror(d->f) ? UFX_ERR_WRITE : 0;
}

int png_write_end_(UfxState *s)
{
    auto *d = static_cast<PngData *>(s->data.get());
    if (setjmp(png_jmpbuf(d->png)))
        return UFX_ERR_WRITE;
    png_write_end(d->png, d->pinfo);
    // Clears both pointers as well, so release() does not destroy them again when the object goes.
    png_destroy_write_struct(&d->png, &d->pinfo);
    d->png = nullptr;
    // Buffered bytes may fail to reach the disk only now, so the flush and the close both count
    // towards the result. The close runs even after a failed flush.
    bool bad = fflush(d->f) != 0 || ferror(d->f);
    bad |= fclose(d->f) != 0;
    d->f = nullptr;
    return bad ? UFX_ERR_WRITE : 0;
}

} // namespace

const UfxCodec ufx_png_codec = {
    "PNG", "png", png_read_open, png_read_row_, png_write_begin, png_write_row_, png_write_end_, nullptr,
};
