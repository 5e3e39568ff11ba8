// Colour folder reader and writer.
#include "libs/base/cfd.h"
#include "libs/base/bytes.h"
#include "libs/base/prru.h"
#include "libs/base/fileio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The file image is built in memory and handed over in one call. It holds 8 bytes of mark and
// version, the 32-byte head, then the entries: two entries of 100 bytes make 8 + 32 + 200 = 240
// bytes and start at 40 and 140.
int cfd_write(const char *path, const ColorLibrary *library)
{
    if (!path || !library) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> buf(8 + COLOR_LIBRARY_HEAD_SIZE + size_t(library->count) * COLOR_ENTRY_SIZE);
    std::memcpy(buf.data(), "PRRU", 4);
    put_u16le(&buf[4], 11);
    put_u16le(&buf[6], 0);
    color_library_write(library, &buf[8]);
    const ColorEntry *entries = clib_entries(library);
    for (int i = 0; i < library->count; i++) {
        // Converted as a copy, so the caller's library keeps its in-memory form.
        ColorEntry e = entries[i];
        color_entry_to_file(&e);
        color_entry_write(&e, &buf[40 + size_t(i) * COLOR_ENTRY_SIZE]);
    }
    return file_write_atomic(path, buf.data(), buf.size());
}

namespace {

// Gives a zeroed block with its count set, or null when memory runs out or the count is outside 0
// to 65535, the range of the 16-bit count field.
ColorLibrary *new_library(int64_t count)
{
    if (count < 0 || count > 0xFFFF)
        return nullptr;
    void *p = calloc(1, COLOR_LIBRARY_HEAD_SIZE + size_t(count + 1) * COLOR_ENTRY_SIZE);
    ColorLibrary *lib = static_cast<ColorLibrary *>(p);
    if (lib)
        lib->count = uint16_t(count);
    return lib;
}

// Callers return its result directly. The error number is set last because free and fclose may
// change it; both pointers may be null.
ColorLibrary *refuse(FILE *f, ColorLibrary *lib)
{
    free(lib);
    if (f)
        fclose(f);
    errno = PRRU_ERR_CFD;
    return nullptr;
}

bool read_exact(FILE *f, void *buf, size_t n) { return fread(buf, 1, n, f) == n; }

// The file holds at least n more bytes after the read position.
bool bytes_left(FILE *f, uint64_t n)
{
    struct stat st;
    long at = ftell(f);
    // The size is compared with the position first: a negative difference cast to unsigned would
    // pass as a huge remainder.
    return at >= 0 && fstat(fileno(f), &st) == 0 && st.st_size >= at && uint64_t(st.st_size - at) >= n;
}

// Entries of 48 or 100 bytes into consecutive 100-byte slots; a file too short for them is
// refused before anything is allocated.
bool read_entries(FILE *f, ColorEntry *out, int n, size_t size)
{
    if (!bytes_left(f, uint64_t(n) * size))
        return false;
    std::vector<uint8_t> raw(size_t(n) * size);
    if (!read_exact(f, raw.data(), raw.size()))
        return false;
    for (int i = 0; i < n; i++) {
        // A 48-byte record fills the front of the zeroed slot, so the other 52 bytes read as zero
        // and one decoder serves both sizes.
        uint8_t slot[COLOR_ENTRY_SIZE] = {};
        std::memcpy(slot, &raw[size_t(i) * size], size);
        color_entry_read(slot, &out[i]);
    }
    return true;
}

// A record of a headerless list carries a Lab colour when its L, a, b are
// set and plausible (L 0-100, a and b within +-200).
bool carries_lab(float l, float a, float b)
{
    if (!std::isfinite(l) || !std::isfinite(a) || !std::isfinite(b))
        return false;
    if (l == 0 && a == 0 && b == 0)
        return false;
    return l >= 0 && l <= 100 && std::fabs(a) <= 200 && std::fabs(b) <= 200;
}

// Record 0 gives columns and rows. Each later record places one colour by page, column and row,
// counted from 1, so the page count is the highest page named. An empty file, one over 1 GiB or
// one whose size is no multiple of 72 is refused.
ColorLibrary *read_list(FILE *f, int saved_errno)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size <= 0 || st.st_size % 72 != 0 || st.st_size > (int64_t(1) << 30))
        return refuse(f, nullptr);
    size_t n = size_t(st.st_size) / 72;
    std::vector<uint8_t> raw(size_t(st.st_size));
    // Back to the start, as cfd_read has already taken the first 8 bytes.
    if (fseek(f, 0, SEEK_SET) != 0 || !read_exact(f, raw.data(), raw.size()))
        return refuse(f, nullptr);
    int columns = raw[4];
    int rows = raw[8];
    int32_t pages = 0;
    for (size_t i = 1; i < n; i++)
        pages = std::max(pages, get_i32le(&raw[i * 72]));
    // Worked out in 64 bits, since a damaged page number can push the product past an int;
    // new_library then refuses it.
    int64_t count = int64_t(columns) * rows * pages;
    ColorLibrary *lib = new_library(count);
    if (!lib)
        return refuse(f, nullptr);
    lib->columns = uint8_t(columns);
    lib->rows = uint8_t(rows);
    lib->window_width = uint16_t(columns ? columns * 33 - 1 : 0);
    lib->window_height = uint16_t(rows ? rows * 33 - 1 : 0);
    lib->flags = 1 | CL_LABELS;
    ColorEntry *entries = clib_entries(lib);
    for (size_t i = 1; i < n; i++) {
        const uint8_t *r = &raw[i * 72];
        int32_t page = get_i32le(r), column = get_i32le(r + 4), row = get_i32le(r + 8);
        // Records placed outside the grid are skipped.
        if (page < 1 || page > pages || column < 1 || column > columns || row < 1 || row > rows)
            continue;
        // Pages follow each other, each stored row by row. With 8 columns and 4 rows, page 2, row
        // 3, column 5 is entry (1 * 4 + 2) * 8 + 4 = 52. If two records name one place, the
        // clearing below lets the later one win.
        ColorEntry &e = entries[((page - 1) * rows + (row - 1)) * columns + (column - 1)];
        std::memset(&e, 0, sizeof e);
        e.flags = CE_PRESENT;
        e.r = r[56];
        e.g = r[57];
        e.b = r[58];
        get_text(r + 16, 32, e.name);
        int32_t number = get_i32le(r + 12);
        if (number != 0) {
            e.flags |= COLOR_KIND_NUMBER;
            e.values.i[0] = number;
        }
        float lab[3];
        for (int c = 0; c < 3; c++) {
            uint32_t bits = get_u32le(r + 60 + 4 * c);
            std::memcpy(&lab[c], &bits, 4);
        }
        // A plausible Lab colour wins over the number; kind bits and values are cleared first so
        // that nothing of the number remains.
        if (carries_lab(lab[0], lab[1], lab[2])) {
            e.flags = uint8_t((e.flags & ~COLOR_KIND_MASK) | COLOR_KIND_LAB);
            std::memset(&e.values, 0, sizeof e.values);
            for (int c = 0; c < 3; c++)
                e.values.f[c] = lab[c];
        }
    }
    fclose(f);
    errno = saved_errno;
    return lib;
}

} // namespace

// Looks for the mark as stored, then with the head swapped, and passes anything else to read_list.
// Versions 3, 9, 10 and 11 load entries in file form and share the conversion at the end; version
// 5 and headerless lists build finished entries and return early. Success puts the caller's errno
// back.
ColorLibrary *cfd_read(const char *path)
{
    int saved_errno = errno;
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return nullptr;
    uint8_t head[8];
    if (!read_exact(f, head, 8)) {
        fclose(f);
        errno = EIO;
        return nullptr;
    }
    bool swapped = false;
    if (std::memcmp(head, "PRRU", 4) != 0) {
        prru_swap_record(PRRU_SWAP_HEAD, head, 1);
        if (std::memcmp(head, "PRRU", 4) != 0)
            return read_list(f, saved_errno);
        swapped = true;
    }
    int version = get_u16le(head + 4);
    ColorLibrary *lib = nullptr;
    switch (version) {
    case 3:
    case 9: {
        uint8_t ext[8] = {};
        if (!read_exact(f, ext, version == 3 ? 4 : 8))
            return refuse(f, nullptr);
        if (swapped)
            prru_swap16(ext, 1);
        int pages = get_i16le(ext);
        int columns = ext[2], rows = ext[3];
        int cw = ext[4], ch = ext[5];
        // Version 3 stores no cell size, and a zero in either one resets both. With 8 columns the
        // window is then 41 * 8 - 1 = 327 wide.
        if (version == 3 || cw == 0 || ch == 0) {
            cw = 40;
            ch = 20;
        }
        // Each page takes 2 bytes plus 48 an entry: 2 pages of 4 by 8 need 2 * (2 + 1536) = 3076.
        // Checking this first keeps a false page count from causing a large allocation.
        if (pages <= 0 || !bytes_left(f, uint64_t(pages) * (2 + uint64_t(rows) * columns * COLOR_ENTRY_OLD_SIZE)) ||
            !(lib = new_library(int64_t(pages) * rows * columns)))
            return refuse(f, nullptr);
        lib->columns = uint8_t(columns);
        lib->rows = uint8_t(rows);
        lib->window_width = uint16_t(columns ? (cw + 1) * columns - 1 : 0);
        lib->window_height = uint16_t(rows ? (ch + 1) * rows - 1 : 0);
        lib->flags = 1 | CL_LABELS | ((ext[6] & 1) ? uint32_t(CL_COLUMN_MAJOR) : 0u);
        int per_page = rows * columns;
        for (int p = 0; p < pages; p++) {
            uint8_t skip[2];
            if (!read_exact(f, skip, 2) || !read_entries(f, clib_entries(lib) + p * per_page, per_page, COLOR_ENTRY_OLD_SIZE))
                return refuse(f, lib);
        }
        break;
    }
    case 5: {
        if (swapped || !(lib = new_library(256)))
            return refuse(f, nullptr);
        lib->columns = 8;
        lib->rows = 4;
        lib->window_width = 263;
        lib->window_height = 131;
        lib->flags = 1 | CL_LABELS;
        std::vector<uint8_t> raw(256 * 48);
        if (!read_exact(f, raw.data(), raw.size()))
            return refuse(f, lib);
        for (int i = 0; i < 256; i++) {
            const uint8_t *r = &raw[size_t(i) * 48];
            ColorEntry &e = clib_entries(lib)[i];
            e.r = r[0];
            e.g = r[1];
            e.b = r[2];
            e.flags = CE_PRESENT;
            get_text(r + 4, 32, e.name);
            // The flag lies in the word's top byte and the values in the three below, highest
            // first: 0x02102030 gives 16, 32, 48.
            if (get_u32le(r + 44) & 0x2000000) {
                e.flags |= COLOR_KIND_DEVICE;
                e.values.i[0] = r[46];
                e.values.i[1] = r[45];
                e.values.i[2] = r[44];
            }
        }
        fclose(f);
        errno = saved_errno;
        return lib;
    }
    case 10:
    case 11: {
        uint8_t raw[COLOR_LIBRARY_HEAD_SIZE];
        if (!read_exact(f, raw, sizeof raw))
            return refuse(f, nullptr);
        if (swapped) {
            prru_swap16(raw + 2, 3);
            // The display flags were bit fields of the other machine's compiler.
            uint8_t b = raw[8];
            uint32_t flags = get_u32le(raw + 8) & ~0x7Fu;
            // The top four bits move down as one number, and bits 3, 2 and 1 go to 4, 5 and 6:
            // 0x1C becomes 0x31.
            flags |= uint32_t(b >> 4) | uint32_t((b >> 3) & 1) << 4 | uint32_t((b >> 2) & 1) << 5 |
                     uint32_t((b >> 1) & 1) << 6;
            put_u32le(raw + 8, flags);
        }
        ColorLibrary head;
        color_library_read(raw, &head);
        if (!bytes_left(f, uint64_t(head.count) * (version == 10 ? COLOR_ENTRY_OLD_SIZE : COLOR_ENTRY_SIZE)) ||
            !(lib = new_library(head.count)))
            return refuse(f, nullptr);
        *lib = head;
        if (!read_entries(f, clib_entries(lib), head.count, version == 10 ? COLOR_ENTRY_OLD_SIZE : COLOR_ENTRY_SIZE))
            return refuse(f, lib);
        break;
    }
    default:
        return refuse(f, nullptr);
    }
    ColorEntry *entries = clib_entries(lib);
    for (int i = 0; i < lib->count; i++) {
        ColorEntry &e = entries[i];
        // The fields were decoded as little-endian, so the entry is turned back into bytes,
        // swapped and decoded again. This has to come before color_entry_from_file, which would
        // otherwise work on swapped values.
        if (swapped) {
            uint8_t raw[COLOR_ENTRY_SIZE];
            color_entry_write(&e, raw);
            prru_swap_record(PRRU_SWAP_COLOR_ENTRY, raw, 1);
            color_entry_read(raw, &e);
        }
        color_entry_from_file(&e);
        if (!(e.flags & CE_PRESENT))
            std::memset(e.name, 0, sizeof e.name);
    }
    fclose(f);
    errno = saved_errno;
    return lib;
}
