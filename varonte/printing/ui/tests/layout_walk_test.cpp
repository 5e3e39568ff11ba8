// Every dialog and window opened at its default size, in every shipped language, on the
// headless display: each control inside its window, its words inside the control, no
// control over another, and in Italian no word left as the English code wrote it. And every
// file dialog as its callers open it.
#include "libs/base/msg.h"
#include "libs/base/tests/test_util.h"
#include "libs/base/sys_text.h"
#include "libs/base/sys_volumes.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/tests/xw_texts.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/colour_list.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/document/imgio.h"
#include "varonte/editing/stripes_ui.h"
#include "varonte/printing/ui/dropwatcher.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "varonte/document/colorway.h"
#include "varonte/document/order.h"
#include "varonte/shell/compare.h"
#include "platform/ufx/tests/ufx_dialog_driver.h"
#include "varonte/colourtools/cards.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/layer.h"
#include "varonte/document/seg.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/mem.h"
#include "varonte/document/mount.h"
#include "varonte/document/palette_edit.h"
#include "varonte/document/newdoc.h"
#include "varonte/document/palette_stats.h"
#include "varonte/editing/annot_win.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/font_catalog.h"
#include "varonte/editing/morph.h"
#include "varonte/editing/object.h"
#include "varonte/editing/paint_curves.h"
#include "varonte/editing/transform_ui.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/text_tool.h"
#include "varonte/shell/fman.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/printing/ui/printers_dialog.h"
#include "varonte/printing/ui/profile_manager.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/repeat_ui.h"
#include "varonte/shell/tools.h"
#include "vt-printd/tests/printd_fixtures.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        // The places the file dialogs list, as a desktop mounts them: an EFI partition and a
        // USB stick whose label is the user's, not a text of the program.
        write_file(home->dir + "/mounts", "/dev/vda1 / ext4 rw 0 0\n"
                                          "/dev/vda15 /boot/efi vfat rw 0 0\n"
                                          "/dev/sdb1 /media/user/HOLIDAY\\040STICK vfat rw 0 0\n"
                                          "srv:/export/designs /designs nfs rw 0 0\n");
        sys_volume_tables((home->dir + "/mounts").c_str(), "");
        mem_init();
        doc_free();
        XwInit("layoutwalk", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        app_init_globals();
        ui_state.main_window = XwCreateWindow(-7, 0, 0, 1024, 740, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        dpy_headless_mouse_move(500, 380);
        xw_drain();
        prefs_defaults(main_prefs, 1024, 768);
    }
    void TearDown() override
    {
        doc_free();
        sys_volume_tables(nullptr, nullptr);
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// The dialog in front, else one shown without taking the focus: under the pointer or over
// the middle of the main window; never the main window, which the walk keeps open throughout.
XwWin *front()
{
    auto dialog = [](XwWin *w) { return w && w != ui_state.main_window ? w : nullptr; };
    if (XwWin *w = dialog(XwFindWindow(dpy_get_foreground())))
        return w;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    if (XwWin *w = dialog(XwFindWindow(dpy_top_level(dpy_window_from_point(px, py)))))
        return w;
    DpyRect m = dpy_get_screen_client(ui_state.main_window->native);
    return dialog(XwFindWindow(dpy_top_level(dpy_window_from_point(m.x + m.w / 2, m.y + m.h / 2))));
}

void collect(void *ctx, const char *fault) { static_cast<std::vector<std::string> *>(ctx)->push_back(fault); }

// The walk's language, and the words each window showed in English, by what opened it.
bool walk_in_english = true;
std::map<std::string, std::vector<std::string>> english_words;

// Texts a window may show alike in every language: the system's own fixed texts (units, colour
// models, the headers and titles it names) and the walk's own data (its program name, the
// titles it gives, its design's colourway, its colour folder).
const std::set<std::string> same_in_every_language = {
    "mm", "pt", "dpi", "ppm", "l/cm", "3mm", "4mm", "5mm", "6mm", "7mm", "8mm", "50 micron", "75 micron",
    "100 micron", "125 micron", "150 micron", "175 micron", "200 micron", "RGB", "HSV", "HLS", "Lab", "LCh",
    "Menu", "Driver - Port", "Default", "Standard", "Matte", "Antialias", "All image files", "Directory", "LOCAL",
    "DOCUMENTS", "DESKTOP", "Mirelon AutoMounter for Corvalle", "Fonts", "Dash",
    "Test", "Open", "Save", "Tolerance", "Night", "Colors", "Files", "Plotter",
    "Varonte III Warning", "Varonte III Request", "Varonte III Error", "Varonte III Info",
};

// The entries of a folder, by name.
void add_names_in(const std::string &folder, std::set<std::string> *names)
{
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            names->insert(e->d_name);
        closedir(d);
    }
}

// What a window shows that is no text of the program: the names of files and folders a
// dialog lists (around the working folder and the walk's home), the places' labels, the
// fonts of the machine, and the image-file library's names that it shows alike in every
// language.
std::set<std::string> data_texts()
{
    std::set<std::string> names = same_in_every_language;
    char cwd[4096];
    std::string folder = getcwd(cwd, sizeof cwd) ? cwd : "/";
    for (;;) {
        add_names_in(folder, &names);
        size_t slash = folder.rfind('/');
        if (slash == 0 || slash == std::string::npos)
            break;
        folder.resize(slash);
    }
    const std::string home = getenv("VARONTE_HOME");
    add_names_in(home, &names);
    std::set<std::string> in_home;
    add_names_in(home, &in_home);
    for (const std::string &n : in_home)
        add_names_in(home + "/" + n, &names);
    int places = 0;
    const VolumeEntry *v = sys_volume_list(&places);
    for (int i = 0; i < places; i++)
        names.insert(sys_text_from_utf8(v[i].label));
    for (const FontFamily &f : font_catalog()->families) {
        names.insert(f.name);
        for (const FontStyle &st : f.styles)
            names.insert(st.style_name);
    }
    int count = 0;
    const UfxFormatInfo *formats = UFX_FormatInfo(&count);
    auto untranslated = [&](const char *n) {
        if (n && strcmp(ufx_shown_name(n), n) == 0)
            names.insert(n);
    };
    for (int i = 0; i < count; i++) {
        const UfxFormatInfo &f = formats[i];
        untranslated(f.name);
        if (strcmp(ufx_shown_name(f.name), f.name) == 0) {
            std::string patterns = f.patterns;
            std::replace(patterns.begin(), patterns.end(), '|', ';');
            names.insert(std::string(f.name) + " (" + patterns + ")");
        }
        for (int t = 0; t < f.type_count && t < 10; t++)
            untranslated(f.type_names[t]);
        for (int o = 0; o < f.option_count && o < 30; o++)
            untranslated(f.option_names[o]);
    }
    return names;
}

// A message box draws its text from x 60: the ink of its first words (100 pixels) above its
// buttons, one character a pixel, stands for them (empty for any other window). A text put
// together in the code around words of the messages keeps the code's first words.
std::map<std::string, std::set<std::string>> english_box_ink;
std::string box_ink(XwWin *w)
{
    XwWin *first = XwFindChild(w, 10001);
    if (!first)
        return "";
    for (int i = 0; i < w->child_count; i++)
        if (w->children[i] && (w->children[i]->id <= 10000 || w->children[i]->id > 10010))
            return "";
    std::string ink;
    for (int y = 0; y < first->y; y++)
        for (int x = 60; x < std::min(160, int(w->w)); x++)
            ink += (dpy_read_pixel(w->native, x, y) & 0xFFFFFF) == 0 ? '1' : '0';
    return ink;
}

// The words of a window (what: "<language>: <opening>"): remembered in English, and in another
// language each word still shown as in English and not from the messages is a fault; so is a
// message box whose text is drawn as in English.
void check_words(const std::string &what, XwWin *w, std::vector<std::string> *faults)
{
    const std::string key = what.substr(what.find(": ") + 2);
    const std::string ink = box_ink(w);
    if (walk_in_english) {
        std::vector<std::string> &words = english_words[key];
        const std::vector<std::string> shown = xw_shown_texts(w);
        words.insert(words.end(), shown.begin(), shown.end());
        if (!ink.empty())
            english_box_ink[key].insert(ink);
    } else {
        xw_english_texts(what, w, english_words[key], data_texts(), faults);
        if (!ink.empty() && english_box_ink[key].count(ink))
            faults->push_back(what + ": the box's text shows in English, not from the messages");
    }
}

// The faults of the window in front, then the window closed as a user closes it: its Cancel
// or Close button, else the window's close box.
void check_and_close(const std::string &what, XwWin *w, std::vector<std::string> *faults)
{
    if (!w) {
        faults->push_back(what + ": no window opened");
        return;
    }
    std::vector<std::string> found;
    XwLayoutFaults(w, collect, &found);
    for (const std::string &f : found)
        faults->push_back(what + ": " + f);
    check_words(what, w, faults);
    for (int id : {186, 41})
        if (XwWin *b = XwFindChild(w, id)) {
            xw_click_win(b);
            return;
        }
    if (!box_ink(w).empty()) { // a message box: its first button
        xw_click_win(XwFindChild(w, 10001));
        return;
    }
    XwPostEvent(w, EV_KILLWIN, 0, 0, 0);
}

void load_language(const char *file)
{
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    FILE *f = fopen((std::string(bin) + "/" + file).c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    ASSERT_EQ(msg_parse(f), 0);
    fclose(f);
}

// A command's dialog run from the command loop.
std::function<void()> command(int id, void (*dialog)())
{
    return [id, dialog] {
        command_set(id, 0);
        dialog();
        command_set(0, 0);
    };
}

std::string stripes_path;

// A window whose timer keeps its loop from ever waiting idle: the user's next scripted move
// comes with the first event the test's own hidden window is given once the window is up.
void with_busy_timer(const std::function<void()> &open)
{
    static std::function<void()> move;
    move = nullptr;
    if (!xw_script().empty()) {
        move = xw_script().front().act;
        xw_script().pop_front();
    }
    XwWin *probe = XwCreateWindow(-256, 0, 0, 1, 1, [](int) {
        if (move && front()) {
            std::function<void()> m = move;
            move = nullptr;
            m();
        }
        return 0;
    });
    XwSetTimer(probe, 1, 50);
    open();
    XwSetTimer(probe, 1, 0);
    XwDestroyWindow(probe);
}


// The faults of a tool's windows: its toolbar along the main window and the windows it shows
// beside the canvas; a window it should show and does not is a fault too.
void check_tool(const std::string &what, const std::vector<XwWin *> &windows, std::vector<std::string> *faults)
{
    for (XwWin *w : windows) {
        if (!w) {
            faults->push_back(what + ": a window of the tool is not open");
            continue;
        }
        std::vector<std::string> found;
        XwLayoutFaults(w, collect, &found);
        for (const std::string &f : found)
            faults->push_back(what + ": " + f);
        check_words(what, w, faults);
    }
}

// Runs a tool whose toolbar buttons reach it as the main window passes them on.
void with_toolbar(const std::function<void()> &run)
{
    ui_state.main_window->callback = [](int type) {
        if (type != EV_TOOLBARSELECT)
            return type;
        menu_forward(XwCurrentEvent.id);
        return 0;
    };
    run();
    ui_state.main_window->callback = nullptr;
}

// Clicks a button of the toolbar the running tool put in the main window.
void click_tool(const std::string &what, int id, std::vector<std::string> *faults)
{
    if (XwWin *b = XwFindToolbarItem(ui_state.main_window, id))
        xw_click_win(b);
    else
        faults->push_back(what + ": no toolbar button " + std::to_string(id));
}

// The separation tool over the open design, records (0) or groups (1): each method's windows
// checked in turn, then left without building. The design's colours are fewer than the
// records may be, so the records are asked for over a layer per colour.
std::function<void(const std::string &, std::vector<std::string> *)> walk_separation(int group)
{
    return [group](const std::string &what, std::vector<std::string> *faults) {
        cw_delete_all(0);
        auto &s = xw_script();
        if (!group)
            s.push_back([] { xw_press_box_button(1); });
        const int methods[] = {SEP_ID_POLYGON, SEP_ID_WHEEL, SEP_ID_SECTORS, SEP_ID_DIAGRAM};
        for (int m = 0; m < 4; m++)
            s.push_back([=] {
                const std::string step = what + " (" + std::to_string(m) + ")";
                std::vector<XwWin *> shown = {ui_state.main_window, sep_list_window()};
                if (methods[m] != SEP_ID_POLYGON)
                    shown.push_back(sep_method_window());
                check_tool(step, shown, faults);
                click_tool(step, m < 3 ? methods[m + 1] : SEP_ID_CANCEL, faults);
            });
        s.push_back([] { xw_press_box_button(0); }); // leave without building
        with_toolbar([group] { sep_separate_command(group); });
    };
}

// The open design made layered: n layers over an empty combination table.
void make_layers(int n)
{
    Document &d = cur_doc;
    layer_init(n);
    for (int i = 0; i < n; i++)
        snprintf(d.layers[i].name, sizeof d.layers[i].name, "Layer %d", i);
    for (int i = 1; i < n; i++) {
        layer_set_rgb(i, 0x204080u * uint32_t(i));
        layer_set_tone_count(i, 4);
    }
    d.combo_table = static_cast<uint8_t *>(calloc_m(seg_format_current->max_colors, size_t(n)));
    doc_set_mode(MODE_LAYERS);
}

} // namespace

TEST(LayoutWalk, EveryDialogInEveryLanguage)
{
    std::string design = std::string(getenv("VARONTE_HOME")) + "/stripes.dzn";
    stripes_path = design;
    ASSERT_TRUE(write_image(design, stripes_image()));
    std::fill(prt_list, prt_list + PRT_MAX_PRINTERS, PrinterRecord{});
    prt_list[0] = make_printer("Files", CONN_FILE, "Image File");
    prt_list[1] = make_printer("Plotter", CONN_FILE, "HP-RTL");
    prt_current = 0;
    prt_list_state = 1;
    prt_dialog_timer_ms = 0;
    // A modal dialog is checked and closed from its own loop; a window that stays open
    // beside the canvas is checked once open, then closed.
    struct Opening {
        const char *what;
        std::function<void()> open;
        std::function<XwWin *()> window = nullptr; // the window to check when not the one in front
        std::function<void()> close = nullptr;     // a window that stays open: how it closes
        int layers = 0;                            // a layered design of this many layers
        // a tool that runs its own loop beside the canvas: scripts the user's moves and runs
        std::function<void(const std::string &, std::vector<std::string> *)> walk = nullptr;
    };
    static ColorEntry picked;
    picked.r = 200, picked.g = 100, picked.b = 50;
    picked.flags = CE_PRESENT;
    const std::string colours = std::string(getenv("VARONTE_HOME")) + "/Colors";
    sys_mkdir(colours.c_str());
    clib_set_colour_folder(colours.c_str());
    main_prefs[MP_PANELS + 11 * PANEL_SIZE + PANEL_FLAGS] = 0; // the paint options float
    const Opening openings[] = {
        {"print dialog", [] { prt_print_dialog(0, 0, 0, 0, 0); }},
        {"profile manager", [] { prt_profiles_dialog(3); }},
        {"printers dialog", [] { prt_printers_dialog(3); }},
        {"scale dialog", command(59, imgop_scale_dialog)},
        {"rotation dialog", command(58, imgop_rotate_dialog)},
        {"mirror chooser", command(60, imgop_mirror_dialog)},
        {"canvas dialog", command(57, imgop_canvas_dialog)},
        {"open file dialog", [] {
             char path[UFX_PATH_SIZE] = "";
             UFX_OpenFileDialog("Open", path, nullptr, nullptr);
         }},
        {"open file dialog with colourways", [] {
             char path[UFX_PATH_SIZE] = "";
             UFX_OpenFileDialogOptions(2);
             UFX_OpenFileDialog("Open", path, nullptr, nullptr);
         }},
        {"save file dialog", [] {
             char path[UFX_PATH_SIZE] = "";
             UFX_SaveFileDialog("Save", path, nullptr, nullptr, nullptr, nullptr);
         }},
        {"folder chooser", [] {
             char folder[UFX_PATH_SIZE] = "";
             UFX_ListDirDialog(folder);
         }},
        {"paint options", [] {
             cur_doc.palette[0] = {0, 255, 255, 255}; // its colour field's widest text
             brush_panel(3);
         }, [] { return ui_state.paint_options_panel; }, [] { brush_panel(4); }},
        {"colour library", [] { clib_window_proc(3); }, [] { return ui_state.library_window; },
         [] { clib_window_proc(4); }},
        {"colour atlas", [] { atlas_window_proc(3); }, [] { return ui_state.atlas_window; }, [] { atlas_window_proc(4); }},
        {"colour picker", [] { picker_proc(3, nullptr, &picked); }, front, [] { picker_proc(4); }},
        {"colourway editor", [] { cw_window_proc(3); }, [] { return cw_editor.window; }},
        {"preferences", [] { prefs_dialog(3); }},
        {"new design", [] {
             DocNewSettings s{};
             doc_new_dialog_window(&s);
         }},
        {"palette reduction", [] { pal_reduce_dialog(); }},
        {"measured points", [] { measure_points_dialog(); }},
        {"colour card", [] { card_dialog(3); }},
        {"colour code", [] {
             int r = 0, g = 0, b = 0;
             color_code_dialog(&r, &g, &b);
         }},
        {"mount", [] { mount_dialog(3); }},
        {"slider", [] {
             int v = 40;
             input_slider_dialog("Tolerance", 0, 100, &v, nullptr, nullptr);
         }},
        {"colour correction", [] { pal_color_correct_dialog(); }},
        {"grey curve", [] { lut_grey_curve_dialog(); }},
        {"repeat parameters", [] { repeat_params_dialog(); }},
        {"repeat area", [] { repeat_rect_dialog(); }},
        {"grid settings", [] { grid_settings_dialog(); }},
        {"resolution", [] { resolution_dialog(); }},
        {"annotations", [] { annot_list_dialog(3, 2); }},
        {"thinning", [] { morph_thin_dialog(3); }},
        {"matte", [] { morph_matte_dialog(3); }},
        {"trapping", [] { morph_trap_dialog(3); }},
        {"tone curve", [] { paint_tone_curve_dialog(); }},
        {"pressure curve", [] { paint_pressure_curve_dialog(); }},
        {"colourway import", [] { cw_import_dialog(3); }},
        {"colourway thumbnails", [] { cw_thumbnails_dialog(3); }},
        {"screen", [] { efx_dialog(3); }, efx_dialog_handle, [] { efx_dialog(4); }},
        {"colour list", [] { palwin_proc(3); }, [] { return ui_state.colour_list_panel; }, [] { palwin_proc(4); }},
        {"layer list", [] { palwin_proc(3); }, [] { return ui_state.colour_list_panel; }, [] { palwin_proc(4); }, 3},
        {"remove overlap", [] { layer_remove_overlap_dialog(3); }, nullptr, nullptr, 3},
        {"image information", [] { image_info_proc(3); }},
        {"brush shape and dash", [] { brush_dash_dialog(3); }},
        {"stripes", [] { stripes_command(3); }, [] { return stripes_state.window; }},
        {"colour information", [] { colinfo_proc(3, 0); }, [] { return ui_state.colour_info_panel; },
         [] { colinfo_proc(4, 0); }},
        {"print queue", [] { prt_queue_window(3); }, prt_queue_handle, [] { prt_queue_window(EV_KILLWIN); }},
        {"library from palette", [] {
             clib_window_proc(3);
             clib_from_palette_dialog(0);
             clib_window_proc(4);
         }},
        {"colour library after a user library opens", [] {
             clib_window_proc(3);
             ColorLibrary *narrow = clib_alloc(12);
             narrow->columns = 4, narrow->rows = 3, narrow->window_width = 60, narrow->window_height = 60;
             clib_set_current(narrow);
             clib_save_as("narrow");
             clib.modified = 0;
             clib_load_by_name("narrow", 0);
         }, [] { return ui_state.library_window; }, [] { clib_window_proc(4); }},
        {"curve editor", [] {
             static uint8_t table[256];
             static const CurveBase base[256] = {};
             crv_attach(base, 256, table);
             crv_proc(3);
         }, [] { return crv.window; }, [] {
             crv_proc(4);
             crv_attach(nullptr, 0, nullptr);
         }},
        {"fonts window", [] { text_font_dialog(3); }, text_font_window, [] { text_font_dialog(4); }},
        {"object colour panel", [] {
             obj_add_from_file(stripes_path.c_str(), 0, 0, 4, 0);
             obj_colour_panel(3);
         }, obj_colour_panel_window, [] {
             obj_colour_panel(4);
             obj_delete_all();
         }},
        {"tray", [] {
             obj_add_from_file(stripes_path.c_str(), 0, 0, 4, 0);
             obj_hide_all();
             obj_tray_window(3);
         }, obj_tray_handle, [] {
             obj_tray_window(4);
             obj_delete_all();
         }},
        {"grey ramp", [] {
             obj_add_from_file(stripes_path.c_str(), 0, 0, 4, 0);
             if (obj_current >= 0)
                 obj_colour_dialog(3);
             else
                 ADD_FAILURE() << "no object for the grey ramp";
             obj_delete_all();
             obj_tray_window(4);
         }},
        {"files manager", [] { with_busy_timer([] { fman_proc(3); }); }},
        {"threshold panel", [] {
             int threshold = 128;
             doc_to_bitmap_panel(&threshold);
         }},
        {"separation tool", nullptr, nullptr, nullptr, 0, walk_separation(0)},
        {"separation into groups", nullptr, nullptr, nullptr, 0, walk_separation(1)},
        {"screens tool", nullptr, nullptr, nullptr, 0, [](const std::string &what, std::vector<std::string> *faults) {
             xw_script().push_back([what, faults] {
                 check_tool(what, {ui_state.main_window}, faults);
                 click_tool(what, SEP_SCR_LEAVE, faults);
             });
             with_toolbar(sep_screens_tool);
         }},
        {"automounter", [] {
             char cwd[4096];
             ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
             // it opens by the screen's lower right corner without taking the focus: the
             // pointer rests over it
             int sw = 0, sh = 0;
             dpy_screen_size(&sw, &sh);
             dpy_headless_mouse_move(sw - 300, sh - 180);
             with_busy_timer([] { mount_automounter_proc(3, 0); });
             dpy_headless_mouse_move(500, 380);
             ASSERT_EQ(chdir(cwd), 0);
         }},
        {"radial repeat", [] {
             obj_add_from_file(stripes_path.c_str(), 0, 0, 4, 0); // the object keeps the file
             if (obj_current >= 0)
                 obj_radial_repeat_dialog();
             else
                 ADD_FAILURE() << "no object to repeat";
             obj_delete_all();
             obj_tray_window(4);
         }},
        {"new layer", [] { layer_properties_dialog(2); }, nullptr, nullptr, 3},
        {"layer properties", [] {
             memset(layer_sel.selected, 0, sizeof layer_sel.selected);
             layer_sel.selected[1] = 1;
             layer_count_selected();
             layer_properties_dialog(3);
             memset(layer_sel.selected, 0, sizeof layer_sel.selected);
             layer_count_selected();
         }, nullptr, nullptr, 3},
        {"output dialog", [] { outjob_dialog(3); }, nullptr, nullptr, 3},
        {"circular copies", [] { xf_circular(); }},
        {"band width", [] { xf_value_entry_dialog(msg_text(763)); }},
        {"print without a printer", [] {
             PrinterRecord kept[2] = {prt_list[0], prt_list[1]};
             prt_list[0] = prt_list[1] = PrinterRecord{};
             prt_print_dialog(0, 0, 0, 0, 0);
             prt_list[0] = kept[0], prt_list[1] = kept[1];
         }},
    };
    std::vector<std::string> faults;
    for (const char *language : {"vt-msgs", "locales/vt-msgs.it"}) {
        load_language(language);
        UFX_SetLocale(strchr(language, '.') ? "it" : "en");
        walk_in_english = !strchr(language, '.');
        for (const Opening &o : openings) {
            SCOPED_TRACE(o.what);
            dzn_open(design.c_str(), DZN_OPEN_PATH, 0);
            cur_doc.marker_variant = 1; // the canvas dialog's marks box shows
            if (o.layers)
                make_layers(o.layers);
            const std::string what = std::string(language) + ": " + o.what;
            if (o.walk) {
                o.walk(what, &faults);
                EXPECT_TRUE(xw_script().empty()) << what << " did not wait for its user";
            } else if (o.close) {
                o.open();
                xw_drain();
                XwWin *w = o.window();
                if (!w)
                    faults.push_back(what + ": no window opened");
                std::vector<std::string> found;
                if (w)
                    XwLayoutFaults(w, collect, &found);
                for (const std::string &f : found)
                    faults.push_back(what + ": " + f);
                if (w)
                    check_words(what, w, &faults);
                o.close();
            } else {
                xw_script().push_back([&] { check_and_close(what, o.window ? o.window() : front(), &faults); });
                o.open();
                EXPECT_TRUE(xw_script().empty()) << what << " did not wait for its user";
            }
            xw_script().clear();
            xw_drain();
            doc_free();
        }
    }
    for (const std::string &f : faults)
        ADD_FAILURE() << f;
}

// Every caller of the file dialogs: the dialog's title is the caller's own, and in a folder
// of every kind of file the caller reads it lists those it reads and no others.
TEST(FileDialogs, EachCallerOffersWhatItReads)
{
    const std::string home = getenv("VARONTE_HOME");
    const std::string design = home + "/stripes.dzn", folder = home + "/offered";
    ASSERT_TRUE(write_image(design, stripes_image()));
    sys_mkdir(folder.c_str());
    const std::vector<std::string> all = {"a.crv", "b.txt", "c.wf", "d.gamut", "e.icc", "f.dzn", "g.tif",
                                          "h.prn", "i.pdf"};
    for (const std::string &name : all)
        if (FILE *f = fopen((folder + "/" + name).c_str(), "wb"))
            fclose(f);
    // Opening offers every image format first; saving, the design's format or else TIFF. A
    // dialog that offers designs starts on their type, described in the user's language.
    const std::vector<std::string> images = {"f.dzn", "g.tif"}, tiff = {"g.tif"}, curves = {"a.crv"},
                                   designs = {"f.dzn"};
    const std::string colours = home + "/Colors";
    sys_mkdir(colours.c_str());
    clib_set_colour_folder(colours.c_str());
    static uint8_t table[256];
    static const CurveBase base[256] = {};
    static PrinterRecord printer = make_printer("Plotter", CONN_FILE, "HP-RTL");
    using Step = std::function<void()>;
    // The caller's own window, in front when the caller waits for its user.
    static XwWin *own = nullptr;
    auto click_in_front = [](int x, int y) -> Step {
        return [x, y] {
            own = front();
            ASSERT_NE(own, nullptr);
            DpyRect r = dpy_get_screen_client(own->native);
            xw_click(r.x + x, r.y + y);
        };
    };
    auto click_child = [](int id) -> Step {
        return [id] {
            if (!own)
                own = front();
            XwWin *c = own ? XwFindChild(own, id) : nullptr;
            ASSERT_NE(c, nullptr) << id;
            xw_click_win(c);
        };
    };
    auto close_own = [] {
        if (own)
            XwPostEvent(own, EV_KILLWIN, 0, 0, 0);
    };
    struct Caller {
        const char *what;
        std::function<void()> open;
        int title;                  // message slot, else:
        const char *literal;        // the title as it stands
        std::vector<std::string> files;
        std::vector<Step> before = {}, after = {}; // moves in the caller's own window around the dialog
    };
    const Caller callers[] = {
        {"open design", [] { dzn_open(nullptr, DZN_OPEN_DIALOG, 0); }, 345, nullptr, images},
        {"import", [] { doc_import(nullptr, 0); }, 345, nullptr, images},
        {"compare with a file", [] { compare_open(COMPARE_FILE); }, 345, nullptr, images},
        {"place an image", [] { obj_place_image_file(0); }, 243, nullptr, images},
        {"save design as", [] { dzn_save(nullptr, DZN_SAVE_AS); }, 339, nullptr, designs},
        {"save a new design as", [] {
             cur_doc.path[0] = 0; // a design of File > New has no name yet
             dzn_save(nullptr, DZN_SAVE_AS);
         }, 339, nullptr, designs},
        {"save selection as", [] { obj_save_as(); }, 253, nullptr, tiff},
        {"save mirrored tile", [] { mirror_tile_save(0, 0, 8, 8); }, 339, nullptr, tiff},
        {"export separation", [] { sep_export_dialog(0, 0); }, 559, nullptr, tiff},
        {"curve editor load", [] {
             crv_attach(base, 256, table);
             crv_load(nullptr);
             crv_attach(nullptr, 0, nullptr);
         }, 634, nullptr, curves},
        {"curve editor save", [] {
             crv_attach(base, 256, table);
             crv_save(nullptr);
             crv_attach(nullptr, 0, nullptr);
         }, 633, nullptr, curves},
        {"screen curve import", [] { efx_curve_import(table); }, 634, nullptr, curves},
        {"mount dialog's curve column", [] {
             mount_count = 1;
             mount_add_file(stripes_path.c_str());
             mount_dialog(3);
             mount_count = 1;
         }, 634, nullptr, curves, {click_in_front(236 + 70, 254 + 12)}, {close_own}},
        {"layer dialog's curve field", [] { layer_properties_dialog(2); }, 634, nullptr, curves,
         {click_child(331)}, {close_own}},
        {"import colours", [] { palwin_import_colors(); }, 158, nullptr, designs},
        {"colourway import", [] { cw_import_dialog(3); }, 587, nullptr, designs},
        {"colourway export", [] { cw_export_document(); }, 339, nullptr, designs},
        {"colour card", [] { card_dialog(3); }, 31, nullptr, {"i.pdf"}, {click_child(185)}, {close_own}},
        {"library text import", [] {
             clib_window_proc(3);
             clib_import_text();
             clib_window_proc(4);
         }, 781, nullptr, all},
        {"library gamut marks", [] {
             clib_window_proc(3);
             clib_apply_gamut();
             clib_window_proc(4);
         }, 769, nullptr, {"d.gamut", "e.icc"}},
        {"drop-watcher waveform", [] {
             char cwd[4096];
             ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
             dropwatcher_command(675);
             ASSERT_EQ(chdir(cwd), 0);
         }, 919, nullptr, {"c.wf"}},
        {"gamut conversion", [] { prt_gamut_convert_command(); }, 0, "Convert gamut file", {"d.gamut"}},
        {"printer output", [] {
             char out[UFX_PATH_SIZE];
             prt_output_file_name(&printer, "job", out, sizeof out);
         }, 0, "Printer output", {"h.prn"}},
    };
    for (const char *language : {"vt-msgs", "locales/vt-msgs.it"}) {
        load_language(language);
        UFX_SetLocale(strchr(language, '.') ? "it" : "en");
        for (const Caller &c : callers) {
            SCOPED_TRACE(std::string(language) + ": " + c.what);
            dzn_open(design.c_str(), DZN_OPEN_PATH, 0);
            stripes_path = design;
            own = nullptr;
            std::string title, shown_title, shown_type;
            std::vector<std::string> listed;
            std::vector<Step> steps = c.before;
            ufxd_enter_name(steps, folder + "\r");
            steps.push_back([&] {
                char buf[XW_TEXT_SIZE];
                XwWin *cancel = ufxd_control(UFXD_CANCEL);
                if (!cancel) {
                    XwPostEvent(front(), EV_KILLWIN, 0, 0, 0);
                    return;
                }
                shown_title = XwGetText(ufxd_dialog(), buf);
                listed = ufxd_items(UFXD_FILES);
                const std::vector<std::string> types = ufxd_items(UFXD_TYPES);
                const int entry = ufxd_control(UFXD_TYPES) ? XwGetValue(ufxd_control(UFXD_TYPES)) : -1;
                if (entry >= 0 && size_t(entry) < types.size())
                    shown_type = types[size_t(entry)];
                xw_click_win(cancel);
            });
            steps.insert(steps.end(), c.after.begin(), c.after.end());
            xw_script().assign(steps.begin(), steps.end());
            c.open();
            EXPECT_TRUE(xw_script().empty()) << "the dialog did not wait for its user";
            xw_script().clear();
            xw_drain();
            EXPECT_EQ(shown_title, c.literal ? std::string(c.literal) : std::string(msg_text(c.title)));
            EXPECT_EQ(listed, c.files);
            if (c.files == designs) {
                EXPECT_EQ(shown_type, std::string(msg_text(998)) + " (*.dzn)");
            }
            xw_drain();
            doc_free();
        }
    }
}

// With a new user's preferences the colour windows open apart, each whole on the screen.
TEST(LayoutWalk, ColourWindowsOpenApart)
{
    load_language("vt-msgs");
    std::string design = std::string(getenv("VARONTE_HOME")) + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    dzn_open(design.c_str(), DZN_OPEN_PATH, 0);
    prefs_defaults(main_prefs, 1024, 768);
    const std::string colours = std::string(getenv("VARONTE_HOME")) + "/Colors";
    sys_mkdir(colours.c_str());
    clib_set_colour_folder(colours.c_str());
    clib_window_proc(3);
    atlas_window_proc(3);
    palwin_proc(3);
    xw_drain();
    struct Shown {
        const char *what;
        XwWin *w;
    };
    const Shown shown[] = {{"library", ui_state.library_window},
                           {"atlas", ui_state.atlas_window},
                           {"colour list", ui_state.colour_list_panel}};
    std::vector<DpyRect> frames;
    for (const Shown &s : shown) {
        SCOPED_TRACE(s.what);
        ASSERT_NE(s.w, nullptr);
        DpyRect r = dpy_get_frame_rect(s.w->native);
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, 1024);
        EXPECT_LE(r.y + r.h, 768);
        for (const DpyRect &f : frames)
            EXPECT_FALSE(f.x == r.x && f.y == r.y) << "opens where another colour window lies";
        frames.push_back(r);
    }
    clib_window_proc(4);
    atlas_window_proc(4);
    palwin_proc(4);
    xw_drain();
    doc_free();
}

// The picker opens at the pointer, whatever event asked for it.
TEST(LayoutWalk, ThePickerOpensAtThePointer)
{
    dpy_headless_mouse_move(300, 500);
    xw_drain();
    static ColorEntry picked;
    picked.flags = CE_PRESENT;
    XwCurrentEvent.root_x = XwCurrentEvent.root_y = 0; // a menu choice or a key holds no position
    picker_proc(3, nullptr, &picked);
    xw_drain();
    XwWin *p = XwFindWindow(dpy_get_foreground());
    ASSERT_NE(p, nullptr);
    DpyRect r = dpy_get_frame_rect(p->native);
    EXPECT_TRUE(r.x <= 300 && 300 < r.x + r.w && r.y <= 500 && 500 < r.y + r.h)
        << "the picker opened at " << r.x << ", " << r.y << ", away from the pointer";
    picker_proc(4);
    xw_drain();
}

// The layer list's label header shows once the panel is widened to hold it, and stays whole.
TEST(LayoutWalk, TheLayerListHeaderFollowsThePanelsWidth)
{
    load_language("vt-msgs");
    std::string design = std::string(getenv("VARONTE_HOME")) + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    dzn_open(design.c_str(), DZN_OPEN_PATH, 0);
    make_layers(3);
    prefs_defaults(main_prefs, 1024, 768);
    palwin_proc(3);
    xw_drain();
    XwWin *w = ui_state.colour_list_panel;
    ASSERT_NE(w, nullptr);
    for (int width : {310, 230, 165}) {
        SCOPED_TRACE(width);
        XwMoveWindow(w, w->x, w->y, width, w->h);
        xw_drain();
        ASSERT_EQ(w->w, width);
        XwWin *label = XwFindChild(w, PALWIN_ID_LABEL_KIND);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(dpy_is_visible(label->native) != 0, width > 165);
        std::vector<std::string> found;
        XwLayoutFaults(w, collect, &found);
        for (const std::string &f : found)
            ADD_FAILURE() << f;
    }
    palwin_proc(4);
    xw_drain();
    doc_free();
}
