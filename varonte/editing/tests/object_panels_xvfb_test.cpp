// Floating objects in Varonte on a real X server (Xvfb), as a user works with the pointer
// and the keyboard: the motif is placed twice over a design, the second copy dragged away
// with the object tool and hidden into the tray, the first kept showing. Over an indexed
// design the first gets a mapping pair picked on the canvas in the mapping dialog; over a
// grey design half opacity typed into the brush options panel. Merging every object merges
// the hidden one too: the saved design holds both, as the user set them. A view changed
// outside the object tool shows the object at the view's scale, and commands that delete
// every object leave no tray behind.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/bytes.h"
#include "varonte/shell/mainwin.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int W = 300, H = 200, OW = 60, OH = 40;
// The first object stays at the design's top left; the second is dragged to (BX, BY).
constexpr int BX = 200, BY = 60;
constexpr uint32_t RED = 0xC81E1E, BLUE = 0x1E64C8, GREEN = 0x28B428, MOTIF = 0xF0C800;
constexpr uint32_t SELECTED = 0x0A246A; // the background of selected text

// Varonte with a design and a motif in the folder its file dialogs open, the brush options
// panel docked; the steps of a test between the start and the saved design.
struct Session {
    std::string display, dir, home, designs;
    TestChild app;
    int out = -1;
    MenuBar menu;
    CanvasMap map;
    int ww = 0, wh = 0;
    int band = 0; // height of the docked panels' band above the status bar
    int dw = W, dh = H; // the design's size
    std::string recent; // a design of colour 2 made beside it and listed as opened before

    // The design "ground.dzn" of palette and pixel in image mode `mode` and the motif of
    // colour `motif` (white where motif_pixel gives 1), then Varonte started on the design;
    // with `fresh` from a home as a new user has it.
    bool start(const std::string &xdisplay, const std::vector<uint32_t> &palette,
               const std::function<uint32_t(int, int)> &pixel, int mode, uint32_t motif, bool fresh = false,
               const std::function<uint32_t(int, int)> &motif_pixel = [](int, int) { return 0u; })
    {
        display = xdisplay;
        char tmpl[] = "/tmp/vt-objpanel-xvfb-XXXXXX";
        dir = mkdtemp(tmpl);
        home = dir + "/home";
        designs = home + "/documents/(Varonte)";
        fs::create_directories(designs);
        const std::string design = make_test_design(designs, "ground.dzn", dw, dh, palette, pixel, mode);
        if (design.empty() || make_test_design(designs, "motif.dzn", OW, OH, {motif, 0xFFFFFF}, motif_pixel).empty())
            return false;
        if (!recent.empty()) {
            static char list[RECENT_COUNT][RECENT_SLOT];
            const std::string path =
                make_test_design(designs, recent, dw, dh, palette, [](int, int) { return 2u; }, mode);
            if (path.empty() || path.size() >= RECENT_SLOT)
                return false;
            memset(list, 0, sizeof list);
            memcpy(list[0], path.c_str(), path.size());
            fs::create_directories(home + "/data/Varonte");
            std::ofstream(home + "/data/Varonte/RecentLoaded", std::ios::binary)
                .write(reinterpret_cast<const char *>(list), sizeof list);
        }
        if (!fresh)
            write_main_prefs(home, [](uint8_t *prefs) {
                uint8_t *slot = prefs + MP_PANELS + 11 * PANEL_SIZE;
                slot[PANEL_OPEN] = 1;
                slot[PANEL_FLAGS] = 1; // docked
                // The tray of hidden objects right of the design and below where the colour
                // panel's swatches are looked for: its thumbnail has the motif's colour too.
                uint8_t *tray = prefs + MP_PANELS + 2 * PANEL_SIZE;
                const uint16_t frame[4] = {700, 440, 110, 93}; // x, y, width, height
                for (int i = 0; i < 4; i++)
                    put_u16le(tray + 2 * i, frame[i]);
                // The navigator, when opened, right of where the design is compared.
                put_u16le(prefs + MP_PANELS + 8 * PANEL_SIZE, 560);
                put_u16le(prefs + MP_PANELS + 8 * PANEL_SIZE + 2, 400);
            });
        start_varonte(display, home, design.c_str(), &app, &out, VARONTE, (home + "/documents").c_str());
        if (app.pid <= 0)
            return false;
        ReadyTrace t = read_until_ready(out);
        menu = MenuBar{display, dir};
        int mw, mh, T;
        return sscanf(t.ready.c_str(), "ready %d %d %d %d", &map.wx, &map.wy, &ww, &wh) == 4 && map.read(t) &&
               sscanf(t.layout.c_str(), "layout %d %d %d %d", &mw, &mh, &T, &band) == 4 &&
               menu.read(expect_line(out, "menu"));
    }
    ~Session()
    {
        app.stop();
        if (out >= 0)
            close(out);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A file dialog, centred on the main window, once its lists show: the name typed, Return.
    bool file_dialog(const std::string &name)
    {
        const int x = map.wx + ww / 2, y = map.wy + wh / 2;
        Shot lists = shoot_until(display, dir, x - 50, y - 100, 100, 150, [](const Shot &s) { return white_in(s) > 5000; });
        if (white_in(lists) <= 5000)
            return false;
        snap(display, "keys BackSpace 24");
        snap(display, "type " + name);
        snap(display, "key Return");
        return true;
    }
    // Objects > Open with the motif, placed at the design's top left (its colours appended
    // to an indexed design), once the object tool runs with it: input that comes while the
    // dialog closes and the object loads goes to them. A second copy shows where the first
    // did, so the canvas cannot tell.
    bool place(bool append)
    {
        // Indexed designs offer sharing or appending the colours; grey ones one entry.
        if (append ? !menu.choose(4, {1, 0}) : !menu.choose(4, {1}))
            return false;
        if (expect_line(out, "menu ") != (append ? "menu 66" : "menu 136"))
            return false;
        return file_dialog("motif.dzn") && expect_line(out, "run 181") == "run 181";
    }
    // The motif placed twice at the top left; the second (current) copy dragged to (BX, BY)
    // with the object tool, the first showing where the second lay. The drag has ended once
    // the outline is drawn again, black and white dashes over the object's last column (not
    // an object partly drawn over a white design): the object shows at (BX, BY) before, and
    // input that comes until then is dropped.
    bool place_two(bool append, uint32_t motif)
    {
        if (!place(append) || !shows(30, 20, motif) || !place(append) || !shows(30, 20, motif))
            return false;
        snap(display, "drag " + std::to_string(map.screen_x(30)) + " " + std::to_string(map.screen_y(20)) + " " +
                          std::to_string(map.screen_x(BX + 30)) + " " + std::to_string(map.screen_y(BY + 20)));
        auto dashed = [](const Shot &s) {
            int changes = 0;
            for (size_t i = 1; i < s.px.size(); i++)
                changes += s.px[i] != s.px[i - 1];
            return pixels_of(s, 0xFFFFFF) + pixels_of(s, 0x000000) == int(s.px.size()) && changes >= 3;
        };
        const Shot edge = shoot_until(display, dir, map.screen_x(BX + OW - 1), map.screen_y(BY), 1, OH, dashed);
        return edge.w == 1 && dashed(edge) && shows(BX + 30, BY + 20, motif) && shows(30, 20, motif);
    }
    void click_design(int x, int y) { click(display, map.screen_x(x), map.screen_y(y)); }
    // The object tool's popup menu opened with the right button at design (x, y), entry
    // `entry` (separators not counted) chosen with the arrow keys.
    bool popup(int x, int y, int entry)
    {
        const int sx = map.screen_x(x), sy = map.screen_y(y);
        if (!click_until_changed(display, dir, sx, sy, sx + 4, sy + 4, 24, 12, 3))
            return false;
        snap(display, "keys Down " + std::to_string(entry + 1));
        snap(display, "key Return");
        return true;
    }
    // 50 typed into the opacity field of the docked brush panel, at (275, 80) in the band
    // above the status bar, once a click has selected the field's text, and Return; false
    // when the field took no click.
    bool type_half_opacity()
    {
        const int band_y = map.wy + map.mh - MAINWIN_STATUS_H - band;
        const int fx = map.wx + 275, fy = band_y + 80;
        click(display, fx + 17, fy + 11);
        Shot field = shoot_until(display, dir, fx, fy, 35, 22, [](const Shot &f) {
            return std::count(f.px.begin(), f.px.end(), SELECTED) > 0;
        });
        if (std::count(field.px.begin(), field.px.end(), SELECTED) == 0)
            return false;
        snap(display, "type 50");
        snap(display, "key Return");
        return true;
    }
    // Waits until design pixel (x, y) shows rgb on the screen.
    bool shows(int x, int y, uint32_t rgb)
    {
        Shot shot = shoot_until(display, dir, map.screen_x(x), map.screen_y(y), 1, 1,
                                [&](const Shot &s) { return s.px[0] == rgb; });
        return !shot.px.empty() && shot.px[0] == rgb;
    }
    // Objects > Merge > All (two objects), File > Save as once both merges ended (input
    // that comes while a merge runs goes to its progress): the saved design read back.
    SavedDesign merge_and_save(const std::string &name)
    {
        if (!menu.pick(4, {9, 0}) || expect_line(out, "menu ") != "menu 76" ||
            expect_line(out, "merged ") != "merged 0" || expect_line(out, "merged ") != "merged 0")
            return {};
        if (!menu.pick(0, {4}) || expect_line(out, "menu ") != "menu 25" || !file_dialog(name))
            return {};
        const std::string path = designs + "/" + name;
        if (!wait_for_file(path))
            return {};
        return read_design(dir, path);
    }
};

// The top left of an object on the design.
struct Box {
    int x, y;
};

// Pixels of the design's shot that differ from want(x, y), leaving out two pixels each
// side of the outline of each object at `boxes`; the first one told in *first.
int shot_differs(const Shot &shot, std::initializer_list<Box> boxes, const std::function<uint32_t(int, int)> &want,
                 std::string *first)
{
    auto on_outline = [&](int x, int y) {
        for (const Box &b : boxes) {
            bool in_x = x >= b.x - 2 && x <= b.x + OW + 2, in_y = y >= b.y - 2 && y <= b.y + OH + 2;
            if ((in_x && (std::abs(y - b.y) <= 2 || std::abs(y - b.y - OH) <= 2)) ||
                (in_y && (std::abs(x - b.x) <= 2 || std::abs(x - b.x - OW) <= 2)))
                return true;
        }
        return false;
    };
    int bad = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (!on_outline(x, y) && shot.at(x, y) != want(x, y) && bad++ == 0) {
                char text[80];
                snprintf(text, sizeof text, "first at (%d, %d): shown %06x, wanted %06x", x, y, shot.at(x, y),
                         want(x, y));
                *first = text;
            }
    return bad;
}

// The 256 greys of a grey design, white first.
std::vector<uint32_t> greys_white_first()
{
    std::vector<uint32_t> greys(256);
    for (uint32_t i = 0; i < 256; i++)
        greys[i] = (255 - i) * 0x010101u;
    return greys;
}

class ObjectPanelsXvfb : public ::testing::Test {
  protected:
    TestChild server;
    std::string display;
    void SetUp() override
    {
        display = xvfb_start(&server, "1024x768x24", X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
    }
};

// Red left, blue right, a green band at the bottom; the motif's colour appended twice.
// The dragged copy, current, goes into the tray from the Objects menu; the other still
// shows. Clicked, it becomes current: in the colour panel's first row the mapping dialog
// opens, a click on the red design and one on the green band make the pair red -> green.
// The object shows green over red; the merged design holds it green and the hidden copy
// in the motif's colour over the blue.
TEST_F(ObjectPanelsXvfb, MappingPairPickedOnTheCanvas)
{
    Session s;
    ASSERT_TRUE(s.start(display, {RED, BLUE, GREEN}, [](int x, int y) { return y >= 150 ? 2u : x < 150 ? 0u : 1u; },
                        MODE_INDEXED, MOTIF));
    ASSERT_TRUE(s.place_two(true, MOTIF)) << "the two objects never showed apart";
    // Objects > Hide > Current: the submenu opens on its first entry, so no arrow key there.
    ASSERT_TRUE(s.menu.pick(4, {6, -1}));
    ASSERT_EQ(expect_line(s.out, "menu "), "menu 361");
    ASSERT_TRUE(s.shows(BX + 30, BY + 20, BLUE)) << "the dragged object was not hidden";
    EXPECT_TRUE(s.shows(30, 20, MOTIF)) << "hiding one object took the other off the canvas";
    s.click_design(30, 20);
    ASSERT_TRUE(s.menu.pick(4, {7}));
    ASSERT_EQ(expect_line(s.out, "menu "), "menu 80");
    // The colour panel's first row: its swatch in the motif's colour, right of the design.
    const int right = s.map.screen_x(W - 1) + 8;
    int sx = -1, sy = -1;
    shoot_until(display, s.dir, right, 0, 1024 - right, 400, [&](const Shot &shot) {
        for (int y = 0; y + 17 < shot.h && sx < 0; y++)
            for (int x = 0; x + 29 < shot.w && sx < 0; x++)
                if (shot.at(x, y) == MOTIF && shot.at(x + 29, y + 17) == MOTIF)
                    sx = right + x, sy = y;
        return sx >= 0;
    });
    ASSERT_GE(sx, 0) << "the colour panel never showed";
    click(display, sx - 24 + 100, sy + 9); // right of the row's swatch: the mapping dialog
    int dx, dy;
    std::string l = expect_line(s.out, "mapping dialog");
    ASSERT_EQ(sscanf(l.c_str(), "mapping dialog %d %d", &dx, &dy), 2) << l;
    s.click_design(100, 100); // red: the design colour
    s.click_design(100, 175); // green: the result
    EXPECT_TRUE(s.shows(30, 20, GREEN)) << "the object was not drawn with its mapping";
    click(display, dx + 157, dy + 96); // Close
    const SavedDesign saved = s.merge_and_save("mapped.dzn");
    ASSERT_EQ(saved.rgb.size(), size_t(W * H)) << "the design was never saved";
    EXPECT_EQ(saved.count(GREEN, 0, 0, OW, OH), OW * OH);
    EXPECT_EQ(saved.count(MOTIF, BX, BY, BX + OW, BY + OH), OW * OH) << "the hidden object was not merged";
    EXPECT_EQ(saved.at(100, 100), RED);
    EXPECT_EQ(saved.at(BX + OW + 5, BY), BLUE);
}

// A white grey design under a black motif placed twice; the dragged copy goes into the
// tray from the object popup, the other still shows. Clicked, it becomes current and the
// docked panel's opacity field takes 50 for it: it shows and merges half black, the hidden
// copy merges whole.
TEST_F(ObjectPanelsXvfb, OpacityTypedIntoTheBrushPanel)
{
    Session s;
    ASSERT_TRUE(s.start(display, greys_white_first(), [](int, int) { return 0u; }, MODE_GREY, 0x000000));
    ASSERT_TRUE(s.place_two(false, 0x000000)) << "the two objects never showed apart";
    ASSERT_TRUE(s.popup(BX + 30, BY + 20, 5)) << "the object popup never showed"; // hide
    ASSERT_TRUE(s.shows(BX + 30, BY + 20, 0xFFFFFF)) << "the dragged object was not hidden";
    EXPECT_TRUE(s.shows(30, 20, 0x000000)) << "hiding one object took the other off the canvas";
    s.click_design(30, 20);
    ASSERT_TRUE(s.type_half_opacity()) << "the opacity field took no click";
    EXPECT_TRUE(s.shows(30, 20, 0x7F7F7F)) << "the object was not drawn at half opacity";
    const SavedDesign saved = s.merge_and_save("half.dzn");
    ASSERT_EQ(saved.rgb.size(), size_t(W * H)) << "the design was never saved";
    EXPECT_EQ(saved.count(0x7F7F7F, 0, 0, OW, OH), OW * OH); // ink 255 at 128: index 128
    EXPECT_EQ(saved.count(0x000000, BX, BY, BX + OW, BY + OH), OW * OH) << "the hidden object was not merged";
    EXPECT_EQ(saved.at(100, 100), 0xFFFFFFu);
}

// A black motif over a white grey design; 50 typed into the docked panel's opacity field
// and Return, then a press on the canvas gives the keyboard back to the object tool: a
// 'p' typed over the canvas merges the object at half opacity. Beside the object, which
// floats on, the canvas shows what the saved design holds.
TEST_F(ObjectPanelsXvfb, KeysOverTheCanvasAfterTheBrushPanelReachTheTool)
{
    Session s;
    ASSERT_TRUE(s.start(display, greys_white_first(), [](int, int) { return 0u; }, MODE_GREY, 0x000000));
    ASSERT_TRUE(s.place(false) && s.shows(30, 20, 0x000000)) << "the object never showed";
    ASSERT_TRUE(s.shows(OW - 5, OH - 3, 0x000000)) << "the object was never read to its end";
    s.click_design(30, 20);
    ASSERT_TRUE(s.type_half_opacity()) << "the opacity field took no click";
    ASSERT_TRUE(s.shows(30, 20, 0x7F7F7F)) << "the object was not drawn at half opacity";
    s.click_design(30, 20);
    snap(display, "move " + std::to_string(s.map.screen_x(150)) + " " + std::to_string(s.map.screen_y(150)));
    snap(display, "type p");
    ASSERT_TRUE(s.menu.pick(0, {4}));
    ASSERT_EQ(expect_line(s.out, "menu "), "menu 25");
    ASSERT_TRUE(s.file_dialog("typed.dzn"));
    const std::string path = s.designs + "/typed.dzn";
    ASSERT_TRUE(wait_for_file(path)) << "the design was never saved";
    const SavedDesign saved = read_design(s.dir, path);
    ASSERT_EQ(saved.rgb.size(), size_t(W * H));
    EXPECT_EQ(saved.count(0x7F7F7F, 0, 0, OW, OH), OW * OH) << "'p' over the canvas did not merge the object";
    EXPECT_EQ(saved.at(100, 100), 0xFFFFFFu);
    for (int x : {OW + 5, 150})
        EXPECT_TRUE(s.shows(x, 20, saved.at(x, 20))) << "the canvas differs from the saved design at " << x;
    // The object floats on after its merge, at half opacity over the merged half grey.
    const Shot over = shoot(display, s.dir, s.map.screen_x(30), s.map.screen_y(20), 1, 1);
    ASSERT_FALSE(over.px.empty());
    EXPECT_LT(over.px[0] & 0xFF, 0x7Fu) << "the canvas does not show the merge";
}

} // namespace

namespace {

// The motif placed twice over red, blue and green: the first selected, merged with 'p'
// and dragged away; then the second selected and dragged. The canvas shows what the
// saved design holds once every object is merged: the merged motif where the first lay,
// nothing where the second lay, and no design from before the merge under either.
TEST_F(ObjectPanelsXvfb, SelectedDraggedAndMergedObjectsShowTheDesignAsItIs)
{
    Session s;
    ASSERT_TRUE(s.start(display, {RED, BLUE, GREEN}, [](int x, int y) { return y >= 150 ? 2u : x < 150 ? 0u : 1u; },
                        MODE_INDEXED, MOTIF));
    ASSERT_EQ(s.map.zin, 1);
    ASSERT_EQ(s.map.zout, 1);
    ASSERT_TRUE(s.place_two(true, MOTIF)) << "the two objects never showed apart";
    // Design pixel (x, y) within a few seconds: true when ok(colour).
    auto soon = [&](int x, int y, const std::function<bool(uint32_t)> &ok) {
        for (int tries = 0; tries < 30; tries++) {
            const Shot shot = shoot(display, s.dir, s.map.screen_x(x), s.map.screen_y(y), 1, 1);
            if (!shot.px.empty() && ok(shot.px[0]))
                return true;
            usleep(200000);
        }
        return false;
    };
    // The object whose middle is at (x0, y0) selected and dragged by (dx, dy), until it
    // shows there and its outline, drawn over its last column once the drag has ended,
    // shows too: input that comes while the tool ends a drag is dropped, so the steps go
    // again then.
    auto move_object = [&](int x0, int y0, int dx, int dy) {
        for (int attempt = 0; attempt < 3; attempt++) {
            s.click_design(x0, y0);
            snap(display, "drag " + std::to_string(s.map.screen_x(x0)) + " " + std::to_string(s.map.screen_y(y0)) +
                              " " + std::to_string(s.map.screen_x(x0 + dx)) + " " +
                              std::to_string(s.map.screen_y(y0 + dy)));
            if (soon(x0 + dx, y0 + dy, [](uint32_t c) { return c == MOTIF; }))
                return soon(x0 + dx + OW / 2 - 1, y0 + dy, [](uint32_t c) { return c != MOTIF; });
        }
        return false;
    };
    s.click_design(30, 20); // the first: selected
    snap(display, "key p");
    ASSERT_EQ(expect_line(s.out, "merged "), "merged 0");
    ASSERT_TRUE(move_object(30, 20, 100, 120)) << "the first object was not dragged";
    ASSERT_TRUE(move_object(BX + 30, BY + 20, 30 - BX, 80 - BY)) << "the second object was not dragged";
    ASSERT_TRUE(s.shows(BX + 30, BY + 20, BLUE)) << "the second object left a picture where it was";
    const int x0 = s.map.screen_x(0), y0 = s.map.screen_y(0);
    const Shot shot = shoot(display, s.dir, x0, y0, W, H);
    ASSERT_EQ(shot.w, W);
    const SavedDesign saved = s.merge_and_save("moved.dzn");
    ASSERT_EQ(saved.rgb.size(), size_t(W * H)) << "the design was never saved";
    EXPECT_EQ(saved.count(MOTIF, 0, 0, OW, OH), OW * OH) << "'p' did not merge the first object";
    // The outlines lie on the objects' borders: two pixels each side are not compared.
    std::string first;
    EXPECT_EQ(shot_differs(shot, {{100, 120}, {30, 80}}, [&](int x, int y) { return saved.at(x, y); }, &first), 0)
        << first;
}

} // namespace

namespace {

// Two objects from a fresh home, the motif with a white right third; the dragged one,
// current, merged in each way a user has. Once the merge has ended the canvas shows the
// design as saved, with both objects floating over it where they lie.
TEST_F(ObjectPanelsXvfb, EveryMergeLeavesTheOtherObjectShown)
{
    auto ground = [](int x, int y) { return y >= 150 ? 2u : x < 150 ? 0u : 1u; };
    auto motif = [](int x, int) { return x >= 40 ? 1u : 0u; };
    struct Way {
        const char *what;
        std::function<bool(Session &)> merge; // true once the merge has been asked for
        int merges;                            // "merged" trace lines it gives
    };
    const Way ways[] = {
        {"the key p over the canvas",
         [](Session &s) {
             snap(s.display, "move " + std::to_string(s.map.screen_x(BX + 30)) + " " +
                                 std::to_string(s.map.screen_y(BY + 20)));
             snap(s.display, "type p");
             return true;
         },
         1},
        {"Objects > Merge > Current",
         [](Session &s) { return s.menu.pick(4, {9, -1}) && expect_line(s.out, "menu ") == "menu 75"; }, 1},
        {"Objects > Merge > All",
         [](Session &s) { return s.menu.pick(4, {9, 0}) && expect_line(s.out, "menu ") == "menu 76"; }, 2},
        {"Objects > Merge > Tiled",
         [](Session &s) { return s.menu.pick(4, {9, 1}) && expect_line(s.out, "menu ") == "menu 77"; }, 1},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        Session s;
        ASSERT_TRUE(s.start(display, {RED, BLUE, GREEN}, ground, MODE_INDEXED, MOTIF, true, motif));
        ASSERT_EQ(s.map.zin, 1);
        ASSERT_EQ(s.map.zout, 1);
        ASSERT_TRUE(s.place_two(true, MOTIF)) << "the two objects never showed apart";
        ASSERT_TRUE(way.merge(s)) << "the merge was never asked for";
        for (int i = 0; i < way.merges; i++)
            ASSERT_EQ(expect_line(s.out, "merged "), "merged 0");
        // The floating object's white third, over red where the objects were placed.
        EXPECT_TRUE(s.shows(50, 20, 0xFFFFFF)) << "the other object vanished";
        const int x0 = s.map.screen_x(0), y0 = s.map.screen_y(0);
        const Shot shot = shoot(display, s.dir, x0, y0, W, H);
        ASSERT_EQ(shot.w, W);
        ASSERT_TRUE(s.menu.pick(0, {4}));
        ASSERT_EQ(expect_line(s.out, "menu "), "menu 25");
        ASSERT_TRUE(s.file_dialog("merged.dzn"));
        const std::string path = s.designs + "/merged.dzn";
        ASSERT_TRUE(wait_for_file(path)) << "the design was never saved";
        const SavedDesign saved = read_design(s.dir, path);
        ASSERT_EQ(saved.rgb.size(), size_t(W * H));
        EXPECT_EQ(saved.at(BX + 30, BY + 20), MOTIF) << "the current object was not merged";
        // Each object over the design, but for two pixels each side of its outline.
        auto want = [&](int x, int y) {
            for (const Box &b : {Box{0, 0}, Box{BX, BY}})
                if (x >= b.x && x < b.x + OW && y >= b.y && y < b.y + OH)
                    return motif(x - b.x, y - b.y) ? 0xFFFFFFu : MOTIF;
            return saved.at(x, y);
        };
        std::string first;
        EXPECT_EQ(shot_differs(shot, {{0, 0}, {BX, BY}}, want, &first), 0) << first;
    }
}

} // namespace

namespace {

// A design larger than the canvas shown 1:1, the motif placed at its top left, the object
// tool running; then the view changed by a path other than the tool's own keys: the repeat
// view ticked in Image > Repeat area refits it to 1:2, the navigator's frame dragged moves
// it, F8 fits it before the zoom box that is cancelled. The canvas then shows the view of
// the design with the object over it where the view puts it, at the view's scale.
TEST_F(ObjectPanelsXvfb, ViewChangedElsewhereShowsTheObjectAtTheViewsScale)
{
    constexpr int DW = 1200, DH = 800;
    auto ground = [](int x, int y) { return y >= 600 ? 2u : x < 600 ? 0u : 1u; };
    auto motif = [](int x, int) { return x >= 40 ? 1u : 0u; };
    struct View {
        int zout, ox, oy;
    };
    struct Way {
        const char *what;
        std::function<bool(Session &, View *)> change; // the view it changed to
    };
    const Way ways[] = {
        {"Image > Repeat area, View ticked",
         [&](Session &s, View *v) {
             if (!s.menu.choose(1, {4}, 700, 500) || expect_line(s.out, "menu ") != "menu 54" ||
                 expect_line(s.out, "repeat dialog") != "repeat dialog")
                 return false;
             const int rdx = 700 - 135, rdy = 500 - 77; // the dialog, 270 x 155, at the pointer
             click(display, rdx + 105 + 6, rdy + 125 + 8); // View
             int zin;
             const std::string view = expect_line(s.out, "view ");
             if (sscanf(view.c_str(), "view %d %d %d %d", &zin, &v->zout, &v->ox, &v->oy) != 4 || zin != 1)
                 return false;
             click(display, rdx + 200, rdy + 140, 3); // the dialog closed
             return v->zout == 2 && v->ox % 2 == 0 && v->oy % 2 == 0;
         }},
        {"the navigator's frame dragged",
         [&](Session &s, View *v) {
             if (!s.menu.choose(6, {4}) || expect_line(s.out, "menu ") != "menu 111")
                 return false;
             std::vector<std::array<int, 4>> nav;
             for (int tries = 0; tries < 100 && nav.empty(); tries++, usleep(200000))
                 nav = shown_windows(display, "Navigator");
             // 400 x 266: the design at a third; the frame of the view from its top left.
             if (nav.size() != 1 || nav[0][2] != DW / 3 || nav[0][3] != DH / 3)
                 return false;
             const int nx = nav[0][0], ny = nav[0][1];
             // The frame's corner at the view's origin over 3, moved by (dx, dy): the new origin
             // is three times the corner's new place.
             const int dx = 25, dy = 24;
             snap(display, "drag " + std::to_string(nx + 20) + " " + std::to_string(ny + 20) + " " +
                               std::to_string(nx + 20 + dx) + " " + std::to_string(ny + 20 + dy));
             auto corner = [](int o) { return o >= 0 ? o / 3 : -((-o + 2) / 3); };
             *v = View{1, 3 * (corner(s.map.ox) + dx), 3 * (corner(s.map.oy) + dy)};
             return v->ox > 0 && v->oy > 0 && v->ox < OW && v->oy < OH;
         }},
        {"F8 over the object, the zoom box cancelled",
         [&](Session &s, View *v) {
             // The pointer over the object, which stays current. A click on it would be a
             // drag, whose end drops the keys that come meanwhile.
             snap(display, "move " + std::to_string(s.map.screen_x(20)) + " " + std::to_string(s.map.screen_y(20)));
             snap(display, "key F8");
             click(display, s.map.screen_x(20), s.map.screen_y(20), 3);
             // The view fits the design, centred.
             const int cw = s.map.cw, ch = s.map.ch;
             const int f = std::max((DH + ch - 101) / (ch - 100), (DW + cw - 101) / (cw - 100));
             *v = View{f, f * ((DW / f - cw) / 2), f * ((DH / f - ch) / 2)};
             return f > 1;
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        Session s;
        s.dw = DW, s.dh = DH;
        ASSERT_TRUE(s.start(display, {RED, BLUE, GREEN}, ground, MODE_INDEXED, MOTIF, false, motif));
        ASSERT_EQ(s.map.zin, 1);
        ASSERT_EQ(s.map.zout, 1);
        ASSERT_TRUE(s.place(true) && s.shows(20, 20, MOTIF) && s.shows(50, 20, 0xFFFFFF)) << "the object never showed";
        View v{};
        ASSERT_TRUE(way.change(s, &v)) << "the view was not changed";
        // The part of the canvas that shows the design: canvas pixel (x, y) shows design
        // pixel (ox + x zout, oy + y zout), the motif inside the object's box; two pixels each
        // side of the object's outline are not compared.
        const int z = v.zout;
        const int x0 = std::max(0, -v.ox / z), y0 = std::max(0, -v.oy / z);
        const int x1 = std::min({s.map.cw, (DW - v.ox) / z, x0 + 400});
        const int y1 = std::min({s.map.ch, (DH - v.oy) / z, y0 + 300});
        ASSERT_GT(x1 - x0, 200);
        ASSERT_GT(y1 - y0, 150);
        const int bx0 = -v.ox / z, by0 = -v.oy / z, bx1 = (OW - v.ox) / z, by1 = (OH - v.oy) / z;
        auto differs = [&](const Shot &shot, std::string *first) {
            int bad = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    const bool by_x = x >= bx0 - 2 && x <= bx1 + 2, by_y = y >= by0 - 2 && y <= by1 + 2;
                    if ((by_x && (std::abs(y - by0) <= 2 || std::abs(y - by1) <= 2)) ||
                        (by_y && (std::abs(x - bx0) <= 2 || std::abs(x - bx1) <= 2)))
                        continue;
                    const int ix = v.ox + x * z, iy = v.oy + y * z;
                    const uint32_t colours[3] = {RED, BLUE, GREEN};
                    const uint32_t want =
                        ix < OW && iy < OH ? (motif(ix, iy) ? 0xFFFFFFu : MOTIF) : colours[ground(ix, iy)];
                    const uint32_t shown = shot.at(x - x0, y - y0);
                    if (shown != want && bad++ == 0) {
                        char text[80];
                        snprintf(text, sizeof text, "first at (%d, %d): shown %06x, wanted %06x", ix, iy, shown, want);
                        *first = text;
                    }
                }
            return bad;
        };
        std::string first;
        const Shot shot = shoot_until(display, s.dir, s.map.wx + s.map.cx + x0, s.map.wy + s.map.cy + y0, x1 - x0,
                                      y1 - y0, [&](const Shot &k) { return differs(k, &first) == 0; });
        ASSERT_EQ(shot.w, x1 - x0);
        EXPECT_EQ(differs(shot, &first), 0) << first;
    }
}

// The motif placed, the object tool running: a command that replaces the design or changes
// its colour model starts, the object goes into the tray, then the command deletes every
// object. No tray is left on the screen, empty or showing an object of the design before.
TEST_F(ObjectPanelsXvfb, NoTrayLeftWhenTheObjectsAreDeleted)
{
    auto ground = [](int x, int y) { return y >= 150 ? 2u : x < 150 ? 0u : 1u; };
    auto is_grey = [](uint32_t c) {
        return (c >> 16) == (c & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF) && c != 0xFFFFFF;
    };
    struct Way {
        const char *what;
        std::function<bool(Session &)> run;  // true once the command has been asked for
        std::function<bool(uint32_t)> done; // the design's pixel under the motif once it ran
    };
    // The motif's colours were appended: the design is asked for before it is given up.
    auto give_up = [](Session &s) {
        int bx, by;
        std::string box = expect_line(s.out, "box ");
        if (sscanf(box.c_str(), "box %d %d", &bx, &by) != 2)
            return false;
        click(s.display, bx, by);
        return true;
    };
    const Way ways[] = {
        {"File > Open",
         [&](Session &s) {
             return s.menu.choose(0, {0}) && expect_line(s.out, "menu ") == "menu 24" && give_up(s) &&
                    s.file_dialog("other.dzn");
         },
         [](uint32_t c) { return c == GREEN; }},
        {"File > Open recent",
         [&](Session &s) {
             return s.menu.choose(0, {1, 0}) && expect_line(s.out, "menu ") == "menu 643" && give_up(s);
         },
         [](uint32_t c) { return c == GREEN; }},
        {"Image > Mode > Grey",
         [](Session &s) { return s.menu.choose(1, {6, 0}) && expect_line(s.out, "menu ") == "menu 15"; }, is_grey},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        Session s;
        s.recent = "other.dzn";
        ASSERT_TRUE(s.start(display, {RED, BLUE, GREEN}, ground, MODE_INDEXED, MOTIF));
        ASSERT_TRUE(s.place(true) && s.shows(30, 20, MOTIF)) << "the object never showed";
        ASSERT_TRUE(way.run(s)) << "the command was never asked for";
        Shot under = shoot_until(display, s.dir, s.map.screen_x(30), s.map.screen_y(20), 1, 1,
                                 [&](const Shot &k) { return way.done(k.px[0]); });
        ASSERT_TRUE(!under.px.empty() && way.done(under.px[0])) << "the command never ran";
        EXPECT_TRUE(shown_windows(display, "Tray").empty());
    }
}

} // namespace
