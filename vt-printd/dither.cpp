// Dithering: ordered matrices and two kinds of serpentine error diffusion.
#include "vt-printd/dither.h"
#include "libs/base/sys.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// same noise. Sized for the widest state made since it was last ended. Masks are at most a
// byte wide, so a byte of noise a column serves.
std::vector<uint8_t> noise;
int noise_row = -1;
// The noise rows of a band, kept between bands.
std::vector<uint8_t> band_noise;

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
    // A byte of eight dots at a time, without a branch per pixel: the dots follow the image, so
    // a branch on each would be guessed wrong about as often as right.
    for (int x0 = 0; x0 < width; x0 += 8) {
        int n = std::min(8, width - x0);
        unsigned byte = 0;
        for (int k = 0; k < n; k++) {
            int x = x0 + k;
            byte |= unsigned(src[size_t(x) * size_t(stride)] > cells[x & wmask]) << (7 - k);
        }
        out[x0 >> 3] |= uint8_t(byte);
    }
}

// The serpentine diffusion rows run in one direction each with the errors of the row below
// kept in registers: the cell behind is complete once the current pixel has added to it, so
// every cell of the next row is written once and the row needs no clearing. Dots gather in a
// byte that is stored whole; the bit of pixel x is the same in either direction. The loop can
// take N planes of one row side by side; one at a time measures fastest.
template <int Dir, int N, class Pixel> void diffuse(int width, uint8_t *const out[], const Pixel pixel[], uint8_t any[])
{
    int carry[N] = {}, behind[N] = {}, below[N] = {};
    unsigned byte[N] = {}, seen[N] = {}; // seen: the OR of the bytes, stored at the end
    int x = Dir > 0 ? 0 : width - 1;
    for (int i = 0; i < width; i++, x += Dir) {
        bool edge = (Dir > 0 && (x & 7) == 7) || (Dir < 0 && (x & 7) == 0);
        for (int p = 0; p < N; p++) {
            int e[4];
            unsigned dot = pixel[p](x, carry[p], e);
            byte[p] |= dot << (7 - (x & 7));
            carry[p] = e[0];
            pixel[p].store(x - Dir, behind[p] + e[1]);
            behind[p] = below[p] + e[2];
            below[p] = e[3];
            if (edge) {
                out[p][x >> 3] = uint8_t(byte[p]);
                seen[p] |= byte[p];
                byte[p] = 0;
            }
        }
    }
    for (int p = 0; p < N; p++) {
        if (Dir > 0 && (width & 7)) {
            out[p][(width - 1) >> 3] = uint8_t(byte[p]);
            seen[p] |= byte[p];
        }
        any[p] |= uint8_t(seen[p]);
        pixel[p].store(Dir > 0 ? width - 1 : 0, behind[p]);
        pixel[p].store(Dir > 0 ? width : -1, below[p]);
    }
}

template <int N, class Pixel> void diffuse_row(int y, int width, uint8_t *const out[], const Pixel pixel[], uint8_t any[])
{
    if (y & 1)
        diffuse<-1, N>(width, out, pixel, any);
    else
        diffuse<1, N>(width, out, pixel, any);
}

// Floyd-Steinberg on 4 x the sample: a dot above 512 takes 1020 away; 7, 3, 5 and 1 sixteenths.
struct FloydPixel {
    const uint8_t *src;
    size_t stride;
    const int16_t *cur;
    int16_t *next;
    unsigned operator()(int x, int carry, int e[4]) const
    {
        int v = src[size_t(x) * stride] * 4 + cur[x] + carry;
        unsigned dot = v > 512;
        v -= int(dot) * 1020;
        // Products share the sign of v: one bias makes every shift divide towards zero.
        int bias = (v >> 31) & 15;
        e[0] = (v * 7 + bias) >> 4;
        e[1] = (v * 3 + bias) >> 4;
        e[2] = (v * 5 + bias) >> 4;
        e[3] = (v + bias) >> 4;
        return dot;
    }
    void store(int x, int v) const { next[x] = int16_t(v); }
};

// Variable diffusion on the sample's own scale with 8-bit error cells (sums wrap).
struct VariableLevel {
    int16_t base; // 128 + offset
    uint8_t mask;
    uint8_t w[4];
};

struct VariablePixel {
    const uint8_t *src;
    size_t stride;
    const int8_t *cur;
    int8_t *next;
    const uint8_t *noise;
    const VariableLevel *levels;
    unsigned operator()(int x, int carry, int e[4]) const
    {
        int sample = src[size_t(x) * stride];
        const VariableLevel &l = levels[sample];
        int v = sample + int8_t(uint8_t(cur[x] + carry));
        unsigned dot = v > l.base + int(noise[x] & l.mask);
        v -= int(dot) * 255;
        int bias = (v >> 31) & 15;
        e[0] = (v * l.w[0] + bias) >> 4;
        e[1] = (v * l.w[1] + bias) >> 4;
        e[2] = (v * l.w[2] + bias) >> 4;
        e[3] = (v * l.w[3] + bias) >> 4;
        return dot;
    }
    void store(int x, int v) const { next[x] = int8_t(uint8_t(v)); }
};

#if defined(__SSE2__)
// Floyd-Steinberg and variable diffusion on four planes of 4-byte pixels (plane p at byte p),
// the planes side by side in the lanes of one vector, with the arithmetic of FloydPixel and
// VariablePixel. The errors are kept as diffuse keeps them, in lane rows (cell x of plane p
// at x * 4 + p), 16 bits a cell: every error fits, so a saturating pack stores them exactly.
typedef int32_t Lanes __attribute__((vector_size(16)));

// The four bytes at p, one to a lane.
Lanes lanes_of_bytes(const uint8_t *p)
{
    uint32_t u;
    memcpy(&u, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return Lanes(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(u)), zero), zero));
}

Lanes lanes_of_cells(const int16_t *p)
{
    __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return Lanes(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16));
}

void store_cells(int16_t *p, Lanes v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packs_epi32(__m128i(v), __m128i(v)));
}

// A row of `width` pixels in direction Dir: step(x) works pixel x and gives its dot lanes (all
// ones where a dot is set). The dots of a byte gather in lanes and are stored whole.
template <int Dir, class Step> void lane_row(int width, Step step, uint8_t *const out[], uint8_t any[])
{
    Lanes seen = {};
    auto put = [&](int b, Lanes bytes) {
        for (int p = 0; p < 4; p++)
            out[p][b] = uint8_t(bytes[p]);
        seen |= bytes;
    };
    // Pixel x takes bit 0x80 >> (x & 7) of its byte.
    auto part = [&](int b, int n) { // the first n pixels of byte b
        Lanes bytes = {}, bit = Dir > 0 ? Lanes{0x80, 0x80, 0x80, 0x80} : Lanes{0x80, 0x80, 0x80, 0x80} >> (n - 1);
        for (int i = 0; i < n; i++) {
            bytes |= step(b * 8 + (Dir > 0 ? i : n - 1 - i)) & bit;
            bit = Dir > 0 ? bit >> 1 : bit << 1;
        }
        put(b, bytes);
    };
    auto whole = [&](int b) {
        Lanes bytes = {}, bit = Dir > 0 ? Lanes{0x80, 0x80, 0x80, 0x80} : Lanes{1, 1, 1, 1};
        for (int i = 0; i < 8; i++) {
            bytes |= step(b * 8 + (Dir > 0 ? i : 7 - i)) & bit;
            bit = Dir > 0 ? bit >> 1 : bit << 1;
        }
        put(b, bytes);
    };
    int last = (width - 1) >> 3, rest = width - last * 8;
    if (Dir > 0) {
        for (int b = 0; b < last; b++)
            whole(b);
        part(last, rest);
    } else {
        part(last, rest);
        for (int b = last - 1; b >= 0; b--)
            whole(b);
    }
    for (int p = 0; p < 4; p++)
        any[p] |= uint8_t(seen[p]);
}

// cur and next point at cell 0 of lane rows.
template <int Dir> void floyd4(int width, const uint8_t *src, const int16_t *cur, int16_t *next, uint8_t *const out[], uint8_t any[])
{
    const Lanes limit = {512, 512, 512, 512}, take = {1020, 1020, 1020, 1020};
    // Weight and -15 as 16-bit halves: a multiply-add of the error's halves (the error, and its
    // sign: 0 or -1) is the product with its rounding bias (errors stay within 16 bits).
    auto weight = [](int w) { return _mm_set1_epi32(int(uint32_t(w) | uint32_t(-15 * 65536))); };
    const __m128i w7 = weight(7), w3 = weight(3), w5 = weight(5), w1 = weight(1);
    Lanes carry = {}, behind = {}, below = {};
    lane_row<Dir>(
        width,
        [&](int x) {
            Lanes v = (lanes_of_bytes(src + size_t(x) * 4) << 2) + lanes_of_cells(cur + size_t(x) * 4) + carry;
            Lanes dot = v > limit;
            v -= dot & take;
            carry = Lanes(_mm_madd_epi16(__m128i(v), w7)) >> 4;
            store_cells(next + ptrdiff_t(x - Dir) * 4, behind + (Lanes(_mm_madd_epi16(__m128i(v), w3)) >> 4));
            behind = below + (Lanes(_mm_madd_epi16(__m128i(v), w5)) >> 4);
            below = Lanes(_mm_madd_epi16(__m128i(v), w1)) >> 4;
            return dot;
        },
        out, any);
    store_cells(next + ptrdiff_t(Dir > 0 ? width - 1 : 0) * 4, behind);
    store_cells(next + ptrdiff_t(Dir > 0 ? width : -1) * 4, below);
}

// Each lane with the level of its own plane's sample: a level is one 8-byte record per plane,
// so that four records turn into lanes by a few unpacks. The row's chain from one pixel's
// carry to the next is kept short:
// - lane rows hold each cell plus 128, so that the wrapped sum of a cell and the carry plus
//   128 is a mask away, and the threshold is compared with it directly;
// - a product with its rounding bias is one multiply-add of the error's 16-bit halves (the
//   error, and its sign: 0 or -1) with the weight and -15, exact as the scalars (errors stay
//   within -255..383, weights within a byte).
struct alignas(8) Level4 {
    int16_t base, mask; // base plus 128
    uint8_t w[4];
};

void level4_table(const VariableLevel levels[256], Level4 out[256])
{
    for (int v = 0; v < 256; v++) {
        const VariableLevel &l = levels[v];
        out[v] = Level4{int16_t(l.base + 128), l.mask, {l.w[0], l.w[1], l.w[2], l.w[3]}};
    }
}

template <int Dir>
void variable4(int width, const uint8_t *src, const int16_t *cur, int16_t *next, const uint8_t *noise,
               const Level4 *const levels[4], uint8_t *const out[], uint8_t any[])
{
    const Lanes full = {255, 255, 255, 255}, half = {128, 128, 128, 128}, low = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const Lanes bias = {-15 * 65536, -15 * 65536, -15 * 65536, -15 * 65536};
    const __m128i zero = _mm_setzero_si128();
    Lanes carry = {}, behind = half, below = half;
    lane_row<Dir>(
        width,
        [&](int x) {
            const uint8_t *s = src + size_t(x) * 4;
            auto record = [&](int p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&levels[p][s[p]])); };
            // Bases, masks, weights 0 and 1, weights 2 and 3: four 16-bit fields of each plane.
            __m128i t0 = _mm_unpacklo_epi16(record(0), record(1)), t1 = _mm_unpacklo_epi16(record(2), record(3));
            __m128i bm = _mm_unpacklo_epi32(t0, t1), w = _mm_unpackhi_epi32(t0, t1);
            Lanes base = Lanes(_mm_unpacklo_epi16(bm, zero)), mask = Lanes(_mm_unpackhi_epi16(bm, zero));
            Lanes w01 = Lanes(_mm_unpacklo_epi8(w, zero)), w23 = Lanes(_mm_unpackhi_epi8(w, zero));
            __m128i w0 = __m128i((w01 & low) | bias), w1 = __m128i((w01 >> 16) | bias);
            __m128i w2 = __m128i((w23 & low) | bias), w3 = __m128i((w23 >> 16) | bias);
            Lanes sample = lanes_of_bytes(s);
            int n = noise[x];
            Lanes limit = base + (Lanes{n, n, n, n} & mask) - sample;
            Lanes sum = (lanes_of_cells(cur + size_t(x) * 4) + carry) & full; // the wrapped sum plus 128
            Lanes dot = sum > limit;
            Lanes v = sum + (sample - half) - (dot & full);
            carry = Lanes(_mm_madd_epi16(__m128i(v), w0)) >> 4;
            store_cells(next + ptrdiff_t(x - Dir) * 4, behind + (Lanes(_mm_madd_epi16(__m128i(v), w1)) >> 4));
            behind = below + (Lanes(_mm_madd_epi16(__m128i(v), w2)) >> 4);
            below = (Lanes(_mm_madd_epi16(__m128i(v), w3)) >> 4) + half;
            return dot;
        },
        out, any);
    store_cells(next + ptrdiff_t(Dir > 0 ? width - 1 : 0) * 4, behind);
    store_cells(next + ptrdiff_t(Dir > 0 ? width : -1) * 4, below);
}
#endif

FloydPixel floyd_pixel(DitherState *s, const uint8_t *src, int width, int stride)
{
    s->current ^= 1;
    std::vector<int16_t> &nrow = s->err16[s->current ^ 1];
    // Cells past a narrower row stay clear for a wider one.
    std::fill(nrow.begin() + width + 2, nrow.end(), int16_t(0));
    return FloydPixel{src, size_t(stride), s->err16[s->current].data() + 1, nrow.data() + 1};
}

void variable_levels(const DitherState *s, VariableLevel levels[256])
{
    for (int v = 0; v < 256; v++) {
        levels[v].base = int16_t(128 + s->offset[v]);
        levels[v].mask = s->mask[v];
        memcpy(levels[v].w, weights[v], 4);
    }
}

VariablePixel variable_pixel(DitherState *s, const uint8_t *src, int width, int stride, const uint8_t *noise_row,
                             const VariableLevel *levels)
{
    s->current ^= 1;
    std::vector<int8_t> &nrow = s->err8[s->current ^ 1];
    std::fill(nrow.begin() + width + 2, nrow.end(), int8_t(0));
    return VariablePixel{src, size_t(stride), s->err8[s->current].data() + 1, nrow.data() + 1, noise_row, levels};
}

// Lane rows: four states dithered side by side keep their errors in lane p of the first
// state's lane rows; a state used otherwise takes its own rows back first. Lane row
// k ^ first->current matches row k ^ own->current of each state. Variable diffusion's lane
// cells hold the error plus 128 in their low byte.
int16_t lane_offset(const DitherState *s) { return s->kind == DITHER_VARIABLE ? 128 : 0; }

template <class Cell> void unpack_lane(const std::vector<int16_t> &lanes, int p, int16_t offset, std::vector<Cell> &row)
{
    for (size_t i = 0; i < row.size(); i++)
        row[i] = Cell(lanes[i * 4 + size_t(p)] - offset); // variable diffusion keeps the low byte
}

template <class Cell> void pack_lane(const std::vector<Cell> &row, int p, int16_t offset, std::vector<int16_t> &lanes)
{
    for (size_t i = 0; i < row.size(); i++)
        lanes[i * 4 + size_t(p)] = int16_t(row[i] + offset);
}

void lanes_split(DitherState *s)
{
    DitherState *h = s->lanes_holder;
    if (!h)
        return;
    for (int p = 0; p < 4; p++) {
        DitherState *m = h->lanes_of[p];
        for (int k = 0; k < 2; k++) {
            if (h->kind == DITHER_FLOYD)
                unpack_lane(h->lanes[k], p, lane_offset(h), m->err16[k]);
            else
                unpack_lane(h->lanes[k], p, lane_offset(h), m->err8[k]);
        }
        m->current = h->current;
        m->lanes_holder = nullptr;
    }
    for (std::vector<int16_t> &row : h->lanes)
        row = {};
    std::fill(h->lanes_of, h->lanes_of + 4, nullptr);
}

#if defined(__SSE2__)
// s: four distinct diffusion states of one kind and width.
void lanes_join(DitherState *const s[4])
{
    DitherState *h = s[0];
    if (h->lanes_holder == h && std::equal(s, s + 4, h->lanes_of))
        return;
    for (int p = 0; p < 4; p++)
        lanes_split(s[p]);
    size_t cells = h->kind == DITHER_FLOYD ? h->err16[0].size() : h->err8[0].size();
    for (std::vector<int16_t> &row : h->lanes)
        row.resize(cells * 4);
    for (int p = 0; p < 4; p++) {
        for (int k = 0; k < 2; k++) {
            int own = k ^ h->current ^ s[p]->current;
            if (h->kind == DITHER_FLOYD)
                pack_lane(s[p]->err16[own], p, lane_offset(h), h->lanes[k]);
            else
                pack_lane(s[p]->err8[own], p, lane_offset(h), h->lanes[k]);
        }
        h->lanes_of[p] = s[p];
        s[p]->lanes_holder = h;
    }
}
#endif

// The noise of the columns: xorshift32, a byte a step.
uint32_t noise_step(uint32_t r)
{
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
}

// A number of generator steps as a 32 x 32 bit matrix over GF(2): column b is where the
// steps take the state holding bit b alone.
struct NoiseJump {
    uint32_t col[32];
};

uint32_t jump_apply(const NoiseJump &m, uint32_t r)
{
    uint32_t out = 0;
    for (int b = 0; b < 32; b++)
        out ^= m.col[b] & (0u - ((r >> b) & 1u));
    return out;
}

// The steps of b, then those of a.
NoiseJump jump_then(const NoiseJump &a, const NoiseJump &b)
{
    NoiseJump out;
    for (int i = 0; i < 32; i++)
        out.col[i] = jump_apply(a, b.col[i]);
    return out;
}

NoiseJump jump_of(size_t steps)
{
    NoiseJump out, power;
    for (int b = 0; b < 32; b++) {
        out.col[b] = 1u << b;
        power.col[b] = noise_step(1u << b);
    }
    for (; steps; steps >>= 1) {
        if (steps & 1)
            out = jump_then(power, out);
        power = jump_then(power, power);
    }
    return out;
}

// A noise row: one draw of the system's generator seeds a fast one for the columns. The row
// is drawn in eight stretches side by side, each from the state the generator reaches at its
// start, and the rest one step at a time: the bytes are those of one run along the row.
void draw_noise(uint8_t *row, size_t n)
{
    uint32_t r = uint32_t(sys_random()) * 2654435761u | 1u;
    typedef uint32_t Chains __attribute__((vector_size(32)));
    const size_t q = n / 8;
    if (q > 0) {
        thread_local size_t jump_steps = 0;
        thread_local NoiseJump jump;
        if (jump_steps != q) {
            jump = jump_of(q);
            jump_steps = q;
        }
        Chains c;
        for (int k = 0; k < 8; k++) {
            c[k] = r;
            r = jump_apply(jump, r);
        }
        auto step = [&c] {
            c ^= c << 13;
            c ^= c >> 17;
            c ^= c << 5;
        };
        size_t j = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Four steps at a time: each stretch's four bytes gather in its lane, stored at once.
        for (; j + 4 <= q; j += 4) {
            Chains bytes = {};
            for (int i = 0; i < 4; i++) {
                step();
                bytes |= (c & 255) << (8 * i);
            }
            for (int k = 0; k < 8; k++) {
                uint32_t u = bytes[k];
                memcpy(row + size_t(k) * q + j, &u, 4);
            }
        }
#endif
        for (; j < q; j++) {
            step();
            for (int k = 0; k < 8; k++)
                row[size_t(k) * q + j] = uint8_t(c[k]);
        }
    }
    for (size_t i = q * 8; i < n; i++) {
        r = noise_step(r);
        row[i] = uint8_t(r);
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
    lanes_split(state);
    delete state;
    noise.clear();
    noise.shrink_to_fit();
    noise_row = -1;
    band_noise.clear();
    band_noise.shrink_to_fit();
}

namespace {

// The shared noise row, drawn anew when the row number changes.
const uint8_t *noise_for(const DitherState *s, int y, int width)
{
    if (noise.size() < size_t(width)) {
        // Another state freed the shared row since this one was made.
        noise.resize(size_t(s->row_width));
        noise_row = -1;
    }
    if (y != noise_row) {
        draw_noise(noise.data(), noise.size());
        noise_row = y;
    }
    return noise.data();
}

template <int N> void planes_together(DitherState *const s[], int y, const uint8_t *const src[], int width, int stride,
                                      uint8_t *const out[], uint8_t any[], const uint8_t *noise_row = nullptr)
{
    for (int p = 0; p < N; p++)
        lanes_split(s[p]);
    if (s[0]->kind == DITHER_FLOYD) {
        FloydPixel px[N];
        for (int p = 0; p < N; p++)
            px[p] = floyd_pixel(s[p], src[p], width, stride);
        diffuse_row<N>(y, width, out, px, any);
        return;
    }
    const uint8_t *n = noise_row ? noise_row : noise_for(s[0], y, width);
    VariableLevel levels[N][256];
    VariablePixel px[N];
    for (int p = 0; p < N; p++) {
        variable_levels(s[p], levels[p]);
        px[p] = variable_pixel(s[p], src[p], width, stride, n, levels[p]);
    }
    diffuse_row<N>(y, width, out, px, any);
}

} // namespace

uint8_t dither_row(DitherState *s, int y, const uint8_t *src, int width, int stride, uint8_t *out)
{
    if (!s || width <= 0)
        return 0;
    int bytes = (width + 7) / 8;
    memset(out, 0, size_t(bytes));
    if (stride <= 0)
        stride = 1;
    if (s->kind == DITHER_ORDERED || s->kind == DITHER_FINE) {
        matrix_row(s, y, src, width, stride, out);
        return or_bytes(out, bytes);
    }
    uint8_t any = 0;
    planes_together<1>(&s, y, &src, std::min(width, s->row_width), stride, &out, &any);
    return any;
}

namespace {

// Whether the states are diffusion states of one kind and width, to be worked side by side.
bool one_diffusion(DitherState *const states[], int planes)
{
    bool same = planes >= 1 && planes <= 4;
    for (int p = 0; same && p < planes; p++)
        same = states[p] && (states[p]->kind == DITHER_FLOYD || states[p]->kind == DITHER_VARIABLE) &&
               states[p]->kind == states[0]->kind && states[p]->row_width == states[0]->row_width;
    return same;
}

#if defined(__SSE2__)
// Whether four distinct states take four neighbouring bytes of each pixel.
bool lanes_fit(DitherState *const s[], int planes, const uint8_t *const src[], int stride)
{
    if (planes != 4 || stride != 4)
        return false;
    for (int p = 1; p < 4; p++)
        if (src[p] != src[0] + p || std::find(s, s + p, s[p]) != s + p)
            return false;
    return true;
}

// One row of the lane rows of h (whose `current` has turned to this row).
void lanes_row(DitherState *h, int y, const uint8_t *src, int width, const uint8_t *noise_row,
               const Level4 *const tables[4], uint8_t *const out[], uint8_t any[])
{
    const size_t from = size_t(width + 2) * 4; // cells past a narrower row stay clear for a wider one
    std::vector<int16_t> &next = h->lanes[h->current ^ 1];
    std::fill(next.begin() + ptrdiff_t(from), next.end(), lane_offset(h));
    const int16_t *cur = h->lanes[h->current].data() + 4;
    if (h->kind == DITHER_FLOYD) {
        if (y & 1)
            floyd4<-1>(width, src, cur, next.data() + 4, out, any);
        else
            floyd4<1>(width, src, cur, next.data() + 4, out, any);
    } else if (y & 1) {
        variable4<-1>(width, src, cur, next.data() + 4, noise_row, tables, out, any);
    } else {
        variable4<1>(width, src, cur, next.data() + 4, noise_row, tables, out, any);
    }
}
#endif

void together(DitherState *const states[], int planes, int y, const uint8_t *const src[], int width, int stride,
              uint8_t *const out[], uint8_t any[], const uint8_t *noise_row)
{
    int bytes = (width + 7) / 8;
    for (int p = 0; p < planes; p++) {
        memset(out[p], 0, size_t(bytes));
        any[p] = 0;
    }
    width = std::min(width, states[0]->row_width);
#if defined(__SSE2__)
    if (lanes_fit(states, planes, src, stride)) {
        lanes_join(states);
        DitherState *h = states[0];
        h->current ^= 1;
        const uint8_t *n = nullptr;
        Level4 lanes[4][256];
        const Level4 *tables[4];
        if (h->kind == DITHER_VARIABLE) {
            n = noise_row ? noise_row : noise_for(h, y, width);
            VariableLevel levels[256];
            for (int p = 0; p < 4; p++) {
                variable_levels(states[p], levels);
                level4_table(levels, lanes[p]);
                tables[p] = lanes[p];
            }
        }
        lanes_row(h, y, src[0], width, n, tables, out, any);
        return;
    }
#endif
    // One plane at a time: its carried errors stay in registers, which measures faster than
    // working several planes in one pass.
    for (int p = 0; p < planes; p++)
        planes_together<1>(states + p, y, src + p, width, stride, out + p, any + p, noise_row);
}

} // namespace

int dither_threads = 0;

void dither_band(DitherState *const states[], int planes, int y0, int rows, const uint8_t *px, size_t pitch, int width,
                 uint8_t *out, size_t plane_bytes, uint8_t *any)
{
    if (planes <= 0 || rows <= 0 || width <= 0)
        return;
    auto plane_out = [&](int r, int p) { return out + (size_t(r) * size_t(planes) + size_t(p)) * plane_bytes; };
    bool diffusion = one_diffusion(states, planes);
    bool matrices = true;
    for (int p = 0; p < planes; p++)
        matrices = matrices && states[p] && (states[p]->kind == DITHER_ORDERED || states[p]->kind == DITHER_FINE);
    int threads = dither_threads > 0 ? dither_threads : int(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, planes);
    if (!diffusion && !matrices)
        threads = 1;
#if defined(__SSE2__)
    // Four diffusion planes side by side on one processor outrun one plane on each of four.
    if (diffusion && planes == 4)
        threads = 1;
#endif
    // The noise of every row is drawn here, in row order, so that the planes of a row share it
    // whichever thread works them.
    // A row the shared row already holds, and the last one, go through it to keep it current.
    int n_width = diffusion ? std::min(width, states[0]->row_width) : 0;
    bool noisy = diffusion && states[0]->kind == DITHER_VARIABLE;
    if (noisy) {
        if (band_noise.size() < size_t(rows) * size_t(n_width))
            band_noise.resize(size_t(rows) * size_t(n_width));
        for (int r = 0; r < rows; r++) {
            uint8_t *row = &band_noise[size_t(r) * size_t(n_width)];
            if (y0 + r == noise_row || r == rows - 1)
                memcpy(row, noise_for(states[0], y0 + r, n_width), size_t(n_width));
            else
                draw_noise(row, size_t(n_width));
        }
    }
    // Thread t works planes first[t] .. first[t + 1] - 1 of every row, in row order.
    auto work = [&](int p0, int p1) {
        for (int r = 0; r < rows; r++) {
            const uint8_t *row = px + size_t(r) * pitch;
            const uint8_t *src[4];
            uint8_t *dst[4];
            for (int p = p0; p < p1; p++) {
                src[p - p0] = row + p;
                dst[p - p0] = plane_out(r, p);
            }
            uint8_t *a = any + size_t(r) * size_t(planes) + size_t(p0);
            if (diffusion)
                together(states + p0, p1 - p0, y0 + r, src, width, 4, dst, a,
                         noisy ? &band_noise[size_t(r) * size_t(n_width)] : nullptr);
            else
                for (int p = p0; p < p1; p++)
                    a[p - p0] = dither_row(states[p], y0 + r, src[p - p0], width, 4, dst[p - p0]);
        }
    };
    // Planes worked apart take their own error rows back before the threads share them out.
    if (threads > 1)
        for (int p = 0; p < planes; p++)
            lanes_split(states[p]);
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++) {
        int p0 = planes * t / threads, p1 = planes * (t + 1) / threads;
        try {
            pool.emplace_back(work, p0, p1);
        } catch (const std::system_error &) {
            work(p0, p1); // no thread to be had: this one does it
        }
    }
    work(0, planes / threads);
    for (std::thread &t : pool)
        t.join();
}

void dither_planes(DitherState *const states[], int planes, int y, const uint8_t *const src[], int width, int stride,
                   uint8_t *const out[], uint8_t any[])
{
    if (planes < 2 || width <= 0 || stride <= 0 || !one_diffusion(states, planes)) {
        for (int p = 0; p < planes; p++)
            any[p] = dither_row(states[p], y, src[p], width, stride, out[p]);
        return;
    }
    together(states, planes, y, src, width, stride, out, any, nullptr);
}
