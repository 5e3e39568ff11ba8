// The colour card's texts and layout, its PDF, the thumbnails and the swatch document.
#include "clib_fixture.h"
#include "varonte/colourtools/cards.h"
#include "varonte/document/colorway.h"
#include "varonte/document/mem.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/prefs.h"
#include "libs/base/fileio.h"
#include "libs/base/prru.h"
#include "platform/display/tests/xvfb_server.h"
#include "platform/ufx/ufx.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Its folder takes the files the tests write, so it must outlive them; Env deletes it at the end.
ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        // The date and time codes of a card depend on the time zone. tzset makes the C library
        // take up the new value, so the fixed clock gives the same text on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        mem_init();
    }
    void TearDown() override
    {
        // The document is released before the home folder object goes.
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// An indexed design: columns of width / colours pixels, colour i in column band i.
void make_indexed(int width, int height, int colours)
{
    // Replaces the current document, so each test starts with a design that has no colourways yet.
    make_doc(width, height, colours);
    Document &d = cur_doc;
    // At 10 pixels a unit the sizes in the texts are easy to check: 1000 x 800 pixels print as
    // 100x80 with $s.
    d.x_res = d.y_res = 10;
    std::vector<uint32_t> row(static_cast<size_t>(width));
    // The whole-number division makes the bands: with width 30 and 3 colours x = 9 gives 0 and x =
    // 10 gives 1. All rows are the same, so one row is stored for each y.
    for (int x = 0; x < width; x++)
        row[size_t(x)] = uint32_t(x * colours / width);
    for (int y = 0; y < height; y++)
        line_put(row.data(), y, 0, width);
    // These base colours differ from those of entry_rgb, so a test can tell a colourway's colours
    // from the palette. The cast wraps from i = 26 on, which does no harm where only counts are
    // checked.
    for (int i = 0; i < colours; i++)
        d.palette[i] = {0, uint8_t(10 * i), 0, 0};
}

// Colourway j, entry i gets (40 j + 20 i + 30, 200 - 50 i, 90 + 60 j) named "e<j><i>".
uint32_t entry_rgb(int j, int i) { return uint32_t(40 * j + 20 * i + 30) << 16 | uint32_t(200 - 50 * i) << 8 | uint32_t(90 + 60 * j); }

// Names and colours follow j, while k is the place cw_add returned. The two agree only when the
// document had no colourways before, as after make_indexed or make_layered.
void add_colourways(int count)
{
    Document &d = cur_doc;
    for (int j = 0; j < count; j++) {
        int k = cw_add();
        Colorway &cw = d.colourways[k];
        snprintf(cw.name, sizeof cw.name, "Way %d", j);
        for (int i = 0; i < cw.count; i++) {
            // Green reaches 0 at i = 4 and would go below it from 5 on, its bits running into red.
            // Tests that compare colours therefore stay with entries 0 to 4.
            uint32_t c = entry_rgb(j, i);
            cw.entries[i].r = uint8_t(c >> 16), cw.entries[i].g = uint8_t(c >> 8), cw.entries[i].b = uint8_t(c);
            cw.entries[i].flags = CE_PRESENT;
            snprintf(cw.entries[i].name, sizeof cw.entries[i].name, "e%d%d", j, i);
        }
    }
}

long long fixed_clock() { return 1700000000; } // 2023-11-14 22:13:20 UTC

// The drawing table recorded as text.
std::vector<std::string> ops_log;
// Logs the colour as one decimal number, so black is "color 0" and white "color 16777215".
void rec_color(int r, int g, int b) { ops_log.push_back("color " + std::to_string(r << 16 | g << 8 | b)); }
// Rounds to two decimals, so float noise does not break a comparison of texts. Expected lines must
// be built with it too: 255 / 14 becomes 18.21.
std::string num(float v)
{
    char b[32];
    snprintf(b, sizeof b, "%g", std::round(v * 100) / 100);
    return b;
}
void rec_stroke(float x, float y, float w, float h)
{
    ops_log.push_back("stroke " + num(x) + " " + num(y) + " " + num(w) + " " + num(h));
}
void rec_fill(float x, float y, float w, float h)
{
    ops_log.push_back("fill " + num(x) + " " + num(y) + " " + num(w) + " " + num(h));
}
void rec_text(const char *font, float size, float x, float y, const char *text)
{
    ops_log.push_back(std::string("text ") + font + " " + num(size) + " " + num(x) + " " + num(y) + " " + text);
}
// One unit for each character, whatever the font and size, so the width of a text box is known
// beforehand: "free" is 4 wide.
float rec_width(const char *, float, const char *text) { return float(strlen(text)); }
// Given to card_draw in place of a real output. The calls land in ops_log in drawing order, which
// lets the tests check which colour was set before a patch or text. Clear the log before each
// drawing.
const CardOps rec_ops = {rec_color, rec_stroke, rec_fill, rec_text, rec_width};

int count_prefix(const std::string &prefix)
{
    int n = 0;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    for (auto &s : ops_log)
        n += s.rfind(prefix, 0) == 0;
    return n;
}
bool logged(const std::string &line)
{
    for (auto &s : ops_log)
        if (s == line)
            return true;
    return false;
}

} // namespace

TEST(Cards, DollarCodesExpand)
{
    make_indexed(1000, 800, 7);
    Document &d = cur_doc;
    d.repeat_width = 500, d.repeat_height = 400;
    // The name for $n ends at the first dot of the file name, which gives "flower"; the dot in the
    // folder "a.b" must not count.
    snprintf(d.path, sizeof d.path, "/work/a.b/flower.old.dzn");
    card_set_clock(fixed_clock);
    // An unknown code and a lone $ at the end vanish, and $$ gives one $. Sizes are pixels divided
    // by the resolution of 10, so the repeat of 500 x 400 prints as 50,40.
    struct {
        const char *in, *out;
    } cases[] = {
        {"$S", "10x8"},       {"$s", "100x80"},    {"$e", "50,40"},   {"$r", "10.00"},
        {"$c colours", "7 colours"}, {"$n", "flower"}, {"$$5", "$5"}, {"end$", "end"},
        {"$q$", ""},          {"$d.$m.$y $t", "14.11.2023 22:13"}, {"plain", "plain"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(card_expand_text(c.in), c.out) << c.in;
    snprintf(d.path, sizeof d.path, "/work/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn"); // UTF-8 on disk
    // The path is UTF-8 but the card's text has one byte a character, so the two bytes C3 A9
    // become E9.
    EXPECT_STREQ(card_expand_text("[$n]"), "[Ros\xE9 d'\xE9t\xE9]");
    d.path[0] = 0;
    EXPECT_STREQ(card_expand_text("[$n]"), "[]");
    d.x_res = d.y_res = 0; // no resolution: no division by zero
    EXPECT_STREQ(card_expand_text("$S"), "0x0");
    std::string many;
    // Each $c expands to "7", so the full result would have 2000 characters; it is cut to fit the
    // buffer with its end mark.
    for (int i = 0; i < 2000; i++)
        many += "$c";
    EXPECT_EQ(strlen(card_expand_text(many.c_str())), size_t(CARD_EXPAND_SIZE - 1));
    // Drops the fixed clock, so that later tests do not inherit it.
    card_set_clock(nullptr);
}

TEST(Cards, LayeredLayoutLeavesTheFirstLayerOut)
{
    std::mt19937 rng(3);
    make_layered(rng, 5);
    Document &d = cur_doc;
    d.layers[1].name[0] = 0; // a nameless layer is headed by its number from 0
    add_colourways(2);
    // The layout is global and init keeps the texts already in it, so it is emptied first to lose
    // those of earlier tests.
    card_layout = {};
    card_layout_init();
    EXPECT_EQ(card_layout.entries_shown, 4);
    // Entry 0 belongs to the first layer and is not shown, which leaves 4 of 5. Column 0 thus
    // shows entry 1, and its number in the header is the entry less first_entry, so "#0".
    EXPECT_EQ(card_layout.first_entry, 1);
    // The card keeps 14 columns even when fewer entries are shown, so a column is 255 / 14 wide.
    EXPECT_EQ(card_layout.columns, 14);
    EXPECT_STREQ(card_layout.column_headers[0], "#0");
    EXPECT_STREQ(card_layout.column_headers[1], "L2");
    ops_log.clear();
    // The second argument is an inset: a patch at 25, 19 of size w x 15 is drawn at 25.5, 19.5
    // with w - 1 x 14.
    card_draw(&rec_ops, 0.5f);
    const float w = 255.0f / 14;
    // Two colourways of four shown entries; the first patch is entry 1 of colourway 0.
    EXPECT_EQ(count_prefix("fill"), 8);
    uint32_t first = entry_rgb(0, 1);
    auto it = std::find(ops_log.begin(), ops_log.end(), "fill " + num(25.5f) + " 19.5 " + num(w - 1) + " 14");
    ASSERT_NE(it, ops_log.end());
    // The colour is set directly before the fill, so the line above it in the log must be the
    // colour of entry 1.
    EXPECT_EQ(*(it - 1), "color " + std::to_string(first));
    EXPECT_TRUE(logged("text Helvetica 9 " + num(25.5f) + " 19.5 e01"));
    EXPECT_TRUE(logged("text Helvetica 9 0.5 19.5 Way 0"));
    EXPECT_TRUE(logged("text Helvetica 9 " + num(25.5f) + " 14 #0"));
    // 6 header boxes, the header row (1 + 14), 12 rows of (1 + 14).
    EXPECT_EQ(count_prefix("stroke"), 6 + 15 + 12 * 15);
}

TEST(Cards, IndexedLayoutNumbersColumnsFromOneAndPicksTextColour)
{
    make_indexed(30, 4, 3);
    add_colourways(1);
    Colorway &cw = cur_doc.colourways[0];
    cw.entries[2].r = cw.entries[2].g = cw.entries[2].b = 250; // light: black text
    cw.entries[0].r = cw.entries[0].g = cw.entries[0].b = 20;  // dark: white text
    card_layout = {};
    // Cell texts are expanded when drawn, so with 3 colours this one appears as "c3".
    snprintf(card_layout.cells[0][0], 40, "c$c");
    // Row 3 and column 5 lie outside the one colourway and its three entries, so this text has no
    // patch behind it.
    snprintf(card_layout.cells[3][5], 40, "free");
    card_layout_init();
    // An indexed design shows entry 0 too, and its columns are numbered from 1, unlike those of a
    // layered one.
    EXPECT_EQ(card_layout.first_entry, 0);
    EXPECT_STREQ(card_layout.column_headers[0], "#1");
    EXPECT_STREQ(card_layout.column_headers[2], "#3");
    ops_log.clear();
    card_draw(&rec_ops, 0);
    const float w = 255.0f / 14;
    auto at = [&](const std::string &line) { return std::find(ops_log.begin(), ops_log.end(), line); };
    auto dark = at("fill 25 19 " + num(w) + " 15");
    ASSERT_NE(dark, ops_log.end());
    // After the patch comes the text colour, chosen by how light the patch is, and two places
    // later the cell's own text, 10 below the top of the patch.
    EXPECT_EQ(*(dark + 1), "color " + std::to_string(0xFFFFFF));
    EXPECT_EQ(*(dark + 3), "text Helvetica 9 25.5 29 c3");
    auto light = at("fill " + num(25 + 2 * w) + " 19 " + num(w) + " 15");
    ASSERT_NE(light, ops_log.end());
    EXPECT_EQ(*(light + 1), "color 0");
    // A text of a cell without colour: a white box under it at 28 + 15 i.
    auto box = at("fill " + num(25 + 5 * w + 1) + " 73 4 5");
    // The row is 28 + 15 * 3 = 73, and the box is as wide as rec_width says, 4 for "free". White
    // is set before the box and another colour between box and text.
    ASSERT_NE(box, ops_log.end());
    EXPECT_EQ(*(box - 1), "color " + std::to_string(0xFFFFFF));
    EXPECT_EQ(*(box + 2), "text Helvetica 9 " + num(25 + 5 * w + 1) + " 73 free");
}

TEST(Cards, ManyEntriesStayWithinTheCardsColumns)
{
    // 300 colours are far more than a card has columns, so both the columns and the entries shown
    // have to stop at the limit.
    make_indexed(300, 2, 300);
    add_colourways(1);
    card_layout = {};
    card_layout_init();
    EXPECT_EQ(card_layout.columns, CARD_MAX_COLUMNS);
    EXPECT_EQ(card_layout.entries_shown, CARD_MAX_COLUMNS);
    ops_log.clear();
    card_draw(&rec_ops, 0);
    EXPECT_EQ(count_prefix("fill"), CARD_MAX_COLUMNS);
    // Every spot names a text inside the layout.
    for (int id = 1; id < 4 + 6 + 33 + 12 * 33; id++) {
        // The ids cover 4 texts, 6 more, a header row of 33 and 12 rows of 33. A spot without a
        // text must give a null pointer. Any other must point into card_layout with its whole
        // size, as an editor writing that many bytes would otherwise run over its end.
        CardSpot s = card_spot(id);
        size_t size = 0;
        char *t = card_spot_text(s, &size);
        if (s.kind == CARD_SPOT_NONE) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr) << id;
        EXPECT_GE(t, reinterpret_cast<char *>(&card_layout));
        EXPECT_LE(t + size, reinterpret_cast<char *>(&card_layout + 1));
    }
    EXPECT_EQ(card_spot(1).column, 0);
    EXPECT_EQ(card_spot(4).kind, CARD_SPOT_TEXT);
    EXPECT_EQ(card_spot(4).column, 3);
    EXPECT_EQ(card_spot(10).kind, CARD_SPOT_NONE);
    EXPECT_EQ(card_spot(11).kind, CARD_SPOT_HEADER);
    // Header ids are 11 to 43 and row 0 has 44 to 76, so row 1 starts at 77. This id is 108, 31
    // further on, and so column 31 counted from 0.
    CardSpot cell = card_spot(4 + 6 + 33 + 33 + 32); // row 1, last column
    EXPECT_EQ(cell.kind, CARD_SPOT_CELL);
    EXPECT_EQ(cell.row, 1);
    EXPECT_EQ(cell.column, 31);
    EXPECT_EQ(card_spot(100000).kind, CARD_SPOT_NONE);
}

// The PDF rendered back: patches of the expected colours at the expected places.
TEST(Cards, PdfPatchesRenderAtTheirPlaces)
{
    // The check needs an outside program to turn the PDF into pixels, so without it the test is
    // skipped and does not fail.
    if (system("command -v pdftoppm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftoppm is missing";
    make_indexed(30, 4, 3);
    add_colourways(3);
    card_layout = {};
    snprintf(card_layout.texts[0], CARD_TEXT_SIZE, "Card $c");
    card_layout_init();
    std::string pdf = home->dir + "/card.pdf", out = home->dir + "/card";
    ASSERT_EQ(card_render(pdf.c_str()), 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(file_read_all(pdf.c_str(), 1 << 20, &bytes));
    std::string text(bytes.begin(), bytes.end());
    // The font's name must stand in the file as plain text.
    EXPECT_NE(text.find("Helvetica"), std::string::npos);
    // At 72 dots an inch one PDF point is one pixel, so the image size below is also the page size
    // in points.
    ASSERT_EQ(system(("pdftoppm -r 72 -singlefile '" + pdf + "' '" + out + "'").c_str()), 0);
    std::vector<uint8_t> ppm;
    ASSERT_TRUE(file_read_all((out + ".ppm").c_str(), 8 << 20, &ppm));
    int w = 0, h = 0, maxv = 0, n = 0;
    // %n stores how many characters were read and does not count as a result, hence 3. The pixels
    // start one byte after that, behind the single white space that ends a PPM header.
    ASSERT_EQ(sscanf(reinterpret_cast<const char *>(ppm.data()), "P6 %d %d %d%n", &w, &h, &maxv, &n), 3);
    EXPECT_EQ(w, 796);
    EXPECT_EQ(h, 566);
    const uint8_t *px = ppm.data() + n + 1;
    auto pixel = [&](float xmm, float ymm) {
        // Turns millimetres from the top left into pixels: the sample of the first patch, at about
        // 34.1 and 26 mm, falls on pixel 96, 73.
        int x = int(xmm * 72 / 25.4f), y = int(ymm * 72 / 25.4f);
        const uint8_t *p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // Compares channel by channel and allows a difference of 3, since rendering may round the
    // colours a little.
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int(a >> s & 255) - int(b >> s & 255)) > 3)
                return false;
        return true;
    };
    const float cw = 255.0f / 14;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) {
            // Lower part of the patch, away from its texts.
            uint32_t got = pixel(25 + i * cw + cw / 2, 19 + 15 * j + 7);
            // Both loops stop at 3, which keeps to the colourways and entries that exist, so all
            // nine patches are compared.
            EXPECT_TRUE(near(got, entry_rgb(j, i))) << j << " " << i << " " << std::hex << got;
        }
    EXPECT_EQ(pixel(25 + 5 * cw + cw / 2, 19 + 7), 0xFFFFFFu); // no entry there
}

TEST(Cards, DispoTextFallsBackAndTerminates)
{
    std::string path = std::string(prefs_folder()) + "/DispoText";
    sys_mkdir(prefs_folder());
    card_layout = {};
    snprintf(card_layout.texts[4], CARD_TEXT_SIZE, "keep");
    // A file of the wrong length must be refused as a whole: load returns 0 and the text set above
    // stays.
    file_write_atomic(path.c_str(), "short", 5);
    EXPECT_EQ(card_texts_load(), 0);
    EXPECT_STREQ(card_layout.texts[4], "keep");
    // The right length but without any zero byte, so the loader itself has to end each text at its
    // last place.
    std::vector<uint8_t> junk(DISPO_TEXT_SIZE, 'x');
    file_write_atomic(path.c_str(), junk.data(), junk.size());
    EXPECT_EQ(card_texts_load(), 1);
    for (auto &t : card_layout.texts)
        EXPECT_EQ(strlen(t), size_t(CARD_TEXT_SIZE - 1));
    // The code is saved as typed and not expanded, so a loaded card shows the date of its own day.
    snprintf(card_layout.texts[8], CARD_TEXT_SIZE, "saved $d");
    ASSERT_TRUE(card_texts_save());
    card_layout = {};
    EXPECT_EQ(card_texts_load(), 1);
    EXPECT_STREQ(card_layout.texts[8], "saved $d");
}

TEST(Cards, ThumbnailPrefsReadWithRangeChecks)
{
    ThumbnailsPrefs p;
    thumb_prefs_read(nullptr, 0, &p);
    EXPECT_EQ(p.max_width, 1000);
    EXPECT_EQ(p.max_height, 1000);
    // Filling all bytes with 0xFF leaves the names without an end mark and the numbers out of
    // range, unless set below.
    std::vector<uint8_t> raw(THUMB_PREFS_SIZE, 0xFF);
    raw[0] = 10, raw[1] = 0;      // below 16
    // Low byte first: 0x0120 is 288. It is kept although the width beside it is replaced, so each
    // field is checked by itself.
    raw[2] = 0x20, raw[3] = 0x01; // 288
    thumb_prefs_read(raw.data(), raw.size(), &p);
    EXPECT_EQ(p.max_width, 1000);
    EXPECT_EQ(p.max_height, 288);
    EXPECT_EQ(strlen(p.base_name), 255u);
    EXPECT_EQ(strlen(p.folder), 255u);
    // One byte too few makes the reader ignore even the valid height and return the defaults.
    thumb_prefs_read(raw.data(), raw.size() - 1, &p); // short: defaults
    EXPECT_EQ(p.max_height, 1000);
    EXPECT_EQ(p.base_name[0], 0);
    ThumbnailsPrefs q = {};
    q.max_width = 300, q.max_height = 200, q.format = 2, q.options[2] = 1;
    snprintf(q.base_name, sizeof q.base_name, "base");
    snprintf(q.folder, sizeof q.folder, "/tmp/x");
    ASSERT_TRUE(thumb_prefs_save(&q));
    // Left unset on purpose of the round trip: load has to fill every field that is compared
    // below.
    ThumbnailsPrefs r;
    EXPECT_TRUE(thumb_prefs_load(&r));
    EXPECT_EQ(r.max_width, 300);
    EXPECT_EQ(r.max_height, 200);
    EXPECT_STREQ(r.base_name, "base");
    EXPECT_STREQ(r.folder, "/tmp/x");
    EXPECT_EQ(r.options[2], 1);
}

TEST(Cards, ThumbnailNamesAndSizes)
{
    struct {
        const char *in, *out;
    } names[] = {{"a/../b", "a_.._b"}, {"..", "__"}, {".", "_"}, {"x\\y\tz", "x_y_z"}, {"Blue 1", "Blue 1"}};
    // Slashes, backslashes and control characters become underscores. Dots are replaced only when
    // they are the whole name, as "." and ".." would name folders.
    for (auto &c : names) {
        char out[64];
        thumb_safe_name(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    struct {
        const char *path, *base;
    } bases[] = {{"/d/flower.old.dzn", "flower.old"}, {"C:\\x\\y.dzn", "y"}, {"", "ImageName"}, {"noext", "noext"}};
    for (auto &c : bases) {
        char out[64];
        thumb_base_name(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.base) << c.path;
    }
    struct {
        int w, h, mw, mh, tw, th;
    } sizes[] = {{4000, 2000, 1000, 1000, 1000, 500}, {100, 50, 1000, 1000, 1000, 500},
                 {50, 100, 200, 1000, 200, 400},      {0, 10, 100, 100, 0, 0}};
    for (auto &c : sizes) {
        int tw, th;
        double f;
        thumb_size(c.w, c.h, c.mw, c.mh, &tw, &th, &f);
        EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
    }
    ThumbFormat formats[31];
    int n = thumb_formats(formats, 31);
    ASSERT_GT(n, 0);
    bool png = false;
    for (int k = 0; k < n; k++) {
        EXPECT_GE(formats[k].format_id, 1);
        EXPECT_STREQ(formats[k].option_names[0], "Default");
        png |= strcmp(formats[k].extension, ".png") == 0;
    }
    EXPECT_TRUE(png);
}

TEST(Cards, ThumbnailsOpenInImageMagickWithTheColourwaysColours)
{
    make_indexed(40, 20, 2); // left half colour 0, right half colour 1
    add_colourways(2);
    // A colourway's name becomes part of a file name, so this one checks that it cannot lead out
    // of the folder.
    snprintf(cur_doc.colourways[1].name, sizeof cur_doc.colourways[1].name, "../up");
    ThumbFormat formats[31];
    int n = thumb_formats(formats, 31), k = 0;
    while (k < n && strcmp(formats[k].extension, ".png") != 0)
        k++;
    ASSERT_LT(k, n);
    std::string folder = home->dir + "/thumbs";
    sys_mkdir(folder.c_str());
    ThumbnailsPrefs p = {};
    // The 40 x 20 design is halved to fit, which gives images of 20 x 10.
    p.max_width = 20, p.max_height = 20;
    snprintf(p.base_name, sizeof p.base_name, "des");
    snprintf(p.folder, sizeof p.folder, "%s", folder.c_str());
    ASSERT_EQ(cw_thumbnails_write(&p, &formats[k], 0, 0, 1), 0);
    std::string first = folder + "/des-Way 0.png", second = folder + "/des-.._up.png";
    // The look with an outside program is optional; the colours below are read back in any case.
    if (system("command -v identify >/dev/null 2>&1") == 0) {
        EXPECT_EQ(capture("identify -format '%w %h' '" + first + "'"), "20 10");
        EXPECT_EQ(capture("identify -format '%w %h' '" + second + "'"), "20 10");
    }
    for (int j = 0; j < 2; j++) {
        UfxHandle h = UFX_Open((j ? second : first).c_str(), "r");
        ASSERT_NE(h, nullptr) << j;
        EXPECT_EQ(h->info->width, 20);
        uint8_t rgb[20 * 3];
        ASSERT_EQ(UFX_ReadRGBLine(h, 9, rgb), 0);
        // Column x samples design column trunc(2x): 0-9 colour 0, 10-19 colour 1.
        for (int x : {0, 9, 10, 19}) {
            uint32_t c = uint32_t(rgb[x * 3]) << 16 | uint32_t(rgb[x * 3 + 1]) << 8 | rgb[x * 3 + 2];
            EXPECT_EQ(c, entry_rgb(j, x < 10 ? 0 : 1)) << j << " " << x;
        }
        UFX_Close(h);
    }
    // A folder that does not exist: an error and no file.
    snprintf(p.folder, sizeof p.folder, "%s/missing", folder.c_str());
    // The parent folder exists but "missing" does not, and the writer must report this and not
    // create it.
    EXPECT_NE(cw_thumbnails_write(&p, &formats[k], 0, 0, 0), 0);
    struct stat st;
    EXPECT_NE(stat((folder + "/missing/des-Way 0.png").c_str(), &st), 0);
}

TEST(Cards, SwatchDocumentNameAndContents)
{
    struct {
        // The name is cut at its first dot before "_cw" is added, while dots in folders are left
        // alone.
        const char *path, *name;
    } names[] = {{"/d/a.b/flower.old.dzn", "/d/a.b/flower_cw"}, {"plain", "plain_cw"}, {"", "_cw"}};
    for (auto &c : names) {
        char out[256];
        cw_export_name(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.path;
    }
    // Both kinds of design are written, as the layered one needs extra tags in its file.
    for (bool layered : {false, true}) {
        if (layered) {
            std::mt19937 rng(4);
            make_layered(rng, 4);
        } else {
            make_indexed(30, 4, 3);
        }
        add_colourways(2);
        const int n = cw_entry_count();
        std::string path = home->dir + (layered ? "/sw_l.dzn" : "/sw.dzn");
        ASSERT_EQ(cw_export_write(path.c_str()), 0);
        PrruFile *f = prru_open(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        PrruInfo *info = nullptr;
        ASSERT_EQ(prru_read_tag(f, PRRU_TAG_INFO, &info), 1);
        // Each entry gets a band 16 pixels wide and 50 high, so the size follows from the entry
        // count alone.
        EXPECT_EQ(info->width, 16 * n);
        EXPECT_EQ(info->height, 50);
        EXPECT_EQ(info->colours, n);
        std::vector<PaletteEntry> pal(static_cast<size_t>(n));
        prru_get_tag(f, PRRU_TAG_PALETTE, pal.data(), pal.size() * sizeof(PaletteEntry));
        for (int i = 0; i < n; i++) {
            // The palette must come from colourway 0 and not from the design's own palette.
            uint32_t c = entry_rgb(0, i);
            EXPECT_EQ(pal[size_t(i)].r, uint8_t(c >> 16)) << i;
            EXPECT_EQ(pal[size_t(i)].b, uint8_t(c)) << i;
        }
        Colorway *cws = nullptr;
        // The read allocates the array, so it goes back through prru_free_tag with the same count.
        int cw_count = prru_read_tag(f, PRRU_TAG_COLORWAYS, &cws);
        EXPECT_EQ(cw_count, 2);
        if (cw_count == 2) {
            EXPECT_STREQ(cws[1].name, "Way 1");
            EXPECT_EQ(cws[1].count, n);
        }
        prru_free_tag(&cws, PRRU_TAG_COLORWAYS, cw_count);
        // Layers and combinations must be there for a layered design and absent for an indexed
        // one.
        EXPECT_EQ(prru_tag_count(f, PRRU_TAG_LAYERS) > 0, layered);
        EXPECT_EQ(prru_find_tag(f, PRRU_TAG_COMBINATIONS) != nullptr, layered);
        std::vector<uint32_t> row(static_cast<size_t>(16 * n));
        ASSERT_EQ(prru_read_line(f, 49, row.data()), 0);
        for (int x = 0; x < 16 * n; x++)
            ASSERT_EQ(row[size_t(x)] & 0xFFFF, uint32_t(x / 16)) << x;
        prru_free_tag(&info, PRRU_TAG_INFO, 1);
        prru_close(f);
    }
    // A failed write leaves nothing behind.
    std::string bad = home->dir + "/nowhere/sw.dzn";
    // The folder does not exist, so the write has to report an error, and stat then confirms that
    // no file is there.
    EXPECT_NE(cw_export_write(bad.c_str()), 0);
    struct stat st;
    EXPECT_NE(stat(bad.c_str(), &st), 0);
}
