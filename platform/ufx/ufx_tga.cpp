// Targa images, written only: uncompressed 24-bit true colour, rows from the top.
#include "platform/ufx/ufx_internal.h"

#include "libs/base/bytes.h"

#include <cerrno>
#include <cstdio>

namespace {

// Lives in s->data from begin to end. The destructor closes the file if writing stops before
// tga_write_end.
struct TgaData : UfxCodecData {
    FILE *f = nullptr;
    std::vector<uint8_t> line;
    ~TgaData() override
    {
        if (f)
            fclose(f);
    }
};

int tga_write_begin(UfxState *s)
{
    const UfxImageInfo &in = s->info;
    if (in.width > 0xFFFF || in.height > 0xFFFF)
        return UFX_ERR_VERSION; // the header holds 16-bit sizes
    // Makes tga_write_row's input three bytes a pixel, whatever kind was set before.
    s->write_kind = UFX_ROW_RGB;
    auto d = std::make_unique<TgaData>();
    d->f = fopen(s->temp_path.c_str(), "wb");
    if (!d->f)
        return errno;
    // Fields left at zero mean no image ID and no colour map, so pixels follow the 18 bytes
    // directly.
    uint8_t h[18] = {};
    h[2] = 2; // uncompressed true colour
    // Low byte first: a width of 300 is stored as 2C 01.
    put_u16le(h + 12, uint16_t(in.width));
    put_u16le(h + 14, uint16_t(in.height));
    h[16] = 24;
    h[17] = 0x20; // first row at the top
    if (fwrite(h, 1, sizeof h, d->f) != sizeof h)
        return UFX_ERR_WRITE;
    d->line.resize(size_t(in.width) * 3);
    s->data = std::move(d);
    return 0;
}

int tga_write_row(UfxState *s, const uint8_t *row)
{
    auto *d = static_cast<TgaData *>(s->data.get());
    uint8_t *l = d->line.data();
    for (int x = 0; x < s->info.width; x++, row += 3, l += 3) {
        // Targa stores blue first, so red, green, blue 255, 128, 0 is written as 0, 128, 255.
        l[0] = row[2];
        l[1] = row[1];
        l[2] = row[0];
    }
    return fwrite(d->line.data(), 1, d->line.size(), d->f) == d->line.size() ? 0 : UFX_ERR_WRITE;
}

int tga_write_end(UfxState *s)
{
    auto *d = static_cast<TgaData *>(s->data.get());
    bool bad = fflush(d->f) != 0 || ferror(d->f);
    bad |= fclose(d->f) != 0;
    // Keeps the destructor from closing the file a second time.
    d->f = nullptr;
    return bad ? UFX_ERR_WRITE : 0;
}

} // namespace

const UfxCodec ufx_tga_codec = {
    "Targa", "tga", nullptr, nullptr, tga_write_begin, tga_write_row, tga_write_end, nullptr,
};
