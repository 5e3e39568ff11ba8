// Foreign colour lists: ".atl" and ".aco" readers, text import and export.
#include "varonte/colourtools/colour_list.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys_text.h"
#include "libs/colour/convert.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/file.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Multi-byte integers of the ".aco" format are big-endian, so 0x01 0x02 reads as 258; the bytes
// are combined by shifts and the result does not depend on the host's byte order. Callers check
// that the bytes exist.
unsigned be16(const uint8_t *p) { return unsigned(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t *p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }

// Builds the value from its bytes, lowest first, and copies the bits across with memcpy, which
// needs no alignment of p and breaks no aliasing rule: 00 00 80 3F gives 1.0. NaN and infinity
// become 0, so that one damaged band cannot spread through the sums of a spectrum.
float le_f32(const uint8_t *p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float f;
    memcpy(&f, &v, 4);
    return std::isfinite(f) ? f : 0.0f;
}

// Lets a reader leave with errno set and a null library in one statement; callers tell failures
// apart by errno alone.
ColorLibrary *fail(int err)
{
    errno = err;
    return nullptr;
}

// Reads at most 64 MiB (64 << 20 bytes). The callers promise errno on a null result, so EIO stands
// in when the read failed without setting one.
bool read_whole(const char *path, std::vector<uint8_t> *out)
{
    if (!file_read_all(path, size_t(64) << 20, out)) {
        if (!errno)
            errno = EIO;
        return false;
    }
    return true;
}

} // namespace

// ---- ".atl" ---------------------------------------------------------------------

ColorLibrary *atl_read_bytes(const uint8_t *data, size_t size)
{
    // The header must be complete before its bytes 100, 102 and 104 are looked at.
    if (size < ATL_HEAD)
        return fail(EINVAL);
    int pages = data[100], rows = data[102], columns = data[104];
    if (!pages || !rows || !columns)
        return fail(EINVAL);
    // A page has a fixed size whatever its rows and columns say: 50 + 400 * 198 = 79250 bytes, so
    // a one-page file needs at least 606 + 79250 = 79856. This one check covers each patch offset
    // used in both loops below.
    size_t page_bytes = ATL_PAGE_HEAD + size_t(ATL_PATCHES) * ATL_PATCH;
    if (size < ATL_HEAD + page_bytes * size_t(pages))
        return fail(EINVAL);
    // First of two passes: a patch counts when the first byte of its name, at offset 14, is not 0.
    // The second pass must skip by the same test, or the entries written would no longer match the
    // number allocated.
    int count = 0;
    for (int p = 0; p < pages; p++)
        for (int k = 0; k < ATL_PATCHES; k++)
            count += data[ATL_HEAD + page_bytes * size_t(p) + ATL_PAGE_HEAD + size_t(k) * ATL_PATCH + 14] != 0;
    if (count > CLIB_MAX_COUNT)
        return fail(EFBIG);
    ColorLibrary *lib = clib_alloc(count);
    if (!lib)
        return fail(ENOMEM);
    lib->columns = uint8_t(columns), lib->rows = uint8_t(rows);
    // 45 by 25 pixels for each cell; 16 columns and 8 rows would give the 720 by 200 that the
    // other readers set. The largest byte value, 255 * 45 = 11475, still fits 16 bits.
    lib->window_width = uint16_t(columns * 45), lib->window_height = uint16_t(rows * 25);
    lib->flags = 0;
    ColorEntry *e = clib_entries(lib);
    int i = 0;
    for (int p = 0; p < pages; p++)
        for (int k = 0; k < ATL_PATCHES; k++) {
            const uint8_t *r = data + ATL_HEAD + page_bytes * size_t(p) + ATL_PAGE_HEAD + size_t(k) * ATL_PATCH;
            if (!r[14])
                continue;
            ColorEntry &c = e[i++];
            c.flags = CE_PRESENT | COLOR_KIND_LAB;
            c.r = r[8], c.g = r[9], c.b = r[10];
            // The name field is ten bytes and may fill them without a NUL, hence strnlen. The
            // terminator in the entry comes from the zeroed allocation, not from this copy.
            size_t len = strnlen(reinterpret_cast<const char *>(r + 14), 10);
            memcpy(c.name, r + 14, len);
            // The patch stores sixteen bands; bands of the array beyond them stay 0, and the
            // second loop condition guards an array that is shorter. The Lab values come from this
            // spectrum, while r, g and b are the file's own bytes and are not recalculated.
            float spectrum[COLOR_SPECTRUM_BANDS] = {};
            for (int b = 0; b < 16 && b < COLOR_SPECTRUM_BANDS; b++)
                spectrum[b] = le_f32(r + 24 + 4 * b);
            color_spectrum_to_lab(spectrum, c.values.f[0], c.values.f[1], c.values.f[2]);
        }
    lib->count = uint16_t(count);
    return lib;
}

// A null path returns null without touching errno; the other failures set it.
ColorLibrary *atl_read(const char *path)
{
    std::vector<uint8_t> bytes;
    if (!path || !read_whole(path, &bytes))
        return nullptr;
    return atl_read_bytes(bytes.data(), bytes.size());
}

// ---- ".aco" ---------------------------------------------------------------------

ColorLibrary *aco_read_bytes(const uint8_t *data, size_t size)
{
    if (size < 4)
        return fail(EINVAL);
    // Bytes 0-1, the version, are not checked. The count follows, then ten bytes for each colour:
    // a colour space and four 16-bit components, of which a space may leave some unused.
    unsigned n = be16(data + 2);
    if (size < 4 + 10 * size_t(n))
        return fail(EINVAL);
    ColorLibrary *lib = clib_alloc(int(n)); // zeroed entries
    if (!lib)
        return fail(ENOMEM);
    lib->columns = 16, lib->rows = 8, lib->window_width = 720, lib->window_height = 200, lib->flags = 0;
    lib->count = uint16_t(n);
    ColorEntry *e = clib_entries(lib);
    const uint8_t *p = data + 4;
    for (unsigned i = 0; i < n; i++, p += 10) {
        unsigned space = be16(p), w = be16(p + 2), x = be16(p + 4), y = be16(p + 6), z = be16(p + 8);
        ColorEntry &c = e[i];
        switch (space) {
        // Dividing by 257 maps 0-65535 exactly onto 0-255, since 255 * 257 = 65535; 32896 gives
        // 128.
        case 0: c.r = uint8_t(w / 257), c.g = uint8_t(x / 257), c.b = uint8_t(y / 257); break;
        case 1: {
            float R, G, B;
            color_hsv_to_rgb(w / 65535.0f, x / 65535.0f, y / 65535.0f, R, G, B);
            c.r = uint8_t(std::clamp(int(255 * R), 0, 255)), c.g = uint8_t(std::clamp(int(255 * G), 0, 255));
            c.b = uint8_t(std::clamp(int(255 * B), 0, 255));
            break;
        }
        case 2: {
            int R, G, B;
            // Ink is stored inverted: 0 is full ink and 65535 none, so w = 0 becomes 255 and w =
            // 65535 becomes 0 before the conversion.
            color_cmyk_to_rgb(int(255 - w / 257), int(255 - x / 257), int(255 - y / 257), int(255 - z / 257), R, G, B);
            c.r = uint8_t(std::clamp(R, 0, 255)), c.g = uint8_t(std::clamp(G, 0, 255)), c.b = uint8_t(std::clamp(B, 0, 255));
            break;
        }
        case 7:
            // Lab components are in hundredths. Lightness is unsigned, 10000 giving 100.0; a and b
            // are signed, so the cast to int16_t must come before the division: 0xFF9C is -100 and
            // gives -1.0.
            c.values.f[0] = w / 100.0f;
            c.values.f[1] = int16_t(x) / 100.0f;
            c.values.f[2] = int16_t(y) / 100.0f;
            break;
        // The continue belongs to the for loop and skips the flags below, so the cell lacks
        // CE_PRESENT; i and p still advance and later colours keep their places.
        default: continue; // an empty cell that counts
        }
        c.flags = uint8_t(CE_PRESENT | (space == 7 ? COLOR_KIND_LAB : COLOR_KIND_RGB));
    }
    // Version-2 names: anything short or odd ends them; the library stands without.
    const uint8_t *end = data + size;
    // p now stands just behind the first colour table. A second section repeats each colour with
    // its name; the colours are skipped and the names are matched to the entries by position.
    if (end - p >= 4 && be16(p) == 2) {
        unsigned m = be16(p + 2);
        p += 4;
        // The section has its own count m, so i < n is needed to keep a larger m from writing past
        // the allocated entries.
        for (unsigned i = 0; i < m && i < n; i++) {
            if (end - p < 14)
                break;
            // Each record starts with the ten colour bytes already known from the first section,
            // then a 32-bit length in 16-bit units.
            uint32_t len = be32(p + 10);
            p += 14;
            // The length is bounded before it is doubled and compared with what is left, so
            // neither the product nor the read below can run past the data. Names set so far are
            // kept.
            if (len > 8192 || size_t(end - p) < 2 * size_t(len))
                break;
            char *name = e[i].name;
            memset(name, 0, sizeof e[i].name);
            // Takes the low byte of each big-endian unit, which keeps Latin-1 characters: 00 41
            // becomes 'A'. Units past the 31st are dropped, but p still moves over the full length
            // to reach the next record.
            for (uint32_t u = 0; u < len && u < 31; u++)
                name[u] = char(p[2 * u + 1]);
            p += 2 * size_t(len);
        }
    }
    return lib;
}

ColorLibrary *aco_read(const char *path)
{
    std::vector<uint8_t> bytes;
    if (!path || !read_whole(path, &bytes))
        return nullptr;
    return aco_read_bytes(bytes.data(), bytes.size());
}

// ---- text import ------------------------------------------------------------------

namespace {

// Fields of a line split at sep, runs of sep counting as one.
std::vector<std::string> split(const std::string &line, char sep)
{
    // Leading and trailing separators yield no fields, and neither does an empty field in the
    // middle: "Red;;1;2" gives three fields, not four, which matters to the field counts checked
    // by the importer.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == sep)
            i++;
        if (i >= line.size())
            break;
        size_t j = line.find(sep, i);
        if (j == std::string::npos)
            j = line.size();
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Decimal numbers in the C locale whatever the user's.
float number_f(const std::string &s)
{
    // A user's locale may expect a decimal comma, and strtof would then stop at the point of
    // "12.5". If the C locale cannot be made, the user's is used after all. Text that is no number
    // gives 0, as do "nan" and "inf".
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    float v = c ? strtof_l(s.c_str(), nullptr, c) : strtof(s.c_str(), nullptr);
    if (c)
        freelocale(c);
    return std::isfinite(v) ? v : 0.0f;
}

// Keeps the low eight bits instead of clamping: 300 gives 44 and -1 gives 255.
int number_i(const std::string &s) { return int(strtoll(s.c_str(), nullptr, 10) & 0xFF); }

void set_name(ColorEntry &e, const std::string &s)
{
    // Clears the whole field first and copies at most one byte less than its size, so the name
    // ends in a NUL even when it is cut.
    memset(e.name, 0, sizeof e.name);
    memcpy(e.name, s.data(), std::min(s.size(), sizeof e.name - 1));
}

} // namespace

ColorLibrary *clib_import_text_data(const char *data, size_t size, int layout, int *short_line, size_t *line_count)
{
    *short_line = 0;
    // layout indexes the separator table below, so it must be checked before any use.
    if (layout < 1 || layout > 7)
        return fail(EINVAL);
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < size) {
        size_t j = i;
        while (j < size && data[j] != '\r' && data[j] != '\n')
            j++;
        // Blank lines are dropped, and this is also what makes CR LF work: the empty stretch
        // between the two characters is no line. A last line without a line end is still taken.
        if (j > i)
            lines.emplace_back(data + i, j - i);
        i = j + 1;
    }
    // Reported before the list is cut to CLIB_MAX_COUNT, because the caller compares this number
    // with the limit to learn that lines were left out.
    if (line_count)
        *line_count = lines.size();
    if (lines.empty())
        return fail(EINVAL);
    if (lines.size() > CLIB_MAX_COUNT)
        lines.resize(CLIB_MAX_COUNT);
    ColorLibrary *lib = clib_alloc(int(lines.size()));
    if (!lib)
        return fail(ENOMEM);
    // The new library takes over the header of the current one, with its grid and window size, or
    // gets 16 by 8 cells when there is none. The count is part of that header and so has to be set
    // after the copy.
    if (clib.library)
        memcpy(lib, clib.library, sizeof *lib);
    else
        lib->columns = 16, lib->rows = 8, lib->window_width = 720, lib->window_height = 200;
    lib->count = uint16_t(lines.size());
    // Layouts 1-3 are name and Lab, 4-6 name and RGB, each with comma, semicolon and space in
    // turn; 7 is Lab split by tabs with an optional name last. Index 0 is not used.
    static const char seps[8] = {0, ',', ';', ' ', ',', ';', ' ', '\t'};
    ColorEntry *e = clib_entries(lib);
    for (size_t k = 0; k < lines.size(); k++) {
        std::vector<std::string> f = split(lines[k], seps[layout]);
        ColorEntry &c = e[k];
        if (layout == 7) {
            // A short line ends the import, but the library is still returned: its count covers
            // all the lines kept, and the entries from this one on stay zeroed, without
            // CE_PRESENT.
            if (f.size() < 3) {
                *short_line = 1;
                break;
            }
            c.values.f[0] = number_f(f[0]), c.values.f[1] = number_f(f[1]), c.values.f[2] = number_f(f[2]);
            if (f.size() > 3)
                set_name(c, f[3]);
        } else {
            if (f.size() < 4) {
                *short_line = 1;
                break;
            }
            set_name(c, f[0]);
            if (layout <= 3) {
                c.values.f[0] = number_f(f[1]), c.values.f[1] = number_f(f[2]), c.values.f[2] = number_f(f[3]);
            } else {
                c.r = uint8_t(number_i(f[1])), c.g = uint8_t(number_i(f[2])), c.b = uint8_t(number_i(f[3]));
                c.flags = CE_PRESENT | COLOR_KIND_RGB;
                continue;
            }
        }
        // Only Lab lines get here, as the RGB branch has left through continue. Their r, g and b
        // have to be worked out from the values just stored.
        c.flags = CE_PRESENT | COLOR_KIND_LAB;
        cw_entry_to_rgb(&c);
    }
    return lib;
}

int clib_import_text_file(const char *path, int layout)
{
    std::string p = path ? path : "";
    if (p.empty())
        return 0;
    // Adds "txt" only where the file name has no extension: "list" and "list." become "list.txt",
    // "a.b/list" becomes "a.b/list.txt" because that dot belongs to a folder, and "list.csv"
    // stays.
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        p += ".txt";
    else if (dot == p.size() - 1)
        p += "txt";
    std::vector<uint8_t> bytes;
    if (!read_whole(p.c_str(), &bytes)) {
        file_error_box(nullptr);
        return 0;
    }
    // Asked only once the file has been read, so an unreadable file does not bother the user about
    // unsaved changes.
    if (!clib_confirm_discard())
        return -1;
    int short_line = 0;
    size_t lines = 0;
    // Must run before clib_set_current, since the importer copies the header of the library that
    // is current at that moment.
    ColorLibrary *lib = clib_import_text_data(reinterpret_cast<const char *>(bytes.data()), bytes.size(), layout,
                                              &short_line, &lines);
    if (!lib) {
        file_error_box(msg_text(133));
        return 0;
    }
    clib_set_disk_name(p.c_str()); // the path from the dialog is the disk's
    clib_set_current(lib);
    clib.modified = 1;
    // A short line or a cut list also returns 0 after its box, yet the entries that were read are
    // already the current library by then; 0 does not mean that nothing changed.
    bool cut = lines > CLIB_MAX_COUNT;
    if (short_line) {
        file_error_box(msg_text(133));
    } else if (cut) {
        // As an append past the limit says it: the file, what it holds and what fits.
        const char *slash = strrchr(p.c_str(), '/');
        char text[400];
        snprintf(text, sizeof text, "%s: %zu > %d", sys_text_from_utf8(slash ? slash + 1 : p.c_str()).c_str(), lines,
                 int(CLIB_MAX_COUNT));
        file_error_box(text);
    }
    clib_window_proc(5);
    return short_line || cut ? 0 : 1;
}

void clib_import_text()
{
    // The file type chosen in the dialog is the layout; any file name may hold a list.
    static const UfxFileType layouts[] = {{"Code,L,a,b", "*"}, {"Code;L;a;b", "*"}, {"Code L a b", "*"},
                                          {"Code,R,G,B", "*"}, {"Code;R;G;B", "*"}, {"Code R G B", "*"},
                                          {"L <tab> a <tab> b <tab> Code", "*"}, {nullptr, nullptr}};
    char path[PATH_MAX] = "";
    uint8_t state[UFX_STATE_SIZE] = {};
    ufx_set_owner(ui_state.library_window);
    int chosen = file_open_dialog(msg_text(781), path, sizeof path, app_start_folder(), 0, layouts, state);
    ufx_set_owner(nullptr);
    if (!chosen || !path[0])
        return;
    // The dialog's type index counts from 0 and the layouts from 1; the clamp keeps an unexpected
    // index within 1-7.
    clib_import_text_file(path, std::clamp(int(state[UFX_STATE_TYPE]), 0, 6) + 1);
}

// ---- text export ------------------------------------------------------------------

namespace {

// A name with ';', CR and LF blanked, so that each entry stays one line of six fields.
std::string field(const char *s, size_t max)
{
    // max bounds the read, since a name may fill its array without a NUL.
    std::string out(s, strnlen(s, max));
    for (char &c : out)
        if (c == ';' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

} // namespace

int clib_export_lines(FILE *f, const char *name, const ColorLibrary *lib)
{
    // uselocale switches only this thread, so that %f writes a decimal point and the numbers can
    // be read back by number_f.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    locale_t old = c ? uselocale(c) : nullptr;
    std::string lname = field(name, CLIB_NAME_SIZE);
    const ColorEntry *e = clib_entries(lib);
    int r = 0;
    for (int i = 0; i < lib->count && r == 0; i++) {
        // Empty cells leave no line, so positions in the library are not preserved. A present
        // colour gives, for example, "Spring;Red;255;0;0;RGB".
        if (!(e[i].flags & CE_PRESENT))
            continue;
        std::string en = field(e[i].name, sizeof e[i].name);
        int n = 0;
        switch (e[i].flags & COLOR_KIND_MASK) {
        case COLOR_KIND_RGB:
            n = fprintf(f, "%s;%s;%d;%d;%d;RGB\r\n", lname.c_str(), en.c_str(), e[i].r, e[i].g, e[i].b);
            break;
        case COLOR_KIND_DEVICE:
            n = fprintf(f, "%s;%s;%ld;%ld;%ld;RGB\r\n", lname.c_str(), en.c_str(), long(e[i].values.i[0]),
                        long(e[i].values.i[1]), long(e[i].values.i[2]));
            break;
        case COLOR_KIND_LAB:
            n = fprintf(f, "%s;%s;%f;%f;%f;LAB\r\n", lname.c_str(), en.c_str(), double(e[i].values.f[0]),
                        double(e[i].values.f[1]), double(e[i].values.f[2]));
            break;
        default: break;
        }
        // Only errors that fprintf itself reports are seen here; text still in the buffer may fail
        // later, which is why clib_export_to also checks fclose.
        if (n < 0)
            r = -1;
    }
    if (c) {
        // The thread's former locale must be back in force before c is freed, as a locale in use
        // may not be freed.
        uselocale(old);
        freelocale(c);
    }
    return r;
}

int clib_export_to(const char *folder, const char *library_name, const ColorLibrary *lib, const char *disk_name)
{
    if (!library_name || !library_name[0] || !lib)
        return 0;
    std::string base(library_name, strnlen(library_name, CLIB_NAME_SIZE));
    // Cut at the first dot: "Spring.v2" gives "Spring", and ".v2" gives nothing and is refused. A
    // slash is refused too, since it would lead into another folder. The name is checked even when
    // disk_name will replace it.
    base = base.substr(0, base.find('.'));
    if (base.empty() || base.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    // The library's name is text; the file takes its name on disk.
    std::string file = disk_name && disk_name[0] ? std::string(disk_name) : sys_text_to_utf8(base);
    file = file.substr(0, file.find('.'));
    if (file.empty() || file.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    std::string path = (folder && folder[0] ? std::string(folder) + "/" : std::string()) + file + ".txt";
    char *final_path = nullptr, *temp = nullptr;
    // The list is written to a temporary file and renamed over the target only when complete, so a
    // failed export leaves an existing file as it was. Both returned strings are freed below.
    int fd = file_temp_beside(path.c_str(), &final_path, &temp);
    if (fd < 0)
        return -1;
    FILE *f = fdopen(fd, "wb");
    int r = f ? clib_export_lines(f, library_name, lib) : -1;
    // errno is saved here because close, unlink and free may change it; it is put back just before
    // the return.
    int err = errno;
    // After a successful fdopen the descriptor belongs to f and fclose closes it; only when fdopen
    // failed must it be closed by hand. fclose also flushes, so its failure means an incomplete
    // file.
    if (!f)
        close(fd);
    else if (fclose(f) != 0 && r == 0)
        r = -1, err = errno;
    if (r == 0 && rename(temp, final_path) != 0)
        r = -1, err = errno;
    if (r != 0)
        unlink(temp);
    free(final_path);
    free(temp);
    errno = err;
    return r == 0 ? 1 : -1;
}

void clib_export_text()
{
    if (!clib.library || !clib.name[0])
        return;
    // The null folder makes the path relative, so the file lands in the process's current folder.
    // 0 would mean nothing to write and shows no box.
    if (clib_export_to(nullptr, clib.name, clib.library, clib_disk_name()) < 0)
        file_error_box(nullptr);
}
