/*
 * Keeps the preferences as one raw block in memory, main_prefs, which the rest of the program
 * reads through small accessors or by offset. Loading reads the recent list and the block,
 * replaces a block of another version by defaults or repairs single fields, and writes the result
 * back when something had to change. Saving first validates the block against the current screen.
 * The same folder also holds the monitor profile's name, which is loaded, checked against the
 * gamut folder, and then applied by opening the profile and refreshing the views that depend on
 * it.
 */
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/printing/print_job.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

uint8_t main_prefs[PREFS_SIZE];
char recent_files[RECENT_COUNT][RECENT_SLOT];
// One entry more than the list can fill, so a zeroed entry always ends the menu.
XwMenuItem recent_menu[RECENT_COUNT + 1];

namespace {

// recent_menu keeps c_str() pointers into these strings, so they must live as long as the menu.
// Changing a string can invalidate its entry's pointer, which is why recent_files_add rewrites
// both together.
std::string recent_names[RECENT_COUNT]; // the entries' texts: each slot's file name as shown

// A reserved name and not a file of the gamut folder, so the code below compares against it before
// looking for a file.
const char *const generic_srgb = "Generic sRGB";

void screen_size(int *sw, int *sh)
{
    *sw = XwScreenWidth > 0 ? XwScreenWidth : 1024;
    *sh = XwScreenHeight > 0 ? XwScreenHeight : 768;
}

// The default frame, made smaller on a screen that cannot hold it with the window's
// borders, caption and menu bar.
void default_frame(uint8_t *b, int sw, int sh)
{
    int room_w, room_h;
    XwClientRoom(MAINWIN_STYLE, sw, sh, &room_w, &room_h);
    // On a 1920 x 1080 screen with room for the full size, the frame is 1000 x 700 at (1920 -
    // 1000) / 2 = 460 and (1080 - 700) / 2 = 190.
    int w = std::min(room_w, 1000);
    int h = std::min(room_h, 700);
    put_u16le(b + MP_FRAME, uint16_t((sw - w) / 2));
    put_u16le(b + MP_FRAME + 2, uint16_t((sh - h) / 2));
    put_u16le(b + MP_FRAME + 4, uint16_t(w));
    put_u16le(b + MP_FRAME + 6, uint16_t(h));
}

std::string pref_path(const char *name) { return std::string(prefs_folder()) + "/" + name; }

// The version is part of the file name, here "MainPrefs-979", so a block of another version number
// is looked for under another name.
std::string prefs_file() { return pref_path(("MainPrefs-" + std::to_string(PREFS_VERSION)).c_str()); }

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// The pointer belongs to a static string that each call rebuilds; copy the text if it has to
// outlast the next call. When the system reports no common data folder, the wanted path is used,
// so that messages can still name a place.
const char *prefs_folder()
{
    static std::string folder;
    const char *data = sys_special_folder(SYS_FOLDER_COMMON_DATA);
    folder = (*data ? std::string(data) : sys_special_folder_wanted(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
    return folder.c_str();
}

std::string prefs_not_saved_text()
{
    return msg_fill(msg_format(863, "The preferences could not be saved in %s."),
                    sys_text_from_utf8(prefs_folder()).c_str());
}

void prefs_defaults(uint8_t *b, int sw, int sh)
{
    // Read before the memset, because three bits of this byte survive a reset. The caller's block
    // must therefore be initialised.
    uint8_t caption = b[MP_CAPTION_FLAGS];
    memset(b, 0, PREFS_SIZE);
    put_u16le(b + MP_VERSION, PREFS_VERSION);
    default_frame(b, sw, sh);
    for (int k : {4, 7, 11}) {
        b[MP_PANELS + k * PANEL_SIZE + PANEL_OPEN] = 1;
        b[MP_PANELS + k * PANEL_SIZE + PANEL_FLAGS] = 1;
    }
    b[MP_PANELS + 5 * PANEL_SIZE + PANEL_FLAGS] = 2; // atlas colour model
    // The floating colour windows open side by side over the canvas, not over one another.
    const int places[][3] = {{10, 180, 90}, {6, 180 + 190, 110}, {5, 180 + 190 + 290, 130}};
    for (const auto &p : places) {
        put_u16le(b + MP_PANELS + p[0] * PANEL_SIZE, uint16_t(std::max(0, sw - p[1])));
        put_u16le(b + MP_PANELS + p[0] * PANEL_SIZE + 2, uint16_t(p[2]));
    }
    // The navigator, and the docked panels once they float, open over the canvas: at a
    // slot's 0, 0 they would cover the main window's menu bar and toolbar.
    const int fx = get_i16le(b + MP_FRAME), fy = get_i16le(b + MP_FRAME + 2);
    const int over[][3] = {{8, 20, 130}, {7, 560, 260}, {11, 20, 420}, {4, 560, 420}};
    for (const auto &p : over) {
        put_u16le(b + MP_PANELS + p[0] * PANEL_SIZE, uint16_t(fx + p[1]));
        put_u16le(b + MP_PANELS + p[0] * PANEL_SIZE + 2, uint16_t(fy + p[2]));
    }
    b[MP_PHYSICAL] = 1;
    // Both curves keep the ends 0 and 255 and darken the middle, dropping the fraction: input 128
    // gives 42 in the pressure curve and 64 in the grey curve.
    for (int i = 0; i < 256; i++) {
        b[MP_PRESSURE + i] = uint8_t(255.0 * std::pow(i / 255.0, 2.6));
        b[MP_GREY + i] = uint8_t(255.0 * std::pow(i / 255.0, 2.0));
    }
    // Bits 0, 4, 5 and 6: the toolbar is shown, while scroll bars, rulers and the maximised state
    // are off.
    b[MP_VIEW] = 0x71;
    b[MP_OVERLAY] = 0x01;
    put_u32le(b + MP_MARKER_PAINT, 0x00FF00FF);
    // 40 is 0x28 and shares no bit with 0x83, so the sum sets those bits beside the kept ones: an
    // old 0xFF becomes 0x83 + 0x28 = 0xAB, and an old 0 becomes 0x28.
    b[MP_CAPTION_FLAGS] = uint8_t((caption & 0x83) + 40);
    b[0x5643] = 3;
    b[0x5644] = 1;
    put_text(b + MP_CAPTION_TEMPLATE, sizeof PRT_DEFAULT_CAPTION, PRT_DEFAULT_CAPTION);
    put_f64le(b + MP_CAPTION_W, 20.0);
    put_f64le(b + MP_CAPTION_W + 8, 15.0);
    put_f64le(b + MP_CAPTION_W + 16, 2.0);
    put_f64le(b + MP_CAPTION_W + 24, 2.0);
}

unsigned prefs_check(const uint8_t *b, int sw, int sh)
{
    unsigned bad = 0;
    int x = get_i16le(b + MP_FRAME), y = get_i16le(b + MP_FRAME + 2);
    int w = get_i16le(b + MP_FRAME + 4), h = get_i16le(b + MP_FRAME + 6);
    // The frame may overhang the screen by 50 pixels: at a width of 1920, w passes up to 1970, and
    // x passes from -50.
    if (x < -50 || y < -50 || w > sw + 50 || h > sh + 50 || w <= 0 || h <= 0)
        bad |= PREFS_BAD_FRAME;
    for (int i = 0; i < 2; i++) {
        int r = get_i16le(b + MP_RESERVED + 2 * i);
        if (r < 0 || r > 3000)
            bad |= PREFS_BAD_RESERVED;
    }
    if (b[MP_INCH] > 1)
        bad |= PREFS_BAD_INCH;
    if (b[MP_PHYSICAL] > 1)
        bad |= PREFS_BAD_PHYSICAL;
    if (b[MP_FADE] > 100)
        bad |= PREFS_BAD_FADE;
    return bad;
}

unsigned prefs_repair(uint8_t *b, int sw, int sh)
{
    // The library field is two runs of 40 bytes, and the last byte of each is forced to zero. This
    // is not counted in the returned mask, so it does not by itself cause a rewrite.
    b[MP_LIBRARY + 39] = 0;
    b[MP_LIBRARY + 79] = 0;
    unsigned bad = prefs_check(b, sw, sh);
    if (bad & PREFS_BAD_FRAME)
        default_frame(b, sw, sh);
    if (bad & PREFS_BAD_RESERVED)
        memset(b + MP_RESERVED, 0, 4);
    if (bad & PREFS_BAD_INCH)
        b[MP_INCH] = 0;
    if (bad & PREFS_BAD_PHYSICAL)
        b[MP_PHYSICAL] = 1;
    if (bad & PREFS_BAD_FADE)
        b[MP_FADE] = 0;
    return bad;
}

// The isolate views' fade percentage.
int prefs_fade_percent() { return std::min<int>(main_prefs[MP_FADE], 100); }

uint32_t prefs_marker_colour(int paint12)
{
    // The stored value has 32 bits; only the low 24 are handed out as the colour.
    return get_u32le(main_prefs + (paint12 ? MP_MARKER_PAINT : MP_MARKER)) & 0xFFFFFF;
}

// Checks against the screen as it is now, which may differ from the one the block was loaded on.
int prefs_validate()
{
    int sw, sh;
    screen_size(&sw, &sh);
    main_prefs[MP_LIBRARY + 39] = 0;
    main_prefs[MP_LIBRARY + 79] = 0;
    return prefs_check(main_prefs, sw, sh) == 0;
}

void prefs_load()
{
    int sw, sh;
    screen_size(&sw, &sh);
    // The recent list first: a rewrite of the block writes it too.
    memset(recent_files, 0, sizeof recent_files);
    file_read_prefix(pref_path("RecentLoaded").c_str(), recent_files, sizeof recent_files);
    for (auto &slot : recent_files)
        slot[RECENT_SLOT - 1] = 0;

    // One byte longer than the block, so that an overlong file returns a count other than
    // PREFS_SIZE. The buffer is zeroed first, and a short file of the right version therefore
    // keeps its fields and has zeros for the rest.
    static uint8_t buf[PREFS_SIZE + 1];
    memset(buf, 0, sizeof buf);
    long n = file_read_prefix(prefs_file().c_str(), buf, sizeof buf);
    memcpy(main_prefs, buf, PREFS_SIZE);
    bool rewrite = n != PREFS_SIZE; // missing, short or long
    // The block has already been copied into main_prefs here, which lets prefs_defaults carry over
    // the caption bits of a file whose version does not match.
    if (n <= 0 || get_u16le(main_prefs + MP_VERSION) != PREFS_VERSION) {
        prefs_defaults(main_prefs, sw, sh);
        rewrite = true;
    } else if (prefs_repair(main_prefs, sw, sh)) {
        rewrite = true;
    }
    lut_fade_table();
    memcpy(paint_pressure_curve, main_prefs + MP_PRESSURE, sizeof paint_pressure_curve);
    // This overlay bit and the open flag of panel 3 do not survive a restart: they are cleared at
    // each load, without asking for a rewrite.
    main_prefs[MP_OVERLAY] &= uint8_t(~0x08);
    main_prefs[MP_PANELS + 3 * PANEL_SIZE + PANEL_OPEN] = 0;
    // A negative count is taken by its size and then limited: -7 becomes 7 and 250 becomes 100.
    // Code that walks the annotations can so rely on 0 to ANNOT_MAX after loading.
    int count = get_i16le(main_prefs + MP_ANNOT_COUNT);
    count = count < 0 ? -count : count;
    if (count > ANNOT_MAX)
        count = ANNOT_MAX;
    if (count != get_i16le(main_prefs + MP_ANNOT_COUNT)) {
        put_u16le(main_prefs + MP_ANNOT_COUNT, uint16_t(count));
        rewrite = true;
    }
    if (rewrite)
        prefs_save();

    // With no path this only builds the menu from the list just read.
    recent_files_add(nullptr);
}

int prefs_save()
{
    if (!prefs_validate())
        return 0;
    sys_mkdir(prefs_folder());
    int ok = file_write_atomic(prefs_file().c_str(), main_prefs, PREFS_SIZE) == 0;
    // The recent list is written even if the block's write failed; the result is 1 only if both
    // succeeded.
    ok &= file_write_atomic(pref_path("RecentLoaded").c_str(), recent_files, sizeof recent_files) == 0;
    return ok;
}

int prefs_inch() { return main_prefs[MP_INCH] == 1; }
int prefs_physical() { return main_prefs[MP_PHYSICAL] == 1; }

// Answers to the document store.
int prefs_document_snapshots() { return main_prefs[MP_DOC_UNDO] != 0; }
const uint8_t *prefs_grey_curve() { return main_prefs + MP_GREY; }
int prefs_length_unit() { return !prefs_physical() ? 1 : prefs_inch() ? 3 : 2; }
int prefs_resolution_dpi() { return prefs_inch(); }

// Moves a path to the front of the list and rebuilds the menu; a null path does the rebuild alone.
// The list reaches the disk with the next prefs_save, not here.
void recent_files_add(const char *path)
{
    if (path) {
        char full[RECENT_SLOT] = {}; // the whole slot is stored
        std::string p = path;
        for (char &c : p)
            if (c == '\\')
                c = '/';
        // Only a bare file name gets the working folder put in front. Backslashes were turned into
        // slashes first, so one test covers both separators.
        if (p.find('/') == std::string::npos) {
            char cwd[4096];
            if (!getcwd(cwd, sizeof cwd))
                return;
            p = std::string(cwd) + "/" + p;
        }
        // A path a slot cannot hold is not listed rather than cut into another name.
        if (p.empty() || p.size() >= RECENT_SLOT)
            return;
        copy_text(full, sizeof full, p.c_str());
        // A path not yet listed takes the place of the last slot, which drops off. One found at
        // slot 3 moves slots 0 to 2 down to 1 to 3, closing its own gap, so that no path is listed
        // twice.
        int found = RECENT_COUNT - 1;
        for (int i = 0; i < RECENT_COUNT; i++)
            if (strcmp(recent_files[i], full) == 0) {
                found = i;
                break;
            }
        memmove(recent_files[1], recent_files[0], size_t(found) * RECENT_SLOT);
        memcpy(recent_files[0], full, RECENT_SLOT);
    }
    int n = 0;
    for (int i = 0; i < RECENT_COUNT; i++) {
        if (!recent_files[i][0])
            continue;
        recent_names[i] = sys_path_name_text(recent_files[i], SYS_NAME_WHOLE);
        // The command id follows the slot and not the menu position, so skipping an empty slot
        // does not make the later entries open the wrong file.
        recent_menu[n] = XwMenuItem{recent_names[i].c_str(), MI_PLAIN, 642 + i, 0, 0};
        n++;
    }
    for (int i = n; i <= RECENT_COUNT; i++)
        recent_menu[i] = XwMenuItem{};
    menu_recent_changed();
}

std::string prefs_library_text(const char *stored, const std::string &folder)
{
    const std::string text = sys_text_from_utf8(stored);
    // Only a name whose text reaches its own file back is read as the disk's: one with
    // letters that text lacks cannot be named by text at all.
    if (text == stored || sys_text_to_utf8(text) != stored || !prefs_plain_name(stored))
        return stored;
    // The text reading is tried first and wins if either file exists, with or without ".cfd". The
    // name is converted only when nothing matches as text but a file bears the stored bytes
    // themselves.
    const std::string as_text = sys_text_to_utf8(stored);
    for (const char *ext : {"", ".cfd"})
        if (exists(folder + "/" + as_text + ext))
            return stored;
    for (const char *ext : {"", ".cfd"})
        if (exists(folder + "/" + stored + ext))
            return text;
    return stored;
}

bool prefs_plain_name(const char *name)
{
    return name && *name && !strchr(name, '/') && !strchr(name, '\\') && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

void display_profile_load_name()
{
    char *name = ui_state.display_profile_name;
    // Zeroed, so a missing file yields an empty name, which fails prefs_plain_name below and leads
    // to the choice of a default profile.
    uint8_t raw[PROFILE_NAME_SIZE] = {};
    file_read_prefix(pref_path("DisplayProfileName").c_str(), raw, sizeof raw);
    get_text(raw, sizeof raw, name);
    name[PROFILE_NAME_SIZE - 1] = 0;
    std::string gamut = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/gamut/";
    if (strcmp(name, generic_srgb) != 0) {
        if (!prefs_plain_name(name) || !exists(gamut + name)) {
            // The second name is taken without a look at the disk; display_profile_apply falls
            // back to sRGB if it cannot be opened.
            const char *pick =
                exists(gamut + "Varonte Calibrated.gamut") ? "Varonte Calibrated.gamut" : "Varonte Default.gamut";
            copy_text(name, PROFILE_NAME_SIZE, pick);
        }
    }
    display_profile_save_name();
}

void display_profile_save_name()
{
    uint8_t raw[PROFILE_NAME_SIZE] = {};
    put_text(raw, sizeof raw, ui_state.display_profile_name);
    raw[PROFILE_NAME_SIZE - 1] = 0;
    sys_mkdir(prefs_folder());
    file_write_atomic(pref_path("DisplayProfileName").c_str(), raw, sizeof raw);
}

void display_profile_apply()
{
    UiState &ui = ui_state;
    if (ui.srgb_profile <= 0)
        ui.srgb_profile = color_profile_open(generic_srgb);
    // The sRGB profile is opened once and shared as the fallback, so it must not be closed when it
    // is also the current display profile.
    if (ui.display_profile > 0 && ui.display_profile != ui.srgb_profile)
        color_profile_close(ui.display_profile);
    ui.display_profile = 0;
    if (prefs_plain_name(ui.display_profile_name) && strcmp(ui.display_profile_name, generic_srgb) != 0) {
        std::string path = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/gamut/" +
                           ui.display_profile_name;
        int h = color_profile_open(path.c_str());
        if (h > 0)
            ui.display_profile = h;
    }
    // The name in ui_state follows the fallback, so the dialog shows what is really in use. The
    // name file is left as it is.
    if (ui.display_profile <= 0) {
        ui.display_profile = ui.srgb_profile;
        copy_text(ui.display_profile_name, PROFILE_NAME_SIZE, generic_srgb);
    }
    clib_clear_gamut_marks();
    atlas_window_proc(12);
    // The colourway tables and the view are rebuilt only while command 90 is active.
    if (command_get() == 90) {
        for (int i = 0; i < cur_doc.colourway_count; i++)
            cw_build_rgb_table(i, 0);
        picker_proc(5);
        view_refresh(0);
    }
}
