// The lists and fields of the dialogs driven headless as a user works them: a double click
// on a row does what one click does, unless the list gives it a meaning (then it confirms
// the row once); a field left with a typed text reports it, and no dialog takes that
// report for the Return that confirms it.
#include "canvas_fixture.h"
#include "libs/xw/xw_internal.h"
#include "platform/ufx/tests/ufx_util.h"
#include "platform/ufx/ufx_dialog.h"
#include "platform/ufx/ufx_dialog_ids.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/document/mount.h"
#include "varonte/document/newdoc.h"
#include "varonte/editing/text_tool.h"
#include "varonte/printing/printer_list.h"
#include "varonte/printing/ui/printers_dialog.h"
#include "varonte/printing/ui/screen_dialog.h"

#include <functional>
#include <sys/stat.h>

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasDocEnv);

namespace {

XwWin *dialog() { return XwFindWindow(dpy_get_foreground()); }

XwWin *control(int id)
{
    XwWin *d = dialog();
    return d ? XwFindChild(d, id) : nullptr;
}

// What the dialog in front shows: per control its id, state, text, value and rows.
std::string shown()
{
    std::string s;
    XwWin *d = dialog();
    for (int i = 0; d && i < d->child_count; i++) {
        XwWin *c = d->children[i];
        if (!c)
            continue;
        char buf[XW_TEXT_SIZE] = "";
        XwGetText(c, buf);
        s += std::to_string(c->id) + (dpy_is_enabled(c->native) ? " on '" : " off '") + buf + "' " +
             std::to_string(XwGetValue(c));
        if (c->kind == WK_LISTBOX || c->kind == WK_COMBOBOX)
            for (int r = 0; dpy_list_text(c->native, r); r++)
                s += std::string(" |") + dpy_list_text(c->native, r);
        s += "\n";
    }
    return s;
}

// Presses `presses` times at once on the row of list `id` that shows `row`; "#n" names
// row n.
void press_row(int id, const std::string &row, int presses)
{
    XwWin *list = control(id);
    ASSERT_NE(list, nullptr);
    int i = row[0] == '#' ? atoi(row.c_str() + 1) : -1;
    for (int r = 0; i < 0 && dpy_list_text(list->native, r); r++)
        if (row == dpy_list_text(list->native, r))
            i = r;
    ASSERT_GE(i, 0) << row;
    DpyRect b = dpy_get_screen_client(list->native);
    dpy_headless_advance(1000); // nothing before counts toward a double click
    for (int k = 0; k < presses; k++)
        xw_click(b.x + 20, b.y + 1 + 16 * (i - dpy_list_top(list->native)) + 8);
}

void close_dialog() { XwPostEvent(dialog(), EV_KILLWIN, 0, 0, 0); }

// Types into a field after a click on it (which selects its text).
void type_into(XwWin *field, const char *text)
{
    xw_click_win(field);
    xw_script().push_front([text] {
        for (const char *p = text; *p; p++)
            dpy_headless_char((unsigned char)*p);
    });
}

std::string docs() { return sys_special_folder(SYS_FOLDER_DOCUMENTS); }

class DialogControls : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        if (!ui_state.main_window) {
            ui_state.main_window = XwCreateWindow(-7, 0, 0, 1000, 800, nullptr);
            XwShowWindow(ui_state.main_window, 1);
            xw_drain();
        }
        // A bitmap and a folder with more sub-folders than the documents folder has rows
        // above it: a second press in the folder opened lands on one of them.
        ASSERT_EQ(ufx_write_indexed(docs() + "/m.tif", "w", 4, 2, {0, 1, 1, 0, 1, 0, 0, 1}, 2), 0);
        for (const char *f : {"dd", "dd/first", "dd/second", "dd/third", "dd/fourth", "dd/fifth"})
            mkdir((docs() + "/" + f).c_str(), 0755);
        clib_set_colour_folder((docs() + "/colours").c_str());
        std::filesystem::create_directories(clib_colour_folder());
        std::filesystem::create_directories(efx_folder());
        for (const char *n : {"one.cfd", "two.cfd"})
            write_bytes(std::string(clib_colour_folder()) + "/" + n, {'x'});
        for (const char *n : {"one.efx", "two.efx"})
            write_bytes(efx_folder() + "/" + n, {'x'});
    }
    void TearDown() override
    {
        xw_script().clear();
        xw_drain();
    }
};

} // namespace

// Each list once clicked and once double-clicked: where the double click has no meaning
// of its own, the dialog and what it changed are the same after both; where it confirms,
// the dialog ends with the row.
TEST_F(DialogControls, ADoubleClickOnAListRowActsAsOneClick)
{
    static std::string result; // what the dialog gave back, or changed beyond itself
    static DocNewSettings s;
    static PrinterRecord printer;
    // The text tool's Fonts window stays open beside the tool: the loop runs until it closes.
    static auto run_fonts = [] {
        text_font_dialog(3);
        if (!text_font_window())
            return -1;
        dpy_raise(text_font_window()->native);
        while (text_font_window())
            XwNextEvent(0);
        return 0;
    };
    struct Case {
        const char *list;
        std::function<int()> run; // opens the dialog and runs its loop
        int id;
        const char *row;
        bool confirms; // the double click confirms the row
    };
    const Case cases[] = {
        {"mount layers: files", [] {
             mount_count = 1;
             int r = mount_dialog(3);
             result = std::to_string(mount_count) + " layers";
             return r;
         }, 19526, "m.tif", false},
        {"mount layers: folders", [] { return mount_dialog(3); }, 19524, "dd", false},
        {"file open: places", [] {
             char path[UFX_PATH_SIZE];
             snprintf(path, sizeof path, "%s/", docs().c_str());
             uint8_t state[UFX_STATE_SIZE] = {};
             return UFX_OpenFileDialog("Open", path, state, nullptr);
         }, UFXD_PLACES, "#0", false},
        {"file open: folders", [] {
             char path[UFX_PATH_SIZE];
             snprintf(path, sizeof path, "%s/", docs().c_str());
             uint8_t state[UFX_STATE_SIZE] = {};
             return UFX_OpenFileDialog("Open", path, state, nullptr);
         }, UFXD_FOLDERS, "dd", false},
        {"file open: files", [] {
             char path[UFX_PATH_SIZE];
             snprintf(path, sizeof path, "%s/", docs().c_str());
             uint8_t state[UFX_STATE_SIZE] = {};
             int r = UFX_OpenFileDialog("Open", path, state, nullptr);
             result = path;
             return r;
         }, UFXD_FILES, "m.tif", true},
        {"new image: types", [] {
             doc_new_defaults(&s);
             int r = doc_new_dialog_window(&s);
             result = std::to_string(s.type) + " " + std::to_string(s.background);
             return r;
         }, 9, "#2", false},
        {"paper sizes", [] {
             printer = PrinterRecord{};
             printer.kind = CONN_FILE;
             snprintf(printer.papers[0].name, sizeof printer.papers[0].name, "A4");
             snprintf(printer.papers[1].name, sizeof printer.papers[1].name, "A3");
             prt_paper_sizes_dialog(&printer);
             return 0;
         }, 602, "#1", false},
        {"fonts: families", run_fonts, 502, "#0", false},
        {"fonts: styles", run_fonts, 503, "#0", false},
        {"colour library files", [] {
             char name[CLIB_FILE_SIZE];
             int r = clib_file_dialog("Open", name, 0);
             result = name;
             return r;
         }, 1, "two.cfd", true},
        {"screen names", [] {
             char name[XW_TEXT_SIZE] = "";
             int r = efx_name_dialog("Screens", name, 1);
             result = name;
             return r;
         }, 10, "two.efx", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        static std::string once, twice;
        auto &script = xw_script();
        result.clear();
        script.push_back([&c] { press_row(c.id, c.row, 1); });
        script.push_back([] { once = shown(); });
        script.push_back(close_dialog);
        EXPECT_EQ(c.run(), 0);
        EXPECT_TRUE(script.empty());
        const std::string once_result = result;
        ASSERT_FALSE(once.empty());

        result.clear();
        twice.clear();
        script.push_back([&c] { press_row(c.id, c.row, 2); });
        if (c.confirms) {
            EXPECT_EQ(c.run(), 1);
            EXPECT_NE(result.find(c.row), std::string::npos) << result;
        } else {
            script.push_back([] { twice = shown(); });
            script.push_back(close_dialog);
            EXPECT_EQ(c.run(), 0);
            EXPECT_EQ(twice, once);
            EXPECT_EQ(result, once_result);
        }
        EXPECT_TRUE(script.empty());
        script.clear();
    }
}

// In the mount dialog a folder whose name shows as others' ("??" for names in Chinese
// characters, and a folder named "??"), opened from the list, stays the folder opened when
// its path is confirmed unchanged in the folder field: each of the two in turn.
TEST_F(DialogControls, AFolderPathConfirmedUnchangedStaysTheFolderOpened)
{
    const std::string china = docs() + "/\xE4\xB8\xAD\xE5\x9B\xBD", japan = docs() + "/\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string marks = docs() + "/??";
    for (const std::string &d : {china, japan, marks})
        mkdir(d.c_str(), 0755);
    write_bytes(china + "/cn.tif", {'x'});
    write_bytes(japan + "/jp.tif", {'x'});
    write_bytes(marks + "/marks.tif", {'x'});
    static std::vector<std::string> seen;
    seen.clear();
    auto first_file = [] {
        const char *row = dpy_list_text(control(19526)->native, 0);
        seen.push_back(row ? row : "");
    };
    auto &script = xw_script();
    for (int k : {1, 2}) {
        script.push_back([k] { // the k-th row that shows "??", in the order of the names' bytes
            int row = -1;
            for (int r = 0, n = 0; row < 0 && dpy_list_text(control(19524)->native, r); r++)
                if (strcmp(dpy_list_text(control(19524)->native, r), "??") == 0 && n++ == k)
                    row = r;
            ASSERT_GE(row, 0);
            press_row(19524, "#" + std::to_string(row), 1);
        });
        script.push_back(first_file);
        script.push_back([] {
            xw_click_win(control(414));
            dpy_headless_key(DPY_VK_RETURN, 1);
            dpy_headless_key(DPY_VK_RETURN, 0);
        });
        script.push_back(first_file);
        script.push_back([] { xw_click_win(control(21840)); }); // up again
    }
    script.push_back(close_dialog);
    EXPECT_EQ(mount_dialog(3), 0);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"cn.tif", "cn.tif", "jp.tif", "jp.tif"}));
    for (const std::string &d : {china, japan, marks})
        std::filesystem::remove_all(d);
}

// A text typed into a dialog whose Return confirms it, then the keyboard taken elsewhere:
// the field reports the text, and the dialog stays open until it is cancelled.
TEST_F(DialogControls, AFieldLeftDoesNotConfirmADialogThatReturnConfirms)
{
    struct Case {
        const char *dialog;
        std::function<int()> run;
        int field;
        std::function<void()> leave; // takes the keyboard from the field
    };
    const Case cases[] = {
        {"colour library files", [] {
             char name[CLIB_FILE_SIZE];
             return clib_file_dialog("Open", name, 0);
         }, 2, [] { xw_click_win(control(1)); }},
        {"screen names", [] {
             char name[XW_TEXT_SIZE] = "";
             return efx_name_dialog("Screens", name, 1);
         }, 11, [] { xw_click_win(control(10)); }},
        {"colour code", [] {
             int r = 0, g = 0, b = 0;
             return color_code_dialog(&r, &g, &b);
         }, 0, [] { // a press on the dialog itself
             DpyRect d = dpy_get_screen_client(dialog()->native);
             xw_click(d.x + 2, d.y + 2);
         }},
        {"inline text", [] {
             XwWin *w = XwCreateWindow(-256, 300, 300, 300, 100, nullptr);
             XwShowWindow(w, 1);
             XwCreateTextField(w, "", 7, 10, 60, 100, 24, WF_ENABLED | WF_VISIBLE);
             char buf[XW_TEXT_SIZE] = "old";
             int r = XwInputText(w, 10, 10, 200, 24, buf);
             XwDestroyWindow(w);
             return r;
         }, 0, [] { xw_click_win(XwFindChild(xw_inline_field->parent, 7)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        static bool open_after = false;
        auto &script = xw_script();
        open_after = false;
        script.push_back([&c] {
            XwWin *field = xw_inline_field ? xw_inline_field : c.field ? control(c.field) : nullptr;
            for (int i = 0; !field && dialog() && i < dialog()->child_count; i++)
                if (XwWin *w = dialog()->children[i]; w && w->kind == WK_TEXTFIELD)
                    field = w;
            ASSERT_NE(field, nullptr);
            type_into(field, "123456"); // a colour code too
        });
        script.push_back(c.leave);
        script.push_back([] { open_after = xw_inline_field || (dialog() && dialog() != ui_state.main_window); });
        script.push_back([] {
            if (XwWin *f = xw_inline_field)
                XwPostEvent(f->parent, EV_CANCEL, 0, 0, 0); // a right click
            else
                close_dialog();
        });
        EXPECT_EQ(c.run(), 0);
        EXPECT_TRUE(open_after);
        EXPECT_TRUE(script.empty());
        script.clear();
    }
}

// The screen name dialog beside a screen file in 8-bit bytes and its UTF-8 twin: both rows
// show the same text; a typed name reaches its UTF-8 form, a clicked row and a proposed name
// unchanged their own files.
TEST_F(DialogControls, ScreenNamesThatShowAlikeReachTheirOwnFiles)
{
    const std::string raw = "\xE9t\xE9.efx", utf8 = "\xC3\xA9t\xC3\xA9.efx";
    for (const std::string &n : {raw, utf8})
        write_bytes(efx_folder() + "/" + n, {'x'});
    struct Case {
        const char *what;
        std::string proposed;
        std::function<void()> step;
        std::string want;
    };
    const Case cases[] = {
        {"typed", "", [] { type_into(control(11), "\xE9t\xE9"); }, utf8},
        {"typed with its extension", "two.efx", [] { type_into(control(11), "\xE9t\xE9.efx"); }, utf8},
        {"the 8-bit row clicked", "", [] { press_row(10, "#3", 1); }, raw},
        {"the UTF-8 row clicked", "", [] { press_row(10, "#2", 1); }, utf8},
        {"the 8-bit name proposed", raw, [] {}, raw},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static std::vector<std::string> rows;
        rows.clear();
        auto &script = xw_script();
        script.push_back([] {
            for (int r = 0; dpy_list_text(control(10)->native, r); r++)
                rows.push_back(dpy_list_text(control(10)->native, r));
        });
        script.push_back(c.step);
        script.push_back([] { xw_click_win(control(12)); }); // OK
        char name[XW_TEXT_SIZE];
        snprintf(name, sizeof name, "%s", c.proposed.c_str());
        EXPECT_EQ(efx_name_dialog("Screens", name, 1), 1);
        EXPECT_TRUE(script.empty());
        script.clear();
        EXPECT_EQ(std::string(name), c.want);
        EXPECT_EQ(rows, (std::vector<std::string>{"one.efx", "two.efx", "\xE9t\xE9.efx", "\xE9t\xE9.efx"}));
    }
    for (const std::string &n : {raw, utf8})
        unlink((efx_folder() + "/" + n).c_str());
}

// The screen dialog's toolbar button that saves the screen says so.
TEST_F(DialogControls, TheScreenDialogsSaveButtonReadsSave)
{
    efx_dialog(3);
    XwWin *d = efx_dialog_handle();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->toolbar, nullptr);
    std::string label;
    for (int i = 0; i < d->toolbar->child_count; i++)
        if (XwWin *w = d->toolbar->children[i]; w && w->id == 901) {
            char buf[XW_TEXT_SIZE] = "";
            label = XwGetText(w, buf);
        }
    efx_dialog(4);
    EXPECT_EQ(label, "Save");
}

// A name or path longer than a text buffer, put in a field by the dialog and confirmed
// unchanged, stays what it names: a colour library picked from the list (open and save), and
// in the mount dialog a folder whose shown path cut to a buffer's length is its parent's.
TEST_F(DialogControls, ALongNameConfirmedUnchangedStaysWhatItNames)
{
    auto &script = xw_script();
    const std::string library = "long" + std::string(140, 'x') + ".cfd";
    write_bytes(std::string(clib_colour_folder()) + "/" + library, {'x'});
    for (int save : {0, 1}) {
        SCOPED_TRACE(save ? "save" : "open");
        static char name[CLIB_FILE_SIZE];
        script.push_back([&library] { press_row(1, library, 1); });
        script.push_back([] { xw_click_win(control(185)); });
        EXPECT_EQ(clib_file_dialog("Library", name, save), 1);
        EXPECT_TRUE(script.empty());
        EXPECT_EQ(std::string(name), library);
        script.clear();
    }
    std::filesystem::remove(std::string(clib_colour_folder()) + "/" + library);

    // The documents folder as the field shows it, then a folder in it shown as 119
    // characters, with one inside.
    static std::string start;
    script.push_back([] { start = XwGetWholeText(control(414)); });
    script.push_back(close_dialog);
    EXPECT_EQ(mount_dialog(3), 0);
    ASSERT_LT(start.size(), 100u);
    const size_t before = start.empty() ? 0 : start.size() + 1; // the field shows a volume's folders bare
    const std::string outer = std::string(119 - before, 'a'), outer_path = docs() + "/" + outer;
    ASSERT_EQ(mkdir(outer_path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outer_path + "/inner").c_str(), 0755), 0);
    write_bytes(outer_path + "/outer.tif", {'x'});
    write_bytes(outer_path + "/inner/inner.tif", {'x'});
    static std::vector<std::string> seen;
    seen.clear();
    auto first_file = [] {
        const char *row = dpy_list_text(control(19526)->native, 0);
        seen.push_back(row ? row : "");
    };
    script.push_back([outer] { press_row(19524, outer, 1); });
    script.push_back([] { press_row(19524, "inner", 1); });
    script.push_back(first_file);
    script.push_back([] {
        xw_click_win(control(414));
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back(first_file);
    script.push_back(close_dialog);
    EXPECT_EQ(mount_dialog(3), 0);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"inner.tif", "inner.tif"}));
    std::filesystem::remove_all(outer_path);
}
