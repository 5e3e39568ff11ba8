// TIFF through libtiff: grey, bitmap, palette, RGB and separated (CMYK or n inks) images,
// in strips or tiles, contiguous or planar; grey and RGB alpha laid over white; written as RGB, palette or grey with the
// chosen compression. Rows are read in any order through a cache of one strip or one
// row of tiles.
#include "platform/ufx/ufx_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tiffio.h>

namespace {

// State kept in s->data for one open file, either reading or writing. For reading, tiff_read_open
// works out the layout, load_band fills `bands` with one strip or one row of tiles, and
// tiff_read_row picks samples out of it. For writing, `line` is the packed scan line and `bits`
// its sample depth. libtiff holds a pointer to this object for its error handler, so the object
// must outlive `tif`; the destructor closes the handle while the object still exists.
struct TiffData : UfxCodecData {
    TIFF *tif = nullptr;
    bool error = false;         // libtiff reported an error since it was cleared
    // Reading.
    uint16_t spp = 1, bps = 8, planar = PLANARCONFIG_CONTIG, photometric = 0;
    int channels = 0;           // samples used: 1 (index), 3 (RGB) or the inks
    bool alpha = false;         // grey or RGB with an alpha sample right after the colour
    bool premultiplied = false; // associated alpha: colours already scaled by it
    bool tiled = false;
    uint32_t band_rows = 0;     // rows per strip or per tile row
    uint32_t tile_w = 0;
    int band = -1;              // band held in `bands`
    size_t plane_line = 0;      // bytes of one scan line of one plane (or of all samples)
    std::vector<std::vector<uint8_t>> bands;  // per plane: band_rows scan lines
    std::vector<uint8_t> tile;
    // Writing.
    std::vector<uint8_t> line;
    int bits = 8;

    ~TiffData() override
    {
        if (tif)
            TIFFClose(tif);
    }
};

// `user` is the TiffData given to open_tiff. Returning 1 tells libtiff that the message has been
// dealt with, so its global handler does not print it. Callers see the failure through the flag.
int quiet(TIFF *, void *user, const char *, const char *, va_list)
{
    static_cast<TiffData *>(user)->error = true;
    return 1;
}
// Warnings are swallowed without setting the flag, so they do not make a read or write fail.
int quiet_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The halftone screen of a separation (screen option, dot size in micrometres) as two shorts
// in a tag of the private range that is free for any use.
constexpr ttag_t TAG_SCREEN = 65000;
// The tag has a variable count that is passed along with the data. TIFFSetField therefore takes
// the count before the array, and TIFFGetField gives back a 16-bit count and a pointer.
const TIFFFieldInfo screen_field[] = {
    {TAG_SCREEN, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char *>("VaronteScreen")},
};
TIFFExtendProc parent_extender;

// libtiff calls this for the TIFF files it opens in this process, and the extender that was
// installed earlier is called in turn so that its tags keep working.
void add_screen_field(TIFF *t)
{
    TIFFMergeFieldInfo(t, screen_field, 1);
    if (parent_extender)
        parent_extender(t);
}

TIFF *open_tiff(const char *path, const char *mode, TiffData *d)
{
    static bool extended = false;
    // Registered once only. A second call would return add_screen_field itself as the parent, and
    // it would then call itself without end.
    if (!extended) {
        parent_extender = TIFFSetTagExtender(add_screen_field);
        extended = true;
    }
    TIFFOpenOptions *o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, tmsize_t(UFX_MAX_BUFFER));
    // The handlers go in through the open options because TIFFOpenExt already reads the first
    // directory and can report errors while doing so.
    TIFFOpenOptionsSetErrorHandlerExtR(o, quiet, d);
    TIFFOpenOptionsSetWarningHandlerExtR(o, quiet_warning, d);
    TIFF *t = TIFFOpenExt(path, mode, o);
    TIFFOpenOptionsFree(o);
    return t;
}

// Sample `i` (counted in samples from the start of the line) of `bits` bits, MSB first.
inline uint32_t sample_at(const uint8_t *line, size_t i, int bits)
{
    switch (bits) {
    case 8:
        return line[i];
    case 16: {
        uint16_t v;
        memcpy(&v, line + i * 2, 2);  // libtiff hands samples in host order
        return v;
    }
    default: {
        // Used for 1, 2 and 4 bits. Sample 3 of 4 bits starts at bit 12, which is byte 1, bit 4;
        // the shift by 16 - 4 - 4 = 8 brings its low half down. The second byte is read only if
        // the sample crosses into it, so the last sample does not read past the line.
        size_t bit = i * size_t(bits);
        uint32_t v = (uint32_t(line[bit >> 3]) << 8) | (((bit & 7) + bits > 8) ? line[(bit >> 3) + 1] : 0);
        return (v >> (16 - (bit & 7) - bits)) & ((1u << bits) - 1);
    }
    }
}

// Scales a sample to the full 0 to 255 range: 16 bits keep the high byte, and a 4-bit 10 becomes
// 10 * 255 / 15 = 170.
inline uint8_t to8(uint32_t v, int bits)
{
    if (bits == 8)
        return uint8_t(v);
    if (bits == 16)
        return uint8_t(v >> 8);
    return uint8_t(v * 255 / ((1u << bits) - 1));
}

// Pixels per millimetre, or 0 if the tag is absent, not a positive finite number, or has no
// absolute unit. 300 per inch gives about 11.81. A file without a unit tag counts as inches, the
// TIFF default.
double res_per_mm(TIFF *t, ttag_t tag)
{
    float r = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(t, tag, &r) || !std::isfinite(r) || r <= 0)
        return 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH)
        return r / 25.4;
    if (unit == RESUNIT_CENTIMETER)
        return r / 10.0;
    return 0;
}

// Starts from a cleared record, cuts the name to the size of its field, and sets both tone tables
// to the identity, so each tone maps to itself.
void set_layer(UfxLayer &l, const char *name, uint8_t r, uint8_t g, uint8_t b)
{
    memset(&l, 0, sizeof l);
    snprintf(l.name, sizeof l.name, "%s", name);
    l.r = r;
    l.g = g;
    l.b = b;
    l.tones = 256;
    for (int i = 0; i < 256; i++)
        l.levels[i] = l.values[i] = uint8_t(i);
}

// Channel records of a separated image: the fabric, then one per ink.
void separated_layers(UfxState *s, int inks, bool cmyk)
{
    // Display colours for the inks. The first four are in CMYK order, and from the ninth ink on
    // the table repeats.
    static const uint8_t ink_rgb[][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0},
                                         {255, 0, 0},   {0, 128, 0},   {0, 0, 255},   {128, 128, 128}};
    static const char *cmyk_names[] = {"Cyan", "Magenta", "Yellow", "Black"};
    s->layers.assign(size_t(inks) + 1, UfxLayer{});
    set_layer(s->layers[0], "Fabric", 255, 255, 255);
    s->layers[0].tones = 2;
    for (int i = 0; i < inks; i++) {
        const uint8_t *c = ink_rgb[i % 8];
        char label[40];
        // The name table has four entries; the caller sets `cmyk` only when there are exactly four
        // inks.
        if (cmyk)
            snprintf(label, sizeof label, "%s", cmyk_names[i]);
        else
            snprintf(label, sizeof label, "Ink %d", i + 1);
        set_layer(s->layers[i + 1], label, c[0], c[1], c[2]);
    }
    s->info.layer_count = inks + 1;
    // Points into the vector's storage, so s->layers must not be resized while s->info.layers is
    // in use.
    s->info.layers = s->layers.data();
}

// Reads the tags into s->info and picks the row kind. With header_only set the band layout is
// skipped and `bands` stays empty, which makes tiff_read_row answer EINVAL. On an early return the
// local object closes the file.
int tiff_read_open(UfxState *s, bool header_only)
{
    auto d = std::make_unique<TiffData>();
    // The "m" turns off memory mapping of the file.
    d->tif = open_tiff(s->path.c_str(), "rm", d.get());
    if (!d->tif)
        return UFX_ERR_HEADER;
    TIFF *t = d->tif;
    uint32_t w = 0, h = 0;
    uint16_t fmt = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || !w || !h)
        return UFX_ERR_HEADER;
    if (!ufx_size_ok(w, h))
        return UFX_ERR_VERSION;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &d->spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &d->bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &d->planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // With no photometric tag the sample count decides: three or more are taken as RGB, fewer as
    // grey with 0 for black.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &d->photometric))
        d->photometric = d->spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t screen_count = 0;
    uint16_t *screen = nullptr;
    // Accepted only as exactly two values; otherwise the screen fields in s->info stay as they
    // were.
    if (TIFFGetField(t, TAG_SCREEN, &screen_count, &screen) && screen && screen_count == 2) {
        s->info.screen_option = screen[0];
        s->info.dot_size = screen[1];
    }
    int bps = d->bps;
    // Limits the rest of the code to the five depths that sample_at and to8 handle, to unsigned
    // samples, and to compressions this build of libtiff can decode.
    if (d->spp < 1 || (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) ||
        (fmt != SAMPLEFORMAT_UINT && fmt != SAMPLEFORMAT_VOID) || !TIFFIsCODECConfigured(compression))
        return UFX_ERR_VERSION;
    if (d->planar != PLANARCONFIG_CONTIG && d->planar != PLANARCONFIG_SEPARATE)
        return UFX_ERR_HEADER;

    UfxImageInfo &in = s->info;
    in.width = int32_t(w);
    in.height = int32_t(h);
    in.x_res = res_per_mm(t, TIFFTAG_XRESOLUTION);
    in.y_res = res_per_mm(t, TIFFTAG_YRESOLUTION);
    if (in.y_res == 0)
        in.y_res = in.x_res;

    switch (d->photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
        // 16-bit greys are cut to their high byte when rows are read, so 256 entries are enough
        // for them.
        int n = bps == 16 ? 256 : 1 << bps;
        ufx_grey_palette(s, n);
        // The palette is reversed instead of the samples, so indices pass through as stored: in a
        // 1-bit image index 0 becomes 255, white.
        if (d->photometric == PHOTOMETRIC_MINISWHITE)
            for (int i = 0; i < n; i++)
                for (int c = 1; c < 4; c++)
                    s->palette[size_t(i) * 4 + c] = uint8_t(255 - s->palette[size_t(i) * 4 + c]);
        in.format_id = bps == 1 ? UFX_TYPE_BITMAP : UFX_TYPE_GREY;
        s->row_kind = UFX_ROW_INDEX;
        d->channels = 1;
        break;
    }
    case PHOTOMETRIC_PALETTE: {
        uint16_t *r, *g, *b;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b))
            return UFX_ERR_HEADER;
        // One entry for each value a sample can take, up to 65536 at 16 bits, so no index can fall
        // outside the palette. The map holds 16-bit colours, of which the high byte is kept.
        int n = 1 << bps;
        uint8_t *p = ufx_own_palette(s, n);
        for (int i = 0; i < n; i++) {
            p[i * 4 + 1] = uint8_t(r[i] >> 8);
            p[i * 4 + 2] = uint8_t(g[i] >> 8);
            p[i * 4 + 3] = uint8_t(b[i] >> 8);
        }
        in.format_id = UFX_TYPE_INDEXED;
        s->row_kind = UFX_ROW_INDEX;
        d->channels = 1;
        break;
    }
    case PHOTOMETRIC_YCBCR:
        // Only JPEG-compressed YCbCr, which libtiff hands over as RGB.
        if (compression != COMPRESSION_JPEG || d->planar != PLANARCONFIG_CONTIG)
            return UFX_ERR_VERSION;
        // Set before a tile or strip size is asked for, since it changes what the decoder
        // delivers. The pixels then go through the RGB case.
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        [[fallthrough]];
    case PHOTOMETRIC_RGB:
        if (d->spp < 3)
            return UFX_ERR_HEADER;
        in.format_id = UFX_TYPE_RGB;
        s->row_kind = UFX_ROW_RGB;
        d->channels = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkset = INKSET_CMYK, extra = 0, *extra_types = nullptr;
        TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
        TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
        // Extra samples are not inks: 5 samples with 1 extra leave 4. A declared ink count from 1
        // up to the sample count takes precedence over that.
        int inks = d->spp > extra ? d->spp - extra : d->spp;
        uint16_t declared = 0;
        if (TIFFGetField(t, TIFFTAG_NUMBEROFINKS, &declared) && declared >= 1 && declared <= d->spp)
            inks = declared;
        bool cmyk = inkset == INKSET_CMYK && inks == 4;
        if (inks > 48)
            return UFX_ERR_VERSION;
        separated_layers(s, inks, cmyk);
        in.format_id = cmyk ? UFX_TYPE_CMYK : UFX_TYPE_MULTICHANNEL;
        s->row_kind = UFX_ROW_CHANNELS;
        d->channels = inks;
        break;
    }
    default:
        return UFX_ERR_VERSION;
    }
    if (d->planar == PLANARCONFIG_CONTIG ? d->spp < d->channels : false)
        return UFX_ERR_HEADER;
    if (d->photometric == PHOTOMETRIC_MINISBLACK || d->photometric == PHOTOMETRIC_MINISWHITE ||
        d->photometric == PHOTOMETRIC_RGB) {
        uint16_t extra = 0, *types = nullptr;
        TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &types);
        // Alpha is used only if the colour and extra samples add up to the whole pixel and the
        // first extra is an alpha. It then sits at sample number `channels`: index 3 for RGB, 1
        // for grey. Other extra samples are skipped when rows are read.
        if (extra >= 1 && types && d->spp - extra == d->channels &&
            (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA)) {
            d->alpha = true;
            d->premultiplied = types[0] == EXTRASAMPLE_ASSOCALPHA;
            // This also replaces the reversed palette of a min-is-white image; tiff_read_row
            // inverts the samples itself in that case.
            if (s->row_kind == UFX_ROW_INDEX) {
                // Grey over white takes any of 256 levels.
                ufx_grey_palette(s, 256);
                in.format_id = UFX_TYPE_GREY;
            }
        }
    }

    if (!header_only) {
        d->tiled = TIFFIsTiled(t);
        // With separate planes each sample has its own buffer, and alpha is the plane after the
        // colours. Contiguous data needs just one buffer, whose lines carry every sample of the
        // pixel.
        int planes = d->planar == PLANARCONFIG_SEPARATE ? d->channels + (d->alpha ? 1 : 0) : 1;
        int line_samples = d->planar == PLANARCONFIG_SEPARATE ? 1 : d->spp;
        // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
        d->plane_line = (size_t(w) * size_t(line_samples) * size_t(bps) + 7) / 8;
        if (d->tiled) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
            // Tiles are copied into the band at byte offsets, so a pixel has to fill whole bytes.
            // One 4-bit sample is refused, two of them are accepted.
            if (!tw || !th || (line_samples * bps) % 8)
                return UFX_ERR_VERSION;
            d->tile_w = tw;
            d->band_rows = th;
            size_t tile_bytes = size_t(TIFFTileSize(t));
            if (!tile_bytes || tile_bytes > UFX_MAX_BUFFER ||
                tile_bytes < size_t(tw) * th * size_t(line_samples * bps / 8))
                return UFX_ERR_HEADER;
            d->tile.resize(tile_bytes);
            // A row of tiles is held as whole scan lines, padded out to whole tiles.
            size_t across = (w + tw - 1) / tw;
            // With a width of 1000 and tiles of 256, four tiles make lines of 1024 pixels.
            // load_band can then copy the right-hand tile at full width; the padding is never read
            // as pixels.
            d->plane_line = across * tw * size_t(line_samples * bps / 8);
        } else {
            uint32_t rps = h;
            TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
            // The default for a missing tag is a huge number, meaning a single strip, so it is cut
            // to the image height.
            d->band_rows = rps == 0 || rps > h ? h : rps;
        }
        // Tests the size of all planes of a band against the limit by division, so the product
        // cannot overflow. band_rows is at least 1 here in both layouts.
        if (d->plane_line > UFX_MAX_BUFFER / d->band_rows / size_t(planes))
            return UFX_ERR_VERSION;
        d->bands.assign(size_t(planes), std::vector<uint8_t>());
    }
    s->data = std::move(d);
    return 0;
}

// Decodes band `b` of every plane into d->bands.
int load_band(TiffData *d, uint32_t width, uint32_t height, int b)
{
    TIFF *t = d->tif;
    uint32_t row0 = uint32_t(b) * d->band_rows;
    // The last band may be shorter: with a height of 100 and 32 rows a band, band 3 starts at row
    // 96 and has 4 rows.
    uint32_t rows = std::min(d->band_rows, height - row0);
    // Marks the cache as empty until all planes have been decoded, so that a failure halfway is
    // not taken for a valid band by the next read.
    d->band = -1;
    d->error = false;
    for (size_t p = 0; p < d->bands.size(); p++) {
        std::vector<uint8_t> &buf = d->bands[p];
        // Every row of the band that is read gets written whole, or the band fails.
        buf.resize(d->plane_line * d->band_rows);
        if (!d->tiled) {
            tstrip_t strip = TIFFComputeStrip(t, row0, uint16_t(p));
            tmsize_t want = tmsize_t(d->plane_line * rows);
            tmsize_t got = TIFFReadEncodedStrip(t, strip, buf.data(), want);
            // A short strip fails the band, and so does an error that libtiff reported while still
            // returning data.
            if (got < want || d->error)
                return UFX_ERR_DATA;
            continue;
        }
        // Bytes per pixel in this buffer, found from the padded line: 3072 bytes over 1024 pixels
        // give 3.
        size_t pixel = d->plane_line / (((width + d->tile_w - 1) / d->tile_w) * d->tile_w);
        size_t tile_line = size_t(d->tile_w) * pixel;
        for (uint32_t x = 0; x < width; x += d->tile_w) {
            ttile_t tile = TIFFComputeTile(t, x, row0, 0, uint16_t(p));
            tmsize_t got = TIFFReadEncodedTile(t, tile, d->tile.data(), tmsize_t(d->tile.size()));
            // Only the rows inside the image have to be there; the lower part of a tile that hangs
            // over the bottom edge is not needed.
            if (got < tmsize_t(tile_line * rows) || d->error)
                return UFX_ERR_DATA;
            for (uint32_t r = 0; r < rows; r++)
                memcpy(&buf[r * d->plane_line + x * pixel], &d->tile[r * tile_line], tile_line);
        }
    }
    d->band = b;
    return 0;
}

// Writes one row to `out`: 32-bit indices, three bytes of RGB, or one byte per channel with the
// fabric first. Rows may come in any order, but going back and forth between bands decodes a band
// each time.
int tiff_read_row(UfxState *s, int row, uint8_t *out)
{
    auto *d = static_cast<TiffData *>(s->data.get());
    if (!d || d->bands.empty())
        return EINVAL;
    uint32_t w = uint32_t(s->info.width);
    int b = int(uint32_t(row) / d->band_rows);
    if (b != d->band) {
        int err = load_band(d, w, uint32_t(s->info.height), b);
        if (err)
            return err;
    }
    size_t r = uint32_t(row) % d->band_rows;
    int bps = d->bps;
    bool planar = d->planar == PLANARCONFIG_SEPARATE;
    // Contiguous data has all its samples in bands[0], so the plane number matters only for
    // separate planes.
    auto line = [&](int plane) { return d->bands[planar ? plane : 0].data() + r * d->plane_line; };
    if (d->alpha) {
        // Colour and alpha as 8-bit samples, laid over white.
        int n = d->channels;
        // With alpha the palette is a plain 256-level ramp, so min-is-white samples are turned
        // round here before blending.
        bool invert = d->photometric == PHOTOMETRIC_MINISWHITE;
        auto sample = [&](int c, uint32_t x) {
            return to8(sample_at(line(c), planar ? x : x * d->spp + uint32_t(c), bps), bps);
        };
        uint32_t *idx = reinterpret_cast<uint32_t *>(out);
        for (uint32_t x = 0; x < w; x++) {
            unsigned a = sample(n, x);
            for (int c = 0; c < n; c++) {
                unsigned v = sample(c, x);
                if (invert)
                    v = 255 - v;
                // A premultiplied colour only needs the white that shows through: v = 100 with a =
                // 128 gives 100 + 127 = 227. The minimum catches files whose colour is larger than
                // their alpha allows.
                uint8_t o = d->premultiplied ? uint8_t(std::min(255u, v + 255 - a)) : ufx_over_white(v, a);
                if (n == 1)
                    idx[x] = o;
                else
                    out[x * 3 + uint32_t(c)] = o;
            }
        }
        return 0;
    }
    if (s->row_kind == UFX_ROW_INDEX) {
        uint32_t *idx = reinterpret_cast<uint32_t *>(out);
        const uint8_t *l = line(0);
        // In contiguous data the step passes over extra samples that are not used.
        size_t step = planar ? 1 : d->spp;
        // A 16-bit grey has a 256-entry palette and keeps only its high byte, while a 16-bit
        // palette image needs the whole index.
        bool grey16 = bps == 16 && d->photometric != PHOTOMETRIC_PALETTE;
        for (uint32_t x = 0; x < w; x++) {
            uint32_t v = sample_at(l, x * step, bps);
            idx[x] = grey16 ? v >> 8 : v;
        }
        return 0;
    }
    int n = d->channels;
    int lead = s->row_kind == UFX_ROW_CHANNELS ? 1 : 0;  // channel 0 is the fabric
    int stride = n + lead;
    // Holds only for 8-bit contiguous RGB with no extra samples, where the file's layout and the
    // output are the same. With a fourth sample the loop below picks out three of the four.
    if (bps == 8 && !planar && !lead && d->spp == stride) {
        // The row's samples as they stand.
        memcpy(out, line(0), size_t(w) * size_t(stride));
        return 0;
    }
    for (int c = 0; c < n; c++) {
        const uint8_t *l = line(c);
        // Channels are filled one at a time, each at its own offset in the output pixel. Four inks
        // give 5 bytes a pixel: the fabric at 0 and the inks at 1 to 4.
        uint8_t *o = out + lead + c;
        if (bps == 8 && !planar) {
            const uint8_t *p = l + c;
            for (uint32_t x = 0; x < w; x++, p += d->spp, o += stride)
                *o = *p;
        } else {
            for (uint32_t x = 0; x < w; x++, o += stride)
                *o = to8(sample_at(l, planar ? x : x * d->spp + c, bps), bps);
        }
    }
    if (lead)
        for (uint32_t x = 0; x < w; x++)
            out[x * size_t(stride)] = 0;
    return 0;
}

int tiff_write_begin(UfxState *s)
{
    auto d = std::make_unique<TiffData>();
    UfxImageInfo &in = s->info;
    // Worked out in double, as the product can exceed an int. Classic TIFF has 32-bit offsets, so
    // above 3.9e9 bytes of uncompressed RGB a BigTIFF is written: 40000 by 40000 pixels make
    // 4.8e9.
    double raw = double(in.width) * in.height * 3;
    d->tif = open_tiff(s->temp_path.c_str(), raw > 3.9e9 ? "w8" : "w", d.get());
    if (!d->tif)
        return UFX_ERR_WRITE;
    TIFF *t = d->tif;
    int spp = 3, photometric = PHOTOMETRIC_RGB;
    d->bits = 8;
    // An index has at most 16 bits in the file, so larger palettes are written as RGB;
    // tiff_write_row sees the change through s->write_kind.
    if (s->write_kind == UFX_ROW_INDEX && in.colors > 65536)
        s->write_kind = UFX_ROW_RGB;
    if (s->write_kind == UFX_ROW_INDEX) {
        spp = 1;
        photometric = PHOTOMETRIC_PALETTE;
        // There is no 2-bit case, so 3 to 16 colours take 4 bits.
        d->bits = in.colors <= 2 ? 1 : in.colors <= 16 ? 4 : in.colors <= 256 ? 8 : 16;
    } else if (s->write_type == UFX_TYPE_GREY) {
        spp = 1;
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    static const uint16_t compressions[] = {COMPRESSION_LZW, COMPRESSION_NONE, COMPRESSION_LZW,
                                            COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE};
    // 0 or an option out of range falls back to the first entry, LZW.
    int opt = in.format_option >= 1 && in.format_option <= 4 ? in.format_option : 0;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(in.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(in.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(d->bits));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compressions[opt]);
    // The default strip size depends on the length of a scan line, so the width, sample count and
    // depth must be set before it.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Varonte");
    if (in.screen_option || in.dot_size) {
        uint16_t screen[2] = {in.screen_option, in.dot_size};
        TIFFSetField(t, TAG_SCREEN, 2, screen);
    }
    if (in.x_res > 0 && std::isfinite(in.x_res)) {
        double y = in.y_res > 0 && std::isfinite(in.y_res) ? in.y_res : in.x_res;
        // Inches are used only if both resolutions pass as whole dpi; the rounding then removes
        // conversion noise, as 11.811 * 25.4 = 299.9994 becomes 300. Otherwise the values are
        // stored per centimetre, unrounded.
        bool inch = ufx_whole_dpi(in.x_res) && ufx_whole_dpi(y);
        double per = inch ? 25.4 : 10.0;
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(inch ? RESUNIT_INCH : RESUNIT_CENTIMETER));
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(inch ? std::round(in.x_res * per) : in.x_res * per));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(inch ? std::round(y * per) : y * per));
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 1 << bits entries for each colour, so the map is padded with zeros to that
        // size. It holds all reds, then the greens, then the blues: with 10 colours at 4 bits, the
        // green of colour 2 is at 16 + 2 = 18. Multiplying by 257 takes 255 to 65535, and the high
        // byte read back is the original value.
        size_t n = size_t(1) << d->bits;
        std::vector<uint16_t> map(n * 3, 0);
        for (size_t i = 0; i < size_t(in.colors); i++)
            for (int c = 0; c < 3; c++)
                map[c * n + i] = uint16_t(in.palette[i * 4 + 1 + c] * 257);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // The scan line size follows from the tags, so it is asked last. The results of the
    // TIFFSetField calls are not looked at one by one; an error they report shows up in d->error
    // below.
    d->line.assign(size_t(TIFFScanlineSize(t)), 0);
    if (d->error || d->line.empty())
        return UFX_ERR_WRITE;
    s->data = std::move(d);
    return 0;
}

int tiff_write_row(UfxState *s, const uint8_t *row)
{
    auto *d = static_cast<TiffData *>(s->data.get());
    int w = s->info.width;
    uint8_t *l = d->line.data();
    if (s->write_kind == UFX_ROW_INDEX) {
        const uint32_t *idx = reinterpret_cast<const uint32_t *>(row);
        if (d->bits == 8) {
            for (int x = 0; x < w; x++)
                l[x] = uint8_t(idx[x]);
        } else if (d->bits == 16) {
            for (int x = 0; x < w; x++) {
                uint16_t v = uint16_t(idx[x]);
                // Stored in host byte order, which is what libtiff expects for 16-bit samples.
                memcpy(l + x * 2, &v, 2);
            }
        } else {
            memset(l, 0, d->line.size());
            int per = 8 / d->bits;
            // The first pixel takes the high bits: at 1 bit the shifts run from 7 down to 0, at 4
            // bits they are 4 and 0. The line is cleared first because the bits are OR-ed in.
            for (int x = 0; x < w; x++)
                l[x / per] |= uint8_t(idx[x] << (8 - d->bits * (x % per + 1)));
        }
    } else if (s->write_type == UFX_TYPE_GREY) {
        for (int x = 0; x < w; x++)
            l[x] = uint8_t(ufx_luma(row + x * 3));
    } else {
        memcpy(l, row, size_t(w) * 3);
    }
    // s->rows_written must already be the number of this row; it is not advanced here.
    if (TIFFWriteScanline(d->tif, l, uint32_t(s->rows_written), 0) < 0 || d->error)
        return UFX_ERR_WRITE;
    return 0;
}

int tiff_write_end(UfxState *s)
{
    auto *d = static_cast<TiffData *>(s->data.get());
    // Flushed first so that a failure to write out the remaining data or the directory is seen in
    // the return value.
    bool ok = TIFFFlush(d->tif) && !d->error;
    TIFFClose(d->tif);
    d->tif = nullptr;
    // TIFFClose returns nothing, so an error during the close can only be seen by looking at the
    // flag again. `tif` was cleared so that the destructor does not close it twice.
    return ok && !d->error ? 0 : UFX_ERR_WRITE;
}

} // namespace

const UfxCodec ufx_tiff_codec = {
    "TIFF", "tif|tiff", tiff_read_open, tiff_read_row, tiff_write_begin, tiff_write_row, tiff_write_end, nullptr,
};
