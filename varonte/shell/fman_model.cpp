// The Files Manager's model: the format list, folder reading and sorting, the list's
// selection, the folder tree, places, the information panel's texts and the thumbnail.
#include "varonte/shell/fman.h"

#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "platform/ufx/ufx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Holds the data and rules behind the file browser, without drawing anything. The format list is
// built once on demand; folder reading attaches a pointer into it to each file, and sorting by
// type and the listing filter depend on that. Selection, tree and place functions work on
// structures the caller owns. Thumbnails are different: one shared object is filled by a
// background thread, and start, copy, stop and seen coordinate through its atomic state and row
// count. Starting or clearing a thumbnail first stops the previous reader and closes its image.
std::vector<FmanFormat> formats;
// Set by any build, also one from a caller's own table, so a later fman_format_list does not
// replace that table with the library's.
bool formats_built;
FmanFormat unknown_format = {"", " ", {}, 0, 0, FMAN_UNKNOWN_INDEX};

const char *const extra_formats[][2] = {
    {"gamut", "Varonte III Gamut file"}, {"efx", "Varonte III Raster file"},
    {"cfd", "Varonte III Color Chart"},  {"crv", "Varonte III Curve definition"},
    {"zip", "Zip archive data"},         {"pdf", "Acrobat document"},
    {"ttf", "TrueType font"},            {"doc", "Word document"},
    {"xls", "Excel document"},           {"rtf", "Rich Text Format document"},
    {"txt", "Plain Text document"},      {"dmg", "Disk Image File"},
    {"gif", "GIF Image format"},         {"pcd", "Kodak Photo CD Image"},
    {"z", "packed data"},                {"Z", "compressed data"},
    {"ps", "PostScript file"},           {"eps", "Encapsulated PostScript"},
};

// The pieces of a '|' list in a fixed-size field that need not end in a NUL.
std::vector<std::string> split(const char *field, size_t size)
{
    std::string text(field, strnlen(field, size));
    std::vector<std::string> out;
    size_t start = 0;
    // Start may equal the size after a trailing '|'; the last piece is then empty and dropped.
    // "a||b|" gives "a" and "b".
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!piece.empty())
            out.push_back(piece);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

FmanFormat make(const std::string &ext, const std::string &description, uint32_t flags)
{
    FmanFormat f;
    f.extension = ext;
    f.description = description;
    f.length = uint8_t(std::min<size_t>(ext.size(), 255));
    f.flags = flags;
    return f;
}

} // namespace

int fman_compare_names(const char *a, const char *b) { return strcasecmp(a, b); }

void fman_format_list_from(const UfxFormatInfo *table, int count)
{
    // FmanEntry::format and the results of fman_format_of point into this vector, so entries read
    // before a rebuild must be read again.
    formats.clear();
    for (int i = 0; i < count; i++) {
        const UfxFormatInfo &r = table[i];
        std::vector<std::string> sib = split(r.companions, sizeof r.companions);
        // Only the siblings stored with a format are cut to the limit; the loop below still
        // registers every companion extension as sibling-only.
        if (sib.size() > FMAN_MAX_SIBLINGS)
            sib.resize(FMAN_MAX_SIBLINGS);
        for (const std::string &s : split(r.companions, sizeof r.companions))
            formats.push_back(make(s, "", FMAN_SIBLING_ONLY));
        std::string name(r.name, strnlen(r.name, sizeof r.name));
        for (std::string p : split(r.patterns, sizeof r.patterns)) {
            // "*.tif" becomes "tif". A pattern that still holds a wildcard, such as "*" or what is
            // left of "*.*", names no single extension and is skipped.
            if (p.compare(0, 2, "*.") == 0)
                p.erase(0, 2);
            if (p.empty() || p.find_first_of("*?") != std::string::npos)
                continue;
            FmanFormat f = make(p, name, FMAN_IMAGE);
            f.siblings = sib;
            formats.push_back(f);
        }
    }
    // Flags 0: these types are listed with a description but not marked as image formats.
    for (const auto &x : extra_formats)
        formats.push_back(make(x[0], x[1], 0));
    // The first entry keeps index 0 whatever its description. The rest are ordered by description,
    // so that comparing indexes in the type column sorts by the text shown; the stable sort keeps
    // table order among equal descriptions.
    if (formats.size() > 1)
        std::stable_sort(formats.begin() + 1, formats.end(), [](const FmanFormat &a, const FmanFormat &b) {
            return fman_compare_names(a.description.c_str(), b.description.c_str()) < 0;
        });
    // Capped at 65534, because 65535 is reserved for the unknown type, which therefore sorts last.
    for (size_t i = 0; i < formats.size(); i++)
        formats[i].index = uint16_t(std::min<size_t>(i, FMAN_UNKNOWN_INDEX - 1));
    formats_built = true;
}

int fman_format_list()
{
    if (!formats_built) {
        int n = 0;
        const UfxFormatInfo *t = UFX_FormatInfo(&n);
        fman_format_list_from(t, n);
    }
    return int(formats.size());
}

// No range check and no build on demand: fman_format_list must have run, and i must be below the
// count it returned.
const FmanFormat &fman_format_at(int i) { return formats[size_t(i)]; }
const FmanFormat *fman_unknown_format() { return &unknown_format; }

// Tests the end of the name against each extension in list order, and the first match wins. The
// pointer stays valid until the list is rebuilt.
const FmanFormat *fman_format_of(const char *name)
{
    fman_format_list();
    size_t n = strlen(name);
    for (const FmanFormat &f : formats) {
        size_t e = f.extension.size();
        // The name needs room for the dot as well: "x.pdf" has length 5 and the extension 3, so
        // the dot is looked for at position 1. The plain name "pdf" fails the length test before
        // any index is formed.
        if (e == 0 || e + 1 > n || name[n - e - 1] != '.')
            continue;
        if (strcasecmp(name + n - e, f.extension.c_str()) == 0)
            return &f;
    }
    return &unknown_format;
}

bool fman_read_folder(const char *folder, std::vector<FmanEntry> *out)
{
    out->clear();
    DIR *d = opendir(folder);
    if (!d)
        return false;
    int dfd = dirfd(d);
    while (dirent *de = readdir(d)) {
        // Drops "." and ".." together with every other name that starts with a dot.
        if (de->d_name[0] == '.')
            continue;
        struct stat st;
        // The first call follows links, so a link to a file shows its target's size and time, and
        // a link to a folder is left out below. When the target cannot be reached, the second call
        // describes the link itself and the entry is still listed.
        if (fstatat(dfd, de->d_name, &st, 0) != 0 && fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            continue;
        const FmanFormat *f = fman_format_of(de->d_name);
        if (f->flags & FMAN_SIBLING_ONLY)
            continue;
        FmanEntry e;
        e.name = de->d_name;
        e.size = uint64_t(st.st_size);
        e.time = int64_t(st.st_mtime);
        e.format = f;
        out->push_back(std::move(e));
    }
    closedir(d);
    return true;
}

// Ties in the type column are settled by name; equal sizes or dates give 0. Reversing negates the
// whole result, including the tie-break by name.
int fman_compare_entries(const FmanEntry &a, const FmanEntry &b, int column, int reverse)
{
    auto three = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    int r;
    switch (column) {
    case FMAN_SORT_SIZE: r = three(a.size, b.size); break;
    case FMAN_SORT_DATE: r = three(a.time, b.time); break;
    case FMAN_SORT_TYPE: {
        int ia = a.format ? a.format->index : FMAN_UNKNOWN_INDEX;
        int ib = b.format ? b.format->index : FMAN_UNKNOWN_INDEX;
        r = ia != ib ? three(ia, ib) : fman_compare_names(a.name.c_str(), b.name.c_str());
        break;
    }
    default: r = fman_compare_names(a.name.c_str(), b.name.c_str()); break;
    }
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
    return reverse ? -r : r;
}

// std::sort is not stable, so entries that compare equal may come out in any relative order.
void fman_sort(std::vector<FmanEntry> *entries, int column, int reverse)
{
    std::sort(entries->begin(), entries->end(), [&](const FmanEntry &a, const FmanEntry &b) {
        return fman_compare_entries(a, b, column, reverse) < 0;
    });
}

// ---- selection ----------------------------------------------------------------------------

int fman_selected_count(const FmanList &l)
{
    int n = 0;
    for (const FmanEntry &e : l.entries)
        n += e.selected ? 1 : 0;
    return n;
}

static void deselect_all(FmanList *l)
{
    for (FmanEntry &e : l->entries)
        e.selected = 0;
}

int fman_list_click(FmanList *l, int row, int modifiers)
{
    if (row < 0 || row >= FMAN_LIST_ROWS)
        return 0;
    int i = l->top + row;
    int n = int(l->entries.size());
    if (i < 0 || i >= n)
        return 0; // past the last entry
    FmanEntry &e = l->entries[size_t(i)];
    if (modifiers & FMAN_MOD_CTRL) {
        e.selected = !e.selected;
        l->anchor = i;
    } else if (modifiers & FMAN_MOD_SHIFT) {
        // Without a usable anchor there is no range to extend, so the click toggles the row and
        // makes it the anchor.
        if (l->anchor < 0 || l->anchor >= n) {
            e.selected = !e.selected;
            l->anchor = i;
        } else {
            // The range replaces the old selection and the anchor stays put: with anchor 3, a
            // shift click on 7 selects 3 to 7, and a following one on 1 selects 1 to 3.
            deselect_all(l);
            for (int k = std::min(i, l->anchor); k <= std::max(i, l->anchor); k++)
                l->entries[size_t(k)].selected = 1;
        }
    } else {
        // The selection is left as it is here, even when other entries are selected too.
        if (i == l->anchor && e.selected)
            return 2;
        deselect_all(l);
        e.selected = 1;
        l->anchor = i;
    }
    return 1;
}

int fman_list_key(FmanList *l, int key, int shift)
{
    int n = int(l->entries.size());
    // The last page stays full: 100 entries give a largest top of 69, so a page down from 62 stops
    // at 69. A list shorter than the page keeps top at 0.
    int max_top = std::max(0, n - FMAN_LIST_ROWS);
    switch (key) {
    case 524: // page up
        l->top = std::clamp(l->top - FMAN_LIST_ROWS, 0, max_top);
        return 1;
    case 525: // page down
        l->top = std::clamp(l->top + FMAN_LIST_ROWS, 0, max_top);
        return 1;
    case 526:   // up
    case 528: { // down
        if (n == 0)
            return 0;
        // With no anchor, either key starts at the first entry. The clamp also brings back an
        // anchor that lies beyond a list that has become shorter.
        int a = l->anchor < 0 ? 0 : std::clamp(l->anchor + (key == 526 ? -1 : 1), 0, n - 1);
        l->anchor = a;
        // With shift the earlier selection is kept and the new row added; moving back does not
        // deselect rows.
        if (!shift)
            deselect_all(l);
        l->entries[size_t(a)].selected = 1;
        // Scrolls just far enough to show the anchor: moving to entry 31 with top 0 sets top to 1.
        if (a < l->top)
            l->top = a;
        else if (a > l->top + FMAN_LIST_ROWS - 1)
            l->top = a - (FMAN_LIST_ROWS - 1);
        return 1;
    }
    default:
        return 0;
    }
}

// ---- tree --------------------------------------------------------------------------------

void fman_node_read(FmanNode *n)
{
    n->children.clear();
    // Set before the folder is opened, so an unreadable folder also counts as read and simply has
    // no children.
    n->read = true;
    DIR *d = opendir(n->path.c_str());
    if (!d)
        return;
    int dfd = dirfd(d);
    while (dirent *de = readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        struct stat st;
        // Not following links keeps a link to a parent folder from making the tree endless.
        if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        FmanNode c;
        c.name = de->d_name;
        // The root already ends in a slash; joining it like the others would give "//name".
        c.path = n->path == "/" ? "/" + c.name : n->path + "/" + c.name;
        c.depth = n->depth + 1;
        n->children.push_back(std::move(c));
    }
    closedir(d);
    std::sort(n->children.begin(), n->children.end(), [](const FmanNode &a, const FmanNode &b) {
        int r = fman_compare_names(a.name.c_str(), b.name.c_str());
        // Names that differ only in case, such as "Art" and "art", fall back to an exact
        // comparison, so their order does not depend on the order the disk returns them.
        return r ? r < 0 : a.name < b.name;
    });
}

static void collect(FmanNode *n, std::vector<FmanNode *> *out)
{
    for (FmanNode &c : n->children) {
        out->push_back(&c);
        if (c.open)
            collect(&c, out);
    }
}

// Lists in display order, each folder directly before its visible descendants. The root's children
// are listed whatever its own open flag says. The pointers refer into the children vectors and
// last only until one of those changes.
void fman_node_collect(FmanNode *root, std::vector<FmanNode *> *visible)
{
    visible->clear();
    visible->push_back(root);
    collect(root, visible);
}

// ---- places ----------------------------------------------------------------------------

void fman_sort_places(std::vector<FmanPlace> *places)
{
    // The closing slash makes a prefix test end at a whole path component: "/mnt/a/" does not
    // match "/mnt/ab/".
    for (FmanPlace &p : *places)
        if (p.path.empty() || p.path.back() != '/')
            p.path += '/';
    std::stable_sort(places->begin(), places->end(),
                     [](const FmanPlace &a, const FmanPlace &b) { return a.path.size() > b.path.size(); });
}

// Relies on the order from fman_sort_places: the first match is the longest. With "/mnt/disk/" and
// "/", the folder "/mnt/disk/art" matches the former and leaves "art/" in rest.
int fman_match_place(const std::vector<FmanPlace> &sorted, const char *folder, std::string *rest)
{
    std::string f = folder;
    if (f.empty() || f.back() != '/')
        f += '/';
    for (const FmanPlace &p : sorted)
        if (!p.path.empty() && f.compare(0, p.path.size(), p.path) == 0) {
            *rest = sys_text_from_utf8(f.substr(p.path.size()));
            return p.item;
        }
    *rest = sys_text_from_utf8(f);
    return 0;
}

void fman_places_from(const VolumeEntry *v, int n, std::vector<FmanPlace> *sorted, std::vector<std::string> *labels)
{
    sorted->clear();
    labels->clear();
    for (int i = 0; i < n; i++) {
        labels->push_back(sys_text_from_utf8(v[i].label)); // a mount's name from the disk
        // The combo item is taken from bits 2 to 7 of the flags: 0x0E gives 3. It travels with the
        // place, so sorting does not break the link to the combo, whose labels stay in list order.
        sorted->push_back({labels->back(), v[i].path, int(v[i].flags >> 2 & 0x3F)});
    }
    fman_sort_places(sorted);
}

// ---- information ------------------------------------------------------------------------

char *fman_format_resolution(double v, int unit, char *buf)
{
    // Converts to dots per inch: 11.811 per mm becomes 299.9994, which the tolerance below shows
    // as 300.
    if (unit == 5)
        v *= 25.4;
    double frac = v - std::floor(v);
    // Must come before the conversion to int, which is undefined for NaN, infinity or values
    // outside the int range.
    if (!std::isfinite(v) || std::fabs(v) > 2e9)
        snprintf(buf, 32, "-");
    else if (frac < 0.001 || frac > 0.999)
        snprintf(buf, 32, "%d", int(v + 0.5));
    else
        snprintf(buf, 32, "%.3f", v);
    return buf;
}

char *fman_format_length(int n, double r, int unit, char *buf)
{
    // Without a usable resolution the length stays in pixels whatever unit was asked for, which
    // also avoids dividing by zero.
    if (unit == 1 || r <= 0 || !std::isfinite(r))
        snprintf(buf, 32, "%d", n);
    else if (unit == 2)
        snprintf(buf, 32, "%.3f", n / r);
    else
        snprintf(buf, 32, "%.3f", n / 25.4 / r);
    return buf;
}

// Divides by powers of 1024: 1536 gives "  1.5" and "KB". GB is the largest unit, so 2048 GB is
// not shortened further.
void fman_size_text(uint64_t size, char number[32], char unit[4])
{
    const double k = 1024.0;
    if (size < 1024) {
        snprintf(number, 32, "%5d", int(size));
        snprintf(unit, 4, " ");
    } else if (size < 1024 * 1024) {
        snprintf(number, 32, "%5.1f", double(size) / k);
        snprintf(unit, 4, "KB");
    } else if (size < uint64_t(1) << 30) {
        snprintf(number, 32, "%5.1f", double(size) / (k * k));
        snprintf(unit, 4, "MB");
    } else {
        snprintf(number, 32, "%5.1f", double(size) / (k * k * k));
        snprintf(unit, 4, "GB");
    }
}

void fman_info_values(const UfxImageInfo *info, int length_unit, int res_unit, std::string out[8])
{
    for (int i = 0; i < 8; i++)
        out[i].clear();
    if (!info)
        return;
    char a[32], b[32];
    auto count = [](int v) { return v > 0 ? std::to_string(v) : std::string(); };
    auto pair = [&](int x, int y) {
        fman_format_length(x, info->x_res, length_unit, a);
        fman_format_length(y, info->y_res, length_unit, b);
        return std::string(a) + ", " + b;
    };
    out[0] = count(info->colors);
    out[1] = count(info->colorway_count);
    out[2] = count(info->layer_count);
    if (info->x_res > 0) {
        fman_format_resolution(info->x_res, res_unit, a);
        out[3] = a;
        // The vertical resolution is added only when it differs, so square pixels show one number.
        if (info->y_res != info->x_res)
            out[3] += std::string(", ") + fman_format_resolution(info->y_res, res_unit, b);
    }
    out[4] = pair(info->width, info->height);
    // A repeat needs both sides, while a step or pivot is shown when either part is nonzero, since
    // 0 is a valid value for the other.
    if (info->repeat_width && info->repeat_height)
        out[5] = pair(info->repeat_width, info->repeat_height);
    if (info->step_x || info->step_y)
        out[6] = pair(info->step_x, info->step_y);
    if (info->pivot_x || info->pivot_y)
        out[7] = pair(info->pivot_x, info->pivot_y);
}

std::vector<FmanPatch> fman_color_strip(const UfxImageInfo *info)
{
    std::vector<FmanPatch> out;
    if (!info)
        return out;
    if (info->layer_count > 0 && info->layers) {
        int n = info->layer_count;
        for (int i = 0; i < n; i++) {
            const UfxLayer &l = info->layers[i];
            // Start positions are rounded down, so the extra pixel of width closes the gaps: with
            // 32 patches the width is 8 + 1, and the starts 7, 15, 24 lie 8 or 9 apart.
            out.push_back({7 + i * FMAN_THUMB_W / n, FMAN_THUMB_W / n + 1, uint32_t(l.r) << 16 | l.g << 8 | l.b});
        }
    } else if (info->colors >= 1 && info->colors <= 32 && info->palette) {
        int n = info->colors;
        for (int i = 0; i < n; i++) {
            // Four bytes per palette entry, with red, green and blue in the second to fourth.
            const uint8_t *p = info->palette + i * 4;
            out.push_back({7 + i * FMAN_THUMB_W / n, FMAN_THUMB_W / n + 1, uint32_t(p[1]) << 16 | p[2] << 8 | p[3]});
        }
    }
    return out;
}

// ---- thumbnail ---------------------------------------------------------------------------

int fman_thumb_geometry(int width, int height, double *scale, int *w, int *h, int *x, int *y)
{
    if (width <= 0 || height <= 0)
        return 0;
    double a = std::max(double(height) / FMAN_THUMB_H, double(width) / FMAN_THUMB_W);
    if (!(a > 0))
        return 0;
    // The small addition keeps a quotient just under a whole number, such as 275.9999999999, from
    // losing a pixel.
    int tw = std::min(FMAN_THUMB_W, int(width / a + 1e-9));
    int th = std::min(FMAN_THUMB_H, int(height / a + 1e-9));
    // A very narrow image rounds to nothing: 1 x 1000 has scale 4.07 and width 0.
    if (tw <= 0 || th <= 0)
        return 0;
    *scale = a;
    *w = tw;
    *h = th;
    *x = (FMAN_THUMB_W - tw) / 2;
    *y = (FMAN_THUMB_H - th) / 2;
    return 1;
}

namespace {

// State shared by the window side and the reader thread. The reader writes pixels and then raises
// rows, so only rows below that count may be read while it runs. The image belongs to this object
// until fman_thumb_stop closes it.
struct Thumb {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(FMAN_THUMB_W * FMAN_THUMB_H, 0xFFFFFF);
    std::atomic<int> state{FMAN_THUMB_IDLE};
    std::atomic<int> rows{0}; // thumbnail rows complete
    // First thumbnail row of the image; changed only while no reader runs, so it needs no atomic.
    int y0 = 0;
    std::thread thread;
    UfxImage *image = nullptr;
    // A program that ends from inside a call (its display gone) may leave a thumbnail
    // being made: the thread ends with the process.
    ~Thumb()
    {
        if (thread.joinable())
            thread.detach();
    }
};
Thumb thumb;

// Body of the reader thread: picks the nearest source row and column for each thumbnail pixel,
// without averaging. It ends in the finished state on every path, including a stop, a read error
// or an image with no thumbnail.
void thumb_run()
{
    UfxImage *img = thumb.image;
    double a;
    int tw, th, x0, y0;
    if (img && fman_thumb_geometry(img->info->width, img->info->height, &a, &tw, &th, &x0, &y0)) {
        int width = img->info->width, height = img->info->height;
        std::vector<uint8_t> rgb;
        try {
            rgb.resize(size_t(width) * 3);
        } catch (...) {
            // An exception leaving a thread ends the program, so a failed allocation just makes
            // the loop run zero times.
            th = 0;
        }
        // The stop request is checked once per row, so a stop waits for at most the row being
        // read.
        for (int i = 0; i < th && thumb.state.load() != FMAN_THUMB_STOP; i++) {
            // At scale 2, thumbnail row 10 reads image row 20; the limit guards against rounding
            // past the last row.
            int row = std::min(height - 1, int(a * i));
            if (UFX_ReadRGBLine(img, row, rgb.data()) != 0)
                break;
            uint32_t *out = thumb.pixels.data() + size_t(y0 + i) * FMAN_THUMB_W + x0;
            for (int j = 0; j < tw; j++) {
                const uint8_t *p = rgb.data() + size_t(std::min(width - 1, int(a * j))) * 3;
                out[j] = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
            }
            // Published after the row's pixels are written; the release pairs with the acquire in
            // fman_thumb_copy, which therefore sees the complete row.
            thumb.rows.store(i + 1, std::memory_order_release);
        }
    }
    thumb.state.store(FMAN_THUMB_DONE);
}

} // namespace

void fman_thumb_clear()
{
    // The reader must be joined before pixels and rows are reset, or it could write into the
    // cleared thumbnail.
    fman_thumb_stop();
    std::fill(thumb.pixels.begin(), thumb.pixels.end(), 0xFFFFFF);
    thumb.rows = 0;
    thumb.y0 = 0;
    thumb.state = FMAN_THUMB_IDLE;
}

void fman_thumb_start(UfxImage *image)
{
    // This closes the image held so far, so the caller must pass a newly opened one, not the one
    // already being read.
    fman_thumb_clear();
    if (!image)
        return;
    thumb.image = image;
    double a;
    int tw, th, x0, y0 = 0;
    // The result can be ignored: on failure y0 keeps its 0 and the reader completes no rows.
    fman_thumb_geometry(image->info->width, image->info->height, &a, &tw, &th, &x0, &y0);
    thumb.y0 = y0;
    // running before the thread exists, so a stop that comes first waits for it
    thumb.state.store(FMAN_THUMB_RUNNING);
    try {
        thumb.thread = std::thread(thumb_run);
    } catch (...) {
        thumb.state.store(FMAN_THUMB_DONE);
    }
}

void fman_thumb_stop()
{
    if (thumb.thread.joinable()) {
        int running = FMAN_THUMB_RUNNING;
        // Only a running reader is asked to stop; one that has just finished keeps its finished
        // state. After the join the state is finished in both cases.
        thumb.state.compare_exchange_strong(running, FMAN_THUMB_STOP);
        thumb.thread.join();
    }
    // Closed only after the join, because the reader uses the image until it ends. A second call
    // finds nothing to do.
    if (thumb.image) {
        UFX_Close(thumb.image);
        thumb.image = nullptr;
    }
}

int fman_thumb_state() { return thumb.state.load(); }

void fman_thumb_seen()
{
    // A thread that is not yet joined keeps its state, so fman_thumb_stop has to come first.
    if (!thumb.thread.joinable()) {
        int done = FMAN_THUMB_DONE;
        thumb.state.compare_exchange_strong(done, FMAN_THUMB_IDLE);
    }
}

int fman_thumb_copy(uint32_t *out)
{
    // State is read before rows: the reader sets finished after its last row, so a finished result
    // comes with the final count. The other way round, a caller could see finished together with
    // an incomplete picture.
    int state = thumb.state.load();
    int rows = thumb.rows.load(std::memory_order_acquire);
    int y0 = thumb.y0;
    std::fill(out, out + FMAN_THUMB_W * FMAN_THUMB_H, 0xFFFFFF);
    // Copies full-width rows starting at y0, so the white margins come along; rows still being
    // written are not touched.
    if (rows > 0)
        memcpy(out + size_t(y0) * FMAN_THUMB_W, thumb.pixels.data() + size_t(y0) * FMAN_THUMB_W,
               size_t(rows) * FMAN_THUMB_W * 4);
    return state;
}
