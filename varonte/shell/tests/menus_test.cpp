// The menu bar's and toolbar's rules by the design's state, their locks, and the
// run-time entries of the programs menu: languages, the Utility menu and its commands.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/shape_tools.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Temporary folder that stands in for the user's home during the whole run. MenusEnv::SetUp fills
// it before the first test, scratch() creates each test's folders below it, and TearDown removes
// the tree, so a test that writes through scratch() leaves nothing behind.
std::string home;

// Runs once around the whole program, not around each test. The menu bar, cur_doc, the recent list
// and the Utility table are therefore shared between tests, and a test that changes one of them
// has to put it back or set up all it relies on.
class MenusEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal. Its result points into this array and is copied into home before
        // the array goes out of scope.
        char tmpl[] = "/tmp/vt-menus-test-XXXXXX";
        home = mkdtemp(tmpl);
        // Both variables are set before the library calls below, so anything these read from the
        // environment is already the test's own value.
        setenv("VARONTE_HOME", home.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
        msg_load_from(VT_MSGS_DIR);
        dpy_headless_set_screen(1280, 1024);
        XwInit("menustest", "", XW_INIT_NOREG);
        app_init_globals();
    }
    void TearDown() override
    {
        // With an error_code remove_all reports a failure through ec instead of throwing, so a
        // folder that cannot be removed does not turn a passed run into a failed one.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object and deletes it; the pointer here exists to have the
// call made and must not be deleted.
const auto *env = ::testing::AddGlobalTestEnvironment(new MenusEnv);

// Returns the bytes as stored, binary mode keeping each \r\n that the export tests compare. A file
// that cannot be opened gives an empty string, the same as an empty file, so where the difference
// matters ask fs::exists as well.
std::string read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first and replaces a file that is already there. The stream is a
// temporary, closed at the end of the statement, so the text is on disk before the caller's next
// line scans the file.
void write(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Empties the folder before handing it out, so a name used twice does not bring back the files of
// its first use.
fs::path scratch(const char *name)
{
    fs::path p = fs::path(home) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// A bar entry keeps the pointer to its drop-down menu in its integer id. Submenu entries inside a
// menu do the same, which is why the tests below look up intptr_t(bits) or intptr_t(mix) like a
// command number.
XwMenuItem *bar_menu(int entry) { return reinterpret_cast<XwMenuItem *>(main_menu_bar[entry].id); }

// Searches one menu level and returns the first match; it does not descend into submenus. The end
// of a menu is a null text. A separator has an empty text, which is not null, so the search goes
// on past it.
XwMenuItem *find(XwMenuItem *menu, intptr_t id)
{
    for (XwMenuItem *i = menu; i && i->text; i++)
        if (i->id == id)
            return i;
    return nullptr;
}

// Baseline for the rule tables: an indexed design of 20 colours, the nine low tool bits set, and
// zero for everything else, so no objects, layers, colourways, markers or pending command.
// Changing a value here shifts the meaning of each case that does not set that field itself.
MenuState indexed_design()
{
    MenuState s{};
    s.doc = 1;
    s.image_mode = MODE_INDEXED;
    s.colours = 20;
    s.tools_allowed = 0x1FF;
    s.fill_mode = 1;
    return s;
}

// ---- menu rules -----------------------------------------------------------------------

TEST(MenuRules, EnabledEntriesByDesignState)
{
    menus_resolve_texts();
    XwMenuItem *image = bar_menu(2), *tools = bar_menu(3), *transform = bar_menu(5), *objects = bar_menu(6);
    XwMenuItem *palette = bar_menu(8), *layers = bar_menu(10), *windows = bar_menu(11), *view = bar_menu(12);
    // The argument is a command inside the wanted submenu, not the submenu's own number: 16 finds
    // the submenu of image modes because command 16 is one of its entries.
    XwMenuItem *modes = menu_find_submenu(16), *bits = menu_find_submenu(46), *crop = menu_find_submenu(35);
    XwMenuItem *paint = menu_find_submenu(141), *fill = menu_find_submenu(170), *clear = menu_find_submenu(102);
    // One change to the baseline and the grey state it should lead to. The id is a command number,
    // or a submenu pointer where the entry opens a submenu.
    struct Case {
        const char *what;
        std::function<void(MenuState &)> set;
        XwMenuItem *menu;
        intptr_t id;
        bool enabled;
    };
    // Limits are tested on both sides: 90 is on at 47 colours and off at 48, 16 for a grey design
    // on at 64,999 and off at 65,000. For 62 the layers replace the colours once there are any, so
    // 5000 colours with 31 layers still passes the limit that 32 colours fail. Changing
    // tools_allowed from 0x1FF to 0xFF clears bit 8 alone, which greys the fill submenu.
    const Case cases[] = {
        {"90 at 47 colours", [](MenuState &s) { s.colours = 47; }, palette, 90, true},
        {"90 at 48 colours", [](MenuState &s) { s.colours = 48; }, palette, 90, false},
        {"90 with objects", [](MenuState &s) { s.objects = 1; }, palette, 90, false},
        {"90 while the colourway window runs", [](MenuState &s) { s.cw_window = 1; }, palette, 90, false},
        {"91 with colourways", [](MenuState &s) { s.colourways = 2; }, palette, 91, false},
        {"95 without objects", [](MenuState &) {}, palette, 95, true},
        {"16 when indexed", [](MenuState &) {}, modes, 16, false},
        {"16 grey at 64,999", [](MenuState &s) { s.image_mode = MODE_GREY, s.colours = 64999; }, modes, 16, true},
        {"16 grey at 65,000", [](MenuState &s) { s.image_mode = MODE_GREY, s.colours = 65000; }, modes, 16, false},
        {"15 when grey", [](MenuState &s) { s.image_mode = MODE_GREY; }, modes, 15, false},
        {"18 when indexed", [](MenuState &) {}, modes, 18, true},
        {"51 with objects", [](MenuState &s) { s.objects = 1; }, image, 51, false},
        {"bit planes without markers", [](MenuState &) {}, image, intptr_t(bits), false},
        {"bit planes with markers", [](MenuState &s) { s.marker_variant = 1; }, image, intptr_t(bits), true},
        {"62 at 31 colours", [](MenuState &s) { s.colours = 31; }, transform, 62, true},
        {"62 at 32 colours", [](MenuState &s) { s.colours = 32; }, transform, 62, false},
        {"62 counts layers", [](MenuState &s) { s.colours = 5000, s.layers = 31; }, transform, 62, true},
        {"62 with colourways", [](MenuState &s) { s.colours = 3, s.colourways = 1; }, transform, 62, false},
        {"62 with an object", [](MenuState &s) { s.colours = 3, s.object_current = 1; }, transform, 62, false},
        {"63 when indexed", [](MenuState &) {}, transform, 63, true},
        {"63 when CMY", [](MenuState &s) { s.image_mode = MODE_CMY; }, transform, 63, false},
        {"64 indexed at 31", [](MenuState &s) { s.colours = 31; }, transform, 64, true},
        {"64 grey at 31", [](MenuState &s) { s.colours = 31, s.image_mode = MODE_GREY; }, transform, 64, false},
        {"crop with an object", [](MenuState &s) { s.object_current = 1; }, transform, intptr_t(crop), false},
        {"78 without an object", [](MenuState &) {}, objects, 78, false},
        {"80 grey with an object", [](MenuState &s) { s.image_mode = MODE_GREY, s.object_current = 1; }, objects, 80, false},
        {"80 indexed with an object", [](MenuState &s) { s.object_current = 1; }, objects, 80, true},
        {"paint tools allowed", [](MenuState &) {}, tools, intptr_t(paint), true},
        {"fill not allowed", [](MenuState &s) { s.tools_allowed = 0xFF; }, tools, intptr_t(fill), false},
        {"34 without a design", [](MenuState &s) { s.doc = 0; }, tools, 34, false},
        {"layers 90 fabric CMYK", [](MenuState &s) { s.image_mode = MODE_FABRIC_CMYK, s.layers = 4; }, layers, 90, false},
        {"layers 90 layered", [](MenuState &s) { s.image_mode = MODE_LAYERS, s.layers = 4; }, layers, 90, true},
        {"layers 99 at 48 layers", [](MenuState &s) { s.image_mode = MODE_LAYERS, s.layers = 48; }, layers, 99, false},
        {"104 first layer only", [](MenuState &s) { s.image_mode = MODE_LAYERS, s.layers_selected = 1; }, layers, 104, false},
        {"104 another layer", [](MenuState &s) { s.image_mode = MODE_LAYERS, s.other_layer_selected = 1; }, layers, 104, true},
        {"396 nothing selected", [](MenuState &s) { s.image_mode = MODE_LAYERS; }, layers, 396, false},
        {"clear while the colourway window runs", [](MenuState &s) { s.cw_window = 1; }, layers, intptr_t(clear), false},
        {"122 without a design", [](MenuState &s) { s.doc = 0; }, view, 122, false},
    };
    for (const Case &c : cases) {
        // The state is fresh for each case, but the menu items are global and keep their flags. A
        // case that expects an enabled entry after a disabled one, such as 62 with 31 layers after
        // 62 at 32 colours, thus also shows that menu_rules clears MI_GREY and does not merely set
        // it.
        MenuState s = indexed_design();
        c.set(s);
        menu_rules(c.menu, s, false);
        XwMenuItem *it = find(c.menu, c.id);
        ASSERT_NE(it, nullptr) << c.what;
        EXPECT_EQ(!(it->flags & MI_GREY), c.enabled) << c.what;
    }

    // checks: the image mode, the panels, the view flags
    MenuState s = indexed_design();
    // Bit 8 of panels_open belongs to entry 111 of the Windows menu. In the View menu the ruler
    // bit and the repeat frame are separate fields, and together they account for the two checks
    // expected there, 115 and 117.
    s.panels_open = 1 << 8;
    s.view_bits = VIEW_RULERS;
    s.repeat_frame = 1;
    menu_rules(modes, s, false);
    menu_rules(windows, s, false);
    menu_rules(view, s, false);
    // The image modes exclude each other, so of commands 14 to 19 just 16, the one for the indexed
    // baseline, may carry a check. The double negation turns the masked flag into a bool that can
    // be compared with the condition.
    for (int id = 14; id <= 19; id++)
        EXPECT_EQ(!!(find(modes, id)->flags & MI_CHECKED), id == 16) << id;
    for (int id : {107, 487, 109, 110, 111, 112, 113, 114})
        EXPECT_EQ(!!(find(windows, id)->flags & MI_CHECKED), id == 111) << id;
    for (int id : {115, 116, 117, 118, 119})
        EXPECT_EQ(!!(find(view, id)->flags & MI_CHECKED), id == 115 || id == 117) << id;
}

// The Layers menu's mix modes: one checked for the design's mode, all greyed where no
// mixing shows (no layers) or while the colourway window keeps its own colours.
TEST(MenuRules, MixModesCheckedForTheModeAndGreyedWhereNoMixShows)
{
    menus_resolve_texts();
    XwMenuItem *layers = bar_menu(10), *mix = menu_find_submenu(536);
    ASSERT_NE(mix, nullptr);
    XwMenuItem *entry = find(layers, intptr_t(mix));
    ASSERT_NE(entry, nullptr) << "no mix submenu in the Layers menu";
    // The position in this array is the mode. The commands do not run in step with it: mode 1 is
    // 664, mode 2 is 635 and mode 3 is 537, so a command cannot be computed as 536 plus the mode.
    const int ids[6] = {536, 664, 635, 537, 538, 539}; // modes 0-5
    // Declared outside the loop because its final value is tested too. A submenu that is too short
    // stops the loop at its null text with n below 6, and one that is too long fails the check for
    // the end marker at mix[6].
    int n = 0;
    for (; mix[n].text && n < 6; n++)
        EXPECT_EQ(mix[n].id, ids[n]) << n;
    EXPECT_EQ(n, 6);
    EXPECT_EQ(mix[n].text, nullptr);
    struct Case {
        const char *what;
        int layers, cw_window, mode;
        bool enabled;
    };
    // The check and the grey state are independent: without layers mode 1 is still checked, though
    // its entry cannot be chosen.
    const Case cases[] = {
        {"mode 0", 4, 0, 0, true}, {"mode 3", 4, 0, 3, true}, {"mode 5", 2, 0, 5, true},
        {"no layers", 0, 0, 1, false}, {"the colourway window", 4, 1, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MenuState s = indexed_design();
        s.image_mode = MODE_LAYERS;
        s.layers = c.layers;
        s.cw_window = c.cw_window;
        s.mix_mode = c.mode;
        // Two calls are needed since menu_rules works on the menu it is given: the first sets the
        // grey flag of the submenu's entry in the Layers menu, the second the checks and grey
        // flags of the six modes inside it.
        menu_rules(layers, s, false);
        menu_rules(mix, s, false);
        EXPECT_EQ(!(entry->flags & MI_GREY), c.enabled);
        for (int m = 0; m < 6; m++) {
            XwMenuItem *it = find(mix, ids[m]);
            EXPECT_EQ(!!(it->flags & MI_CHECKED), m == c.mode) << m;
            EXPECT_EQ(!(it->flags & MI_GREY), c.enabled) << m;
        }
    }
    // the drop-watcher's File menu loads a waveform beside its new designs
    XwMenuItem *dw_file = bar_menu(1);
    ASSERT_NE(find(dw_file, 675), nullptr);
    EXPECT_STREQ(find(dw_file, 675)->text, msg_text(919));
}

// The Windows menu checks a panel only while its window shows: the colour list closes on a
// CMY design and keeps its open flag, to come back with a design that can use it.
TEST(MenuRules, WindowsMenuChecksFollowTheShownPanels)
{
    // Address of the open flag in the saved preferences: the panel records start at MP_PANELS,
    // each takes PANEL_SIZE bytes, and the colour list is record 10. The same 10 is its bit in
    // panels_open, tested below.
    uint8_t *flag = main_prefs + MP_PANELS + 10 * PANEL_SIZE + PANEL_OPEN;
    make_doc(20, 10, 5);
    cur_doc.state = DOC_SAVED;
    // As used here, request 3 opens the colour list, 4 closes it, and 5 makes the window fit the
    // design after its mode has changed.
    palwin_proc(3);
    ASSERT_NE(ui_state.colour_list_panel, nullptr);
    EXPECT_TRUE(menu_state_now().panels_open & (1 << 10));
    cur_doc.image_mode = MODE_CMY;
    palwin_proc(5);
    EXPECT_EQ(ui_state.colour_list_panel, nullptr);
    // The flag records the user's choice and not the window's presence. Clearing it when the CMY
    // design hides the window would leave the next request 5 with nothing to tell it to bring the
    // list back.
    EXPECT_EQ(*flag, 1);
    EXPECT_FALSE(menu_state_now().panels_open & (1 << 10));
    cur_doc.image_mode = MODE_INDEXED;
    palwin_proc(5);
    EXPECT_TRUE(menu_state_now().panels_open & (1 << 10));
    palwin_proc(4);
    EXPECT_FALSE(menu_state_now().panels_open & (1 << 10));
    doc_free();
}

TEST(MenuRules, VisibilityByModeAndNames)
{
    menus_resolve_texts();
    auto shown = [](int e) { return !(main_menu_bar[e].flags & MI_HIDDEN); };
    struct Case {
        int doc, mode, dw;
        const char *expect; // the 14 entries, 1 shown
    };
    // Character e of a string stands for bar entry e. Entries 7 to 10 take turns by image mode: 7
    // for bitmap and grey, 8 for indexed, 9 for CMY, 10 for fabric CMYK and layers. Without a
    // design 0, 3 and the last three remain, and the drop-watcher replaces the whole set with 1
    // and 4.
    const Case cases[] = {
        {0, 0, 0, "10010000000111"}, {1, MODE_BITMAP, 0, "10110111000111"}, {1, MODE_GREY, 0, "10110111000111"},
        {1, MODE_INDEXED, 0, "10110110100111"}, {1, MODE_CMY, 0, "10110110010111"},
        {1, MODE_FABRIC_CMYK, 0, "10110110001111"}, {1, MODE_LAYERS, 0, "10110110001111"},
        {1, MODE_INDEXED, 1, "01001000000000"},
    };
    for (const Case &c : cases) {
        MenuState s{};
        s.doc = c.doc;
        s.image_mode = c.mode;
        s.drop_watcher = c.dw;
        menu_visibility(s);
        std::string got;
        for (int e = 0; e < 14; e++)
            got += shown(e) ? '1' : '0';
        EXPECT_EQ(got, c.expect) << "mode " << c.mode << " dw " << c.dw;
    }
    // place: one entry, or a submenu in the indexed and layered modes
    XwMenuItem *objects = bar_menu(6);
    // Exactly one of the two forms may show at a time. Both directions are run on the same items,
    // so a hidden flag left over from the indexed mode would fail the CMY half.
    MenuState s = indexed_design();
    menu_visibility(s);
    EXPECT_TRUE(find(objects, 136)->flags & MI_HIDDEN);
    EXPECT_FALSE(objects[2].flags & MI_HIDDEN);
    s.image_mode = MODE_CMY;
    menu_visibility(s);
    EXPECT_FALSE(find(objects, 136)->flags & MI_HIDDEN);
    EXPECT_TRUE(objects[2].flags & MI_HIDDEN);
    // the marker entry's name and the screens entry's ellipsis follow the design
    XwMenuItem *bits = menu_find_submenu(46);
    // The state still has the CMY mode from above; just the marker variant and the layers change.
    // Each is set one way and then the other, because the text and the MI_DOTS flag stay in the
    // global items until menu_visibility writes them again.
    s.marker_variant = 2;
    s.layers = 3;
    menu_visibility(s);
    EXPECT_STREQ(bits[0].text, msg_text(621));
    EXPECT_TRUE(find(bar_menu(0), 28)->flags & MI_DOTS);
    s.marker_variant = 1;
    s.layers = 0;
    menu_visibility(s);
    EXPECT_STREQ(bits[0].text, msg_text(574));
    EXPECT_FALSE(find(bar_menu(0), 28)->flags & MI_DOTS);
}

// Each entry names what it does, also where another menu shows a related command:
// the imports name what they make, and no label is borrowed from an unrelated entry.
TEST(MenuRules, EntriesNameWhatTheyDo)
{
    menus_resolve_texts();
    XwMenuItem *tools = bar_menu(3), *spline = menu_find_submenu(167);
    const XwMenuItem *spline_entry = nullptr;
    // A submenu's title is held by the entry that opens it and not by the submenu, so the Spline
    // label is looked up in the parent menu by the submenu's pointer.
    for (XwMenuItem *i = tools; i->text; i++)
        if (i->id == intptr_t(spline))
            spline_entry = i;
    ASSERT_NE(spline_entry, nullptr);
    EXPECT_STREQ(spline_entry->text, "Spline");
    // A label belongs to a menu and a command together, not to the command alone: 99 reads "New
    // layer" in bar menu 9 and plain "New" in bar menu 10. Looking a text up by command number
    // would therefore mix the two.
    const struct {
        XwMenuItem *menu;
        int command;
        const char *text;
    } cases[] = {
        {menu_find_submenu(20), 20, "256 colours"},
        {menu_find_submenu(20), 21, "4,000 colours"},
        {menu_find_submenu(20), 22, "CMY, 40 levels"},
        {menu_find_submenu(20), 23, "CMY, 128 levels"},
        {bar_menu(0), 32, "Quit"},
        {menu_find_submenu(98), 98, "Reduce to 40 tones"}, // colour tools of a CMY design
        {bar_menu(9), 99, "New layer"},
        {bar_menu(10), 99, "New"},
        {bar_menu(10), 396, "Layer properties"},
        {menu_find_submenu(46), 46, "Invert"},  // the marker bits
        {menu_find_submenu(46), 47, "Clear"},
        {menu_find_submenu(46), 48, "Fill with colour"},
        {menu_find_submenu(49), 49, "Colour"},  // the marker colour
        {bar_menu(8), 93, "Swap colours"},
        {menu_find_submenu(170), 170, "Colour"}, // fill the clicked colour
        {menu_find_submenu(171), 171, "All colours"},
        // the tools' sub-modes
        {menu_find_submenu(141), 141, "Freehand"},
        {menu_find_submenu(143), 143, "One dab per click"},
        {menu_find_submenu(144), 144, "Single line"},
        {menu_find_submenu(145), 145, "Connected lines"},
        {menu_find_submenu(147), 147, "Until colour change"},
        {menu_find_submenu(148), 148, "Both directions"},
        {menu_find_submenu(150), 150, "Connected"},
        {menu_find_submenu(152), 152, "Regular polygon"},
        {menu_find_submenu(155), 155, "Parallelogram"},
        {menu_find_submenu(156), 156, "Star"},
        {menu_find_submenu(307), 307, "Traced region"},
        {menu_find_submenu(158), 158, "By centre"},
        {menu_find_submenu(159), 159, "Three points"},
        {menu_find_submenu(164), 164, "Concentric"},
        {menu_find_submenu(165), 165, "In a box"},
        {menu_find_submenu(166), 166, "By centre"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.menu, nullptr) << c.command;
        XwMenuItem *e = find(c.menu, c.command);
        ASSERT_NE(e, nullptr) << c.command;
        EXPECT_STREQ(e->text, c.text) << c.command;
    }
}

// File > Recent documents shows each document by its name, also one named as a message slot
// is written ("#3"), whether its entry was there when the bar's labels took their texts or
// came later.
TEST(MenuRules, RecentDocumentsShowTheirNamesAsWritten)
{
    // Precondition of the test: if message 3 itself read "#3", a label wrongly replaced by the
    // message could not be told from one shown as written.
    ASSERT_STRNE(msg_text(3), "#3");
    // Copy of the whole global table, taken before the test empties it and written back at the
    // end.
    char kept[RECENT_COUNT][RECENT_SLOT];
    memcpy(kept, recent_files, sizeof kept);
    memset(recent_files, 0, sizeof recent_files);
    // The newest document goes to the front and the folder is left out of the label. After these
    // two calls "#3" is entry 0 and "#828" entry 1.
    recent_files_add("/d/#828");
    recent_files_add("/d/#3");
    menus_resolve_texts();
    XwResolveMenuLabels(main_menu_bar); // as the bar's first showing does, the entries present
    XwMenuItem *file = bar_menu(0);
    const XwMenuItem *entry = find(file, intptr_t(recent_menu));
    ASSERT_NE(entry, nullptr);
    // Reads the label from the built menu, as the user would see it, and not from the item table.
    // The menus built before are destroyed first and the File menu is built again on each call, so
    // an entry added in between is included.
    auto shown = [&](int i) {
        XwDestroyMenu(main_menu_bar);
        uintptr_t h = XwBuildMenu(file);
        return dpy_menu_text(dpy_menu_submenu(h, entry->position), i);
    };
    EXPECT_EQ(shown(0), "#3");
    EXPECT_EQ(shown(1), "#828");
    recent_files_add("/e/#5"); // added after
    EXPECT_EQ(shown(0), "#5");
    EXPECT_EQ(shown(1), "#3");
    // Adding "#5" has moved "#828" to third place, whose command is 644. The item is looked up by
    // that command here, which covers a second way of reading the text besides the built menu.
    char buf[XW_MENU_TEXT];
    EXPECT_STREQ(XwGetMenuItemText(recent_menu, 644, buf), "#828");
    XwDestroyMenu(main_menu_bar);
    memcpy(recent_files, kept, sizeof kept);
    recent_files_add(nullptr);
}

// The expected states are 0 for a button that cannot be used, 1 for one that is idle or switched
// off, and 2 for one that is pending or switched on. The marker button uses the same numbers for
// no markers, plain and tinted.
TEST(Toolbar, ButtonStatesByDesignState)
{
    struct Case {
        const char *what;
        std::function<void(MenuState &)> set;
        int id, state;
    };
    // Some buttons follow a command with another number: 173 is down while 36 is pending, 174 for
    // 40, 175 for 43 and 176 for 136. The mask ~(1u << 2) leaves out one tool bit and so disables
    // the rectangle, 129, and no other tool.
    const Case cases[] = {
        {"open idle", [](MenuState &) {}, 24, 1},
        {"open pending", [](MenuState &s) { s.pending = 24; }, 24, 2},
        {"print without a design", [](MenuState &s) { s.doc = 0; }, 29, 1},
        {"save without a design", [](MenuState &s) { s.doc = 0; }, 25, 0},
        {"undo without steps", [](MenuState &) {}, 137, 0},
        {"undo with a step", [](MenuState &s) { s.undo_count = 1; }, 137, 1},
        {"redo with a step", [](MenuState &s) { s.redo_count = 2; }, 138, 1},
        {"repeat on", [](MenuState &s) { s.repeat_mode = 2; }, 140, 2},
        {"repeat off", [](MenuState &) {}, 140, 1},
        {"markers none", [](MenuState &) {}, 45, 0},
        {"markers plain", [](MenuState &s) { s.marker_variant = 1; }, 45, 1},
        {"markers plain without a design", [](MenuState &s) { s.marker_variant = 1, s.doc = 0; }, 45, 0},
        {"markers tinted", [](MenuState &s) { s.marker_variant = 2; }, 45, 2},
        {"grid snap on", [](MenuState &s) { s.grid_snap = 1; }, 139, 2},
        {"grid snap off", [](MenuState &) {}, 139, 1},
        {"grid without a design", [](MenuState &s) { s.doc = 0, s.grid_snap = 1; }, 139, 0},
        {"rectangle pending", [](MenuState &s) { s.pending = 129; }, 129, 2},
        {"rectangle allowed", [](MenuState &) {}, 129, 1},
        {"rectangle not allowed", [](MenuState &s) { s.tools_allowed = ~(1u << 2); }, 129, 0},
        {"text pending", [](MenuState &s) { s.pending = 501; }, 501, 2},
        {"filled shapes", [](MenuState &s) { s.fill_mode = 2; }, 172, 2},
        {"shapes without a design", [](MenuState &s) { s.doc = 0; }, 172, 0},
        {"crop with objects", [](MenuState &s) { s.objects = 1; }, 173, 0},
        {"crop pending", [](MenuState &s) { s.pending = 36; }, 173, 2},
        {"insert band pending", [](MenuState &s) { s.pending = 40; }, 174, 2},
        {"remove band pending", [](MenuState &s) { s.pending = 43; }, 175, 2},
        {"remove band idle", [](MenuState &) {}, 175, 1},
        {"place pending", [](MenuState &s) { s.pending = 136; }, 176, 2},
        {"copy pending", [](MenuState &s) { s.pending = 177; }, 177, 2},
        {"cut without a design", [](MenuState &s) { s.doc = 0; }, 178, 0},
    };
    for (const Case &c : cases) {
        MenuState s = indexed_design();
        c.set(s);
        EXPECT_EQ(toolbar_button_state(c.id, s), c.state) << c.what;
    }
    // every button of the main toolbar has a rule; the joined table keeps its order
    std::vector<int> ids;
    // The table ends at a zero desc, while an item with id 0 is no button and is passed over. The
    // comparison with 0 catches a button whose number toolbar_button_state does not know.
    for (const XwToolbarItem *it = toolbar_main_table(); it->desc; it++)
        if (it->id) {
            ids.push_back(it->id);
            EXPECT_GE(toolbar_button_state(it->id, indexed_design()), 0) << it->id;
        }
    // The complete order of the buttons, so a button added to or moved in one of the joined tables
    // has to be entered here at its new place.
    std::vector<int> expect = {24, 25, 29, 137, 138, 140, 54, 45, 180, 139, 53, 50, 127, 128, 129, 130, 131,
                               132, 133, 134, 135, 501, 172, 57, 58, 59, 60, 173, 174, 175, 176, 177, 178};
    EXPECT_EQ(ids, expect);
}

TEST(Toolbar, AppendStopsAtTheCapacity)
{
    const XwToolbarItem more[] = {{XwToolbarDesc(TB_ICON), nullptr, 1, nullptr},
                                  {XwToolbarDesc(TB_ICON), nullptr, 2, nullptr},
                                  {XwToolbarDesc(TB_ICON), nullptr, 3, nullptr},
                                  {0, nullptr, 0, nullptr}};
    // The capacity counts the end marker, so six slots hold five buttons. The first call fills
    // three; the second starts at the old marker, takes ids 1 and 2, drops 3 and puts the marker
    // in slot 5. The return value is the new number of buttons, not the number added.
    XwToolbarItem table[6] = {};
    EXPECT_EQ(toolbar_table_append(table, 6, more), 3);
    EXPECT_EQ(toolbar_table_append(table, 6, more), 5); // room for two more and the end marker
    EXPECT_EQ(table[4].id, 2);
    EXPECT_EQ(table[5].desc, 0u);
}

// Clicks the installed toolbar callback received.
std::vector<int> clicks;
// The callback receives nothing but the button's id, so it has to leave its record in a variable
// outside the test.
void record_click(int id) { clicks.push_back(id); }

TEST(Locks, NestAndKeepTheLastThreeMenus)
{
    menus_resolve_texts();
    // After request 1 the counts stand at 0. Request 10 adds one lock to the menu bar and the
    // toolbar together, and 11 takes one off.
    ui_lock(1);
    ui_lock(10);
    ui_lock(10);
    EXPECT_EQ(menu_bar_locked(), 2);
    EXPECT_EQ(toolbar_locked(), 2);
    auto greyed = [](int e) { return (main_menu_bar[e].flags & MI_GREY) != 0; };
    for (int e = 0; e < 14; e++)
        EXPECT_EQ(greyed(e), e < 11) << e;
    // Of two locks one is left after this release, so the bar must stay grey; the next release
    // brings the count to 0 and frees it.
    ui_lock(11);
    EXPECT_TRUE(greyed(0));
    ui_lock(11);
    for (int e = 0; e < 14; e++)
        EXPECT_FALSE(greyed(e)) << e;
    ui_lock(11); // more releases than locks stay at 0
    // A count that went below 0 would swallow the next lock: at -1, a new lock would only reach 0
    // and leave the menus usable during a tool's work.
    EXPECT_EQ(menu_bar_locked(), 0);
    EXPECT_EQ(toolbar_locked(), 0);

    // toolbar clicks while locked are dropped, not queued
    const XwToolbarItem own[] = {{XwToolbarDesc(TB_ICON), nullptr, 5, nullptr}, {0, nullptr, 0, nullptr}};
    // The click on 5 arrives during the toolbar's lock. The list is examined after the release and
    // before another click, so a queued click would show up there. The 6 then proves that the
    // callback works again, and the last menu_set takes the table and callback away.
    menu_set(own, record_click);
    toolbar_update(10);
    menu_forward(5);
    toolbar_update(11);
    EXPECT_TRUE(clicks.empty());
    menu_forward(6);
    EXPECT_EQ(clicks, std::vector<int>{6});
    menu_set(nullptr, nullptr);
}

// ---- the programs menu's run-time entries ------------------------------------------------

TEST(Utility, LineTable)
{
    struct Case {
        const char *line;
        int ok;
        const char *label, *command;
    };
    // The table below holds pointers into these strings, so they need names and have to outlive
    // it; a temporary's c_str() would dangle. The label of 45 letters is cut to 39 while its
    // command stays whole.
    const std::string long_label(45, 'L');
    const std::string cut_label(39, 'L');
    const std::string with_long = long_label + "|/bin/true";
    // The first bar separates label and command, later bars belong to the command, and a carriage
    // return at the end is dropped. An empty label, an empty command and one made of blanks are
    // refused.
    const Case cases[] = {
        {"Editor|/usr/bin/gedit", 1, "Editor", "/usr/bin/gedit"},
        {"Editor|/usr/bin/gedit\r", 1, "Editor", "/usr/bin/gedit"},
        {"Two bars|a|b", 1, "Two bars", "a|b"},
        {"With blanks|prog \"a b\"", 1, "With blanks", "prog \"a b\""},
        {with_long.c_str(), 1, cut_label.c_str(), "/bin/true"},
        {"no bar here", 0, "", ""},
        {"No command|", 0, "", ""},
        {"Blank command|   ", 0, "", ""},
        {"|/bin/true", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Case &c : cases) {
        UtilityEntry e{};
        EXPECT_EQ(utility_parse_line(c.line, &e), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(e.label, c.label) << c.line;
            EXPECT_STREQ(e.command, c.command) << c.line;
        }
    }
}

TEST(Utility, FileLimitsAndTheProgramsMenu)
{
    fs::path dir = scratch("utility");
    fs::path file = dir / "UtilityMenu.txt";
    // A missing file is reported as -1, which keeps it apart from a file that is there but has no
    // usable line.
    EXPECT_EQ(utility_scan(file.c_str()), -1);

    // The second line is 130 characters long. It has to be skipped as a whole: were it read in
    // pieces, its tail with "|/bin/long" would pass as an entry and the count would be 3. The last
    // line counts although no newline follows it.
    std::string text = "First|/bin/one\r\n" + std::string(120, 'x') + "|/bin/long\nbad line\nSecond|/bin/two";
    write(file, text);
    ASSERT_EQ(utility_scan(file.c_str()), 2); // the long line and the line without '|' are skipped
    EXPECT_STREQ(utility_table[0].command, "/bin/one");
    EXPECT_STREQ(utility_table[1].label, "Second");

    text.clear();
    for (int i = 0; i < 25; i++)
        text += "Tool " + std::to_string(i) + "|/bin/t" + std::to_string(i) + "\n";
    write(file, text);
    EXPECT_EQ(utility_scan(file.c_str()), UTIL_MAX);

    // languages: a name without '.', an empty first line and a too long extension give none
    fs::path locales = scratch("locales");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "ais" is one. The line ends in \r\n, and neither character may reach the label.
    write(locales / "vt-msgs.fr", "Fran\xe7" "ais\r\nFichier\n");
    write(locales / "README", "notes\n");
    write(locales / "vt-msgs.de", "\nDatei\n");
    write(locales / "vt-msgs.verylongext", "Long\n");
    write(locales / "vt-msgs.IT", "Italiano, lingua italiana\n");
    ASSERT_EQ(language_scan(locales.c_str()), 2);
    EXPECT_STREQ(language_table[0].label, "Fran\xe7" "ais");
    EXPECT_STREQ(language_table[0].ext, ".fr");
    EXPECT_STREQ(language_table[1].label, "Italiano, lingua it"); // 19 characters
    EXPECT_STREQ(language_table[1].ext, ".IT");
    // With the two usable files above, 25 more make 27 languages on offer, and the scan has to
    // stop at LANG_MAX.
    for (int i = 0; i < 25; i++)
        write(locales / ("vt-msgs.l" + std::to_string(100 + i)), "Lang " + std::to_string(i) + "\n");
    EXPECT_EQ(language_scan(locales.c_str()), LANG_MAX);

    // the menu: the language submenu, a separator, then Utility entries up to 13 slots
    XwMenuItem menu[2 + int(MENU_RUNTIME_SLOTS) + 1] = {{"A", 0, 1, 0, 0}, {"B", 0, 2, 0, 0}};
    XwMenuItem languages[LANG_MAX + 1];
    menu_build_runtime(menu, 2, languages, locales.c_str(), file.c_str());
    EXPECT_STREQ(menu[2].text, "Language selection");
    EXPECT_EQ(menu[2].id, intptr_t(languages));
    EXPECT_EQ(languages[0].id, CMD_LANGUAGE);
    EXPECT_EQ(languages[LANG_MAX - 1].id, int(CMD_LANGUAGE) + int(LANG_MAX) - 1);
    EXPECT_EQ(languages[LANG_MAX].text, nullptr);
    EXPECT_STREQ(menu[3].text, "");
    // The 13 slots are shared: slot 2 has the languages, slot 3 the separator, and Utility entries
    // fill 4 to 14, which are the commands CMD_UTILITY to CMD_UTILITY + 10. Index 15 is the end
    // marker, so further lines of the file are left out.
    EXPECT_EQ(menu[4].id, CMD_UTILITY);
    EXPECT_EQ(menu[2 + MENU_RUNTIME_SLOTS - 1].id, CMD_UTILITY + 10); // 11 Utility entries fit
    EXPECT_EQ(menu[2 + MENU_RUNTIME_SLOTS].text, nullptr);

    // a language or Utility entry whose name reads as a message slot shows that name
    write(locales / "vt-msgs.aa", "#3\n");
    write(file, "#3|/bin/three\n");
    ASSERT_STRNE(msg_text(3), "#3");
    XwMenuItem runtime[2 + int(MENU_RUNTIME_SLOTS) + 1] = {{"A", 0, 1, 0, 0}, {"B", 0, 2, 0, 0}};
    menu_build_runtime(runtime, 2, languages, locales.c_str(), file.c_str());
    // Labels are resolved as for a real menu, since this is the step that would turn "#3" into
    // message 3. The names from the files must come through it unchanged.
    XwResolveMenuLabels(runtime);
    ASSERT_EQ(runtime[4].id, CMD_UTILITY);
    uintptr_t h = XwBuildMenu(runtime);
    EXPECT_EQ(dpy_menu_text(h, 4), "#3");
    EXPECT_EQ(dpy_menu_text(dpy_menu_submenu(h, 2), 0), "#3"); // "aa" sorts first
    XwDestroyMenu(runtime);

    // neither file: nothing but the end marker
    fs::remove_all(locales);
    // The array still has the entries of the first build, so the null text at index 2 shows that
    // the builder writes the end marker even when it adds nothing.
    menu_build_runtime(menu, 2, languages, locales.c_str(), (dir / "none.txt").c_str());
    EXPECT_EQ(menu[2].text, nullptr);
}

TEST(Utility, CommandSplitting)
{
    struct Case {
        const char *command;
        bool ok;
        std::vector<std::string> args;
    };
    // Blanks separate arguments outside quotes, either kind of quote joins them, and a backslash
    // takes the next character literally, also inside double quotes: "x\"y" becomes x"y. Dollar
    // signs and semicolons stay plain text. An unclosed quote or a command of blanks gives no
    // arguments at all.
    const Case cases[] = {
        {"/bin/prog", true, {"/bin/prog"}},
        {"  prog   a  b ", true, {"prog", "a", "b"}},
        {"prog \"a b\" 'say \"hi\"' it\\'s", true, {"prog", "a b", "say \"hi\"", "it's"}},
        {"prog \"x\\\"y\" '$HOME;rm -rf'", true, {"prog", "x\"y", "$HOME;rm -rf"}},
        {"prog a\\ b", true, {"prog", "a b"}},
        {"prog \"open", false, {}},
        {"prog 'open", false, {}},
        {"   ", false, {}},
    };
    for (const Case &c : cases) {
        char out[8][UTIL_COMMAND];
        int n = 0;
        EXPECT_EQ(utility_split(c.command, out, 8, &n), c.ok) << c.command;
        if (!c.ok)
            continue;
        // Each row of out is a terminated string, from which the vector makes one element. Just
        // the first n rows are read, the others not having been filled.
        std::vector<std::string> got(out, out + n);
        EXPECT_EQ(got, c.args) << c.command;
    }
}

TEST(Utility, RunsTheProgramWithItsArgumentsIntact)
{
    fs::path docs = scratch("docs");
    // a plain name comes from the search path; the output file is relative to the
    // documents folder the command runs in
    std::string echo = ECHO_ARGS;
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // A relative folder and an empty element, which by custom means the current folder, come
    // before the helper's folder. The search has to get past both and still find the program.
    setenv("PATH", ("relative/bin::" + echo.substr(0, echo.rfind('/')) + ":" + old_path).c_str(), 1);
    std::string name = echo.substr(echo.rfind('/') + 1);
    // The first argument names the helper's output file and the other four are written to it, one
    // to a line. "$HOME;ls" must arrive unchanged, which it would not if a shell ran the command.
    std::string command = name + " args.txt \"two words\" 'say \"hi\"' \"$HOME;ls\" a\\ b";
    ASSERT_LT(command.size(), size_t(UTIL_COMMAND));
    intptr_t child = utility_spawn(command.c_str(), docs.c_str());
    // Restored right after the start and before the first ASSERT, which would leave the test early
    // and pass the altered search path on to the tests that follow.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_GT(child, 0);
    // Waiting comes before reading: the output is complete once the helper has ended. The 7 is the
    // exit status expected of it, so the test also shows that the status is handed through.
    EXPECT_EQ(sys_process_wait(child, 10000), 7);
    EXPECT_EQ(read(docs / "args.txt"), "two words\nsay \"hi\"\n$HOME;ls\na b\n");

    // missing programs, and names relative to the current folder, are not started
    errno = 0;
    EXPECT_EQ(utility_spawn("/nonexistent/tool", docs.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // The program exists below the documents folder and may be executed, so the refusal can come
    // just from its relative name and not from a missing file or permission.
    write(docs / "bin" / "tool", "#!/bin/sh\n");
    fs::permissions(docs / "bin" / "tool", fs::perms::owner_all);
    EXPECT_EQ(utility_spawn("bin/tool", docs.c_str()), -1);
    EXPECT_EQ(utility_spawn("\"unclosed", docs.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A started program is waited for once it ends: no zombie stays behind while Varonte runs.
TEST(Utility, EndedProgramsAreReaped)
{
    // The test borrows slot 0 of the Utility table, because utility_run_command takes an index and
    // not a command. Slot and count are put back directly after the call, ahead of the checks that
    // can end the test.
    UtilityEntry keep = utility_table[0];
    int keep_count = utility_count;
    // The inner quotes keep the script together as one argument for sh, which replaces $$ with its
    // own process number. The file lands in the documents folder, where Utility commands run, and
    // gives the number to look for afterwards.
    snprintf(utility_table[0].command, sizeof utility_table[0].command, "/bin/sh -c \"echo $$ > pid.txt\"");
    utility_count = 1;
    utility_run_command(0);
    utility_table[0] = keep;
    utility_count = keep_count;
    int pid = test_read_pid(std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/pid.txt");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test_process_gone(pid));
}

TEST(Utility, PaletteExport)
{
    fs::path dir = scratch("My.Designs");
    Document &d = cur_doc;
    PaletteEntry pal[101];
    // The three channels differ for nearly every colour, so swapped columns would show. Colour 1
    // is 1, 2, 254 and is expected below as the line "02 001 002 254": the numbers in the file
    // count from 1.
    for (int i = 0; i < 101; i++)
        pal[i] = PaletteEntry{0, uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)};
    LayerRecord layers[3] = {};
    layers[1].r = 10, layers[1].g = 20, layers[1].b = 30;
    layers[2].r = 200, layers[2].g = 100, layers[2].b = 0;
    // The document is lent arrays from this function's stack. Its own pointers have to be back in
    // place before the function returns, or the global document would refer to memory that no
    // longer exists.
    PaletteEntry *own_palette = d.palette; // the empty design's, given back at the end
    LayerRecord *own_layers = d.layers;
    const int own_colours = d.colours;
    snprintf(d.path, sizeof d.path, "%s/a.dzn", dir.c_str());
    d.state = DOC_SAVED;
    d.palette = pal;
    fs::path out = dir / "a_c.txt"; // the extension is cut, not the folder's dot

    d.colours = 3;
    EXPECT_EQ(utility_export_palette(), 0);
    EXPECT_EQ(read(out), "01 000 000 255\r\n02 001 002 254\r\n03 002 004 253\r\n");
    // The file of the successful export is removed so that the next check means something: 101
    // colours are refused, and no file may appear.
    fs::remove(out);
    d.colours = 101;
    EXPECT_EQ(utility_export_palette(), -1);
    EXPECT_FALSE(fs::exists(out));
    // Once there are layers their colours are exported in place of the palette, so the 101 colours
    // no longer matter. Layer 0 is left out and the numbering starts with layer 1, which makes two
    // lines from three layers. With layer 0 alone the export succeeds without a line.
    d.layers = layers;
    d.layer_count = 3;
    EXPECT_EQ(utility_export_palette(), 0);
    EXPECT_EQ(read(out), "01 010 020 030\r\n02 200 100 000\r\n");
    d.layer_count = 1;
    EXPECT_EQ(utility_export_palette(), 0);
    EXPECT_EQ(read(out), "");

    // The output name is derived from the design's path, so a design that has none cannot be
    // exported.
    d.path[0] = 0;
    EXPECT_EQ(utility_export_palette(), -1);
    d.layers = own_layers;
    d.layer_count = 0;
    d.palette = own_palette;
    d.colours = own_colours;
    d.state = DOC_EMPTY;
}

TEST(Language, InstallCopiesOnlySoundFiles)
{
    fs::path locales = scratch("lang-src");
    // None of the folders below home is created here, so language_install has to make them itself.
    fs::path user = fs::path(home) / "user-a" / ".varonte" / "vt-msgs";
    write(locales / "vt-msgs.fr", "Fran\xe7" "ais\nFichier\n");
    EXPECT_EQ(language_install(locales.c_str(), ".fr", user.c_str()), 0);
    EXPECT_EQ(read(user), "Fran\xe7" "ais\nFichier\n");

    // a missing, oversized or overlong file leaves the user's choice as it was
    EXPECT_EQ(language_install(locales.c_str(), ".xx", user.c_str()), -1);
    // One byte more than 65536. The file after it fails by its number of lines instead, one above
    // MAX_MESSAGES.
    write(locales / "vt-msgs.big", std::string(65537, 'a'));
    EXPECT_EQ(language_install(locales.c_str(), ".big", user.c_str()), -1);
    std::string lines;
    for (int i = 0; i < MAX_MESSAGES + 1; i++)
        lines += "t\n";
    write(locales / "vt-msgs.many", lines);
    EXPECT_EQ(language_install(locales.c_str(), ".many", user.c_str()), -1);
    EXPECT_EQ(read(user), "Fran\xe7" "ais\nFichier\n");
}

} // namespace

namespace {

TEST(Utility, LogoRoundTrip)
{
    fs::path out = scratch("logo") / "Varonte.logo";
    make_doc(40, 7, 5);
    cur_doc.state = DOC_SAVED;
    for (int i = 0; i < 5; i++)
        cur_doc.palette[i] = PaletteEntry{0, uint8_t(40 * i), uint8_t(255 - i), uint8_t(i * i)};
    std::vector<uint32_t> row(40);
    for (int r = 0; r < 7; r++) {
        // Runs of three equal pixels, shifted by one colour from row to row: row 0 starts 0 0 0 1
        // 1 1 and row 1 starts 1 1 1 2 2 2. As 40 is not a multiple of 3, each row ends in a run
        // of a single pixel.
        for (int x = 0; x < 40; x++)
            row[size_t(x)] = uint32_t((x / 3 + r) % 5);
        line_write_direct(row.data(), r, 0, 40);
    }
    ASSERT_EQ(utility_export_logo_to(out.c_str()), 0);
    std::string bytes = read(out);
    int w = 0, h = 0;
    uint32_t *px = nullptr;
    // Decodes with the program's own reader, so writer and reader are checked against each other.
    // A result of 1 means success, and the pixel buffer then belongs to the caller, who releases
    // it with free.
    ASSERT_EQ(app_logo_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &w, &h, &px), 1);
    ASSERT_EQ(w, 40);
    ASSERT_EQ(h, 7);
    for (int r = 0; r < 7; r++)
        for (int x = 0; x < 40; x++) {
            // The expected colour comes from the same formula as the pattern. Pixels are packed as
            // red, green, blue from the high byte down: colour 1 is 40, 254, 1 and gives 0x28FE01.
            const PaletteEntry &p = cur_doc.palette[(x / 3 + r) % 5];
            ASSERT_EQ(px[r * 40 + x], uint32_t(p.r << 16 | p.g << 8 | p.b)) << r << "," << x;
        }
    free(px);

    // designs the logo cannot show are refused and the file stays
    make_doc(513, 2, 5);
    cur_doc.state = DOC_SAVED;
    EXPECT_EQ(utility_export_logo_to(out.c_str()), -1);
    // Comparing with the earlier bytes shows that a design is refused before the existing file is
    // opened for writing, which would have emptied it.
    EXPECT_EQ(read(out), bytes);
    make_doc(10, 351, 5);
    cur_doc.state = DOC_SAVED;
    EXPECT_EQ(utility_export_logo_to(out.c_str()), -1);
    make_doc(10, 2, 70000); // colour numbers the 16-bit fields cannot hold
    cur_doc.state = DOC_SAVED;
    EXPECT_EQ(utility_export_logo_to(out.c_str()), -1);
    EXPECT_EQ(read(out), bytes);
    doc_free();
}

} // namespace

// A modal box or panel greys the whole bar over a tool's lock, which keeps the last three
// menus (windows, view, programs); each release gives back what the other still holds.
TEST(Locks, AModalLockGreysTheWholeBar)
{
    menus_resolve_texts();
    ui_lock(1);
    auto greyed = [](int e) { return (main_menu_bar[e].flags & MI_GREY) != 0; };
    struct Step {
        int request;
        int first_eleven, last_three; // greyed
    };
    // Requests 12 and 13 take and release the modal lock, 10 and 11 the tool's. After 10 the first
    // eleven menus are grey; two 12s add the last three, which return after the second 13 and not
    // the first. The tool's lock still holds the eleven until 11. The final 12 and 13 show the
    // modal lock working alone.
    const Step steps[] = {{10, 1, 0}, {12, 1, 1}, {12, 1, 1}, {13, 1, 1}, {13, 1, 0}, {11, 0, 0}, {12, 1, 1}, {13, 0, 0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.request);
        ui_lock(s.request);
        for (int e = 0; e < 14; e++)
            EXPECT_EQ(greyed(e), e < 11 ? s.first_eleven : s.last_three) << e;
    }
    EXPECT_EQ(menu_bar_locked(), 0);
    EXPECT_EQ(toolbar_locked(), 0);
}
