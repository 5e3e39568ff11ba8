// The current colour library: built-in libraries, loading, saving, paging, undo, searches.
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib_editor.h"
#include "varonte/colourtools/colour_list.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/shell/menus.h"
#include "varonte/document/file.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "libs/base/cfd.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Keeps the one current colour library and does everything that replaces, resizes, writes or
// searches it. Built-in generators and files read without appending hand a block to
// clib_set_current, which takes ownership, frees the previous one and has clib_resize settle the
// page count; a load then names the library and ends in finish_load. Append, resize and undo can
// move or free the block, so a pointer taken from clib.library or clib_entries must be fetched
// again after them. Undo works on whole copies of the library, so the snapshot has to be taken
// before an edit.
ClibState clib = {nullptr, "", 0, 0, -1, 0, 0, 1, 0, 0, 0, "", 0, 0, 0};

namespace {

// Each slot owns a full library copy or is null; a slot's copy is freed when the ring comes round
// to it again.
ColorLibrary *undo_ring[CLIB_UNDO_SLOTS];
// The counter picks the slot (modulo the ring size) and steps back on undo; the depth is capped at
// the ring size and says how many undos are left.
int undo_counter, undo_depth;
std::string colour_folder_override, copy_folder;
// Tells a folder set on purpose, even an empty one, from one not yet chosen, so the default is
// worked out just once.
bool copy_folder_set;
// The library's name as the disk has it, for the files named after the library: the name
// shown may have lost characters.
std::string disk_stem;

bool has_suffix(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    // The length test comes first so that name + n - s cannot point before the start of a short
    // name. Case is ignored, so ".CFD" matches ".cfd".
    return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads errno, so it must be called before anything else can change it. The system's own text is
// used when file_error_text has none for the code.
void load_failed(const char *name)
{
    char text[200];
    const char *why = file_error_text(errno);
    snprintf(text, sizeof text, "%s: %s", name, why ? why : strerror(errno));
    file_error_box(text);
}

void finish_load()
{
    ColorLibrary *lib = clib.library;
    ColorEntry *e = clib_entries(lib);
    // Entries of a kind above COLOR_KIND_SPOT lose their present flag, so the searches pass over
    // them and clib_resize does not count them as used. The slot itself stays, which keeps the
    // other entries' positions.
    for (int i = 0; i < lib->count; i++)
        if ((e[i].flags & COLOR_KIND_MASK) > COLOR_KIND_SPOT)
            e[i].flags &= uint8_t(~CE_PRESENT);
    clib.first = 0;
    clib.selection = -1;
    clib.zoom = 1;
    clib.offset_x = clib.offset_y = 0;
    if (ui_state.library_window) {
        clib_window_fit();
        clib_window_proc(5);
    }
}

void set_builtin_head(ColorLibrary *lib, int columns, int rows, int w, int h, uint32_t flags)
{
    lib->columns = uint8_t(columns);
    lib->rows = uint8_t(rows);
    lib->window_width = uint16_t(w);
    lib->window_height = uint16_t(h);
    lib->flags = flags;
}

void remember_name(const char *name)
{
    // A name the preferences cannot hold whole would reload another library at start-up.
    char *field = reinterpret_cast<char *>(main_prefs + MP_LIBRARY);
    // Clearing all 40 bytes first means a name of up to 39 characters ends in a zero, and a longer
    // one leaves the field empty instead of cut.
    memset(field, 0, 40);
    if (strlen(name) <= 39)
        memcpy(field, name, strlen(name));
}

} // namespace

// One entry more than the count is allocated: a blank spare after the last one. Code that changes
// the count must keep that spare zeroed.
size_t clib_block_size(int count) { return COLOR_LIBRARY_HEAD_SIZE + size_t(count + 1) * COLOR_ENTRY_SIZE; }

// Returns null when the count is out of range or memory runs out. The block is zeroed, so its
// entries start as not present, and the caller still has to fill in the grid.
ColorLibrary *clib_alloc(int count)
{
    if (count < 0 || count > CLIB_MAX_COUNT)
        return nullptr;
    ColorLibrary *lib = static_cast<ColorLibrary *>(calloc(1, clib_block_size(count)));
    if (lib)
        lib->count = uint16_t(count);
    return lib;
}

// Never less than 1, so it can be used as a divisor even when the head holds a zero grid.
int clib_page_size(const ColorLibrary *lib) { return std::max(1, int(lib->columns) * int(lib->rows)); }

// Gives the cell within the entry's own page. On a 9 by 9 column-major page entry 100 is cell 19,
// so column 2, row 1; with 17 columns by 18 rows in row order, entry 40 is row 2, column 6.
void clib_cell_of(const ColorLibrary *lib, int i, int *column, int *row)
{
    int columns = std::max(1, int(lib->columns)), rows = std::max(1, int(lib->rows));
    int q = i % clib_page_size(lib);
    if (lib->flags & CL_COLUMN_MAJOR) {
        *column = q / rows;
        *row = q % rows;
    } else {
        *row = q / columns;
        *column = q % columns;
    }
}

int clib_head_valid(const ColorLibrary *lib)
{
    return lib && lib->columns >= 1 && lib->columns <= CLIB_MAX_GRID && lib->rows >= 1 && lib->rows <= CLIB_MAX_GRID;
}

// Takes ownership of lib. The resize may reallocate the block, so the caller's pointer can be
// stale on return and clib.library must be used instead.
void clib_set_current(ColorLibrary *lib)
{
    if (clib.library != lib)
        free(clib.library);
    clib.library = lib;
    clib.first = 0;
    clib.selection = -1;
    clib_resize(0);
}

int clib_is_builtin(const char *name)
{
    static const char *const names[] = {"RGB Palette", "RGB Extended", "TN RGB Test Page", "LCh Chart #1",
                                        "LCh Chart #2"};
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return 1;
    return 0;
}

// Draws a 17 by 17 hue wheel with a row of 17 greys below it, 306 entries on one page. Hue is the
// angle around the centre cell and saturation the distance from it.
void clib_builtin_rgb_palette()
{
    ColorLibrary *lib = clib_alloc(306);
    set_builtin_head(lib, 17, 18, 255, 270, 1);
    ColorEntry *e = clib_entries(lib);
    const double two_pi = 2 * M_PI;
    for (int row = 0; row < 17; row++) {
        for (int column = 0; column < 17; column++) {
            double x = column - 8, y = 8 - row;
            // atan2 gives negative angles below the centre; adding a full turn before fmod brings
            // the hue into 0 to 1. Straight down, -90 degrees becomes 0.75.
            double hue = std::fmod(std::atan2(y, x) + two_pi, two_pi) / two_pi;
            double s = std::sqrt(x * x + y * y) / std::sqrt(46.08), v = 1;
            // Past a radius of about 6.79 cells saturation stays at 1 and the excess darkens the
            // colour instead. A corner lies 11.31 cells out, so s is 1.67 and v becomes 0.33.
            if (s > 1) {
                v = 2 - s;
                s = 1;
            }
            float R, G, B;
            color_hsv_to_rgb(float(hue), float(s), float(v), R, G, B);
            ColorEntry &c = e[row * 17 + column];
            c.r = uint8_t(int(255 * R)), c.g = uint8_t(int(255 * G)), c.b = uint8_t(int(255 * B));
            c.flags = CE_PRESENT;
        }
    }
    for (int k = 0; k < 17; k++) {
        ColorEntry &c = e[17 * 17 + k];
        // Runs from 0 to 255 in 16 steps with integer division, so k = 8 gives 127.
        c.r = c.g = c.b = uint8_t(k * 255 / 16);
        c.flags = CE_PRESENT;
    }
    clib_set_current(lib);
}

// Lays out 72 hues, each with 20 brightness steps down and 11 tints across, which makes 220
// entries a hue and 15840 in all.
void clib_builtin_rgb_extended()
{
    ColorLibrary *lib = clib_alloc(15840);
    set_builtin_head(lib, 11, 20, 495, 300, 1 | CL_COLUMN_MAJOR);
    ColorEntry *e = clib_entries(lib);
    for (int p = 0; p < 72; p++) {
        for (int b = 0; b < 20; b++) {
            float t[3];
            color_hsv_to_rgb(float(p) / 72.0f, 1.0f, 1.0f - float(b) / 20.0f, t[0], t[1], t[2]);
            for (int k = 0; k < 3; k++)
                t[k] *= 255.0f;
            for (int i = 0; i < 11; i++) {
                // The index follows column-major order: the tint picks the column and the
                // brightness the row. Hue p = 1, tint i = 3, brightness b = 2 lands at 220 + 60 +
                // 2 = 282 and is named "020304".
                ColorEntry &c = e[p * 220 + i * 20 + b];
                // Moves each channel i elevenths of the way to 255, so the last tint, i = 10,
                // stops one step short of white.
                c.r = uint8_t(int(t[0] + i * (255 - t[0]) / 11));
                c.g = uint8_t(int(t[1] + i * (255 - t[1]) / 11));
                c.b = uint8_t(int(t[2] + i * (255 - t[2]) / 11));
                c.flags = CE_PRESENT;
                snprintf(c.name, sizeof c.name, "%02d%02d%02d", (p + 1) % 100, (b + 1) % 100, (i + 1) % 100);
            }
        }
    }
    // Must be set before clib_set_current, which derives the page count from the grid: 33 by 20 is
    // 660 entries, giving 24 pages. Column-major order is what makes the 11-column blocks join up
    // without moving any entry.
    lib->columns = 33; // three hues side by side on each page
    clib_set_current(lib);
}

// Steps each channel through nine levels: red falls from page to page, green rises from column to
// column and blue falls from row to row. Level 4 is 127 counted up and 128 counted down, because
// the division truncates.
void clib_builtin_test_page()
{
    ColorLibrary *lib = clib_alloc(729);
    set_builtin_head(lib, 9, 9, 330, 330, 1 | CL_COLUMN_MAJOR | CL_LABELS);
    ColorEntry *e = clib_entries(lib);
    for (int p = 0; p < 9; p++)
        for (int k = 0; k < 9; k++)
            for (int r = 0; r < 9; r++) {
                ColorEntry &c = e[p * 81 + k * 9 + r];
                c.r = uint8_t(255 - p * 255 / 8);
                c.g = uint8_t(k * 255 / 8);
                c.b = uint8_t(255 - r * 255 / 8);
                c.flags = CE_PRESENT;
                snprintf(c.name, sizeof c.name, "%d %d %d", c.r, c.g, c.b);
            }
    clib_set_current(lib);
}

// Builds 36 pages of 34 by 34 entries. Chart 1 asks the atlas generator for pages 1 to 36 and
// chart 2 for pages 37 to 72, through 36 * n - 35 + k.
void clib_builtin_lch_chart(int n)
{
    ColorLibrary *lib = clib_alloc(36 * 1156);
    set_builtin_head(lib, 34, 34, 510, 510, 1);
    ColorEntry *e = clib_entries(lib);
    ColorProfileHandle srgb = color_profile_open("Generic sRGB");
    for (int k = 0; k < 36; k++) {
        int columns = 0, rows = 0;
        ColorEntry *page = atlas_page_generate(&columns, &rows, 1, LABEL_NONE, 36 * n - 35 + k, 0, 1.0, srgb);
        // A page is copied only if it has exactly the 1156 entries reserved for it; otherwise its
        // slots keep their zeroed values. The generated page is freed either way.
        if (page && columns * rows == 1156)
            memcpy(&e[k * 1156], page, 1156 * sizeof(ColorEntry));
        free(page);
    }
    for (int i = 0; i < lib->count; i++)
        e[i].flags |= CE_PRESENT;
    color_profile_close(srgb);
    clib_set_current(lib);
}

const char *clib_colour_folder()
{
    return colour_folder_override.empty() ? app_folder(1) : colour_folder_override.c_str();
}
// Null or an empty string goes back to the application's folder. The pointer returned by
// clib_colour_folder should not be kept across this call, since it may point into the string
// replaced here.
void clib_set_colour_folder(const char *folder) { colour_folder_override = folder ? folder : ""; }

const char *clib_copy_folder()
{
    if (!copy_folder_set) {
        copy_folder = std::string(prefs_folder()) + "/.cfd";
        copy_folder_set = true;
    }
    return copy_folder.c_str();
}
// Null or an empty string counts as set, so the default does not come back and save_file writes no
// second copy.
void clib_set_copy_folder(const char *folder)
{
    copy_folder = folder ? folder : "";
    copy_folder_set = true;
}

// Guards the joins of a name to a folder: separators of either kind, a leading dot, an empty name
// and 200 or more bytes are refused, so the result stays directly inside that folder.
int clib_plain_name(const char *name)
{
    return name && name[0] && name[0] != '.' && !strchr(name, '/') && !strchr(name, '\\') && strlen(name) < 200;
}

void clib_set_name(const char *path)
{
    snprintf(clib.name, sizeof clib.name, "%s", sys_path_name(path, SYS_NAME_LAST_DOT).c_str());
    disk_stem = sys_text_to_utf8(clib.name);
}

void clib_set_disk_name(const char *path)
{
    clib_set_name(sys_path_name_text(path, SYS_NAME_WHOLE).c_str());
    // Has to follow clib_set_name, which also sets the stem, but from the shown text; this puts
    // back the one taken from the path itself.
    disk_stem = sys_path_name(path, SYS_NAME_LAST_DOT);
}

const char *clib_disk_name() { return disk_stem.c_str(); }

// Leaves a name with one of the three known extensions alone and adds ".cfd" to any other, so
// "inks" becomes "inks.cfd" and "inks.v2" becomes "inks.v2.cfd".
std::string clib_file_name(const std::string &name)
{
    const char *n = name.c_str();
    return has_suffix(n, ".atl") || has_suffix(n, ".aco") || has_suffix(n, ".cfd") ? name : name + ".cfd";
}

// Tries the name with its default extension first and then exactly as given, and accepts only a
// regular file, so a folder of that name is passed over. An empty result means neither exists.
std::string clib_own_file(const char *name)
{
    if (!clib_plain_name(name))
        return "";
    for (const std::string &file : {clib_file_name(name), std::string(name)}) {
        struct stat st;
        if (stat((std::string(clib_colour_folder()) + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return file;
    }
    return "";
}

namespace {

// Loads the colour folder's file `file` (its name on disk, extension included). `typed` is
// the text the user named it by, null when it was picked: that, or else the file's name as
// shown, names the library, the preferences' entry and a failure.
int load_file(const std::string &file, const char *typed, int append)
{
    const std::string shown = typed ? typed : sys_text_from_utf8(file);
    const char *name = shown.c_str();
    // Only a bare file name may be joined to the colour folder.
    ColorLibrary *read = nullptr;
    // Both forms are checked because the shown name and the name on disk can differ; the second is
    // the one joined to the folder.
    if (!clib_plain_name(name) || !clib_plain_name(file.c_str())) {
        errno = EINVAL;
    } else {
        const std::string path = std::string(clib_colour_folder()) + "/" + file;
        if (has_suffix(file.c_str(), ".atl"))
            read = atl_read(path.c_str());
        else if (has_suffix(file.c_str(), ".aco"))
            read = aco_read(path.c_str());
        else
            read = cfd_read(path.c_str());
        if (read && !clib_head_valid(read)) {
            free(read);
            read = nullptr;
            // Set after the free so that nothing comes between this code and load_failed, which
            // turns errno into the message.
            errno = 3003;
        }
    }
    if (!read) {
        // The current library stays; only a program without one gets the RGB Palette.
        load_failed(name);
        if (!clib.library) {
            clib_builtin_rgb_palette();
            clib_set_name("RGB Palette");
            clib.modified = 0;
            finish_load();
        }
        return -1;
    }
    if (append && clib.library) {
        ColorLibrary *lib = clib.library;
        int P = clib_page_size(lib), old = lib->count, add = read->count;
        // Rounds the added part up to whole pages of the current grid; the read library's own grid
        // is dropped. With 81 entries a page, 81 present and 100 added, the total is 81 + 162 =
        // 243.
        int total = old + (add + P - 1) / P * P;
        if (total > CLIB_MAX_COUNT) {
            free(read);
            char text[200];
            snprintf(text, sizeof text, "%s: %d + %d > %d", name, old, add, CLIB_MAX_COUNT);
            file_error_box(text);
            return -1;
        }
        // On failure the old block is still valid and still current, so only the library just read
        // is freed.
        ColorLibrary *grown = static_cast<ColorLibrary *>(realloc(lib, clib_block_size(total)));
        if (!grown) {
            free(read);
            return -1;
        }
        // Clears up to and including the spare entry, since realloc leaves new memory undefined;
        // the unused tail of the last added page then counts as not present.
        memset(clib_entries(grown) + old, 0, size_t(total + 1 - old) * sizeof(ColorEntry));
        memcpy(clib_entries(grown) + old, clib_entries(read), size_t(add) * sizeof(ColorEntry));
        grown->count = uint16_t(total);
        free(read);
        clib.library = grown;
        clib.pages = total / P;
        // Appending alters the library in memory, so it needs saving; the name and the
        // preferences' entry stay those of the library appended to.
        clib.modified = 1;
        finish_load();
        return 1;
    }
    clib_set_current(read);
    clib.modified = 0;
    // The preferences keep the library by a text that names it again at the next start,
    // where a kept name's own bytes are tried first; one that no text reaches (letters
    // Windows-1252 lacks, a twin that shows alike) or whose bytes name another file is kept
    // by its file's own name.
    const bool by_text = typed || sys_disk_name(clib_colour_folder(), clib_file_name(name)) == file;
    const std::string own = clib_own_file(name);
    remember_name(by_text && (own.empty() || own == file) ? name : file.c_str());
    if (typed)
        clib_set_name(typed);
    else
        clib_set_disk_name(file.c_str());
    // Named by the text it was reached by, the library keeps its file's own name for the
    // files named after it (the search's first file, the export), not the text's UTF-8 form.
    disk_stem = sys_path_name(file, SYS_NAME_LAST_DOT);
    finish_load();
    return 1;
}

} // namespace

// Returns 1 when a library was loaded and -1 on failure, a cancelled dialog or a refusal to
// discard changes. A null name opens the file dialog, and an empty one means the RGB Palette.
int clib_load_by_name(const char *name, int append)
{
    if (clib.modified && clib.library && !clib_confirm_discard())
        return -1;
    char chosen[CLIB_FILE_SIZE];
    if (!name) {
        ui_lock(10);
        int ok = clib_file_dialog(msg_text(278), chosen, 0);
        // The lock taken by 10 is released before the cancel test, so both ways out leave the
        // interface unlocked.
        ui_lock(11);
        if (!ok)
            return -1;
        return load_file(chosen, nullptr, append);
    }
    // Built-in names are tested before the colour folder is looked at, so a file with such a name
    // cannot be reached by it here. These libraries replace the current one whatever append says.
    if (!name[0] || clib_is_builtin(name)) {
        if (!name[0] || strcmp(name, "RGB Palette") == 0)
            clib_builtin_rgb_palette();
        else if (strcmp(name, "RGB Extended") == 0)
            clib_builtin_rgb_extended();
        else if (strcmp(name, "TN RGB Test Page") == 0)
            clib_builtin_test_page();
        else
            clib_builtin_lch_chart(name[11] == '2' ? 2 : 1);
        clib_set_name(name[0] ? name : "RGB Palette");
        remember_name(name);
        clib.modified = 0;
        finish_load();
        return 1;
    }
    return load_file(sys_disk_name(clib_colour_folder(), clib_file_name(name)), name, append);
}

int clib_load_file(const char *file, int append)
{
    if (clib.modified && clib.library && !clib_confirm_discard())
        return -1;
    return load_file(file, nullptr, append);
}

namespace {

// Writes the current library as the colour folder's file `file` (its name on disk) and its
// second copy.
int save_file(const std::string &file)
{
    if (!clib.library || !clib_plain_name(file.c_str())) {
        errno = EINVAL;
        return -1;
    }
    if (cfd_write((std::string(clib_colour_folder()) + "/" + file).c_str(), clib.library) != 0)
        return -1;
    // Cleared as soon as the main file is written; a second copy that fails does not make the
    // library count as changed.
    clib.modified = 0;
    const char *copy = clib_copy_folder();
    if (copy && copy[0] && sys_mkdir(copy)) {
        std::string second = std::string(copy) + "/" + file;
        // The second copy goes to the full name only if a file of that name is already there.
        // Otherwise ".cfd" is dropped, so "inks.cfd" is copied to "inks".
        if (!exists(second) && has_suffix(file.c_str(), ".cfd"))
            second = std::string(copy) + "/" + file.substr(0, file.size() - 4);
        cfd_write(second.c_str(), clib.library); // a convenience copy: its outcome is not reported
    }
    return 0;
}

} // namespace

int clib_save_as(const char *name)
{
    if (!clib.library || !clib_plain_name(name)) {
        errno = EINVAL;
        return -1;
    }
    std::string file = name;
    // Only ".cfd" is accepted as it stands, because this format is the one written: "inks.atl" is
    // saved as "inks.atl.cfd".
    if (!has_suffix(name, ".cfd"))
        file += ".cfd";
    return save_file(sys_disk_name(clib_colour_folder(), file));
}

void clib_save_cfd()
{
    if (!clib.library)
        return;
    char name[CLIB_FILE_SIZE];
    ui_lock(10);
    int ok;
    // An unusable name or a declined overwrite brings the dialog back; the loop ends only on a
    // cancel or an accepted name. The lock is held throughout and released once after it.
    for (;;) {
        ok = clib_file_dialog(msg_text(277), name, 1);
        if (!ok)
            break;
        if (!clib_plain_name(name)) {
            errno = EINVAL;
            load_failed(sys_text_from_utf8(name).c_str());
            continue;
        }
        if (file_confirm_overwrite((std::string(clib_colour_folder()) + "/" + name).c_str()))
            break;
    }
    ui_lock(11);
    if (!ok)
        return;
    if (save_file(name) != 0)
        file_error_box(nullptr);
}

// Fits the entry count to whole pages, growing or cutting the block; n of 0 or less keeps the
// present count as the target. It also puts the first shown entry and the selection back in range,
// so it must run after any change of grid.
void clib_resize(int n)
{
    ColorLibrary *lib = clib.library;
    if (!lib)
        return;
    lib->columns = uint8_t(std::clamp(int(lib->columns), 1, int(CLIB_MAX_GRID)));
    lib->rows = uint8_t(std::clamp(int(lib->rows), 1, int(CLIB_MAX_GRID)));
    int P = clib_page_size(lib), old = lib->count, want = n > 0 ? n : old;
    int pages;
    // While editing, one blank page is kept after the last used entry. With 100 a page and entry
    // 250 the last one present, that is 250 / 100 + 2 = 4 pages; a library with nothing present
    // gets 2.
    if (clib.editing) {
        int last = -1;
        const ColorEntry *e = clib_entries(lib);
        for (int i = 0; i < std::min(want, old); i++)
            if (e[i].flags & CE_PRESENT)
                last = i;
        pages = last < 0 ? 2 : last / P + 2;
    } else {
        pages = std::max(1, (want + P - 1) / P);
    }
    // The count is 16 bits: cut at the last whole page that fits.
    pages = std::min(pages, CLIB_MAX_COUNT / P);
    int total = pages * P;
    if (total != old) {
        ColorLibrary *grown = static_cast<ColorLibrary *>(realloc(lib, clib_block_size(total)));
        // Leaves before the count, the page count or the pointer is changed, so the library stays
        // usable at its old size.
        if (!grown)
            return;
        lib = grown;
        // Both branches keep the spare entry blank. When the library shrinks, the entry at index
        // total held a real colour until now and becomes the spare.
        if (total > old)
            memset(clib_entries(lib) + old, 0, size_t(total + 1 - old) * sizeof(ColorEntry));
        else
            memset(clib_entries(lib) + total, 0, sizeof(ColorEntry));
        lib->count = uint16_t(total);
        clib.library = lib;
    }
    clib.pages = pages;
    if (clib.first >= total)
        clib.first = (pages - 1) * P;
    if (clib.selection >= total)
        clib.selection = -1;
}

// Returns an independent copy, spare entry included, that the caller must free, or null without a
// library or memory.
ColorLibrary *clib_copy()
{
    if (!clib.library)
        return nullptr;
    size_t size = clib_block_size(clib.library->count);
    ColorLibrary *copy = static_cast<ColorLibrary *>(malloc(size));
    if (copy)
        memcpy(copy, clib.library, size);
    return copy;
}

void clib_undo(int op)
{
    switch (op) {
    // Call before changing the library: this marks it modified and stores its present state,
    // dropping the oldest copy once the ring is full.
    case 1: {
        clib.modified = 1;
        int slot = undo_counter % CLIB_UNDO_SLOTS;
        free(undo_ring[slot]);
        undo_ring[slot] = clib_copy();
        undo_counter++;
        undo_depth = std::min(undo_depth + 1, int(CLIB_UNDO_SLOTS));
        break;
    }
    case 2: {
        // Takes back the newest snapshot. The present state is freed, not kept, so there is no
        // redo, and the modified mark stays as it was.
        if (!undo_depth)
            break;
        undo_counter--;
        undo_depth--;
        int slot = undo_counter % CLIB_UNDO_SLOTS;
        if (!undo_ring[slot])
            break;
        free(clib.library);
        clib.library = undo_ring[slot];
        // The snapshot now belongs to clib.library; leaving it in the ring would get it freed a
        // second time.
        undo_ring[slot] = nullptr;
        // Worked out from the restored library, because its grid and count may differ from those
        // of the one just freed.
        clib.pages = clib.library->count / clib_page_size(clib.library);
        if (clib.first >= clib.library->count)
            clib.first = 0;
        if (clib.selection >= clib.library->count)
            clib.selection = -1;
        if (ui_state.library_window)
            clib_window_proc(5);
        clib_editor_proc(12);
        break;
    }
    case 3:
    case 4:
        for (ColorLibrary *&slot : undo_ring) {
            free(slot);
            slot = nullptr;
        }
        if (op == 3)
            undo_counter = undo_depth = 0;
        break;
    default: break;
    }
}

// Replaces the probe with the closest present entry. A Lab probe is matched against Lab entries
// first; if there is none within the limit, its kind bits are cleared and its r, g and b are used.
// Equal distances go to the lower index.
void clib_nearest_entry(ColorEntry *probe)
{
    ColorLibrary *lib = clib.library;
    if (!lib)
        return;
    ColorEntry *e = clib_entries(lib);
    int best = -1;
    if ((probe->flags & COLOR_KIND_MASK) == COLOR_KIND_LAB) {
        double best_d = 2e9;
        for (int i = 0; i < lib->count; i++) {
            if (!(e[i].flags & CE_PRESENT) || (e[i].flags & COLOR_KIND_MASK) != COLOR_KIND_LAB)
                continue;
            double d = 0;
            for (int c = 0; c < 3; c++) {
                double t = double(e[i].values.f[c]) - probe->values.f[c];
                d += t * t;
            }
            // Squared distances are compared, since leaving out the root does not change the
            // order.
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        if (best < 0)
            probe->flags &= uint8_t(~COLOR_KIND_MASK);
    }
    if (best < 0) {
        // Above any possible distance, which is at most 3 * 255 * 255 = 195075, so the first
        // present entry always becomes a candidate.
        int64_t best_d = 2000000000;
        for (int i = 0; i < lib->count; i++) {
            if (!(e[i].flags & CE_PRESENT))
                continue;
            // A Lab entry not marked as having derived RGB is converted first, as the distance
            // below reads its r, g and b. This works on the library's own entry, not on a copy.
            if ((e[i].flags & COLOR_KIND_MASK) == COLOR_KIND_LAB && !(e[i].flags & CE_RGB_DERIVED))
                cw_entry_to_rgb(&e[i]);
            int64_t dr = e[i].r - probe->r, dg = e[i].g - probe->g, db = e[i].b - probe->b;
            int64_t d = dr * dr + dg * dg + db * db;
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
    }
    if (best >= 0)
        *probe = e[best];
}

// Looks for the same name and exactly the same values, with no tolerance, and selects the first
// match. An entry without a name is never looked for. Returns 1 if found, otherwise 0.
int clib_find_entry(const ColorEntry *entry)
{
    ColorLibrary *lib = clib.library;
    if (!lib || !entry->name[0])
        return 0;
    bool lab = (entry->flags & COLOR_KIND_MASK) == COLOR_KIND_LAB;
    const ColorEntry *e = clib_entries(lib);
    for (int i = 0; i < lib->count; i++) {
        // The comparison stops at the field's size, so a name that fills the field without a
        // closing zero is still compared within bounds.
        if (!(e[i].flags & CE_PRESENT) || strncmp(e[i].name, entry->name, sizeof e[i].name) != 0)
            continue;
        bool same = lab ? e[i].values.f[0] == entry->values.f[0] && e[i].values.f[1] == entry->values.f[1] &&
                              e[i].values.f[2] == entry->values.f[2]
                        : e[i].r == entry->r && e[i].g == entry->g && e[i].b == entry->b;
        if (same) {
            clib_select_entry(i, 1);
            return 1;
        }
    }
    return 0;
}
