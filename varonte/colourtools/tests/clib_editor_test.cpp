// The library editor's steps on the current library: auto-numbered names, typed values,
// pages and entries inserted and deleted, drags, instrument readings, closing and undo.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/shell/command.h"
#include "varonte/colourtools/clib_editor.h"
#include "varonte/colourtools/color_code.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        XwInit("clibedittest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Editing a library of `pages` full pages of 2 x 2 entries.
struct Editing {
    explicit Editing(int pages = 3)
    {
        clib_set_current(make_library(4 * pages, 2, 2));
        clib_edit_begin();
    }
    ~Editing()
    {
        if (clib.editing)
            clib_edit_end();
    }
};

ColorEntry &at(int i) { return clib_entries(clib.library)[i]; }

std::vector<uint8_t> snapshot()
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(clib.library);
    return std::vector<uint8_t>(p, p + clib_block_size(clib.library->count));
}

std::string name(int i) { return at(i).name; }

} // namespace

TEST(LibraryEditor, TemplateNumbering)
{
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"Blue07x", "Blue08x"},
        {"Red", "Red1"},
        {"a99", "a100"},
        {"9", "10"},
        {"P-000", "P-001"},
        {"", "1"},
        {"x1234567890", "x12345678901"}, // more digits than a number holds: text
        {"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrstuvwxyz1235"},
        {"abcdefghijklmnopqrstuvwxyzab99", "abcdefghijklmnopqrstuvwxyzab100"},
        {"abcdefghijklmnopqrstuvwxyzabc99", "abcdefghijklmnopqrstuvwxyzabc10"}, // cut to 31
        {"abcdefghijklmnopqrstuvwxyzabcde", "abcdefghijklmnopqrstuvwxyzabcde"},
    };
    for (const Case &c : cases) {
        char out[32];
        clib_edit_template_next(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_LE(strlen(out), 31u);
    }
    // The refresh names an empty selected slot from the template.
    Editing ed;
    clib.selection = 12; // the empty page kept at the end
    snprintf(clib_editor.name_template, sizeof clib_editor.name_template, "Blue07x");
    clib_edit_refresh(2);
    EXPECT_EQ(name(12), "Blue08x");
    EXPECT_STREQ(clib_editor.name_template, "Blue08x");
    clib_edit_refresh(2);
    EXPECT_EQ(name(12), "Blue09x"); // still not present
    // A present, named entry keeps its name.
    clib.selection = 3;
    clib_edit_refresh(2);
    EXPECT_EQ(name(3), "c3");
}

TEST(LibraryEditor, TypedValues)
{
    Editing ed;
    struct Case {
        const char *text;
        int taken, kind;
        float v[3];
    };
    const Case cases[] = {
        {"50.0 10 -20", 1, COLOR_KIND_LAB, {50, 10, -20}},
        {"50 10 20", 1, COLOR_KIND_DEVICE, {50, 10, 20}},
        {"50 10 -20", 0, 0, {0, 0, 0}},
        {"100.5 0 0", 0, 0, {0, 0, 0}},
        {"50.0 0 128", 0, 0, {0, 0, 0}},
        {"256 0 0", 0, 0, {0, 0, 0}},
        {"1.5", 0, 0, {0, 0, 0}},
        {"nothing", 0, 0, {0, 0, 0}},
        {"FF8000", 1, COLOR_KIND_DEVICE, {255, 128, 0}},
    };
    for (const Case &c : cases) {
        clib.selection = 13;
        memset(&at(13), 0, sizeof(ColorEntry));
        EXPECT_EQ(clib_edit_value(c.text), c.taken) << c.text;
        const ColorEntry &e = at(13);
        if (!c.taken) {
            EXPECT_EQ(e.flags, 0) << c.text;
            EXPECT_EQ(clib.selection, 13) << c.text;
            continue;
        }
        EXPECT_EQ(e.flags & COLOR_KIND_MASK, c.kind) << c.text;
        EXPECT_TRUE(e.flags & CE_PRESENT) << c.text;
        EXPECT_EQ(clib.selection, 14) << c.text;
        for (int k = 0; k < 3; k++) {
            if (c.kind == COLOR_KIND_LAB) {
                EXPECT_FLOAT_EQ(e.values.f[k], c.v[k]) << c.text;
            } else {
                EXPECT_EQ(e.values.i[k], int(c.v[k])) << c.text;
            }
        }
        if (c.kind == COLOR_KIND_DEVICE) {
            EXPECT_EQ(int(e.r) << 16 | e.g << 8 | e.b, int(c.v[0]) << 16 | int(c.v[1]) << 8 | int(c.v[2]));
        }
    }
    // With a measuring profile a typed device colour stores the profile's Lab.
    clib_editor.profile = color_profile_open("Generic sRGB");
    ASSERT_GT(clib_editor.profile, 0);
    clib.selection = 13;
    ASSERT_EQ(clib_edit_value("FF0000"), 1);
    float L, a, b;
    color_profile_rgb_to_lab(clib_editor.profile, 255, 0, 0, &L, &a, &b);
    EXPECT_EQ(at(13).flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_FLOAT_EQ(at(13).values.f[0], L);
    EXPECT_FLOAT_EQ(at(13).values.f[1], a);
    EXPECT_FLOAT_EQ(at(13).values.f[2], b);
    // A name makes the slot present and becomes the template.
    clib.selection = 14;
    clib_edit_name("Green 4");
    EXPECT_EQ(name(14), "Green 4");
    EXPECT_TRUE(at(14).flags & CE_PRESENT);
    EXPECT_STREQ(clib_editor.name_template, "Green 4");
}

TEST(LibraryEditor, PagesEntriesAndUndo)
{
    Editing ed(3);
    ASSERT_EQ(clib.library->count, 16); // one empty page kept at the end
    std::vector<std::string> before;
    for (int i = 0; i < 12; i++)
        before.push_back(name(i));
    std::vector<uint8_t> start = snapshot();

    clib.first = 4; // page 2
    clib_edit_command(208);
    EXPECT_EQ(clib.library->count, 20);
    for (int i = 4; i < 8; i++)
        EXPECT_FALSE(at(i).flags & CE_PRESENT) << i;
    for (int i = 4; i < 12; i++)
        EXPECT_EQ(name(i + 4), before[i]) << i;
    EXPECT_EQ(name(3), before[3]);

    clib.selection = 1;
    clib_edit_command(314);
    EXPECT_FALSE(at(1).flags & CE_PRESENT);
    EXPECT_EQ(name(2), before[1]);
    clib_edit_command(315);
    EXPECT_EQ(name(1), before[1]);
    clib_edit_command(270);
    EXPECT_EQ(at(1).flags, 0);

    // Deleting the last page shows the first.
    clib.first = clib.library->count - 4;
    clib_edit_command(209);
    EXPECT_EQ(clib.first, 0);

    // Undo walks every step back to the start.
    for (int k = 0; k < 5; k++)
        clib_edit_command(137);
    EXPECT_EQ(snapshot(), start);
}

TEST(LibraryEditor, Drags)
{
    Editing ed(3);
    const int path[] = {3, 4, 5};
    clib_edit_drag(2, path, 3, 1);
    EXPECT_EQ(name(5), "c2");
    EXPECT_EQ(name(2), "c3");
    EXPECT_EQ(name(3), "c4");
    EXPECT_EQ(name(4), "c5");
    EXPECT_EQ(clib.selection, 5);
    clib_edit_command(137);
    EXPECT_EQ(name(2), "c2");
    EXPECT_EQ(name(5), "c5");

    clib_edit_drag(2, path, 3, 0);
    EXPECT_EQ(name(5), "c2");
    EXPECT_EQ(name(2), "c5");
    EXPECT_EQ(name(3), "c3");
    EXPECT_EQ(name(4), "c4");
    // Backwards with Ctrl.
    const int back[] = {1, 0};
    clib_edit_drag(5, back, 2, 1);
    EXPECT_EQ(name(0), "c2");
    EXPECT_EQ(name(1), "c0");
    EXPECT_EQ(name(2), "c1");
}

TEST(LibraryEditor, ReadingsAndClosing)
{
    Editing ed(2);
    color_current = {};
    color_current.r = 10, color_current.g = 20, color_current.b = 30;
    color_current.flags = COLOR_KIND_LAB | CE_PRESENT;
    color_current.values.f[0] = 50, color_current.values.f[1] = 20, color_current.values.f[2] = -10;
    // A nameless slot keeps the reading but stays empty, and the selection stays.
    clib.selection = 9;
    clib_edit_measured();
    EXPECT_EQ(at(9).flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_FALSE(at(9).flags & CE_PRESENT);
    EXPECT_FLOAT_EQ(at(9).values.f[0], 50);
    EXPECT_EQ(at(9).r, 10);
    EXPECT_EQ(clib.selection, 9);
    // A named slot becomes present and the selection moves on.
    clib.selection = 3;
    clib_edit_measured();
    EXPECT_TRUE(at(3).flags & CE_PRESENT);
    EXPECT_FLOAT_EQ(at(3).values.f[2], -10);
    EXPECT_EQ(clib.selection, 4);

    // A present entry on the third page keeps three pages; closing trims the rest.
    clib.selection = 9;
    clib_edit_name("late");
    EXPECT_EQ(clib.library->count, 16);
    clib_edit_end();
    EXPECT_EQ(clib.library->count, 12);
    EXPECT_EQ(clib.editing, 0);
    EXPECT_EQ(clib.selection, -1);
}

TEST(LibraryEditor, LoopOverTheLibraryWindow)
{
    clib_set_current(make_library(8, 2, 2));
    clib_window_proc(3);
    XwWin *w = ui_state.library_window;
    ASSERT_NE(w, nullptr);
    color_current = {};
    color_current.flags = COLOR_KIND_LAB | CE_PRESENT;
    color_current.values.f[0] = 70;
    auto &script = xw_script();
    // A value typed into the first slot, a reading into the next, then the window closed.
    script.push_back([] {
        XwWin *lw = ui_state.library_window;
        EXPECT_EQ(lw->w, 1000);
        XwSetText(XwFindToolbarItem(lw, CLIB_EDIT_VALUE), "50 10 20");
        XwPostEvent(lw, EV_TOOLBARSELECT, CLIB_EDIT_VALUE, 0, 0);
    });
    script.push_back([] { XwPostEvent(nullptr, EV_APP_MEASURED, 0, 0, 0); });
    script.push_back([] {
        EXPECT_EQ(clib.selection, 2);
        XwPostEvent(ui_state.library_window, EV_TOOLBARSELECT, 137, 0, 0); // undo the reading
    });
    script.push_back([] { XwPostEvent(ui_state.library_window, EV_KILLWIN, 0, 0, 0); });
    clib_editor_proc(3);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(clib.editing, 0);
    EXPECT_EQ(at(0).flags & COLOR_KIND_MASK, COLOR_KIND_DEVICE);
    EXPECT_EQ(at(0).values.i[2], 20);
    EXPECT_NE(at(1).flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_EQ(clib.library->count, 8);
    // The library window stays with its own toolbar.
    ASSERT_NE(ui_state.library_window, nullptr);
    EXPECT_EQ(XwFindToolbarItem(ui_state.library_window, CLIB_EDIT_VALUE), nullptr);
    clib_window_proc(4);
}
