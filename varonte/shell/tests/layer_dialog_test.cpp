// The layer dialogs driven headless: each test scripts the events the dialog
// receives once it shows.
#include "../../document/tests/layer_fixture.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/lut.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/app.h"
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using Row3 = std::array<uint8_t, 4>;

namespace {

// Setup shared by the whole run: a temporary home, a headless 1280 by 1024 screen and the main
// window. The two environment variables are set before the folder cache is cleared and XwInit
// runs, so that neither works from the user's real home or display. The home lasts from test to
// test, so files a test writes there stay until it deletes them.
class Env : public ::testing::Environment {
  public:
    std::string home;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vt-layer-dialog-test-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("VARONTE_HOME", home.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
        msg_load_from(VT_MSGS_DIR);
        dpy_headless_set_screen(1280, 1024);
        XwInit("layerdialogtest", "", XW_INIT_NOREG);
        app_init_globals();
        mem_init();
        ui_state.main_window = XwCreateWindow(-7, 0, 0, 1000, 800, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        XwFlushEvents(0, 0);
    }
    void TearDown() override
    {
        doc_free();
        std::error_code ec;
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        std::filesystem::remove_all(home, ec);
    }
};
// The initializer registers the environment before main runs the tests. Googletest owns the object
// from then on, so nothing here deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

// A test must assign this before it opens a dialog, since calling an empty std::function throws.
// The scripts use the dialog's control ids: 185 is OK (or New), 186 is Cancel (or Close), 311 the
// name, 312 the screen, 392 the tone count, 217 the opacity slider and 21217 its number.
std::function<void(XwWin *)> script;
void shown(XwWin *win) { script(win); }

void post(XwWin *win, int type, int id, int value = 0) { XwPostEvent(win, type, id, value, 0); }
// The text goes in before the change event is posted, so a handler that reads the field finds the
// new text.
void type_text(XwWin *win, int id, const char *text)
{
    XwSetText(XwFindChild(win, id), text);
    post(win, EV_TEXTCHANGED, id);
}

// Builds a document of n layers named L0, L1 and so on. Layer 0 gets 2 tones and the others 4,
// which is the starting state the tests compare against.
void layered(int n)
{
    // The fixed seed gives the same picture in each run.
    std::mt19937 rng(2);
    make_layered(rng, n, 64, 2, 8);
    for (int i = 0; i < n; i++) {
        layer_set_tone_count(i, i ? 4 : 2);
        snprintf(cur_doc.layers[i].name, sizeof cur_doc.layers[i].name, "L%d", i);
    }
    doc_set_mode(MODE_LAYERS);
}

void select_layers(std::initializer_list<int> layers)
{
    // Earlier flags are cleared first, so the list given is the whole selection. The count is
    // taken again once the flags are set.
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    for (int i : layers)
        layer_sel.selected[i] = 1;
    layer_count_selected();
}

// Installs the hook for the length of one test. Clearing it afterwards also undoes a test that put
// its own hook in place.
class LayerDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { layer_dialog_shown = shown; }
    void TearDown() override { layer_dialog_shown = nullptr; }
};

// With layers 1, 2 and 4 selected, one OK gives all three the same tones and opacity while each
// keeps its own name. Layer 3 is not selected and so keeps its 4 tones.
TEST_F(LayerDialogTest, PropertiesOfSeveralLayers)
{
    layered(5);
    select_layers({1, 2, 4});
    script = [](XwWin *w) {
        EXPECT_FALSE(dpy_is_enabled(XwFindChild(w, 311)->native)); // name and colour are not theirs to share
        EXPECT_FALSE(dpy_is_enabled(XwFindChild(w, 221)->native));
        type_text(w, 392, "257"); // out of range: ignored
        post(w, EV_NOTIFY, 392, 3); // "16"
        // Below the range, and held at its lower end: the layers end up with -100.
        type_text(w, 21217, "-150");
        post(w, EV_NOTIFY, 185);
    };
    // The argument is the kind of dialog, not a layer: 3 edits the selected layers and 2 makes new
    // ones.
    layer_properties_dialog(3);
    const Document &d = cur_doc;
    for (int i : {1, 2, 4}) {
        EXPECT_EQ(d.layers[i].tones, 16) << i;
        EXPECT_EQ(d.layers[i].opacity, -100) << i;
        EXPECT_EQ(d.layers[i].name, "L" + std::to_string(i));
    }
    EXPECT_EQ(d.layers[3].tones, 4);

    // Typed counts alone, out of range, change nothing.
    select_layers({1});
    // Layer 1 still has 16 tones from the first dialog, so 16 afterwards shows that 300 was
    // dropped. The name is cut to its first 39 characters.
    script = [](XwWin *w) {
        type_text(w, 392, "300");
        type_text(w, 311, "A layer name far longer than thirty-nine characters");
        post(w, EV_NOTIFY, 185);
    };
    layer_properties_dialog(3);
    EXPECT_EQ(d.layers[1].tones, 16);
    EXPECT_EQ(std::string(d.layers[1].name), std::string("A layer name far longer than thirty-nine characters").substr(0, 39));
}

// Moving the slider changes the preview before anything is confirmed, so Cancel has to restore
// both the layer's opacity and the palette colours worked out from it.
TEST_F(LayerDialogTest, CancelPutsThePreviewBack)
{
    layered(4);
    Document &d = cur_doc;
    d.layers[2].opacity = 10;
    lut_update(224);
    // A colour inked in layer 2 alone is the one that the opacity of layer 2 should affect.
    std::vector<uint8_t> row(LAYER_MAX, 0);
    row[2] = 3;
    int k = layer_find_or_add_combo(row.data());
    // The combination may have just been added, so the table is updated again before its colour is
    // read.
    lut_update(224);
    uint32_t stored = palette_rgb(k);
    select_layers({2});
    script = [](XwWin *w) {
        post(w, EV_VALUECHANGED, 217, 100); // previewed
        post(w, EV_NOTIFY, 186);
    };
    layer_properties_dialog(3);
    EXPECT_EQ(d.layers[2].opacity, 10);
    EXPECT_EQ(palette_rgb(k), stored);
}

// Each of the two OK events adds a layer and the third event closes the dialog. No name is typed,
// so "Layer 2" shows that the suggested name moves on after the first layer is made.
TEST_F(LayerDialogTest, NewLayersUntilClosed)
{
    make_doc(16, 2, 3);
    script = [](XwWin *w) {
        char buf[XW_TEXT_SIZE];
        EXPECT_STREQ(XwGetText(XwFindChild(w, 311), buf), "Layer 1");
        post(w, EV_NOTIFY, 185); // the dialog stays open for the next layer
        post(w, EV_NOTIFY, 185);
        post(w, EV_NOTIFY, 186);
    };
    layer_properties_dialog(2);
    const Document &d = cur_doc;
    ASSERT_EQ(d.layer_count, 2);
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
    EXPECT_STREQ(d.layers[0].name, "Layer 1");
    EXPECT_STREQ(d.layers[1].name, "Layer 2");
    EXPECT_EQ(d.layers[1].tones, 64);
}

// Screen files "\xE9t\xE9.efx" in UTF-8 and in 8-bit bytes: the 8-bit one picked from the
// tone sets stays the layer's when the field's text is left as the pick shows it; the name
// typed reaches its UTF-8 file.
TEST_F(LayerDialogTest, ATwinScreenPickedStaysAndATypedNameReachesItsUtf8File)
{
    // Both names read the same on screen but differ in bytes, so they are two separate files.
    const std::string raw = "\xE9t\xE9.efx", utf8 = "\xC3\xA9t\xC3\xA9.efx";
    std::filesystem::create_directories(efx_folder());
    ScreenRecord *screen = screen_make_default();
    for (const std::string &n : {raw, utf8})
        ASSERT_EQ(screen_write((efx_folder() + "/" + n).c_str(), screen), 0);
    screen_free(screen);
    struct Case {
        const char *what;
        std::function<void(XwWin *)> script;
        std::string want;
    };
    const Case cases[] = {
        {"picked, its text left", [](XwWin *w) {
             // The byte C3 sorts before E9, so entry 0 is blank, entry 1 the UTF-8 name and entry
             // 2 the 8-bit one.
             post(w, EV_NOTIFY, 312, 2); // the blank entry, then the names in the order of their bytes
             type_text(w, 312, "\xE9t\xE9.efx");
             post(w, EV_NOTIFY, 185);
         }, raw},
        {"typed", [](XwWin *w) {
             type_text(w, 312, "\xE9t\xE9.efx");
             post(w, EV_NOTIFY, 185);
         }, utf8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        layered(3);
        select_layers({1});
        script = c.script;
        layer_properties_dialog(3);
        EXPECT_EQ(std::string(cur_doc.layers[1].tone_set), c.want);
    }
    // The home is shared by the tests, so the two files are removed here.
    for (const std::string &n : {raw, utf8})
        unlink((efx_folder() + "/" + n).c_str());
}

// The texts of one dialog: its title, buttons and labels.
struct Texts {
    std::string title, ok, cancel, name, colour;
    std::vector<std::string> labels;
};
// The one buffer serves each call, so every text is copied into a string before the next is read.
// Empty child slots are skipped.
Texts dialog_texts(XwWin *w)
{
    char buf[XW_TEXT_SIZE];
    Texts t;
    t.title = XwGetText(w, buf);
    t.ok = XwGetText(XwFindChild(w, 185), buf);
    t.cancel = XwGetText(XwFindChild(w, 186), buf);
    t.name = XwGetText(XwFindChild(w, 22311), buf);
    t.colour = XwGetText(XwFindChild(w, 22221), buf);
    for (int i = 0; i < w->child_count; i++)
        if (w->children[i] && w->children[i]->kind == WK_LABEL)
            t.labels.push_back(XwGetText(w->children[i], buf));
    return t;
}

// Each dialog says what it is and what its controls hold; the opacity slider stands where
// its number says.
TEST_F(LayerDialogTest, TitlesLabelsAndOpacityAgree)
{
    layered(3);
    // Layer 2 is selected in both cases, so the 0 expected for a new layer shows that the dialog
    // does not start from the selected layer's 40.
    cur_doc.layers[2].opacity = 40;
    const struct {
        int request;
        const char *title, *ok, *cancel;
        int opacity;
    } cases[] = {
        {2, "New layer", "New", "Close", 0},
        {3, "Layer properties", "OK", "Cancel", 40},
    };
    // Static, so that the script can fill them without a capture and the checks can read them once
    // the dialog has closed.
    static Texts got;
    static int slider_value, slider_pos;
    static std::string number;
    for (const auto &c : cases) {
        select_layers({2});
        script = [](XwWin *w) {
            got = dialog_texts(w);
            char buf[XW_TEXT_SIZE];
            XwWin *slider = XwFindChild(w, 217);
            slider_value = XwGetValue(slider);
            slider_pos = dpy_range_pos(slider->native);
            number = XwGetText(XwFindChild(w, 21217), buf);
            post(w, EV_NOTIFY, 186);
        };
        layer_properties_dialog(c.request);
        EXPECT_EQ(got.title, c.title) << c.request;
        EXPECT_EQ(got.ok, c.ok) << c.request;
        EXPECT_EQ(got.cancel, c.cancel) << c.request;
        EXPECT_EQ(got.name, "Name") << c.request;
        EXPECT_EQ(got.colour, "Colour") << c.request;
        for (const char *label : {"Screen", "Curve", "Opacity"})
            EXPECT_NE(std::find(got.labels.begin(), got.labels.end(), label), got.labels.end()) << c.request << label;
        EXPECT_EQ(number, std::to_string(c.opacity)) << c.request;
        EXPECT_EQ(slider_value, c.opacity) << c.request;
        // The slider counts from 0 at its left end, so an opacity of 0 stands at 100 and one of 40
        // at 140.
        EXPECT_EQ(slider_pos, c.opacity + 100) << c.request; // the left end is -100
    }
}

TEST_F(LayerDialogTest, OverlapWindowNeedsMoreThanTheTarget)
{
    layered(4);
    int colours = cur_doc.colours;
    script = [](XwWin *w) {
        EXPECT_EQ(w->w, 270);
        post(w, EV_NOTIFY, 185); // disabled: the set holds only the target
        post(w, EV_NOTIFY, 186);
    };
    layer_remove_overlap_dialog(3);
    // The colour count is unchanged, and closing the window leaves no colour flags set and the
    // view on a single layer.
    EXPECT_EQ(cur_doc.colours, colours);
    EXPECT_EQ(lut_colour_flags, nullptr);
    EXPECT_EQ(lut_view_mode, LUT_VIEW_SINGLE_LAYER);
}

} // namespace

namespace {

// A click on the swatch of layer 3 adds it to the set of target 1; OK removes
// layer 1 from the colours inked in both.
TEST_F(LayerDialogTest, OverlapWindowClickAndApply)
{
    layered(4);
    Document &d = cur_doc;
    // One row for each colour, holding the tone of layers 0 to 3. The picture repeats these four
    // colours across its width, so column x shows row x % 4.
    const std::vector<Row3> rows = {{0, 1, 0, 1}, {0, 1, 0, 0}, {0, 1, 1, 1}, {0, 0, 0, 1}};
    std::vector<uint32_t> px(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int x = 0; x < d.width; x++) {
        // The lookup takes a full row of LAYER_MAX tones, so the layers past the fourth are filled
        // with 0.
        std::vector<uint8_t> row(LAYER_MAX, 0);
        std::copy(rows[size_t(x % 4)].begin(), rows[size_t(x % 4)].end(), row.begin());
        px[size_t(x)] = uint32_t(layer_find_or_add_combo(row.data()));
    }
    // Every picture row gets the same pixels. The old segments of a row are freed before the new
    // ones are stored.
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, px.data());
    }
    script = [](XwWin *w) {
        DpyRect c = dpy_get_screen_client(w->native);
        // The point is 75 + 42 + 5 = 122 pixels right of the client area's corner and 25 below it.
        // The pointer moves first because the button calls carry no position.
        dpy_headless_mouse_move(c.x + 75 + 21 * 2 + 5, c.y + 25);
        dpy_headless_button(1, 1);
        dpy_headless_button(1, 0);
    };
    // The click is handled once the loop runs; OK follows it.
    layer_dialog_shown = [](XwWin *w) {
        script(w);
        XwPostEvent(w, EV_NOTIFY, 185, 0, 0);
    };
    layer_remove_overlap_dialog(3);
    // Layer 1 goes to 0 where layer 3 is inked too: {0, 1, 1, 1} becomes {0, 0, 1, 1}. The second
    // colour has no ink in layer 3 and keeps layer 1.
    const std::vector<Row3> want = {{0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}};
    std::vector<uint32_t> after = decode_all();
    for (int x = 0; x < d.width; x++) {
        Row3 got;
        // The mask leaves just the colour index of the decoded pixel, which then gives the tones
        // to compare.
        std::copy_n(row_of(int(after[size_t(x)] & seg_format_current->index_mask)).begin(), 4, got.begin());
        EXPECT_EQ(got, want[size_t(x % 4)]) << x;
    }
}

} // namespace
