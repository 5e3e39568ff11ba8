#include "fuzz/seeds/fuzz_seeds.h"
#include "libs/base/tests/test_zone.h"

#include "libs/base/cfd.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/prru_fixture.h"
#include "libs/colour/gamut.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "libs/colour/tests/gamut_fixture.h"
#include "platform/ufx/ufx.h"
#include "varonte/colourtools/cards.h"
#include "varonte/printing/output_job.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"
#include "platform/display/tests/sfnt_fixture.h"
#include "varonte/shell/prefs.h"

#include <arpa/inet.h>
#include <array>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zip.h>

namespace {

std::vector<uint8_t> seed_bytes(const std::string &path)
{
    std::vector<uint8_t> out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        fclose(f);
    }
    unlink(path.c_str());
    return out;
}

uint8_t pixel(int x, int y, int c) { return uint8_t((x * 37 + y * 71 + c * 101) & 0xFF); }

// ---- TIFF: every photometric the reader knows, strips and tiles, both byte orders, BigTIFF ----

struct TiffCase {
    const char *name;
    const char *mode;      // libtiff's: 'l'/'b' byte order, '8' BigTIFF
    uint16_t photometric, spp, bps, planar, compression;
    bool tiled, alpha;
};

std::vector<uint8_t> tiff_file(const std::string &scratch, const TiffCase &c)
{
    std::string path = scratch + "/seed.tif";
    TIFF *t = TIFFOpen(path.c_str(), c.mode);
    const uint32_t w = 16, h = 16;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (c.alpha) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> r(size_t(1) << c.bps), g(r.size()), b(r.size());
        for (size_t i = 0; i < r.size(); i++) {
            r[i] = uint16_t(i * 4111);
            g[i] = uint16_t(65535 - i * 4111);
            b[i] = uint16_t(i * 1000);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    int planes = c.planar == PLANARCONFIG_SEPARATE ? c.spp : 1;
    int per_line = c.planar == PLANARCONFIG_SEPARATE ? 1 : c.spp;
    size_t line = (size_t(w) * size_t(per_line) * c.bps + 7) / 8;
    if (c.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> tile(line * h);
        for (int p = 0; p < planes; p++) {
            for (size_t i = 0; i < tile.size(); i++)
                tile[i] = pixel(int(i % line), int(i / line), p);
            TIFFWriteTile(t, tile.data(), 0, 0, 0, uint16_t(p));
        }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
        std::vector<uint8_t> row(line);
        for (int p = 0; p < planes; p++)
            for (uint32_t y = 0; y < h; y++) {
                for (size_t i = 0; i < line; i++)
                    row[i] = pixel(int(i), int(y), p);
                TIFFWriteScanline(t, row.data(), y, uint16_t(p));
            }
    }
    TIFFClose(t);
    return seed_bytes(path);
}

// ---- PNG: the colour types, transparency and interlacing ----

struct PngCase {
    const char *name;
    int type, depth;
    bool trns, interlaced;
};

void png_to_vector(png_structp png, png_bytep data, png_size_t n)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> png_file(const PngCase &c)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_to_vector, nullptr);
    const int w = 9, h = 7;
    png_set_IHDR(png, info, w, h, c.depth, c.type, c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color pal[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 250}};
    png_byte alphas[3] = {0, 128, 255};
    png_color_16 key{};
    key.red = key.green = key.blue = key.gray = 1;
    if (c.type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, pal, 4);
    if (c.trns)
        png_set_tRNS(png, info, alphas, c.type == PNG_COLOR_TYPE_PALETTE ? 3 : 0, &key);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    int channels = c.type == PNG_COLOR_TYPE_RGB ? 3 : c.type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                   : c.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    size_t rowbytes = (size_t(w) * size_t(channels) * size_t(c.depth) + 7) / 8;
    std::vector<uint8_t> image(rowbytes * h);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; y++) {
        rows[size_t(y)] = &image[size_t(y) * rowbytes];
        for (size_t i = 0; i < rowbytes; i++)
            rows[size_t(y)][i] = c.type == PNG_COLOR_TYPE_PALETTE && c.depth == 8 ? uint8_t((i + size_t(y)) % 4)
                                                                                : pixel(int(i), y, 0);
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- Files through the image-file library's own writers ----

std::vector<uint8_t> ufx_rgb(const std::string &scratch, const char *name, int type, int option)
{
    std::string path = scratch + "/" + name;
    UfxHandle o = UFX_Open(path.c_str(), "w");
    const int w = 11, h = 5;
    o->info->width = w;
    o->info->height = h;
    o->info->x_res = o->info->y_res = 300 / 25.4;
    o->info->format_option = option;
    if (type)
        UFX_SetImageType(o, type);
    UFX_WriteInfo(o);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = pixel(int(i), y, 0);
        UFX_WriteRGBLine(o, row.data());
    }
    UFX_Close(o);
    return seed_bytes(path);
}

// An indexed image; a design gets layers, colour groups and colourways as well.
std::vector<uint8_t> ufx_indexed(const std::string &scratch, const char *name, int colours, bool layered)
{
    std::string path = scratch + "/" + name;
    UfxHandle o = UFX_Open(path.c_str(), "w");
    UfxImageInfo &in = *o->info;
    const int w = 1100, h = 3;  // two blocks a line in a design
    in.width = w;
    in.height = h;
    in.repeat_width = 550;
    in.step_x = 10;
    in.x_res = in.y_res = 200 / 25.4;
    in.colors = colours;
    in.palette = static_cast<uint8_t *>(UFX_Alloc(size_t(colours) * 4));
    for (int i = 0; i < colours; i++) {
        in.palette[i * 4 + 1] = uint8_t(i * 7);
        in.palette[i * 4 + 2] = uint8_t(255 - i * 3);
        in.palette[i * 4 + 3] = uint8_t(i * 13);
    }
    if (layered) {
        in.layer_count = 2;
        in.layers = static_cast<UfxLayer *>(UFX_Alloc(2 * sizeof(UfxLayer)));
        for (int j = 0; j < 2; j++) {
            UfxLayer &l = in.layers[j];
            snprintf(l.name, sizeof l.name, "Layer %d", j);
            l.tones = int16_t(2 + j);
            l.r = uint8_t(j * 200);
            for (int t = 0; t < 256; t++)
                l.levels[t] = l.values[t] = uint8_t(t < l.tones ? t * 255 / (l.tones - 1) : 0);
            l.tone_bytes = static_cast<uint8_t *>(UFX_Alloc(size_t(colours)));
            for (int i = 0; i < colours; i++)
                l.tone_bytes[i] = uint8_t(i % l.tones);
        }
        in.group_count = 1;
        in.groups = static_cast<UfxGroup *>(UFX_Alloc(sizeof(UfxGroup)));
        in.groups[0].r = 10;
        in.groups[0].count = 2;
        in.groups[0].indices = static_cast<uint32_t *>(UFX_Alloc(8));
        in.groups[0].indices[1] = 1;
        in.colorway_count = 2;
        in.colorways = static_cast<UfxColorway *>(UFX_Alloc(2 * sizeof(UfxColorway)));
        for (int k = 0; k < 2; k++) {
            snprintf(in.colorways[k].name, 256, "Way %d", k);
            in.colorways[k].count = 1;
            in.colorways[k].entries = static_cast<UfxColorEntry *>(UFX_Alloc(sizeof(UfxColorEntry)));
            in.colorways[k].entries[0].r = uint8_t(100 * k);
            in.colorways[k].entries[0].kind = uint8_t(k + 1);
            snprintf(in.colorways[k].entries[0].name, 32, "C%d", k);
        }
    }
    UFX_WriteInfo(o);
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint16_t((x / (3 + y)) % colours);
        UFX_WriteIndexLine(o, row.data());
    }
    UFX_Close(o);
    return seed_bytes(path);
}

// ---- Bitmaps the library does not write: run-length, bit fields, the core header ----

std::vector<uint8_t> bmp(int w, int h, int bpp, uint32_t compression, int colours, const std::vector<uint8_t> &data,
                         int header = 40)
{
    Bytes b;
    size_t table = size_t(colours) * (header == 12 ? 3 : 4) + (compression == 3 ? 12 : 0);
    size_t offset = 14 + size_t(header) + table;
    b.u8('B').u8('M').u32(uint32_t(offset + data.size())).u32(0).u32(uint32_t(offset));
    if (header == 12) {
        b.u32(12).u16(unsigned(w)).u16(unsigned(h)).u16(1).u16(unsigned(bpp));
    } else {
        b.u32(40).u32(uint32_t(w)).u32(uint32_t(h)).u16(1).u16(unsigned(bpp)).u32(compression);
        b.u32(uint32_t(data.size())).u32(11811).u32(11811).u32(uint32_t(colours)).u32(0);
    }
    if (compression == 3)
        b.u32(0xF800).u32(0x07E0).u32(0x001F);
    for (int i = 0; i < colours; i++) {
        b.u8(unsigned(i * 60)).u8(unsigned(255 - i * 60)).u8(unsigned(i * 30));
        if (header != 12)
            b.u8(0);
    }
    return b.raw(data).b;
}

// ---- The print server's requests and replies ----

std::vector<uint8_t> header(int code)
{
    uint8_t h[4];
    printsrv_header_make(h, code);
    return {h, h + 4};
}

struct Wire {
    std::vector<uint8_t> b;
    Wire &add(const std::vector<uint8_t> &v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Wire &field(const char *text, size_t width)
    {
        std::vector<uint8_t> f(width, 0);
        memcpy(f.data(), text, std::min(strlen(text), width - 1));
        return add(f);
    }
    Wire &u32(uint32_t v, bool big = false)
    {
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i)));
        return *this;
    }
    Wire &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
};

// A job record a server stores: queued for an existing printer, sent from the peer itself.
std::vector<uint8_t> job_record(uint8_t state, const char *printer, bool foreign)
{
    PrintJobRecord r{};
    r.state = state;
    snprintf(r.job_name, sizeof r.job_name, "pc:design.dzn");
    snprintf(r.printer, sizeof r.printer, "%s", printer);
    snprintf(r.model, sizeof r.model, "Model 5xxx");
    snprintf(r.image_path, sizeof r.image_path, "/tmp/.AB12.prntemp");
    snprintf(r.key, sizeof r.key, "176543210000042");
    snprintf(r.raster_host, sizeof r.raster_host, "127.0.0.1");
    snprintf(r.machine, sizeof r.machine, "PC");
    snprintf(r.user, sizeof r.user, "bob");
    r.dpi = 300;
    r.copies = 1;
    r.paper_width = 1600;
    r.tiles_across = r.tiles_down = 1;
    std::vector<uint8_t> out(JOB_RECORD_SIZE);
    job_record_write(&r, out.data());
    if (foreign) {
        out[0] = 'M';
        for (int at : job_record_u16_offsets)
            std::swap(out[size_t(at)], out[size_t(at) + 1]);
    }
    return out;
}

// ---- Colour profiles, colour folders and instrument texts ----

std::vector<uint8_t> profile(cmsHPROFILE p)
{
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    // The header's creation time (u16 year, month, day, hour, minute, second) is fixed so
    // the seed is the same at every run.
    const uint8_t when[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (out.size() >= 36)
        memcpy(&out[24], when, sizeof when);
    return out;
}

std::vector<uint8_t> colour_folder(const std::string &scratch)
{
    const int n = 3;
    std::vector<uint8_t> block(sizeof(ColorLibrary) + n * sizeof(ColorEntry), 0);
    auto *lib = reinterpret_cast<ColorLibrary *>(block.data());
    lib->columns = 3;
    lib->rows = 1;
    lib->count = n;
    lib->window_width = 300;
    lib->window_height = 200;
    lib->background[0] = 200;
    auto *e = reinterpret_cast<ColorEntry *>(lib + 1);
    for (int i = 0; i < n; i++) {
        e[i].r = uint8_t(80 * i);
        e[i].flags = uint8_t(CE_PRESENT | i);  // RGB, device values, Lab
        snprintf(e[i].name, sizeof e[i].name, "TCX %d", i);
        for (int k = 0; k < 3; k++) {
            if (i == 1)
                e[i].values.i[k] = 40 * k;
            else
                e[i].values.f[k] = float(50 - 20 * k);
        }
    }
    std::string path = scratch + "/seed.cfd";
    cfd_write(path.c_str(), lib);
    return seed_bytes(path);
}

std::vector<uint8_t> text(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

// A ZIP archive of the named files, stored with a fixed time.
std::vector<uint8_t> zip_archive(const std::string &scratch, const std::map<std::string, std::vector<uint8_t>> &files)
{
    std::string path = scratch + "/seed.zip";
    int err = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return {};
    for (const auto &[name, bytes] : files) {
        zip_source_t *src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            zip_source_free(src);
            continue;
        }
        zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
        zip_file_set_mtime(z, zip_uint64_t(i), 1700000000, 0);
    }
    zip_close(z);
    return seed_bytes(path);
}

} // namespace

FuzzSeeds fuzz_seeds_make(const std::string &scratch)
{
    // Dates that formats keep in local time (a gamut file's creation date, a ZIP entry's
    // time) are written in one zone, so the seeds are the same wherever they are made.
    TestZone utc("UTC0");
    FuzzSeeds s;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);

    const TiffCase tiffs[] = {
        {"le_rgb.tif", "wl", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
        {"be_rgb.tif", "wb", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, false},
        {"bigtiff_le.tif", "wl8", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
        {"bigtiff_be.tif", "wb8", PHOTOMETRIC_MINISBLACK, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
        {"be_palette4.tif", "wb", PHOTOMETRIC_PALETTE, 1, 4, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, false, false},
        {"le_white1.tif", "wl", PHOTOMETRIC_MINISWHITE, 1, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
        {"be_grey16.tif", "wb", PHOTOMETRIC_MINISBLACK, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
        {"le_rgba_tiled.tif", "wl", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, true, true},
        {"be_planar.tif", "wb", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, false, false},
        {"le_cmyk.tif", "wl", PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
        {"be_grey_alpha.tif", "wb", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, true},
    };
    for (const TiffCase &c : tiffs)
        s["ufx_tiff_fuzz"][c.name] = tiff_file(scratch, c);

    const PngCase pngs[] = {
        {"rgb.png", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgba_interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
        {"palette_trns.png", PNG_COLOR_TYPE_PALETTE, 8, true, false},
        {"grey1_trns.png", PNG_COLOR_TYPE_GRAY, 1, true, false},
        {"grey_alpha16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgb16_trns.png", PNG_COLOR_TYPE_RGB, 16, true, true},
    };
    for (const PngCase &c : pngs)
        s["ufx_png_fuzz"][c.name] = png_file(c);

    s["ufx_jpeg_fuzz"]["rgb.jpg"] = ufx_rgb(scratch, "seed.jpg", 0, 2);
    s["ufx_jpeg_fuzz"]["grey.jpg"] = ufx_rgb(scratch, "seed.jpg", UFX_TYPE_GREY, 4);

    s["ufx_bmp_fuzz"]["rgb24.bmp"] = ufx_rgb(scratch, "seed.bmp", 0, 0);
    s["ufx_bmp_fuzz"]["pal8.bmp"] = ufx_indexed(scratch, "seed.bmp", 6, false);
    s["ufx_bmp_fuzz"]["rle8.bmp"] =
        bmp(8, 4, 8, 1, 4, {3, 1, 0, 3, 2, 3, 1, 0, 2, 2, 0, 0, 0, 2, 3, 0, 5, 2, 0, 0, 2, 3, 0, 2, 1, 1, 4, 1, 0, 1});
    s["ufx_bmp_fuzz"]["rle4.bmp"] =
        bmp(8, 3, 4, 2, 4, {8, 0x12, 0, 0, 0, 5, 0x31, 0x23, 0x10, 0, 3, 0x22, 0, 0, 0, 2, 2, 0, 2, 0x30, 0, 1});
    std::vector<uint8_t> px16(4 * 2 * 2), px1(4 * 3, 0x5A), px24(4 * 3 * 2, 0);
    for (size_t i = 0; i < px16.size(); i++)
        px16[i] = pixel(int(i), 0, 1);
    s["ufx_bmp_fuzz"]["bitfields16.bmp"] = bmp(4, 2, 16, 3, 0, px16);
    s["ufx_bmp_fuzz"]["mono1.bmp"] = bmp(5, 3, 1, 0, 2, px1);
    s["ufx_bmp_fuzz"]["core24.bmp"] = bmp(3, 2, 24, 0, 0, px24, 12);

    // Designs and other containers: version 14 written here, version 12 in both byte orders.
    std::map<std::string, std::vector<uint8_t>> designs = {
        {"v14_layers.dzn", ufx_indexed(scratch, "seed.dzn", 5, true)},
        {"v14_rgb.dzn", ufx_rgb(scratch, "seed.dzn", 0, 0)},
        {"v12_le.dzn", prru_foreign_fixture(false)},
        {"v12_be.dzn", prru_foreign_fixture(true)},
    };
    for (const char *target : {"ufx_dzn_fuzz", "prru_fuzz", "dzn_open_fuzz", "palette_import_fuzz", "cw_import_fuzz"})
        s[target] = designs;
    // Designs that lost their end, directory and last rows: the container's recovery rebuilds
    // them (the design reader takes that path on an odd length).
    auto cut = [](std::vector<uint8_t> file, size_t n) {
        file.resize(file.size() - n - ((file.size() - n) % 2 == 0));
        return file;
    };
    for (const char *target : {"dzn_open_fuzz", "prru_fuzz"}) {
        s[target]["v14_layers_cut.dzn"] = cut(designs["v14_layers.dzn"], 300);
        s[target]["v12_be_cut.dzn"] = cut(designs["v12_be.dzn"], 182);
    }

    // Imports: a first byte choosing the extension (tif, png, bmp, jpg, dzn) and the command,
    // then the file.
    auto import_seed = [](int extension, int command, const std::vector<uint8_t> &file) {
        std::vector<uint8_t> in{uint8_t(extension + 5 * command)};
        in.insert(in.end(), file.begin(), file.end());
        return in;
    };
    auto &imports = s["doc_import_fuzz"];
    imports["rgb_tiff.bin"] = import_seed(0, 0, s["ufx_tiff_fuzz"]["le_rgb.tif"]);
    imports["palette_png.bin"] = import_seed(1, 0, s["ufx_png_fuzz"]["palette_trns.png"]);
    imports["rgb_png_quantised.bin"] = import_seed(1, 1, s["ufx_png_fuzz"]["rgb.png"]);
    imports["bmp_cmy.bin"] = import_seed(2, 3, s["ufx_bmp_fuzz"]["rgb24.bmp"]);
    imports["jpeg.bin"] = import_seed(3, 2, s["ufx_jpeg_fuzz"]["rgb.jpg"]);
    imports["layers_dzn.bin"] = import_seed(4, 0, designs["v14_layers.dzn"]);
    imports["cmyk_tiff.bin"] = import_seed(0, 4, s["ufx_tiff_fuzz"]["le_cmyk.tif"]);

    // Floating objects: a first byte choosing the extension (tif, png, bmp, jpg) of an image
    // to convert, or the design's model and the placing mode of a design file placed over it.
    auto prefixed = [](int first, const std::vector<uint8_t> &file) {
        std::vector<uint8_t> in{uint8_t(first)};
        in.insert(in.end(), file.begin(), file.end());
        return in;
    };
    auto &objects = s["obj_import_fuzz"];
    objects["rgb_tiff.bin"] = prefixed(0, s["ufx_tiff_fuzz"]["le_rgb.tif"]);
    objects["cmyk_tiff.bin"] = prefixed(0, s["ufx_tiff_fuzz"]["le_cmyk.tif"]);
    objects["palette_png.bin"] = prefixed(1, s["ufx_png_fuzz"]["palette_trns.png"]);
    objects["bmp.bin"] = prefixed(2, s["ufx_bmp_fuzz"]["rgb24.bmp"]);
    auto &placed = s["obj_place_fuzz"];
    placed["indexed_v14.bin"] = prefixed(2, designs["v14_layers.dzn"]);
    placed["layers_append_v14.bin"] = prefixed(3 + 5, designs["v14_layers.dzn"]);
    placed["grey_v12_be.bin"] = prefixed(1, designs["v12_be.dzn"]);
    placed["cmy_v12_le.bin"] = prefixed(4, designs["v12_le.dzn"]);

    // Output jobs: an offset into the record (little-endian) and the bytes changed there: a
    // spread into layer 1 of entry 1, and the step-and-repeat and coverage flags.
    auto &jobs = s["outd_job_fuzz"];
    jobs["spread.bin"] = {140 + 3, 0, 1, 0, 3};
    jobs["flags.bin"] = {uint8_t((7521 - 201) & 255), uint8_t((7521 - 201) >> 8), 3};
    // The halftone stage: entry 1 (a layer of 3 tones) and entry 2 (2 tones, the two-level
    // path) screened with the target's "fine.efx", entry 1 also spread by one pixel; entry 1
    // with each other screen of the target (rotated, random, version 4 files).
    auto halftone = [](int entry, bool spread, const char *screen = "fine.efx") {
        std::vector<uint8_t> in{uint8_t(140 * entry + 1), uint8_t((140 * entry + 1) >> 8), 1, 0,
                                uint8_t(spread), 0, uint8_t(spread)};
        in.resize(2 + 99, 0);
        for (const char *c = screen; *c; c++)
            in.push_back(uint8_t(*c));
        return in;
    };
    jobs["halftone.bin"] = halftone(1, false);
    jobs["halftone_bilevel.bin"] = halftone(2, false);
    jobs["halftone_spread.bin"] = halftone(1, true);
    for (const char *screen : {"turn", "random", "old", "old_matrix"})
        jobs["halftone_" + std::string(screen) + ".bin"] = halftone(1, false, (std::string(screen) + ".efx").c_str());

    // kvtnetd: "R" and the bytes after the greeting, or framed requests (code, length, field).
    auto &netd = s["kvtnetd_fuzz"];
    std::vector<uint8_t> record = job_record(JOB_QUEUED, "Plotter", false);
    netd["put_spool.bin"] = Wire{{'R'}}.add(header(3)).field("176543210000042", 16).u32(1248).add(record).b;
    netd["put_spool_foreign.bin"] =
        Wire{{'R'}}.add(header(3)).field("176543210000043", 16).u32(1248).add(job_record(JOB_HELD, "Plotter", true)).b;
    netd["put_spool_state.bin"] = Wire{{'R'}}.add(header(3)).field("100000000000001", 16).u32(1248).add(record).b;
    netd["put_short.bin"] = Wire{{'R'}}.add(header(3)).field("176543210000044", 16).u32(12).field("abc", 12).add(header(1)).b;
    netd["lists.bin"] = Wire{{'R'}}.add(header(1)).add(header(2)).add(header(10)).add(header(5)).b;
    netd["gamut_profiles.bin"] =
        Wire{{'R'}}.add(header(4)).field("K", 100).field("P", 40).add(header(11)).field("K", 80).b;
    netd["cancel_delete.bin"] = Wire{{'R'}}
                                    .add(header(1))
                                    .add(header(6))
                                    .field("*0-7", 16)
                                    .add(header(6))
                                    .field("100000000000001", 16)
                                    .add(header(7))
                                    .field("/tmp/.AB.prntemp", 512)
                                    .b;
    netd["cmd9_proof.bin"] =
        Wire{{'R'}}.add(header(23)).u32(4).add({'n', 'a', 'm', 'e'}).u32(3).add({'a', 'b', 'c'}).add(header(9)).field("x", 80).field("y", 80).b;
    netd["framed.bin"] = {1, 0, 2, 0, 5, 0, 10, 0, 6, 16, '*', '0', '-', '7', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A client of the other byte order: its lengths big-endian, its job record marked so.
    netd["foreign_put_spool.bin"] = Wire{{'B'}}
                                        .add(header(3))
                                        .field("176543210000045", 16)
                                        .u32(1248, true)
                                        .add(job_record(JOB_QUEUED, "Plotter", true))
                                        .add(header(1))
                                        .b;
    netd["foreign_lists.bin"] =
        Wire{{'B'}}.add(header(2)).add(header(5)).add(header(11)).field("K", 80).add(header(4)).field("K", 100).field(
            "P", 40).b;
    netd["foreign_proof.bin"] = Wire{{'B'}}.add(header(23)).u32(4).add({'n', 'a', 'm', 'e'}).u32(3).add({'a', 'b', 'c'}).b;

    // The head controller: flags (1 bitstream, 2 firmware, 4 waveform, 8 job), the files behind
    // 16-bit lengths, then what the controller sends: 64-byte replies of sixteen little-endian
    // words, and each upload packet echoed (0x01, the line, CR LF).
    auto block = [](std::initializer_list<int32_t> words) {
        Wire w;
        for (int32_t v : words)
            w.u32(uint32_t(v));
        w.b.resize(64, 0);
        return w.b;
    };
    auto info = [&](int update) {
        std::vector<uint8_t> b = block({1, 0, update ? 0 : 1});
        b[12] = 15; // voltage offset 1.5
        return b;
    };
    auto file = [](Wire &w, const std::string &body) {
        w.u8(uint8_t(body.size())).u8(uint8_t(body.size() >> 8));
        w.b.insert(w.b.end(), body.begin(), body.end());
    };
    auto echo = [](Wire &w, const std::string &line) {
        w.u8(1);
        w.b.insert(w.b.end(), line.begin(), line.end());
        w.u8('\r').u8('\n');
    };
    auto &hcc = s["hcc_fuzz"];
    {
        Wire w{{uint8_t(4 | 8 | 16)}};
        std::string wave(224, '\0');
        for (size_t i = 0; i < wave.size(); i++)
            wave[i] = char(i * 3);
        file(w, wave);
        w.add(block({112514000})).add(info(0)).add(block({3250})); // version, info, temperature
        w.add(block({1})).add(block({1}));                         // waveform: block, data
        w.add(block({1})).add(block({1}));                         // voltage offset, setpoint
        w.add(block({1})).add(block({1}));                         // prepare, job header
        w.add(block({1})).add(block({1}));                         // fire, stop
        hcc["ready_job.bin"] = w.b;
    }
    // An update: the file, the version and the info asking for it, the start accepted, each
    // line echoed, the end accepted.
    auto update = [&](uint8_t flags, const std::string &body, int32_t version,
                      std::initializer_list<const char *> lines) {
        Wire w{{flags}};
        file(w, body);
        w.add(block({version})).add(info(1)).add(block({1}));
        for (const char *line : lines)
            echo(w, line);
        return w.add(block({1})).b;
    };
    hcc["bitstream.bin"] = update(1, "!BSTRM_1_2_3_4\r\n:020000040000FA\r\n:10000000FFFFFFFF\n:00000001FF", 1234,
                                  {":020000040000FA", ":10000000FFFFFFFF", ":00000001FF"});
    const char *const srec[] = {"S00600004844521B", "S1130000285F245F2212226A000424290008237C2A", "S9030000FC"};
    hcc["firmware.bin"] = update(2, std::string(srec[0]) + "\n" + srec[1] + "\n" + srec[2] + "\n", 112514005,
                                 {srec[0], srec[1], srec[2]});
    hcc["refused_echo.bin"] = [&] {
        Wire w{{2}};
        file(w, "S0030000FC\n");
        w.add(block({112514000})).add(info(1)).add(block({1})).u8(0xFF);
        return w.b;
    }();

    // Scheduler replies (IPP): version 2.0, status, request id, then groups of attributes
    // (value tag, 16-bit name length and name, 16-bit value length and value; an empty name
    // adds a value to the attribute before), ended by tag 3.
    struct Ipp {
        Wire w;
        Ipp() { w.u8(2).u8(0).u8(0).u8(0).u32(1, true); }
        Ipp &group(uint8_t tag)
        {
            w.u8(tag);
            return *this;
        }
        Ipp &attr(uint8_t tag, const std::string &name, const std::vector<uint8_t> &value)
        {
            w.u8(tag).u8(uint8_t(name.size() >> 8)).u8(uint8_t(name.size()));
            w.b.insert(w.b.end(), name.begin(), name.end());
            w.u8(uint8_t(value.size() >> 8)).u8(uint8_t(value.size()));
            w.b.insert(w.b.end(), value.begin(), value.end());
            return *this;
        }
        Ipp &text(uint8_t tag, const std::string &name, const std::string &value)
        {
            return attr(tag, name, std::vector<uint8_t>(value.begin(), value.end()));
        }
        Ipp &integer(uint8_t tag, const std::string &name, int32_t v)
        {
            return attr(tag, name, Wire{}.u32(uint32_t(v), true).b);
        }
        Ipp &resolution(const std::string &name, int32_t x, int32_t y, uint8_t units)
        {
            return attr(0x32, name, Wire{}.u32(uint32_t(x), true).u32(uint32_t(y), true).u8(units).b);
        }
        std::vector<uint8_t> end()
        {
            w.u8(3);
            return w.b;
        }
    };
    auto operation = [](Ipp &m) {
        m.group(1).text(0x47, "attributes-charset", "utf-8").text(0x48, "attributes-natural-language", "en");
    };
    auto &cups = s["cups_reply_fuzz"];
    {
        Ipp m;
        operation(m);
        m.group(4).text(0x42, "printer-name", "Office").group(4).text(0x42, "printer-name", "Plotter");
        cups["printers.bin"] = m.end();
    }
    {
        Ipp m;
        operation(m);
        m.group(4).resolution("printer-resolution-supported", 118, 118, 4).resolution("", 720, 360, 3);
        m.resolution("printer-resolution-default", 600, 600, 3);
        cups["resolutions.bin"] = m.end();
    }
    {
        Ipp m;
        operation(m);
        m.group(2).integer(0x21, "job-id", 7).text(0x42, "job-name", "a.pdf");
        m.text(0x42, "job-originating-user-name", "bob").text(0x42, "job-originating-host-name", "pc");
        m.integer(0x23, "job-state", 5).text(0x44, "job-state-reasons", "media-empty").text(0x44, "", "job-incoming");
        m.text(0x41, "job-printer-state-message", "Jam");
        m.group(2).integer(0x21, "job-id", 8).integer(0x23, "job-state", 4);
        cups["jobs.bin"] = m.end();
    }

    // Layer series: the chosen name, then the folder's files.
    s["mount_series_fuzz"]["motif.txt"] =
        text("motif_01.tif\nmotif_01.tif\nmotif_02.tif\nmotif_04.TIF\nmotif_1.tif\nother.tif\n");
    s["mount_series_fuzz"]["wildcards.txt"] = text("a*b?_01.x\na*b?_01.x\naXXb!_02.x\na*b?_03.x\n");

    // Annotations: mode, units, the design's fields, the count, its path, then the records
    // (column, row, kind, a spare byte, caption and text of 62 bytes).
    auto annot_seed = [](int mode, const std::vector<std::array<std::string, 3>> &records) {
        Wire w{{uint8_t(mode), 2, 5}};
        for (int32_t v : {1200, 800, 600, 400, 300, 0, 10, 20, 2000})
            w.u32(uint32_t(v));
        w.u32(11811).u8(3).u8(0).u8(2).u8(0);
        w.u8(uint8_t(records.size())).u8(0);
        w.field("C:\\designs\\rose.old.dzn", 64);
        for (const auto &r : records) {
            w.u8(3).u8(4).u8(uint8_t(atoi(r[0].c_str()))).u8(0);
            w.field(r[1].c_str(), 62).field(r[2].c_str(), 62);
        }
        return w.b;
    };
    s["annot_fuzz"]["design.bin"] = annot_seed(1, {{"0", "Name", "$n, $s_mm at $res_dpi"},
                                                   {"0", "Repeat", "$repeat_in / $step_px / $pivot"},
                                                   {"0", "", "$date $t $d.$m.$y $colors $layers $x$"}});
    s["annot_fuzz"]["defaults.bin"] = annot_seed(2, {{"3", "Layers", ""}, {"18", "Ways", "kept?"}, {"0", "", ""}});

    // The client's replies: the first byte picks the call (as the target reads it).
    auto &reply = s["printsrv_reply_fuzz"];
    for (bool big : {false, true}) {
        std::string order = big ? "_be" : "_le";
        reply["job_list" + order + ".bin"] = Wire{{0}}.u32(1248, big).add(record).b;
        reply["printer_list" + order + ".bin"] = Wire{{1}}.u8('I').u32(8, big).field("Plotter", 8).b;
        reply["scanner_list" + order + ".bin"] = Wire{{7}}.u8(big ? 'M' : 'I').u32(6, big).field("Scan", 6).b;
        reply["gamut" + order + ".bin"] = Wire{{3}}.u32(1700000000, big).u32(5, big).field("gamu", 5).b;
        DirEntry e{};
        snprintf(e.name, sizeof e.name, "Fine");
        e.size = 72;
        uint8_t raw[48];
        dir_entry_write(&e, raw, big);
        reply["profiles" + order + ".bin"] = Wire{{8}}.u32(1, big).add({raw, raw + 48}).b;
    }
    reply["put_spool.bin"] = {2, 1};
    reply["new_job_id.bin"] = Wire{{4}}.field("176543210000042", 16).b;
    reply["cancel.bin"] = {5, 1};
    // A system job's delete: the list that shows it under another index, the no, the list without it.
    std::vector<uint8_t> spooler_job = record;
    memset(spooler_job.data() + PRINTSRV_KEY_OFFSET, 0, PRINTSRV_KEY_SIZE);
    memcpy(spooler_job.data() + PRINTSRV_KEY_OFFSET, "*1-12", 5);
    reply["cancel_spooler_job.bin"] = Wire{{9}}.u32(1248).add(spooler_job).u8(0).u32(0).b;
    reply["delete.bin"] = {6, 0};
    reply["empty_list.bin"] = {1, 0};

    s["printrec_fuzz"]["job_le.bin"] = record;
    s["printrec_fuzz"]["job_foreign.bin"] = job_record(JOB_HELD, "Office", true);
    // The record beside a page image: where its job went.
    PageHostRecord beside{};
    beside.state = PAGE_SENT;
    snprintf(beside.host, sizeof beside.host, "printhost");
    snprintf(beside.key, sizeof beside.key, "176543210000042");
    beside.address = htonl(0x7F000002u);
    beside.port = PRINTSRV_PORT;
    std::vector<uint8_t> page_raw(PAGE_HOST_RECORD_SIZE);
    page_host_record_write(&beside, page_raw.data());
    s["printrec_fuzz"]["page_record.bin"] = page_raw;

    s["profile_fuzz"]["srgb.icc"] = profile(cmsCreate_sRGBProfile());
    s["profile_fuzz"]["lab4.icc"] = profile(cmsCreateLab4Profile(nullptr));
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    s["profile_fuzz"]["grey.icc"] = profile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    s["cfd_fuzz"]["library.cfd"] = colour_folder(scratch);
    s["clib_load_fuzz"]["library.cfd"] = s["cfd_fuzz"]["library.cfd"];

    // Gamut files of formats 1 and 3 (2 needs a Lab table); screen files.
    std::string gamut_path = scratch + "/seed.gamut";
    Gamut *rgb = make_gamut(2, linear_model), *channels = make_channel_gamut(2, 3, linear_model);
    for (int format : {1, 3}) {
        if (gamut_save(format == 3 ? channels : rgb, gamut_path.c_str(), format))
            s["gamut_fuzz"]["format" + std::to_string(format) + ".gamut"] = seed_bytes(gamut_path);
    }
    delete rgb;
    delete channels;
    std::string screen_path = scratch + "/seed.efx";
    if (ScreenRecord *screen = screen_make_default()) {
        if (screen_write(screen_path.c_str(), screen) == 0)
            s["screen_read_fuzz"]["default.efx"] = seed_bytes(screen_path);
        screen_free(screen);
    }

    std::string spectrum = "reading";
    for (int i = 0; i < 36; i++)
        spectrum += " 0." + std::to_string(10 + i);
    s["eyeone_readings_fuzz"]["readings.txt"] =
        text("# simulated\ndevice EyeOne Pro\n" + spectrum + "\nxyz 41.2 21.3 1.9\nstrip 2\n" + spectrum + "\n" +
             spectrum + "\nfail No light\n");
    std::string gretag = "16 9", xrite, minolta = "OK00,1,2,3,4,";
    for (int i = 0; i < 16; i++) {
        gretag += " " + std::to_string(20 + i) + ".5";
        std::string v = std::to_string(30 + i) + ".25";
        xrite += v + std::string(22 - v.size(), ' ');
        minolta += std::to_string(40 + i) + ".0,0,";
    }
    s["spectro_reply_fuzz"]["gretag_spectrum.txt"] = text(gretag + " 0\r\n");
    s["spectro_reply_fuzz"]["gretag_colour.txt"] = text("17 1 2 50.1 20.2 -10.3 1 0\r\n");
    s["spectro_reply_fuzz"]["xrite.txt"] = text("00 " + xrite + "\r\n");
    s["spectro_reply_fuzz"]["minolta.txt"] = text(minolta + "\r\n");

    // Printer drivers: model, driver, options, gamma, contrast, ink limit, dpi, width, height; rows.
    for (uint8_t d = 0; d < 3; d++) {
        std::vector<uint8_t> in = {d, d, 0x05, 0, 0x01, 0, 100, 50, 200, 25, 63, 3};
        for (int i = 0; i < 64 * 4 * 4; i++)
            in.push_back(pixel(i, d, 2));
        s["printd_driver_fuzz"]["driver" + std::to_string(d) + ".bin"] = in;
    }
    // LPD replies: the transfer (bit 0 a whole file, bit 1 with the control file), then one
    // byte a command; every command accepted, or the queue or the data file's size refused.
    auto &lpd = s["printd_lpr_fuzz"];
    lpd["stream.bin"] = {0, 0, 0, 0};
    lpd["file.bin"] = {1, 0, 0, 0};
    lpd["stream_control.bin"] = {2, 0, 0, 0, 0, 0};
    lpd["file_control.bin"] = {3, 0, 0, 0, 0, 0};
    lpd["queue_refused.bin"] = {1, 1};
    lpd["size_refused.bin"] = {3, 0, 0, 0, 2};
    // Segments: value width, variant, width, then the stored bytes (runs of 16-bit words).
    s["segment_fuzz"]["runs9.bin"] = {3, 0, 0, 40, 0x05, 0x24, 0x02, 0x1E, 0x07, 0x08};
    s["segment_fuzz"]["values16.bin"] = {10, 1, 0, 4, 1, 0, 2, 0, 3, 0, 4, 0};
    // Packed object rows: object bits, variant, design form, x offset, repeat, then the row
    // (run words of 8 bits, 2-byte values, 3-byte big-endian values).
    s["object_rows_fuzz"]["runs8.bin"] = {2, 0, 0, 0xFC, 0, 0x05, 0x24, 0x02, 0x1E, 0x07, 0xFF};
    s["object_rows_fuzz"]["values16.bin"] = {10, 0, 1, 3, 3, 1, 0, 2, 0, 3, 0, 4, 0};
    s["object_rows_fuzz"]["values24.bin"] = {11, 1, 2, 0, 1, 0, 0, 1, 0, 0, 2, 0, 1, 0};
    // The raster server: layout fields over a valid job, or a whole stream.
    std::vector<uint8_t> layout(1 + 158, 0);
    layout[1] = layout[2] = 2;  // tiles across and down
    layout[3] = layout[4] = 5;  // gaps, mm
    layout[5] = layout[6] = 10; // chips, mm
    s["raster_fuzz"]["layout.bin"] = layout;
    std::vector<uint8_t> stream = {2};
    std::vector<uint8_t> job = job_record(JOB_QUEUED, "Fuzz", false);
    stream.insert(stream.end(), job.begin(), job.end());
    stream.insert(stream.end(), {64, 0, 0, 0, 32, 0, 0, 0});
    s["raster_fuzz"]["stream.bin"] = stream;

    const char *const colour_texts[] = {"0-300", "12.3/150-7", "5+0", "1*2011", "255 0 0", "W87G7", "ff0000"};
    for (size_t i = 0; i < sizeof colour_texts / sizeof *colour_texts; i++)
        s["colour_text_fuzz"]["text" + std::to_string(i) + ".txt"] = text(colour_texts[i]);
    const char *const atlas_texts[] = {"*60 30 90", "12*0305", "12.3/150-7", "5.7/333", "0-255"};
    for (size_t i = 0; i < sizeof atlas_texts / sizeof *atlas_texts; i++)
        s["atlas_text_fuzz"]["text" + std::to_string(i) + ".txt"] = text(atlas_texts[i]);
    // Brush presets: one stored copy (size 20, spacing 20, tone, opacity, density and
    // threshold 255, grain 1, pressure 1-100, filter radius 1, aspect 1.0), then an empty slot.
    std::vector<uint8_t> preset(2 * 120, 0);
    preset[0] = 20;
    preset[2] = 20;
    preset[66] = preset[67] = preset[70] = preset[72] = 255;
    preset[71] = 1;
    preset[74] = 1;
    preset[75] = 100;
    preset[76] = 1;
    preset[86] = 0xF0; // 1.0 as a little-endian double
    preset[87] = 0x3F;
    preset[0x61] = 1;
    s["brush_preset_fuzz"]["presets.bin"] = preset;
    s["brush_preset_fuzz"]["dash.txt"] = text("40,40,5|35;5.35");
    // Object rows: bits, variant, start, step, count, then the packed row.
    s["object_row_fuzz"]["runs.bin"] = {2, 0, 1, 1, 10, 5, 2, 9, 3, 7, 0};
    s["object_row_fuzz"]["raw24.bin"] = {11, 1, 0, 0, 3, 1, 0, 5, 0, 0, 7, 0, 1, 0};
    s["msg_fuzz"]["messages.txt"] = text("Open\r\nSave %s\nPage %d of %d\n\n%5.1f %%\n# 6\n");
    s["sys_text_fuzz"]["ctime.txt"] = text("Mon Dec 14 13:34:04 2026\n");
    s["sys_text_fuzz"]["mounts.txt"] =
        text("/dev/sda1 / ext4 rw,relatime 0 0\nserver:/export /mnt/nfs nfs rw 0 0\n//host/share /mnt/smb cifs rw 0 0\n");
    s["xw_cmdline_fuzz"]["cmdline.txt"] = text("Varonte -open \"C:\\\\My Designs\\\\a b.dzn\" /x \"q\\\"uote\"");

    // The calibration reader's resume file: the cube size (2), then its 8 samples.
    std::vector<uint8_t> temp{0};
    for (int i = 0; i < 8; i++) {
        ChartSample c{};
        c.L = float(10 * i);
        c.a = float(i - 4);
        c.b = float(4 - i);
        c.R = uint8_t(i & 1 ? 255 : 0), c.G = uint8_t(i & 2 ? 255 : 0), c.B = uint8_t(i & 4 ? 255 : 0);
        uint8_t raw[28];
        chart_sample_write(&c, raw);
        temp.insert(temp.end(), raw, raw + 28);
    }
    s["calib_temp_fuzz"]["cube2.bin"] = temp;

    // Colour lists: Photoshop swatches with version-2 names; text lists of the layout that
    // the target picks from the length (size % 7 + 1), padded with line feeds.
    const uint16_t swatches[3][5] = {{0, 65535, 0, 0, 0}, {2, 0, 65535, 0, 0}, {7, 5000, 2000, 65036, 0}};
    Wire aco = Wire{}.u32(0x00010003, true);
    for (const auto &c : swatches)
        for (uint16_t v : c)
            aco.u8(uint8_t(v >> 8)).u8(uint8_t(v));
    aco.u32(0x00020003, true);
    const char *const swatch_names[3] = {"Red", "Cyan", "Lab"};
    for (int k = 0; k < 3; k++) {
        for (uint16_t v : swatches[k])
            aco.u8(uint8_t(v >> 8)).u8(uint8_t(v));
        aco.u32(uint32_t(strlen(swatch_names[k]) + 1), true);
        for (const char *c = swatch_names[k];; c++) {
            aco.u8(0).u8(uint8_t(*c));
            if (!*c)
                break;
        }
    }
    s["colour_list_fuzz"]["swatches.aco"] = aco.b;
    auto text_list = [](std::string t, int layout) {
        while (int(t.size() % 7) + 1 != layout)
            t += '\n';
        return text(t);
    };
    s["colour_list_fuzz"]["lab_commas.txt"] = text_list("Red,50.5,60,20\nBlue,30,10,-40.25\n", 1);
    s["colour_list_fuzz"]["rgb_semicolons.txt"] = text_list("Red;255;0;0\r\nGrey;128;128;128\r\n", 5);
    s["colour_list_fuzz"]["lab_tabs.txt"] = text_list("50\t0\t0\tNeutral\n90\t-5\t80\n", 7);

    // Curve files: interpolated points, a flat table and the bare forms.
    s["curve_load_fuzz"]["points.crv"] = text("NTRP 1 3\n0 0 500 140 1000 255 ");
    std::string flat = "FLAT 0 0\n", table;
    for (int i = 0; i < 1024; i++)
        table += char(i / 4 ^ (i & 1));
    s["curve_load_fuzz"]["flat.crv"] = text(flat + table);
    s["curve_load_fuzz"]["table.crv"] = text(table);
    s["curve_load_fuzz"]["count.crv"] = text("2 0 0 1000 255");

    // Inkjet orders: steps, colour folder, two layers of the archive with and without a
    // screen, a colourway; then a zero byte and the archive holding the layers' files.
    std::string order = "1KEY000010200000001500000\n"
                        "3KEY00001ABCDE001\n"
                        "3KEY00001ABCDE002SCR\n"
                        "4KEY00001CW10001x002\n";
    std::vector<uint8_t> mount = text(order);
    mount.push_back(0);
    std::vector<uint8_t> zip = zip_archive(scratch, {{"ABCDE001.tif", s["ufx_tiff_fuzz"]["bigtiff_be.tif"]},
                                                  {"ABCDE002.tif", s["ufx_tiff_fuzz"]["le_white1.tif"]}});
    mount.insert(mount.end(), zip.begin(), zip.end());
    s["mount_order_fuzz"]["order_zip.bin"] = mount;
    s["mount_order_fuzz"]["order_only.txt"] = text("1KEY00002000100000001000\n4KEY00002CW2\n");

    // A system printer's options, also read as a paper entry.
    s["printd_sysopts_fuzz"]["options.cfg"] = text("MediaType=Plain\r\nResolution=720dpi\nColorModel=RGB\n=bad\nInk=\n");

    // Separation selections of 4 colours: selected flags, two items, densities, tone map.
    Wire sel = Wire{}.u32(4).add({1, 0, 1, 0}).u32(2).u32(0).u32(255).u32(2).u32(128).add({100, 0, 50, 0});
    for (int i = 0; i < 256; i++)
        sel.u8(uint8_t(255 - i));
    s["sep_select_fuzz"]["four.sel"] = sel.b;

    // The Utility menu, also read as a language file's first line and a messages file.
    s["shell_utility_fuzz"]["menu.txt"] = text("Edit notes|gedit '/tmp/a b.txt'\nList|ls -l \"x \\\" y\"\n|no label\nEmpty|  \n");
    s["shell_utility_fuzz"]["language.txt"] = text("Deutsch\nOffnen\nSpeichern %s\n# 4\n");

    // The printer manager: "PrintDialogPrefs" (174 bytes, version 750), image and layout
    // values, then a server's job list.
    Wire pm = Wire{}.add({0xEE, 0x02, 10, 0, 20, 0, 0x20, 3, 0x58, 2, 5, 0, 5, 0, 10, 0, 10, 0, 2, 1, 0});
    pm.field("$n printed on $d", 100).add({1, 0, 1, 1, 0, 1, 0, 1}).field("/home/designs", 45);
    pm.u32(400).u32(300).add({0x80, 0x12, 2, 2, 0x20, 3, 0x50, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    pm.add(record).add(job_record(JOB_HELD, "Office", true));
    s["printmgr_fuzz"]["prefs_layout_jobs.bin"] = pm.b;

    // Settings files: the settings store (first byte odd) and "kvtnetd.conf" (even).
    std::string store = "SpectroName\t1\t=Gretag\\tSPM \\x01\\\\\nSpectroPort\t4\t02000000\nXW_Varonte_wp\t3\t";
    for (int i = 0; i < 44; i++)
        store += "0123456789abcdef"[i % 16];
    store += "\nbroken line\nEyeOneSimulation\t1\t=/tmp/readings.txt";
    s["settings_fuzz"]["store.bin"] = prefixed(1, text(store));
    s["settings_fuzz"]["kvtnetd_conf.bin"] =
        prefixed(0, text("# print host\nPort 7011\nListen localhost\nAllow 127.0.0.1\nAllow 192.168.1.0/24\n"
                         "Allow fe80::/10\nAllow @LOCAL\t# here\nMaxClients 16\nRequestTimeout 30\nIdleTimeout 500ms\n"
                         "ProofProgram /usr/bin/gs\nProofMaxSize 1000000\nProofTimeout 60\nSpooler cups\n"));
    s["settings_fuzz"]["kvtnetd_bad.bin"] = prefixed(0, text("Allow all\nAllow 10.0.0.1/33\nPort 70000\n"));

    // Caption fonts: height, three bytes, 256 glyph entries (u16 width, u16 length, four
    // bytes, big-endian), then the glyphs' rows of bits.
    std::vector<uint8_t> font(4 + 256 * 8, 0);
    font[0] = 8;
    for (int c = 32; c < 128; c++) {
        font[size_t(4 + c * 8 + 1)] = 6;
        font[size_t(4 + c * 8 + 3)] = 6;
        for (int k = 0; k < 6; k++)
            font.push_back(pixel(c, k, 0));
    }
    s["ras_font_fuzz"]["font8.vtf"] = font;

    // Text tool fonts: outlines alone, and outlines with a 16-pixel strike of each bit depth.
    s["text_font_fuzz"]["outline.ttf"] = sfnt_font("Seed", "Regular");
    for (int depth : {1, 2, 4, 8})
        s["text_font_fuzz"]["strike" + std::to_string(depth) + ".ttf"] = sfnt_font("Seed Strike", "Bold", 16, depth);

    // Print and output settings, each behind the byte that picks its reader: the page layout
    // from the preference block's caption fields, a design's output settings for 3 layers, an
    // output queue job, a screen file, a typed atlas page, a curve for the grey test.
    Wire page = Wire{{0}}.add({0x2B, 1, 5, 1}).field("$n printed on $d", 259);
    for (double mm : {20.0, 15.5, 2.0, 2.0}) {
        uint64_t bits;
        memcpy(&bits, &mm, 8);
        page.u32(uint32_t(bits)).u32(uint32_t(bits >> 32));
    }
    s["print_settings_fuzz"]["page_layout.bin"] = page.b;
    std::vector<uint8_t> out_settings(1 + 1 + 6928, 0);
    out_settings[0] = 1;
    out_settings[1] = 3;
    for (int i = 1; i < 3; i++) {
        uint8_t *row = &out_settings[2 + 108 * size_t(i)];
        row[0] = 4;
        row[3 - i] = 200; // clamped
        memcpy(row + 64, "fine.efx", 8);
        row[104] = 1;
    }
    out_settings[2 + 6912] = 10;
    out_settings[2 + 6913] = 1;
    out_settings[2 + 6914] = 80;
    out_settings[2 + 6915] = 2;
    s["print_settings_fuzz"]["output_settings.bin"] = out_settings;
    OutputJobRecord queued{};
    snprintf(queued.image_path, sizeof queued.image_path, "/home/a/rose.dzn");
    snprintf(queued.output_ext, sizeof queued.output_ext, "tif");
    queued.entries[1].enabled = 1;
    std::vector<uint8_t> queue_job(1 + OUTJOB_RECORD_SIZE, 2);
    outjob_record_write(&queued, &queue_job[1]);
    s["print_settings_fuzz"]["queue_job.bin"] = queue_job;
    if (s["screen_read_fuzz"].count("default.efx"))
        s["print_settings_fuzz"]["screen.bin"] = prefixed(3, s["screen_read_fuzz"]["default.efx"]);
    s["print_settings_fuzz"]["atlas.bin"] = prefixed(4, text("12.3/150"));
    s["print_settings_fuzz"]["grey_curve.bin"] = prefixed(5, text("NTRP 2 4\n0 255 300 180 700 60 1000 0 "));

    // The instruments' line: the terminator, then replies as they arrive.
    s["spectro_serial_fuzz"]["gretag.bin"] = text("\n" + gretag + " 0\r\n17 1 2 50.1 20.2 -10.3 1 0\r\n");
    s["spectro_serial_fuzz"]["minolta.bin"] = text("\r" + minolta + "\rOK00\r");

    // VarontePrint's previews: an image's description (first byte odd), or the raster
    // server's reply into an 8 x 4 buffer: width and height, then rows of B, G, R, 0.
    s["pm_preview_fuzz"]["design.bin"] = prefixed(1, designs["v14_layers.dzn"]);
    s["pm_preview_fuzz"]["tiff.bin"] = prefixed(1, s["ufx_tiff_fuzz"]["le_rgb.tif"]);
    Wire reply_rows = Wire{{0, 7, 3}}.u32(8).u32(4);
    for (int i = 0; i < 8 * 4 * 4; i++)
        reply_rows.u8(pixel(i, 1, 2));
    s["pm_preview_fuzz"]["raster_reply.bin"] = reply_rows.b;

    // A tablet's axes (pressure button, axis minimum and range, press mark and range), then a
    // packet (cursor, buttons, x, y, pressure), native ints.
    std::vector<uint8_t> tablet;
    for (int32_t v : {0, 0, 1023, 23, 1000, 1, 1, 100, 200, 523})
        for (int b = 0; b < 4; b++)
            tablet.push_back(uint8_t(uint32_t(v) >> (8 * b)));
    s["tablet_fuzz"]["packet.bin"] = tablet;

    // Printer lists: the mark ('I', or another for the other byte order), then records; a
    // list's beginning, as the target zero-fills the rest.
    auto printer = [](const char *name, const char *driver, char kind, bool big, const char *device = "lp0") {
        PrinterRecord r{};
        snprintf(r.name, sizeof r.name, "%s", name);
        snprintf(r.driver, sizeof r.driver, "%s", driver);
        snprintf(r.model, sizeof r.model, "Model 5xxx");
        r.dpi = uint16_t(big ? 0xD002 : 720);
        snprintf(r.papers[0].name, sizeof r.papers[0].name, "A4");
        r.papers[0].width = uint16_t(big ? 0xD200 : 210);
        r.papers[0].height = uint16_t(big ? 0x2801 : 297);
        snprintf(r.papers[1].name, sizeof r.papers[1].name, "Roll 1600");
        r.papers[1].width = uint16_t(big ? 0x4006 : 1600);
        r.papers[1].phys_width = 16000;
        r.kind = kind;
        snprintf(r.device, sizeof r.device, "%s", device);
        snprintf(r.profile, sizeof r.profile, "Fine");
        r.paper_index = 1;
        std::vector<uint8_t> out(PRINTER_RECORD_SIZE);
        printer_record_write(&r, out.data());
        return out;
    };
    s["printrec_fuzz"]["printer_list.bin"] =
        Wire{{'I'}}.add(printer("Plotter", "Image File", 1, false)).add(printer("Office", "System", 3, false)).b;
    s["printrec_fuzz"]["printer_list_foreign.bin"] = Wire{{'M'}}.add(printer("Plotter", "Epson", 2, true)).b;
    // Printers of print hosts, one named by its address and two by one name in either case.
    s["printrec_fuzz"]["printer_list_remote.bin"] = Wire{{'I'}}
                                                        .add(printer("Far", "HP-RTL", CONN_REMOTE, false, "192.168.1.20"))
                                                        .add(printer("Near", "HP-RTL", CONN_REMOTE, false, "printhost"))
                                                        .add(printer("Near 2", "HP-RTL", CONN_REMOTE, false, "PRINTHOST"))
                                                        .b;

    // The card preferences: "ThumbnailsPrefs" (548 bytes) and "DispoText" (1,152 bytes).
    std::vector<uint8_t> thumbs(THUMB_PREFS_SIZE, 0);
    thumbs[0] = 200;
    thumbs[2] = 150;
    memcpy(&thumbs[4], "thumb_", 6);
    memcpy(&thumbs[260], "/tmp/thumbs", 11);
    thumbs[516] = 1;
    s["cards_prefs_fuzz"]["thumbnails.bin"] = thumbs;
    std::vector<uint8_t> dispo(DISPO_TEXT_SIZE, 0);
    const char *const card_texts[] = {"$n", "$S cm", "$s mm", "$e", "$r dpi", "$c colours", "$$", "Studio", "$x"};
    for (int k = 0; k < CARD_TEXT_COUNT; k++)
        memcpy(&dispo[size_t(k) * CARD_TEXT_SIZE], card_texts[k], strlen(card_texts[k]));
    s["cards_prefs_fuzz"]["dispo_text.bin"] = dispo;

    // "MainPrefs": a whole block of this version with the defaults the shell writes.
    std::vector<uint8_t> prefs(PREFS_SIZE, 0);
    auto put16 = [&](size_t at, int v) {
        prefs[at] = uint8_t(v);
        prefs[at + 1] = uint8_t(v >> 8);
    };
    put16(MP_VERSION, PREFS_VERSION);
    put16(MP_FRAME, 12);
    put16(MP_FRAME + 2, 34);
    put16(MP_FRAME + 4, 1000);
    put16(MP_FRAME + 6, 700);
    for (int k : {4, 7, 11})
        prefs[MP_PANELS + size_t(k) * PANEL_SIZE + PANEL_OPEN] = prefs[MP_PANELS + size_t(k) * PANEL_SIZE + PANEL_FLAGS] = 1;
    prefs[MP_PHYSICAL] = 1;
    prefs[MP_FADE] = 50;
    for (int i = 0; i < 256; i++)
        prefs[MP_PRESSURE + size_t(i)] = prefs[MP_GREY + size_t(i)] = uint8_t(i);
    memcpy(&prefs[MP_LIBRARY], "Pantone", 7);
    prefs[MP_VIEW] = 0x71;
    put16(MP_ANNOT_COUNT, 2);
    memcpy(&prefs[MP_CAPTION_TEMPLATE], "$n printed", 10);
    s["shell_prefs_fuzz"]["main_prefs.bin"] = prefs;
    std::vector<uint8_t> short_prefs(prefs.begin(), prefs.begin() + 1024);
    short_prefs[MP_FRAME + 4] = 0xFF; // a frame the repair puts back
    s["shell_prefs_fuzz"]["short_prefs.bin"] = short_prefs;
    // The block, then "RecentLoaded": slots of 256 bytes.
    std::vector<uint8_t> recent = prefs;
    for (const char *path : {"/home/a/designs/rose.dzn", "", "/home/a/b.tif"}) {
        std::vector<uint8_t> slot(RECENT_SLOT, 0);
        memcpy(slot.data(), path, strlen(path));
        recent.insert(recent.end(), slot.begin(), slot.end());
    }
    s["shell_prefs_fuzz"]["main_prefs_recent.bin"] = recent;
    return s;
}
