// Dithering: ordered matrices and two kinds of serpentine error diffusion.
#include "vt-printd/dither.h"
#include "libs/base/sys.h"

#include <cstdio>
#include <cstring>
#include <new>

const uint8_t dither_matrix16[256] = {
    97,  113, 128, 144, 108, 124, 139, 155, 98,  114, 129, 145, 111, 127, 142, 158,
    81,  1,   17,  160, 92,  12,  28,  171, 82,  2,   18,  161, 95,  15,  31,  174,
    65,  49,  33,  176, 76,  60,  44,  187, 66,  50,  34,  177, 79,  63,  47,  190,
    240, 224, 208, 192, 251, 235, 219, 203, 241, 225, 209, 193, 254, 238, 222, 206,
    102, 118, 133, 149, 107, 123, 138, 154, 101, 117, 132, 148, 104, 120, 135, 151,
    86,  6,   22,  165, 91,  11,  27,  170, 85,  5,   21,  164, 88,  8,   24,  167,
    70,  54,  38,  181, 75,  59,  43,  186, 69,  53,  37,  180, 72,  56,  40,  183,
    245, 229, 213, 197, 250, 234, 218, 202, 244, 228, 212, 196, 247, 231, 215, 199,
    109, 125, 140, 156, 96,  112, 127, 143, 110, 126, 141, 157, 99,  115, 130, 146,
    93,  13,  29,  172, 80,  0,   16,  159, 94,  14,  30,  173, 83,  3,   19,  162,
    77,  61,  45,  188, 64,  48,  32,  175, 78,  62,  46,  189, 67,  51,  35,  178,
    252, 236, 220, 204, 239, 223, 207, 191, 253, 237, 221, 205, 242, 226, 210, 194,
    106, 122, 137, 153, 103, 119, 134, 150, 105, 121, 136, 152, 100, 116, 131, 147,
    90,  10,  26,  169, 87,  7,   23,  166, 89,  9,   25,  168, 84,  4,   20,  163,
    74,  58,  42,  185, 71,  55,  39,  182, 73,  57,  41,  184, 68,  52,  36,  179,
    249, 233, 217, 201, 246, 230, 214, 198, 248, 232, 216, 200, 243, 227, 211, 195,
};

std::string dither_fine_path;

namespace {

// Weights of variable diffusion per input level: right, below-left, below, below-right.
uint8_t weights[256][4];
bool weights_set = false;

// The noise row shared by the variable-diffusion states: the ink planes of one row see the
// same noise. Sized for the widest state made since it was last ended.
std::vector<uint32_t> noise;
int noise_row = -1;

void default_weights()
{
    struct Band { int upto; uint8_t w[4]; };
    static const Band bands[] = {
        {20, {9, 3, 3, 1}}, {33, {8, 3, 4, 1}}, {41, {7, 3, 5, 1}}, {65, {6, 3, 6, 1}}, {255, {7, 3, 5, 1}},
    };
    int v = 0;
    for (const Band &b : bands)
        for (; v <= b.upto; v++)
            memcpy(weights[v], b.w, 4);
    weights_set = true;
}

void pack_bit(uint8_t *out, int x) { out[x >> 3] |= uint8_t(0x80u >> (x & 7)); }

uint8_t or_bytes(const uint8_t *out, int n)
{
    uint8_t r = 0;
    for (int i = 0; i < n; i++)
        r |= out[i];
    return r;
}

void matrix_row(const DitherState *s, int y, const uint8_t *src, int width, int stride, uint8_t *out)
{
    const uint8_t *cells = s->cells.data() + size_t(y & (s->height - 1)) * size_t(s->width);
    int wmask = s->width - 1;
    for (int x = 0; x < width; x++)
        if (src[size_t(x) * size_t(stride)] > cells[x & wmask])
            pack_bit(out, x);
}

void floyd_row(DitherState *s, int y, const uint8_t *src, int width, int stride, uint8_t *out)
{
    s->current ^= 1;
    int16_t *cur = s->err16[s->current].data() + 1;
    int16_t *next = s->err16[s->current ^ 1].data() + 1;
    std::fill(s->err16[s->current ^ 1].begin(), s->err16[s->current ^ 1].end(), int16_t(0));
    bool odd = y & 1;
    int dir = odd ? -1 : 1;
    int x = odd ? width - 1 : 0;
    for (int i = 0; i < width; i++, x += dir) {
        int v = src[size_t(x) * size_t(stride)] * 4 + cur[x];
        if (v > 512) {
            pack_bit(out, x);
            v -= 1020;
        }
        cur[x + dir] = int16_t(cur[x + dir] + v * 7 / 16);
        next[x - dir] = int16_t(next[x - dir] + v * 3 / 16);
        next[x] = int16_t(next[x] + v * 5 / 16);
        next[x + dir] = int16_t(next[x + dir] + v / 16);
    }
}

void variable_row(DitherState *s, int y, const uint8_t *src, int width, int stride, uint8_t *out)
{
    if (y != noise_row) {
        // One draw of the system's generator per row seeds a fast one for the columns.
        uint32_t r = uint32_t(sys_random()) * 2654435761u | 1u;
        for (uint32_t &n : noise) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            n = r;
        }
        noise_row = y;
    }
    s->current ^= 1;
    int8_t *cur = s->err8[s->current].data() + 1;
    int8_t *next = s->err8[s->current ^ 1].data() + 1;
    std::fill(s->err8[s->current ^ 1].begin(), s->err8[s->current ^ 1].end(), int8_t(0));
    bool odd = y & 1;
    int dir = odd ? -1 : 1;
    int x = odd ? width - 1 : 0;
    for (int i = 0; i < width; i++, x += dir) {
        int sample = src[size_t(x) * size_t(stride)];
        int v = sample + cur[x];
        int threshold = 128 + int(noise[size_t(x)] & s->mask[sample]) + s->offset[sample];
        if (v > threshold) {
            pack_bit(out, x);
            v -= 255;
        }
        const uint8_t *w = weights[sample];
        cur[x + dir] = int8_t(uint8_t(cur[x + dir] + v * w[0] / 16));
        next[x - dir] = int8_t(uint8_t(next[x - dir] + v * w[1] / 16));
        next[x] = int8_t(uint8_t(next[x] + v * w[2] / 16));
        next[x + dir] = int8_t(uint8_t(next[x + dir] + v * w[3] / 16));
    }
}

} // namespace

DitherState *dither_new_matrix()
{
    auto *s = new (std::nothrow) DitherState;
    if (!s)
        return nullptr;
    s->kind = DITHER_ORDERED;
    s->width = s->height = 16;
    s->cells.assign(dither_matrix16, dither_matrix16 + 256);
    return s;
}

DitherState *dither_new_diffusion(int width, const uint8_t *levels)
{
    if (width <= 0 || width > (1 << 24))
        return nullptr;
    auto *s = new (std::nothrow) DitherState;
    if (!s)
        return nullptr;
    s->row_width = width;
    size_t cells = size_t(width) + 10;
    if (!levels) {
        s->kind = DITHER_FLOYD;
        s->err16[0].assign(cells, 0);
        s->err16[1].assign(cells, 0);
        return s;
    }
    s->kind = DITHER_VARIABLE;
    int v = 0;
    for (int pair = 0; v <= 255 && pair < 256; pair++) {
        int upto = levels[pair * 2];
        int bits = levels[pair * 2 + 1];
        if (bits > 7)
            bits = 7; // a mask wider than a byte adds nothing
        uint8_t mask = uint8_t((2u << bits) - 1);
        for (; v <= upto; v++) {
            s->mask[v] = mask;
            s->offset[v] = int16_t(-(mask / 2));
        }
        if (upto == 255)
            break;
    }
    if (v <= 255) {
        delete s;
        return nullptr;
    }
    s->err8[0].assign(cells, 0);
    s->err8[1].assign(cells, 0);
    default_weights(); // every new state writes the shared table again
    if (noise.size() < size_t(width))
        noise.resize(size_t(width));
    noise_row = -1;
    return s;
}

void dither_set_weights(int v, int right, int below_left, int below, int below_right)
{
    if (!weights_set)
        default_weights();
    if (v < 0 || v > 255)
        return;
    weights[v][0] = uint8_t(right);
    weights[v][1] = uint8_t(below_left);
    weights[v][2] = uint8_t(below);
    weights[v][3] = uint8_t(below_right);
}

void dither_build_fine(const uint8_t *mtx, uint8_t cells[65536])
{
    memset(cells, 255, 65536);
    // Level p (1..254) switches on 257 cells, level 255 the last 258; cells of level p hold
    // p - 1 so that a sample of p makes their dots.
    for (int i = 0; i < 65536; i++) {
        int level = i / 257 + 1;
        if (level > 255)
            level = 255;
        cells[size_t(mtx[i]) * 256 + mtx[65536 + i]] = uint8_t(level - 1);
    }
}

DitherState *dither_new_fine_from(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    std::vector<uint8_t> mtx(DITHER_MTX_SIZE + 1);
    size_t n = fread(mtx.data(), 1, mtx.size(), f);
    fclose(f);
    // A short list would leave whole levels without dots; a long one is not a matrix file.
    if (n != DITHER_MTX_SIZE)
        return nullptr;
    auto *s = new (std::nothrow) DitherState;
    if (!s)
        return nullptr;
    s->kind = DITHER_FINE;
    s->width = s->height = 256;
    s->cells.resize(65536);
    dither_build_fine(mtx.data(), s->cells.data());
    return s;
}

DitherState *dither_new_fine()
{
    std::string path = dither_fine_path.empty() ? sys_program_path("vt-printd.mtx") : dither_fine_path;
    return dither_new_fine_from(path.c_str());
}

void dither_free(DitherState *state)
{
    if (!state)
        return;
    delete state;
    noise.clear();
    noise.shrink_to_fit();
    noise_row = -1;
}

uint8_t dither_row(DitherState *s, int y, const uint8_t *src, int width, int stride, uint8_t *out)
{
    if (!s || width <= 0)
        return 0;
    int bytes = (width + 7) / 8;
    memset(out, 0, size_t(bytes));
    if (stride <= 0)
        stride = 1;
    switch (s->kind) {
    case DITHER_ORDERED:
    case DITHER_FINE:
        matrix_row(s, y, src, width, stride, out);
        break;
    case DITHER_FLOYD:
        if (width > s->row_width)
            width = s->row_width;
        floyd_row(s, y, src, width, stride, out);
        break;
    case DITHER_VARIABLE:
        if (width > s->row_width)
            width = s->row_width;
        if (noise.size() < size_t(width)) {
            // Another state freed the shared row since this one was made.
            noise.resize(size_t(s->row_width));
            noise_row = -1;
        }
        variable_row(s, y, src, width, stride, out);
        break;
    }
    return or_bytes(out, bytes);
}
