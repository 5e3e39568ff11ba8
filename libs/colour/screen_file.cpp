// Screen files ".efx": the 8-byte "PRRU" head, the screen record and its matrix.
// Versions 256 and 257 are read and 257 is written; the older version 4 holds only
// parameters (or a stored matrix) and is made again. Either byte order is read.
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Loads and stores screens as a short head, a fixed-layout header and the raw matrix. Files and
// memory blocks are read through one Source, and read_source takes the byte order from the magic
// before choosing a reader by version. The newer layout is restored as stored, while the older one
// goes through screen_make. Writing assembles the complete file in memory, little-endian, before
// it touches the disk. Failed reads give null, and a screen returned by a reader belongs to the
// caller, who releases it with screen_free.
const uint8_t MAGIC[4] = {'P', 'R', 'R', 'U'};
// The magic with its bytes reversed marks a file whose multi-byte fields have the high byte first.
const uint8_t MAGIC_SWAPPED[4] = {'U', 'R', 'R', 'P'};

// A reader of the file's bytes: from a stream, or from memory.
struct Source {
    FILE *file = nullptr;
    const uint8_t *data = nullptr;
    size_t size = 0, pos = 0;

    // Returns the bytes delivered, fewer than n at the end of the input, so callers compare the
    // result with what they asked for. In memory pos never passes size, which keeps size - pos
    // from wrapping.
    size_t read(void *out, size_t n)
    {
        if (file)
            return fread(out, 1, n, file);
        size_t k = std::min(n, size - pos);
        // Skips the copy for zero bytes, because data may be null then and memcpy requires valid
        // pointers even for length 0.
        if (k)
            std::memcpy(out, data + pos, k);
        pos += k;
        return k;
    }
};

// Multi-byte fields in the file's byte order.
struct Order {
    bool big;
    uint16_t u16(const uint8_t *p) const { return get_u16(p, big); }
    uint32_t u32(const uint8_t *p) const { return get_u32(p, big); }
    // Millionths (or thousandths) kept signed, so that negative angles read back.
    double scaled(const uint8_t *p, double unit) const { return int32_t(u32(p)) / unit; }
};

// Fixed-point form of a header value, the reverse of Order::scaled with 1e6: 22.5 becomes
// 22500000. Digits past the sixth decimal are cut off, values beyond about 2147.48 either way are
// held at the limit, and NaN is stored as 0.
int32_t millionths(double v)
{
    double m = std::trunc(v * 1000000.0);
    if (!(m > -2147483648.0))
        return m == m ? INT32_MIN : 0;
    return m >= 2147483647.0 ? INT32_MAX : int32_t(m);
}

// Checked before allocating, so that a damaged header cannot ask for an empty or oversized matrix.
bool matrix_size_ok(int width, int height)
{
    return width >= 1 && height >= 1 && width <= SCREEN_FILE_MAX_SIDE && height <= SCREEN_FILE_MAX_SIDE;
}

// Offsets count from the end of the 8-byte head and must match screen_file_header_write. The
// matrix and derived values are taken as stored, with no new generation or equalising.
ScreenRecord *read_v257(Source &src, Order o)
{
    uint8_t h[SCREEN_FILE_HEADER_SIZE];
    if (src.read(h, sizeof h) != sizeof h)
        return nullptr;
    ScreenRecord r{};
    r.type = h[0];
    r.size = h[1];
    r.supercell = h[2];
    // One byte cannot hold 256, so 0 stands for it.
    r.levels = h[3] ? h[3] : 256;
    r.angle = o.scaled(h + 4, 1e6);
    r.ruling = o.scaled(h + 8, 1e6);
    r.resolution_x = o.scaled(h + 12, 1e6);
    r.resolution_y = o.scaled(h + 16, 1e6);
    std::memcpy(r.level_table, h + 20, 256);
    std::memcpy(r.level_values, h + 276, 508);
    r.reserved1 = o.u16(h + 784);
    r.reserved2 = h[786];
    r.jitter = h[787];
    r.option = h[788];
    r.supercell_factor = h[789] ? h[789] : 1; // screening steps at least one cell
    r.used_levels = int16_t(o.u16(h + 790));
    r.width = o.u16(h + 792);
    r.height = o.u16(h + 794);
    r.effective_angle = o.scaled(h + 796, 1e6);
    r.angle_used = o.scaled(h + 800, 1e6);
    r.effective_ruling = o.scaled(h + 804, 1e6);
    r.reserved3 = o.scaled(h + 808, 1e6);
    if (r.type >= SCREEN_TYPES || !matrix_size_ok(r.width, r.height))
        return nullptr;
    ScreenRecord *s = screen_alloc(&r, r.width, r.height);
    if (!s)
        return nullptr;
    // Files short by the matrix's last byte are accepted.
    size_t cells = size_t(r.width) * r.height;
    // Of 100 cells, 99 are enough and 98 are not. A cell that was not read keeps the zero from
    // screen_alloc.
    if (src.read(screen_matrix(s), cells) + 1 < cells) {
        screen_free(s);
        return nullptr;
    }
    return s;
}

// Fills a record from the old layout, whose scaled fields are thousandths (45000 is 45 degrees),
// and has screen_make clamp it and build the matrix. For the stored-matrix type screen_make
// supplies an empty screen, and the cells are read into it afterwards.
ScreenRecord *read_v4(Source &src, Order o)
{
    uint8_t h[SCREEN_FILE_V4_HEADER_SIZE];
    if (src.read(h, sizeof h) != sizeof h)
        return nullptr;
    // Old types: random, stochastic, amplitude, 45-degree square, 45-degree diamond,
    // hexagonal, 45-degree round, stored matrix.
    static const uint8_t type_of_old[8] = {SCREEN_RANDOM,      SCREEN_FM,  SCREEN_AM,          SCREEN_DOT45_SQUARE,
                                           SCREEN_DOT45_DIAMOND, SCREEN_HEX, SCREEN_DOT45_ROUND, SCREEN_EMPTY};
    // The range check must precede the lookup in the eight-entry table.
    uint32_t old_type = o.u32(h + 516);
    if (old_type > 7)
        return nullptr;
    ScreenRecord r{};
    r.type = type_of_old[old_type];
    r.used_levels = int16_t(o.u32(h + 0) & 0xFFFF);
    std::memcpy(r.level_table, h + 4, 256);
    std::memcpy(r.level_values, h + 260, 256);
    r.angle = o.scaled(h + 524, 1e3);
    r.ruling = o.scaled(h + 532, 1e3);
    r.size = uint8_t(o.u32(h + 536));
    r.resolution_x = r.resolution_y = o.scaled(h + 544, 1e3);
    r.width = uint16_t(o.u32(h + 548));
    r.height = uint16_t(o.u32(h + 552));
    uint32_t levels = o.u32(h + 560) & 0xFFFF;
    r.levels = uint16_t(levels == 0 || levels > 256 ? 256 : levels); // the level tables hold 256
    r.supercell_factor = 1;
    // The stored size matters just for a stored matrix; the other types are generated from their
    // parameters.
    if (r.type == SCREEN_EMPTY && !matrix_size_ok(r.width, r.height))
        return nullptr;
    ScreenRecord *s = screen_make(&r, nullptr);
    if (!s || r.type != SCREEN_EMPTY)
        return s;
    size_t cells = size_t(r.width) * r.height;
    // Here the matrix must be complete, unlike in the newer layout.
    if (src.read(screen_matrix(s), cells) != cells) {
        screen_free(s);
        return nullptr;
    }
    // screen_make leaves SCREEN_EMPTY unequalised, so this is done once the real cells are in
    // place; it also sets used_levels and the level tables.
    screen_equalize(s);
    return s;
}

ScreenRecord *read_source(Source &src)
{
    uint8_t head[SCREEN_FILE_HEAD_SIZE];
    if (src.read(head, sizeof head) != sizeof head)
        return nullptr;
    Order o{};
    if (std::memcmp(head, MAGIC, 4) == 0)
        o.big = false;
    else if (std::memcmp(head, MAGIC_SWAPPED, 4) == 0)
        o.big = true;
    else
        return nullptr;
    // Needs the byte order found above: version 4 read the wrong way round would be 1024, while
    // 257 has two equal bytes and reads the same either way.
    uint16_t version = o.u16(head + 4);
    if (version == 256 || version == 257)
        return read_v257(src, o);
    if (version == 4)
        return read_v4(src, o);
    return nullptr;
}

} // namespace

// Writes the layout that read_v257 reads, so an offset changed in one must change in the other.
// Fields are little-endian whatever the host, in keeping with the unswapped magic in front: an
// angle of 45 is stored as 45000000 at offset 4.
void screen_file_header_write(const ScreenRecord *s, uint8_t out[SCREEN_FILE_HEADER_SIZE])
{
    std::memset(out, 0, SCREEN_FILE_HEADER_SIZE);
    out[0] = s->type;
    out[1] = s->size;
    out[2] = s->supercell;
    out[3] = uint8_t(s->levels); // 256 is stored as 0
    put_u32le(out + 4, uint32_t(millionths(s->angle)));
    put_u32le(out + 8, uint32_t(millionths(s->ruling)));
    put_u32le(out + 12, uint32_t(millionths(s->resolution_x)));
    put_u32le(out + 16, uint32_t(millionths(s->resolution_y)));
    std::memcpy(out + 20, s->level_table, 256);
    std::memcpy(out + 276, s->level_values, 508);
    put_u16le(out + 784, s->reserved1);
    out[786] = s->reserved2;
    out[787] = s->jitter;
    out[788] = s->option;
    out[789] = s->supercell_factor;
    put_u16le(out + 790, uint16_t(s->used_levels));
    put_u16le(out + 792, s->width);
    put_u16le(out + 794, s->height);
    put_u32le(out + 796, uint32_t(millionths(s->effective_angle)));
    put_u32le(out + 800, uint32_t(millionths(s->angle_used)));
    put_u32le(out + 804, uint32_t(millionths(s->effective_ruling)));
    put_u32le(out + 808, uint32_t(millionths(s->reserved3)));
}

// Returns 0 on success and 1 for a null argument or a failed write.
int screen_write(const char *path, const ScreenRecord *screen)
{
    if (!path || !screen)
        return 1;
    size_t cells = size_t(screen->width) * screen->height;
    std::vector<uint8_t> file(SCREEN_FILE_HEAD_SIZE + SCREEN_FILE_HEADER_SIZE + cells);
    std::memcpy(file.data(), MAGIC, 4);
    put_u16le(file.data() + 4, SCREEN_FILE_VERSION);
    // The reader loads these two bytes with the head but does not test them.
    put_u16le(file.data() + 6, 0);
    screen_file_header_write(screen, file.data() + SCREEN_FILE_HEAD_SIZE);
    std::memcpy(file.data() + SCREEN_FILE_HEAD_SIZE + SCREEN_FILE_HEADER_SIZE, screen_matrix(screen), cells);

    // Written beside the target and renamed over it when complete: a failed write
    // keeps the screen that was there (such as "Default.efx").
    return file_write_atomic(path, file.data(), file.size()) == 0 ? 0 : 1;
}

// Null when the file cannot be opened or does not hold a readable screen. The stream is closed on
// both outcomes of the read.
ScreenRecord *screen_read(const char *path)
{
    if (!path)
        return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    Source src;
    src.file = f;
    ScreenRecord *s = read_source(src);
    fclose(f);
    return s;
}

ScreenRecord *screen_read_memory(const uint8_t *data, size_t size)
{
    Source src;
    src.data = data;
    // Null data counts as zero bytes, so reading the head comes up short and the result is null.
    // The block is used during the call and not kept.
    src.size = data ? size : 0;
    return read_source(src);
}
