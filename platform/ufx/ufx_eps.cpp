// Encapsulated PostScript, written only: the image as 24-bit RGB hexadecimal samples of one
// colorimage, its bounding box the image's size at its resolution (72 dpi when it has none).
#include "platform/ufx/ufx_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

struct EpsData : UfxCodecData {
    FILE *f = nullptr;
    std::vector<char> line;
    ~EpsData() override
    {
        if (f)
            fclose(f);
    }
};

// Points of a side of n pixels at px pixels per millimetre.
double points(int n, double px)
{
    return px > 0 && std::isfinite(px) ? n / px * 72.0 / 25.4 : double(n);
}

int eps_write_begin(UfxState *s)
{
    const UfxImageInfo &in = s->info;
    s->write_kind = UFX_ROW_RGB;
    auto d = std::make_unique<EpsData>();
    d->f = fopen(s->temp_path.c_str(), "wb");
    if (!d->f)
        return errno;
    double w = points(in.width, in.x_res), h = points(in.height, in.y_res > 0 ? in.y_res : in.x_res);
    int n = fprintf(d->f,
                    "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Creator: Varonte\n%%%%BoundingBox: 0 0 %d %d\n"
                    "%%%%HiResBoundingBox: 0 0 %.3f %.3f\n%%%%LanguageLevel: 1\n%%%%Pages: 1\n%%%%EndComments\n"
                    "%%%%Page: 1 1\ngsave\n/picstr %d string def\n%.3f %.3f scale\n%d %d 8 [%d 0 0 %d 0 %d]\n"
                    "{ currentfile picstr readhexstring pop }\nfalse 3 colorimage\n",
                    int(std::ceil(w)), int(std::ceil(h)), w, h, 3 * in.width, w, h, in.width, in.height, in.width,
                    -in.height, in.height);
    if (n < 0)
        return UFX_ERR_WRITE;
    // Two digits a byte and a line break after every 36 bytes.
    size_t bytes = size_t(in.width) * 3;
    d->line.resize(bytes * 2 + bytes / 36 + 2);
    s->data = std::move(d);
    return 0;
}

int eps_write_row(UfxState *s, const uint8_t *row)
{
    static const char digits[] = "0123456789abcdef";
    auto *d = static_cast<EpsData *>(s->data.get());
    char *o = d->line.data();
    size_t bytes = size_t(s->info.width) * 3;
    for (size_t i = 0; i < bytes; i++) {
        *o++ = digits[row[i] >> 4];
        *o++ = digits[row[i] & 15];
        if (i % 36 == 35)
            *o++ = '\n';
    }
    if (bytes % 36)
        *o++ = '\n';
    size_t n = size_t(o - d->line.data());
    return fwrite(d->line.data(), 1, n, d->f) == n ? 0 : UFX_ERR_WRITE;
}

int eps_write_end(UfxState *s)
{
    auto *d = static_cast<EpsData *>(s->data.get());
    fputs("grestore\nshowpage\n%%Trailer\n%%EOF\n", d->f);
    bool bad = fflush(d->f) != 0 || ferror(d->f);
    bad |= fclose(d->f) != 0;
    d->f = nullptr;
    return bad ? UFX_ERR_WRITE : 0;
}

} // namespace

const UfxCodec ufx_eps_codec = {
    "Encapsulated PostScript", "eps", nullptr, nullptr, eps_write_begin, eps_write_row, eps_write_end, nullptr,
};
