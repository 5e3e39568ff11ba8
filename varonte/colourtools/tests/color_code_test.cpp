// Colour codes, typed colour texts, labels, information texts and the atlas ramps.
#include "varonte/colourtools/color_code.h"
#include "libs/colour/convert.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks the textual forms of a 24-bit colour against each other: five-character codes, atlas
// numbers, hex, decimal triples, labels and information lines. The helpers bring a colour to one
// 0xRRGGBB number, so the tests can compare whole colours in one step. Atlas expectations are not
// stored as tables: they are computed with the hue page, ramp and HSV functions and then compared
// with what the parser returns for the text. Labels are tested the other way, by formatting a
// colour and parsing the result.
uint32_t rgb_of(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// Returns 0xFFFFFFFF when the text is refused. That value cannot be mistaken for a colour, as
// three channels of 0 to 255 give at most 0xFFFFFF.
uint32_t parsed(const char *text)
{
    // Starting at -1 makes the range check below fail if the parser reports success without
    // setting a channel.
    int r = -1, g = -1, b = -1;
    if (!color_code_parse(text, &r, &g, &b))
        return 0xFFFFFFFFu;
    EXPECT_TRUE(r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256) << text;
    return rgb_of(r, g, b);
}

// Returns the atlas patches made from one colour as a zero-based list, while typed patch numbers
// start at 1: patch 3 is element 2.
std::vector<uint32_t> ramps(uint32_t colour, int offset, double gamma)
{
    std::vector<uint32_t> out(COLOR_RAMP_COUNT);
    color_shade_ramps_rgb(colour, offset, gamma, out.data());
    return out;
}

} // namespace

// A code is r * 65536 + g * 256 + b written as five base-28 digits, highest first. Blue is 255 = 9
// * 28 + 3, hence "00093". The digits leave out letters such as I, O and A, so the texts holding
// them fail, as do those of four or six characters.
TEST(ColorCode, KnownCodesBothWays)
{
    struct Case {
        int r, g, b;
        const char *code;
    };
    const Case cases[] = {{0, 0, 0, "00000"}, {255, 255, 255, "W87G7"}, {255, 0, 0, "W57XP"}, {0, 0, 255, "00093"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        char out[COLOR_CODE_SIZE];
        EXPECT_STREQ(color_code_format(c.r, c.g, c.b, out), c.code);
        EXPECT_EQ(parsed(c.code), rgb_of(c.r, c.g, c.b));
    }
    EXPECT_EQ(parsed("w87g7"), 0xFFFFFFu);
    for (const char *bad : {"W87I7", "O0000", "A0000", "0000", "W87G7X"})
        EXPECT_EQ(parsed(bad), 0xFFFFFFFFu) << bad;
}

// The step of 5 keeps the run short yet still reaches both ends, since 0xFFFFFF is a multiple of
// 5, and takes the blue byte through all its values.
TEST(ColorCode, EveryColourRoundTripsAndDeviceIntegersStayInTheAlphabet)
{
    const char *alphabet = "0123456789CDEFGHJKLNPQRTUXYW";
    for (uint32_t v = 0; v < 0x1000000; v += 5) {
        char out[COLOR_CODE_SIZE];
        color_code_format(int(v >> 16), int(v >> 8 & 255), int(v & 255), out);
        int r, g, b;
        ASSERT_EQ(color_code_parse(out, &r, &g, &b), 1) << v;
        ASSERT_EQ(rgb_of(r, g, b), v) << out;
    }
    // Integers typed into device entries overlap or go negative; every digit stays valid.
    const int odd[][3] = {{-1, 0, 0}, {300, 0, 0}, {0, -70000, 5}, {2147483647, 2147483647, 2147483647}};
    for (const auto &o : odd) {
        char out[COLOR_CODE_SIZE];
        color_code_format(o[0], o[1], o[2], out);
        ASSERT_EQ(strlen(out), 5u);
        for (int i = 0; i < 5; i++)
            EXPECT_NE(strchr(alphabet, out[i]), nullptr) << out;
    }
    // Fields overlap as they are: (256, 0, 0) is 16,777,216, one past white, not black's code;
    // (0, 256, 0) is (1, 0, 0).
    char out[COLOR_CODE_SIZE];
    EXPECT_STREQ(color_code_format(256, 0, 0, out), "W87G8");
    // 65,536 = 2 * 21,952 + 27 * 784 + 16 * 28 + 16, and digits 27 and 16 are W and J.
    EXPECT_STREQ(color_code_format(0, 256, 0, out), "02WJJ");
    EXPECT_STREQ(color_code_format(1, 0, 0, out), "02WJJ");
}

// The expected values come first, as several spellings must give the same patch: "12.3-7" and
// "12-7.3" both mean patch 7 of the ramps built around patch 3 of page 12.
TEST(ColorCode, TypedColourTexts)
{
    uint32_t page1 = color_hue_page_rgb(1, 72);
    float R, G, B;
    color_hsv_to_rgb(1.0f / 72, 1, 1, R, G, B);
    EXPECT_EQ(page1, rgb_of(int(255 * R), int(255 * G), int(255 * B)));
    std::vector<uint32_t> r12 = ramps(color_hue_page_rgb(12, 72), 0, 1.0);
    // The second level spreads by an offset of 192 around the patch instead of running from white
    // to black.
    uint32_t sub12_3_7 = ramps(r12[2], 192, 1.0)[6];
    // The "/150" in a text is the gamma in hundredths, 1.5, and it applies to both levels.
    std::vector<uint32_t> r12g = ramps(color_hue_page_rgb(12, 72), 0, 1.5);
    uint32_t sub12_3_7_g = ramps(r12g[2], 192, 1.5)[6];
    struct Case {
        const char *text;
        uint32_t rgb; // 0xFFFFFFFF: fails
    };
    const uint32_t FAIL = 0xFFFFFFFFu;
    // Page 0 is a scale of 1,792 colours. Its first 256 are greys, so 5 gives (5, 5, 5); after
    // them come the full hues, where 300 gives green 300 - 256 = 44 beside red 255.
    const Case cases[] = {
        {"0-300", rgb_of(255, 44, 0)},
        {"0-0", 0},
        {"0-1791", rgb_of(255, 0, 0)},
        {"0-1792", FAIL},
        {"00-5", rgb_of(5, 5, 5)},
        {"1-0", page1},
        {"1-1", ramps(page1, 0, 1.0)[0]},
        {"72-136", FAIL},
        {"73-1", FAIL},
        {"12.3-7", sub12_3_7},
        {"12-7.3", sub12_3_7},
        {"12.3/150-7", sub12_3_7_g},
        {"12-7.3/150", sub12_3_7_g},
        {"12.136-7", FAIL},
        {"12-3/0", FAIL},   // no gamma outside the atlas range
        {"12-3/19", FAIL},
        {"12-3/501", FAIL},
        {"12-3/", FAIL},
        {"99999999999-1", FAIL},
        {"-5", FAIL},
        {"5--3", FAIL},
        {"5+0", color_hue_page_rgb(5, 1536)},
        {"1536+0", color_hue_page_rgb(1536, 1536)},
        {"1537+0", FAIL},
        {"255 0 0", rgb_of(255, 0, 0)},
        {"1 2 3", rgb_of(1, 2, 3)}, // a blank comes before the length
        {"256 0 0", FAIL},
        {"1 2", FAIL},
        {"-1 0 0", FAIL},
        {"ff0000", rgb_of(255, 0, 0)},
        {"0A0b0C", rgb_of(10, 11, 12)},
        {"ff00zz", FAIL},
        {"1*0101", page1},
        {"1*2111", FAIL},
        {"0*0101", FAIL},
        {"73*0101", FAIL},
        {"1*0101-3", ramps(page1, 0, 1.0)[2]}, // '-' comes before '*'
        {"", FAIL},
        {"hello world!", FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text), c.rgb);
    }
    // The last patch of RGB page 1: row 20, column 11.
    float t[3];
    // Row 20 has brightness 1 - 19/20 = 0.05, which gives (12, 1, 0) after truncation. Column 11
    // then adds ten whole steps of (255 - v) / 11 to each channel, 22, 23 and 23, so the patch is
    // (232, 231, 230). Multiplying before dividing would give other values.
    color_hsv_to_rgb(1.0f / 72, 1, 1 - 19.0f / 20, t[0], t[1], t[2]);
    int ch[3];
    for (int k = 0; k < 3; k++) {
        int v = int(255 * t[k]);
        ch[k] = v + 10 * ((255 - v) / 11);
    }
    EXPECT_EQ(parsed("1*2011"), rgb_of(ch[0], ch[1], ch[2]));
    std::string long_text(5000, '7');
    EXPECT_EQ(parsed((long_text + "-1").c_str()), FAIL);
}

TEST(ColorCode, RampsKeepTheirEndsAndTruncate)
{
    uint8_t out[4 * 3];
    // The filler shows that the fourth byte of each ramp entry is left untouched.
    memset(out, 0xAB, sizeof out);
    // The middle entry is 0.5 squared times 255 = 63.75, stored as 63: the ramp truncates and does
    // not round.
    color_gamma_ramp(3, out, 0x000000, 0xFFFFFF, 2.0);
    const uint8_t want[] = {0, 0, 0, 0xAB, 63, 63, 63, 0xAB, 255, 255, 255, 0xAB};
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
    // The table is not applied to the ends.
    color_gamma_ramp(2, out, 0x804020, 0x102030, 3.0);
    // Entries are stored blue first, so 0x804020 becomes 20 40 80.
    const uint8_t ends[] = {0x20, 0x40, 0x80, 0xAB, 0x30, 0x20, 0x10, 0xAB};
    EXPECT_EQ(memcmp(out, ends, sizeof ends), 0);

    uint32_t page = color_hue_page_rgb(7, 72);
    // The page colour itself is in none of the 135 patches, which is why it has its own number,
    // patch 0.
    std::vector<uint32_t> r = ramps(page, 0, 1.0);
    EXPECT_EQ(r[0], 0xFFFFFFu); // row 0 runs from white to black
    EXPECT_EQ(r[15], 0u);
    for (uint32_t c : r)
        EXPECT_NE(c, page);
    // Rows of 16, 15 ... 2: each row starts on the light ramp.
    uint8_t L[17 * 4];
    // The light ramp has 17 entries from white to the page colour. The 15 rows start at entries 0
    // to 14, so none starts on the page colour at entry 16.
    color_gamma_ramp(17, L, 0xFFFFFF, page, 1.0);
    int at = 0;
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(r[at], rgb_of(L[4 * i + 2], L[4 * i + 1], L[4 * i])) << i;
        at += 16 - i;
    }
    EXPECT_EQ(at, COLOR_RAMP_COUNT);
    // With an offset the ends are the colour plus and minus it.
    std::vector<uint32_t> s = ramps(0x80F010, 192, 1.0);
    // Each channel is clamped: 0x80 + 192 = 320 becomes 255, while 0x10 + 192 = 208 stays.
    // Downwards, 0xF0 - 192 = 48 stays and the other two stop at 0.
    EXPECT_EQ(s[0], rgb_of(255, 255, 208));
    EXPECT_EQ(s[15], rgb_of(0, 48, 0));
}

// The comparison is by colour and not by patch number, so a colour found on more than one page may
// carry the label of either place.
TEST(ColorCode, AtlasNumberLabelsParseBack)
{
    int labelled = 0;
    for (int p = 1; p <= 71; p++) {
        for (uint32_t c : ramps(color_hue_page_rgb(p, 72), 0, 1.0)) {
            int r = int(c >> 16), g = int(c >> 8 & 255), b = int(c & 255);
            std::string label = color_label(r, g, b, 1);
            ASSERT_EQ(parsed(label.c_str()), c) << label;
            labelled++;
        }
    }
    EXPECT_EQ(labelled, 71 * 135);
    EXPECT_STREQ(color_label(7, 7, 7, 1), "0-7");
    EXPECT_EQ(parsed("0-7"), rgb_of(7, 7, 7));
    // A colour without an atlas number is labelled with its code.
    char code[COLOR_CODE_SIZE];
    // The last argument chooses the form: 0 the code, 1 the atlas number, 2 hex, 3 decimal.
    EXPECT_STREQ(color_label(1, 2, 4, 1), color_code_format(1, 2, 4, code));
    EXPECT_STREQ(color_label(255, 0, 16, 0), color_code_format(255, 0, 16, code));
    EXPECT_STREQ(color_label(255, 0, 16, 2), "FF0010");
    EXPECT_STREQ(color_label(255, 0, 16, 3), "255 0 16");
}

TEST(ColorCode, InformationTextsByKind)
{
    struct Lines {
        std::string code, l1, l2, l3;
    };
    // The buffers start empty, so a line that is not filled in compares as "".
    auto texts = [](const ColorEntry &e) {
        char c[COLINFO_TEXT_SIZE] = "", a[COLINFO_TEXT_SIZE] = "", b[COLINFO_TEXT_SIZE] = "", d[COLINFO_TEXT_SIZE] = "";
        colinfo_texts(&e, c, a, b, d);
        return Lines{c, a, b, d};
    };
    ColorEntry e = {};
    e.r = 255, e.flags = CE_PRESENT | COLOR_KIND_RGB;
    Lines t = texts(e);
    EXPECT_EQ(t.code, "W57XP");
    EXPECT_EQ(t.l1 + "," + t.l2 + "," + t.l3, "R: 255,G: 0,B: 0");

    e.flags = CE_PRESENT | COLOR_KIND_LAB;
    e.values.f[0] = 60, e.values.f[1] = 0, e.values.f[2] = 30;
    t = texts(e);
    EXPECT_EQ(t.code, "Lab");
    EXPECT_EQ(t.l1 + "," + t.l2 + "," + t.l3, "L: 60.00,a: 0.00,b: 30.00");
    // With this name the last two lines change from a and b to chroma and hue: a = 0 and b = 30
    // give C = 30 and h = 90.
    strcpy(e.name, "*60 30 90");
    t = texts(e);
    EXPECT_EQ(t.code, "*60 30 90");
    EXPECT_EQ(t.l1 + "," + t.l2 + "," + t.l3, "L: 60.00,C: 30.00,h: 90.00");

    ColorEntry spot = {};
    spot.flags = CE_PRESENT | COLOR_KIND_SPOT;
    uint8_t *ch = reinterpret_cast<uint8_t *>(spot.values.i);
    // The spot channels are bytes laid over the integer values. Labels count from 1, so ch[1] is
    // Ch2, and zero channels are skipped.
    ch[1] = 128, ch[3] = 255;
    t = texts(spot);
    EXPECT_EQ(t.code, "Spot");
    EXPECT_EQ(t.l1 + "," + t.l2 + "," + t.l3, "Ch2: 50 %,Ch4: 100 %,");
    ch[5] = ch[7] = 10;
    // 10 of 255 is 3.9 %, shown rounded as 4 %. Ch8 is the fourth used channel and finds no line.
    t = texts(spot);
    EXPECT_EQ(t.l3, "Ch6: 4 %"); // at most three lines

    ColorEntry num = {};
    num.flags = COLOR_KIND_NUMBER;
    num.values.i[0] = -42;
    t = texts(num);
    EXPECT_EQ(t.code, "-42");
    EXPECT_EQ(t.l1, "");
    ColorEntry dev = {};
    dev.flags = COLOR_KIND_DEVICE;
    // Device integers are shown as they stand, neither clamped nor cut to a byte, and still give a
    // five-character code.
    dev.values.i[0] = 300, dev.values.i[1] = -1, dev.values.i[2] = 7;
    t = texts(dev);
    EXPECT_EQ(t.l1 + "," + t.l2 + "," + t.l3, "R: 300,G: -1,B: 7");
    EXPECT_EQ(t.code.size(), 5u);
}
