// JPEG through libjpeg-turbo: grey, RGB (YCbCr) and CMYK (YCCK) images; written as RGB or
// grey with the chosen quality. The decoder reads forwards only, so a row before the last
// one read starts the file again.
#include "platform/ufx/ufx_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace {

// pub must stay the first member: libjpeg knows just the jpeg_error_mgr pointer, and on_error
// casts it back to reach jump.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that its error handler does not return. The jump lands at the latest setjmp on
// this object, and that function must still be running, so the functions here that call into the
// decoder or compressor set their own jump point first.
[[noreturn]] void on_error(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }
// Drops warnings and trace messages. Damaged data that libjpeg can work around therefore does not
// stop a read.
void on_message(j_common_ptr, int) {}

// libjpeg keeps pointers into this object, such as the error manager's, so it has to stay at one
// address. It lives behind a unique_ptr, and moving that to s->data does not move the object.
struct JpegData : UfxCodecData {
    FILE *f = nullptr;
    bool writing = false;
    bool started = false;       // the decompressor or compressor exists
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    JpegError err{};
    // The row the decoder will deliver next. Once a row has been read, line holds row next_row -
    // 1.
    int next_row = 0;
    bool inverted = false;      // Adobe CMYK stores 255 - ink
    std::vector<uint8_t> line;

    // Can be called repeatedly, since it clears started and f. It serves the destructor, a restart
    // in jpeg_start and a failed read.
    void release()
    {
        if (started) {
            if (writing)
                jpeg_destroy_compress(&c);
            else
                jpeg_destroy_decompress(&d);
        }
        started = false;
        if (f)
            fclose(f);
        f = nullptr;
    }
    ~JpegData() override { release(); }
};

void set_errors(JpegData *j, j_common_ptr c)
{
    c->err = jpeg_std_error(&j->err.pub);
    j->err.pub.error_exit = on_error;
    j->err.pub.emit_message = on_message;
}

// Opens the file and reads the header; with `decode` also starts decompression.
int jpeg_start(JpegData *j, const char *path, bool decode)
{
    // This also serves to start over, so the previous decompressor and file go first.
    j->release();
    j->f = fopen(path, "rb");
    if (!j->f)
        return errno;
    // Must come before jpeg_create_decompress, which can already report an error.
    set_errors(j, reinterpret_cast<j_common_ptr>(&j->d));
    if (setjmp(j->err.jump))
        return UFX_ERR_HEADER;
    jpeg_create_decompress(&j->d);
    j->started = true;
    j->d.mem->max_memory_to_use = long(UFX_MAX_BUFFER);
    jpeg_stdio_src(&j->d, j->f);
    jpeg_read_header(&j->d, TRUE);
    // Checked before decompression starts, because that is where libjpeg allocates its working
    // buffers for the image.
    if (!ufx_size_ok(j->d.image_width, j->d.image_height))
        return UFX_ERR_VERSION;
    // libjpeg can turn YCCK into CMYK but not CMYK into RGB, so four-channel images stay
    // four-channel.
    switch (j->d.jpeg_color_space) {
    case JCS_GRAYSCALE:
        j->d.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        j->d.out_color_space = JCS_CMYK;
        break;
    default:
        j->d.out_color_space = JCS_RGB;
        break;
    }
    j->inverted = j->d.saw_Adobe_marker;
    j->next_row = 0;
    if (!decode)
        return 0;
    // A new jump point, so that failures from here on count as bad data and no longer as a bad
    // header.
    if (setjmp(j->err.jump))
        return UFX_ERR_DATA;
    jpeg_start_decompress(&j->d);
    // The output size is settled only after jpeg_start_decompress. A header-only open never gets
    // here, and the empty line makes jpeg_read_row return EINVAL.
    j->line.resize(size_t(j->d.output_width) * size_t(j->d.output_components));
    return 0;
}

// Describes a CMYK image as five layers, the fabric and then the four inks, matching the five
// bytes a pixel that jpeg_read_row delivers. The fabric has 2 tones and the inks 256, with levels
// and values running straight from 0 to 255.
void set_cmyk_layers(UfxState *s)
{
    static const struct {
        const char *name;
        uint8_t r, g, b;
    } inks[5] = {{"Fabric", 255, 255, 255}, {"Cyan", 0, 255, 255}, {"Magenta", 255, 0, 255},
                 {"Yellow", 255, 255, 0},   {"Black", 0, 0, 0}};
    s->layers.assign(5, UfxLayer{});
    for (int i = 0; i < 5; i++) {
        UfxLayer &l = s->layers[size_t(i)];
        snprintf(l.name, sizeof l.name, "%s", inks[i].name);
        l.r = inks[i].r;
        l.g = inks[i].g;
        l.b = inks[i].b;
        l.tones = i == 0 ? 2 : 256;
        for (int t = 0; t < 256; t++)
            l.levels[t] = l.values[t] = uint8_t(t);
    }
    s->info.layer_count = 5;
    s->info.layers = s->layers.data();
}

int jpeg_read_open(UfxState *s, bool header_only)
{
    auto j = std::make_unique<JpegData>();
    int err = jpeg_start(j.get(), s->path.c_str(), !header_only);
    if (err)
        return err;
    UfxImageInfo &in = s->info;
    in.width = int32_t(j->d.image_width);
    in.height = int32_t(j->d.image_height);
    // Unit 1 is dots per inch and 2 dots per centimetre, so 300 dpi becomes 300 / 25.4 = 11.811
    // pixels per millimetre. Any other unit gives just an aspect ratio, and the resolution is left
    // as it was.
    if (j->d.saw_JFIF_marker && j->d.X_density && j->d.Y_density) {
        if (j->d.density_unit == 1) {
            in.x_res = j->d.X_density / 25.4;
            in.y_res = j->d.Y_density / 25.4;
        } else if (j->d.density_unit == 2) {
            in.x_res = j->d.X_density / 10.0;
            in.y_res = j->d.Y_density / 10.0;
        }
    }
    switch (j->d.out_color_space) {
    case JCS_GRAYSCALE:
        ufx_grey_palette(s, 256);
        in.format_id = UFX_TYPE_GREY;
        s->row_kind = UFX_ROW_INDEX;
        break;
    case JCS_CMYK:
        set_cmyk_layers(s);
        in.format_id = UFX_TYPE_CMYK;
        s->row_kind = UFX_ROW_CHANNELS;
        break;
    default:
        in.format_id = UFX_TYPE_RGB;
        s->row_kind = UFX_ROW_RGB;
        break;
    }
    if (!header_only && j->d.output_width != j->d.image_width)
        return UFX_ERR_VERSION;
    s->data = std::move(j);
    return 0;
}

// Decodes up to and including row. Each scanline overwrites line, so skipped rows are decoded and
// dropped.
int read_to(JpegData *j, int row)
{
    if (setjmp(j->err.jump))
        return UFX_ERR_DATA;
    while (j->next_row <= row) {
        JSAMPROW rows[1] = {j->line.data()};
        if (jpeg_read_scanlines(&j->d, rows, 1) != 1)
            return UFX_ERR_DATA;
        j->next_row++;
    }
    return 0;
}

int jpeg_read_row(UfxState *s, int row, uint8_t *out)
{
    auto *j = static_cast<JpegData *>(s->data.get());
    if (!j || j->line.empty())
        return EINVAL;
    // With next_row at 5, line holds row 4: asking for 4 again decodes nothing, 6 decodes rows 5
    // and 6, and 2 reopens the file and decodes rows 0 to 2.
    if (row < j->next_row - 1 || !j->started) {
        int err = jpeg_start(j, s->path.c_str(), true);
        if (err)
            return err == UFX_ERR_HEADER ? UFX_ERR_DATA : err;
    }
    if (row >= j->next_row) {
        int err = read_to(j, row);
        if (err) {
            // Clears started, so the next call begins again from the top of the file.
            j->release();
            return err;
        }
    }
    int w = s->info.width;
    const uint8_t *src = j->line.data();
    switch (s->row_kind) {
    case UFX_ROW_RGB:
        memcpy(out, src, size_t(w) * 3);
        break;
    case UFX_ROW_INDEX: {
        uint32_t *idx = reinterpret_cast<uint32_t *>(out);
        for (int x = 0; x < w; x++)
            idx[x] = src[x];
        break;
    }
    case UFX_ROW_CHANNELS:
        for (int x = 0; x < w; x++, out += 5, src += 4) {
            // The file has no fabric channel, so it is written as 0 and the inks follow in bytes 1
            // to 4. In an inverted file a sample of 255 means no ink.
            out[0] = 0;
            for (int c = 0; c < 4; c++)
                out[c + 1] = j->inverted ? uint8_t(255 - src[c]) : src[c];
        }
        break;
    }
    return 0;
}

int jpeg_write_begin(UfxState *s)
{
    auto j = std::make_unique<JpegData>();
    j->writing = true;
    s->write_kind = UFX_ROW_RGB;
    UfxImageInfo &in = s->info;
    // 65500 is the largest side libjpeg accepts.
    if (in.width > 65500 || in.height > 65500)
        return UFX_ERR_WRITE;
    j->f = fopen(s->temp_path.c_str(), "wb");
    if (!j->f)
        return errno;
    // Options 1 to 4 select 50, 75, 90 and 100. Any other value uses slot 0, which is 90.
    static const int qualities[] = {90, 50, 75, 90, 100};
    int quality = qualities[in.format_option >= 1 && in.format_option <= 4 ? in.format_option : 0];
    bool grey = s->write_type == UFX_TYPE_GREY;
    set_errors(j.get(), reinterpret_cast<j_common_ptr>(&j->c));
    if (setjmp(j->err.jump))
        return UFX_ERR_WRITE;
    jpeg_create_compress(&j->c);
    j->started = true;
    jpeg_stdio_dest(&j->c, j->f);
    j->c.image_width = JDIMENSION(in.width);
    j->c.image_height = JDIMENSION(in.height);
    j->c.input_components = grey ? 1 : 3;
    j->c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set already, and resets the density fields, so the resolution has
    // to follow it.
    jpeg_set_defaults(&j->c);
    jpeg_set_quality(&j->c, quality, TRUE);
    if (in.x_res > 0 && std::isfinite(in.x_res)) {
        double y = in.y_res > 0 && std::isfinite(in.y_res) ? in.y_res : in.x_res;
        // Whole dots per inch where they say it exactly (300 dpi is 11.811 px/mm), else
        // dots per centimetre.
        double per = ufx_whole_dpi(in.x_res) && ufx_whole_dpi(y) ? 25.4 : 10.0;
        // At 12.3 pixels per millimetre, 312.42 dpi is not whole, so 123 dots per centimetre are
        // stored. The fields have 16 bits, hence the clamp.
        j->c.density_unit = per == 25.4 ? 1 : 2;
        j->c.X_density = UINT16(std::clamp(std::lround(in.x_res * per), 1L, 65535L));
        j->c.Y_density = UINT16(std::clamp(std::lround(y * per), 1L, 65535L));
    }
    jpeg_start_compress(&j->c, TRUE);
    j->line.resize(size_t(in.width) * 3);
    s->data = std::move(j);
    return 0;
}

int jpeg_write_row(UfxState *s, const uint8_t *row)
{
    auto *j = static_cast<JpegData *>(s->data.get());
    int w = s->info.width;
    uint8_t *l = j->line.data();
    if (s->write_type == UFX_TYPE_GREY) {
        // Grey files take one byte a pixel, so the RGB row is reduced to its luma first.
        for (int x = 0; x < w; x++)
            l[x] = uint8_t(ufx_luma(row + x * 3));
    } else {
        memcpy(l, row, size_t(w) * 3);
    }
    if (setjmp(j->err.jump))
        return UFX_ERR_WRITE;
    JSAMPROW rows[1] = {l};
    jpeg_write_scanlines(&j->c, rows, 1);
    return ferror(j->f) ? UFX_ERR_WRITE : 0;
}

int jpeg_write_end(UfxState *s)
{
    auto *j = static_cast<JpegData *>(s->data.get());
    if (setjmp(j->err.jump))
        return UFX_ERR_WRITE;
    // libjpeg raises an error here if fewer rows than image_height were written, which ends in
    // UFX_ERR_WRITE. The destructor then cleans up.
    jpeg_finish_compress(&j->c);
    jpeg_destroy_compress(&j->c);
    // Cleared, as f is below, so that release does not free either of them a second time.
    j->started = false;
    bool bad = fflush(j->f) != 0 || ferror(j->f);
    bad |= fclose(j->f) != 0;
    j->f = nullptr;
    return bad ? UFX_ERR_WRITE : 0;
}

} // namespace

const UfxCodec ufx_jpeg_codec = {
    "JPEG", "jpg|jpeg|jpe", jpeg_read_open, jpeg_read_row, jpeg_write_begin, jpeg_write_row, jpeg_write_end, nullptr,
};
