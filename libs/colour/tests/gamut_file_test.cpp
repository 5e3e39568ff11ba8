// Gamut files of versions 1 to 3, and measuring-chart samples.
#include "libs/colour/gamut.h"
#include "libs/colour/tests/gamut_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

// Tests saving and loading of gamut files and the samples of measuring charts. Round trips build a
// synthetic gamut, save it in a scratch folder, load it and compare the nodes and tables. Exact
// text comparisons pin what the writers produce, while files assembled by the text builders below,
// whole or damaged in one place, show what the loader accepts and refuses. The chart tests check
// sample order, levels and the stored bytes. Gamuts are held by an owning pointer that releases
// them through gamut_free, also when an assertion leaves a test early.
struct GamutDeleter {
    void operator()(Gamut *g) const { gamut_free(g); }
};
using GamutPtr = std::unique_ptr<Gamut, GamutDeleter>;

// Creation dates are compared as text, which depends on the time zone. There is no destructor, so
// the zone stays UTC for later tests in the same process.
struct UtcZone {
    UtcZone()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Adds a Lab table of a x b x c entries to a gamut (values from the index, device values
// from the entry number) and raises it to version 2.
void add_table(Gamut *g, int nL, int nA, int nB)
{
    g->version = 2;
    g->nL = nL, g->nA = nA, g->nB = nB;
    g->lab_table.assign(size_t(nL * nA * nB), GamutNode{});
    for (int i = 0; i < nL; i++)
        for (int j = 0; j < nA; j++)
            for (int k = 0; k < nB; k++) {
                // L varies slowest and b fastest: in a 4 x 5 x 6 table, entry (1, 2, 3) sits at (1
                // * 5 + 2) * 6 + 3 = 45.
                GamutNode &e = g->lab_table[size_t((i * nA + j) * nB + k)];
                // Dividing by the size less one makes the samples reach both ends of the range, so
                // each size must be at least 2.
                e.L = 100.0 * i / (nL - 1);
                e.a = -120.0 + 240.0 * j / (nA - 1);
                // The odd fraction uses all six decimals of the file format: the lowest b is -120
                // + 0.123456 = -119.876544.
                e.b = -120.0 + 240.0 * k / (nB - 1) + 0.123456;
                e.R = (i * 37) % 256, e.G = (j * 91) % 256, e.B = (k * 13) % 256;
            }
    // Runs last, when sizes and entries are in place. A failed assertion here leaves only this
    // helper; the calling test goes on.
    ASSERT_TRUE(gamut_derive(g));
}

// Compares Lab within eps and device values exactly. The channels flag picks the fields that hold
// the device values: the value array for version 3 gamuts, R, G and B for the others.
void expect_same_nodes(const std::vector<GamutNode> &a, const std::vector<GamutNode> &b, double eps, bool channels)
{
    // The sizes must agree before the loop, which indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(a[i].L, b[i].L, eps);
        EXPECT_NEAR(a[i].a, b[i].a, eps);
        EXPECT_NEAR(a[i].b, b[i].b, eps);
        if (channels) {
            // Compares the whole array, so slots beyond the gamut's channel count must match as
            // well.
            EXPECT_EQ(0, memcmp(a[i].value, b[i].value, sizeof a[i].value));
        } else {
            EXPECT_EQ(a[i].R, b[i].R);
            EXPECT_EQ(a[i].G, b[i].G);
            EXPECT_EQ(a[i].B, b[i].B);
        }
    }
}

TEST(GamutFile, VersionsRoundTrip)
{
    UtcZone utc;
    ScratchDir dir;
    // Version 1 with the ray-tracing mark.
    GamutPtr v1(make_gamut(5, srgb_model, 1));
    ASSERT_EQ(gamut_save(v1.get(), dir.at("a.gamut").c_str(), 1), 1);
    GamutPtr r1(gamut_load(dir.at("a.gamut").c_str()));
    ASSERT_TRUE(r1);
    // A file saved in format 1 loads as version 0, the number make_gamut also sets.
    EXPECT_EQ(r1->version, 0);
    EXPECT_EQ(r1->n, 5);
    EXPECT_EQ(r1->ray_tracing, 1);
    EXPECT_STREQ(r1->description, "synthetic 5");
    EXPECT_EQ(r1->created, v1->created);
    // Format 1 prints Lab with three decimals, so rounding may move a value by half the last
    // digit, 0.0005.
    expect_same_nodes(v1->nodes, r1->nodes, 0.0005, false);
    // Same lookups through the reread grid.
    const double rgb[3] = {0.3, 0.6, 0.9};
    double x[3], y[3];
    gamut_rgb_to_lab(v1.get(), rgb, x);
    gamut_rgb_to_lab(r1.get(), rgb, y);
    EXPECT_LT(lab_distance(x, y), 0.001);

    // Version 2 with its table.
    GamutPtr v2(make_gamut(3, linear_model));
    // Three different sizes, so that dimensions swapped on the way would show in the 456 checked
    // below.
    add_table(v2.get(), 4, 5, 6);
    ASSERT_EQ(gamut_save(v2.get(), dir.at("b.mcc").c_str(), 2), 1);
    GamutPtr r2(gamut_load(dir.at("b.mcc").c_str()));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->version, 2);
    EXPECT_EQ(r2->ray_tracing, 0);
    EXPECT_EQ(r2->nL * 100 + r2->nA * 10 + r2->nB, 456);
    // Six decimals here, hence half of the last digit: 0.0000005.
    expect_same_nodes(v2->nodes, r2->nodes, 5e-7, false);
    expect_same_nodes(v2->lab_table, r2->lab_table, 5e-7, false);
    EXPECT_EQ(r2->L_low, v2->L_low);
    EXPECT_EQ(r2->b_high, v2->b_high);
    // Each lookup gets its own array, so nothing one call does to its input can reach the other.
    double lab1[3] = {40, 10, -20}, lab2[3] = {40, 10, -20};
    gamut_lab_to_rgb_table(v2.get(), lab1, x);
    gamut_lab_to_rgb_table(r2.get(), lab2, y);
    EXPECT_LT(lab_distance(x, y), 1e-4);

    // Version 3 with four channels.
    GamutPtr v3(make_channel_gamut(3, 4, linear_model));
    ASSERT_TRUE(v3);
    ASSERT_EQ(gamut_save(v3.get(), dir.at("c.mcc").c_str(), 3), 1);
    GamutPtr r3(gamut_load(dir.at("c.mcc").c_str()));
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->version, 3);
    EXPECT_EQ(r3->channels, 4);
    // Each channel after the first has a block of 3 * 3 * 3 nodes, which makes 27 * 3 for four
    // channels.
    EXPECT_EQ(r3->node_count, 27 * 3);
    expect_same_nodes(v3->nodes, r3->nodes, 5e-7, true);
    expect_same_nodes(v3->lab_table, r3->lab_table, 5e-7, true);

    // A format the gamut cannot fill is refused, and nothing is left behind.
    EXPECT_EQ(gamut_save(v1.get(), dir.at("d.mcc").c_str(), 2), 0);
    EXPECT_EQ(gamut_save(v3.get(), dir.at("d.mcc").c_str(), 1), 0);
    // Both refused saves name the same file, so output left by either would show here.
    EXPECT_TRUE(slurp(dir.at("d.mcc")).empty());
    EXPECT_EQ(gamut_save(v1.get(), (dir.path + "/no/such/folder.gamut").c_str(), 1), 0);
}

TEST(GamutFile, WritersProduceTheLineFormats)
{
    UtcZone utc;
    ScratchDir dir;
    GamutPtr g(make_gamut(2, linear_model));
    // Zero is the start of 1970 in UTC, which makes the date line in the expected text fixed.
    g->created = 0;
    snprintf(g->description, sizeof g->description, "Test");
    ASSERT_EQ(gamut_save(g.get(), dir.at("g.gamut").c_str(), 1), 1);
    std::string text = slurp(dir.at("g.gamut"));
    const char *head = "!\n!\n!   GAMUT data for Test\n!\n!   Data per Color:   2\n!\n!\n"
                       "!   Creation date: Thu Jan  1 00:00:00 1970\n!\n!\n"
                       "      0 RGB   0   0   0 xyY   0.0000   0.0000   0.0000 LAB   10.000   0.000   0.000\n"
                       "      1 RGB   0   0 255 xyY   0.0000   0.0000   0.0000 LAB   20.000   5.000 -70.000\n";
    EXPECT_EQ(text.substr(0, strlen(head)), head);
    // Ten header lines and 2 * 2 * 2 node rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);

    add_table(g.get(), 2, 2, 2);
    ASSERT_EQ(gamut_save(g.get(), dir.at("g.mcc").c_str(), 2), 1);
    text = slurp(dir.at("g.mcc"));
    const char *v2 = "KVT Gamut Version: 2\n\nDescription: Test\n\nNumber of RGB samples: 2\n"
                     "Number of L   samples: 2\nNumber of a   samples: 2\nNumber of b   samples: 2\n\n"
                     "Creation date: Thu Jan  1 00:00:00 1970\n\nRGBtoLAB table\n"
                     "     0 RGB   0   0   0 LAB   10.000000    0.000000    0.000000\n";
    EXPECT_EQ(text.substr(0, strlen(v2)), v2);
    EXPECT_NE(text.find("\nLABtoRGB table\n     0 LAB    0.000000 -120.000000 -119.876544 RGB   0   0   0 \n"),
              std::string::npos);
    // Table rows end in a space, and one empty line closes the file.
    EXPECT_EQ(text.substr(text.size() - 3), " \n\n");

    GamutPtr v3(make_channel_gamut(2, 3, linear_model));
    v3->created = 0;
    snprintf(v3->description, sizeof v3->description, "Inks");
    ASSERT_EQ(gamut_save(v3.get(), dir.at("g3.mcc").c_str(), 3), 1);
    text = slurp(dir.at("g3.mcc"));
    const char *head3 = "Mirelon Gamut Version: 3\n\nDescription: Inks\n\nNumber of Channels: 3\n"
                        "Number of samples per cube side: 2\nNumber of L   samples: 2\nNumber of a   samples: 2\n"
                        "Number of b   samples: 2\n\nCreation date: Thu Jan  1 00:00:00 1970\n\n"
                        "CHANNELStoLAB table\n     0 CH   0   0   0 LAB   10.000000    0.000000    0.000000\n"
                        "     1 CH   0   0 255 LAB   20.000000    5.000000  -70.000000\n";
    EXPECT_EQ(text.substr(0, strlen(head3)), head3);
    EXPECT_NE(text.find("\nLABtoCHANNELS table\n     0 LAB    0.000000  -50.000000  -50.000000 CH   0   0   0 \n"),
              std::string::npos);
    // Version 3 closes with two empty lines, one more than version 2.
    EXPECT_EQ(text.substr(text.size() - 4), " \n\n\n");
}

std::string v1_file(const std::string &line5, const std::string &line6, int nodes, const std::string &eol = "\n")
{
    std::string s = "!" + eol + "!" + eol + "!   GAMUT data for Fixture printer" + eol + "!" + eol + line5 + eol +
                    line6 + eol + "!" + eol + "!   Creation date: Sat Sep  8 21:46:40 2001" + eol + "!" + eol +
                    "!" + eol;
    for (int p = 0; p < nodes; p++) {
        char row[128];
        // The bits of p are the cube corner: bit 2 is R, bit 1 G and bit 0 B, so p = 6 gives 255,
        // 255, 0. This holds for up to 8 rows, a cube of two samples per side.
        snprintf(row, sizeof row, "%7d RGB %3d %3d %3d xyY   0.0000   0.0000   0.0000 LAB %8.3f%8.3f%8.3f", p,
                 (p >> 2) * 255, ((p >> 1) & 1) * 255, (p & 1) * 255, 10.0 + 11 * p, -20.0 + 3 * p, 5.5 * p - 7);
        s += row + eol;
    }
    return s;
}

TEST(GamutFile, VersionOneHeaderRules)
{
    ScratchDir dir;
    const std::string ok5 = "!   Data per Color:   2";
    struct Case {
        const char *name;
        std::string line5, line6;
        int nodes;
        int loads, ray;
    };
    // The ray-tracing mark counts only at column 30; one column further the line is an ordinary
    // comment and the file still loads. The n = 1 case has exactly the one row it announces, so it
    // is refused for its size and not for a short table.
    const Case cases[] = {
        {"plain", ok5, "!", 8, 1, 0},
        {"ray tracing at column 30", ok5, "!                             ray-tracing", 8, 1, 1},
        {"ray tracing at column 31", ok5, "!                              ray-tracing", 8, 1, 0},
        {"line 5 too short", "!   Data per Color:", "!", 8, 0, 0},
        {"line 5 not a comment", "#   Data per Color:   2", "!", 8, 0, 0},
        {"n = 0", "!   Data per Color:   0", "!", 8, 0, 0},
        {"n = 1", "!   Data per Color:   1", "!", 1, 0, 0},
        {"line 6 not a comment", ok5, "x", 8, 0, 0},
        {"table ends early", ok5, "!", 7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir.file("f.gamut", v1_file(c.line5, c.line6, c.nodes));
        GamutPtr g(gamut_load(p.c_str()));
        ASSERT_EQ(g != nullptr, c.loads == 1);
        if (g) {
            EXPECT_EQ(g->ray_tracing, c.ray);
            EXPECT_EQ(g->n, 2);
            EXPECT_STREQ(g->description, "Fixture printer");
            // This test fixes no time zone, so it asks only that the date was read.
            EXPECT_NE(g->created, 0);
            // For p = 7 the builder wrote L = 10 + 11 * 7 = 87 and b = 5.5 * 7 - 7 = 31.5.
            EXPECT_DOUBLE_EQ(g->nodes[7].L, 87.0);
            EXPECT_DOUBLE_EQ(g->nodes[7].b, 31.5);
            EXPECT_EQ(g->nodes[6].G, 255);
        }
    }
}

TEST(GamutFile, LineEndsAndLongDescriptions)
{
    ScratchDir dir;
    const std::string ok5 = "!   Data per Color:   2";
    GamutPtr lf(gamut_load(dir.file("lf.gamut", v1_file(ok5, "!", 8, "\n")).c_str()));
    GamutPtr crlf(gamut_load(dir.file("crlf.gamut", v1_file(ok5, "!", 8, "\r\n")).c_str()));
    ASSERT_TRUE(lf && crlf);
    EXPECT_STREQ(lf->description, crlf->description);
    EXPECT_EQ(lf->created, crlf->created);
    // No tolerance: both files hold the same digits, so the numbers read must be identical.
    expect_same_nodes(lf->nodes, crlf->nodes, 0, false);

    // A description too long for one line is cut so the file reads back.
    GamutPtr g(make_gamut(2, linear_model));
    std::string longer(199, 'x');
    // A running alphabet instead of one repeated letter, so that a description with characters
    // lost or shifted in the middle differs from the expected start.
    for (size_t i = 0; i < longer.size(); i++)
        longer[i] = char('a' + i % 26);
    snprintf(g->description, sizeof g->description, "%s", longer.c_str());
    ASSERT_EQ(gamut_save(g.get(), dir.at("long.gamut").c_str(), 1), 1);
    GamutPtr back(gamut_load(dir.at("long.gamut").c_str()));
    ASSERT_TRUE(back);
    // The prefix before the description takes 19 characters, so 111 more make a line of 130.
    EXPECT_EQ(std::string(back->description), longer.substr(0, 111));
    add_table(g.get(), 2, 2, 2);
    ASSERT_EQ(gamut_save(g.get(), dir.at("long.mcc").c_str(), 2), 1);
    GamutPtr back2(gamut_load(dir.at("long.mcc").c_str()));
    ASSERT_TRUE(back2);
    // The same 130 characters: "Description: " takes 13 and leaves 117.
    EXPECT_EQ(std::string(back2->description), longer.substr(0, 117));
}

TEST(GamutFile, NumbersIgnoreTheUsersLocale)
{
    ScratchDir dir;
    // A comma-decimal locale made for the test; skipped where the system cannot make one.
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir.at("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make de_DE";
    // Lets setlocale find the locale just made in the scratch folder; it is unset on each way out
    // that follows.
    setenv("LOCPATH", dir.path.c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "de_DE locale not usable";
    }
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Proves that the locale really prints a decimal comma; otherwise the test would pass without
    // testing anything.
    EXPECT_STREQ(probe, "1,5");
    GamutPtr g(make_gamut(3, srgb_model));
    add_table(g.get(), 3, 3, 3);
    // The result is kept and asserted only after the C locale is back, because a failed assertion
    // returns at once and would leave the comma locale to later tests.
    bool saved = gamut_save(g.get(), dir.at("de.mcc").c_str(), 2) == 1;
    GamutPtr back(gamut_load(dir.at("de.mcc").c_str()));
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    ASSERT_TRUE(saved);
    EXPECT_EQ(slurp(dir.at("de.mcc")).find(','), std::string::npos);
    ASSERT_TRUE(back);
    expect_same_nodes(g->nodes, back->nodes, 5e-7, false);
}

// Builds a version 2 file around the caller's header lines. A nonempty bad_row takes the place of
// node row 3, so a single row is wrong while the row count stays right.
std::string v2_file(const std::string &header, int node_rows, int table_rows, const std::string &bad_row = "")
{
    std::string s = "KVT Gamut Version: 2\n" + header + "RGBtoLAB table\n";
    for (int p = 0; p < node_rows; p++) {
        char row[128];
        snprintf(row, sizeof row, " %5d RGB %3d %3d %3d LAB %11.6f %11.6f %11.6f\n", p, (p >> 2) * 255,
                 ((p >> 1) & 1) * 255, (p & 1) * 255, 10.0 + 11 * p, -20.0 + 3 * p, 5.5 * p - 7);
        s += (p == 3 && !bad_row.empty()) ? bad_row + "\n" : row;
    }
    s += "\nLABtoRGB table\n";
    for (int e = 0; e < table_rows; e++) {
        char row[128];
        // The device values are e, 2e and 3e, so a reader that mixes up R, G and B is noticed.
        snprintf(row, sizeof row, " %5d LAB %11.6f %11.6f %11.6f RGB %3d %3d %3d \n", e, (e >> 2) * 100.0,
                 (e >> 1 & 1) * 240.0 - 120, (e & 1) * 240.0 - 120, e, 2 * e, 3 * e);
        s += row;
    }
    return s + "\n";
}

TEST(GamutFile, KeyedFormatRules)
{
    ScratchDir dir;
    const std::string sizes = "Number of RGB samples: 2\nNumber of L   samples: 2\nNumber of a   samples: 2\n"
                              "Number of b   samples: 2\n";
    struct Case {
        const char *name;
        std::string text;
        bool loads;
    };
    // The two files that load share their sizes and description, so one set of checks serves both.
    // The others differ from a good file in a missing table, a short table, a wrong size or a bad
    // row; 256 is the first device value past a byte, and "nan" must be refused although common
    // number parsers accept it.
    const Case cases[] = {
        {"plain", v2_file("\nDescription: Plain\n\n" + sizes + "\nCreation date: Sat Sep  8 21:46:40 2001\n\n", 8, 8),
         true},
        {"empty and unknown lines between keys",
         v2_file("Operator: nobody\n\nDescription: Plain\n\n\nNumber of RGB samples: 2\nWeird line\n"
                 "Number of L   samples: 2\n\nNumber of a   samples: 2\nNumber of b   samples: 2\n",
                 8, 8),
         true},
        {"node table ends early", v2_file(sizes, 7, 0).substr(0, v2_file(sizes, 7, 0).find("\nLABtoRGB")), false},
        {"lab table ends early", v2_file(sizes, 8, 7), false},
        {"malformed node row", v2_file(sizes, 8, 8, "     3 RGB 255 x 255 LAB 1 2 3"), false},
        {"device value above 255", v2_file(sizes, 8, 8, "     3 RGB 255 256 255 LAB 1 2 3"), false},
        {"not a number", v2_file(sizes, 8, 8, "     3 RGB 0 255 255 LAB nan 2 3"), false},
        {"no lab table", v2_file(sizes, 8, 0).substr(0, v2_file(sizes, 8, 0).find("\nLABtoRGB")), false},
        {"one sample per side", v2_file("Number of RGB samples: 1\n", 1, 0), false},
        {"table before its size", v2_file("Number of L   samples: 2\nNumber of a   samples: 2\n", 8, 8), false},
        {"lab table span above 255",
         [&] {
             // The replacement has the same 11 characters, so the columns stay put. It changes a
             // in the first entry, and the span becomes 120 - (-300) = 420.
             std::string s = v2_file(sizes, 8, 8);
             s.replace(s.find("-120.000000"), 11, "-300.000000");
             return s;
         }(),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GamutPtr g(gamut_load(dir.file("k.mcc", c.text).c_str()));
        EXPECT_EQ(g != nullptr, c.loads);
        if (g) {
            EXPECT_EQ(g->version, 2);
            EXPECT_STREQ(g->description, "Plain");
            // Node 5 has a = -20 + 3 * 5 = -5, and table entry 7 has B = 3 * 7 = 21.
            EXPECT_DOUBLE_EQ(g->nodes[5].a, -5.0);
            EXPECT_EQ(g->lab_table[7].B, 21);
        }
    }

    const std::string v3_head = "Mirelon Gamut Version: 3\n\n";
    std::string rows = "CHANNELStoLAB table\n";
    // Three channels make two blocks of 2 * 2 * 2 nodes, hence 16 rows; the first channel value is
    // ten times the row number, so row 15 holds 150.
    for (int p = 0; p < 16; p++)
        rows += " " + std::to_string(p) + " CH " + std::to_string(p * 10) + " 1 2 LAB 50 " + std::to_string(p) +
                " -3.5\n";
    rows += "LABtoCHANNELS table\n";
    for (int e = 0; e < 8; e++)
        rows += " " + std::to_string(e) + " LAB " + std::to_string(e * 10) + " 0 0 CH 9 8 7\n";
    const std::string lab_sizes = "Number of L   samples: 2\nNumber of a   samples: 2\nNumber of b   samples: 2\n";
    GamutPtr ok(gamut_load(dir.file("m.mcc", v3_head + "Number of Channels: 3\nNumber of samples per cube side: 2\n" +
                                                  lab_sizes + rows)
                               .c_str()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->node_count, 16);
    EXPECT_EQ(ok->nodes[15].value[0], 150);
    EXPECT_EQ(ok->lab_table[3].value[2], 7);
    // The channel count must come first, and stay within twelve.
    EXPECT_EQ(gamut_load(dir.file("m.mcc", v3_head + "Number of samples per cube side: 2\nNumber of Channels: 3\n" +
                                               lab_sizes + rows)
                             .c_str()),
              nullptr);
    EXPECT_EQ(gamut_load(dir.file("m.mcc", v3_head + "Number of Channels: 13\nNumber of samples per cube side: 2\n" +
                                               lab_sizes + rows)
                             .c_str()),
              nullptr);
    // A row with fewer channel values than the count.
    EXPECT_EQ(gamut_load(dir.file("m.mcc", v3_head + "Number of Channels: 4\nNumber of samples per cube side: 2\n" +
                                               lab_sizes + rows)
                             .c_str()),
              nullptr);
    // A file with a foreign signature and a path with no file both give null.
    EXPECT_EQ(gamut_load(dir.file("x", "GIF89a").c_str()), nullptr);
    EXPECT_EQ(gamut_load(dir.at("missing").c_str()), nullptr);
}

TEST(ChartSamples, RgbAndChannelCharts)
{
    // 729 is 9 * 9 * 9, the size of the largest RGB chart requested here.
    std::vector<ChartSample> s(729);
    ASSERT_EQ(gamut_chart_samples(2, 0, s.data()), 8);
    EXPECT_EQ(s[0].R + s[0].G + s[0].B, 0);
    // R varies slowest and B fastest: sample 4 is (255, 0, 0) and sample 3 is (0, 255, 255).
    EXPECT_EQ(s[4].R, 255);
    EXPECT_EQ(s[4].G, 0);
    EXPECT_EQ(s[3].B, 255);

    s.assign(729, ChartSample{});
    ASSERT_EQ(gamut_chart_samples(9, 0, s.data()), 729);
    // The levels are k * 255 / 8 with the fraction dropped: 31.875 gives 31 and 127.5 gives 127.
    const int levels[9] = {0, 31, 63, 95, 127, 159, 191, 223, 255};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(s[size_t(k)].B, levels[k]);
        // One step of R passes a full 9 x 9 plane of G and B, 81 samples.
        EXPECT_EQ(s[size_t(k * 81)].R, levels[k]);
    }
    EXPECT_EQ(s[728].R + s[728].G + s[728].B, 765);

    std::vector<ChartSample> c(27 * 3);
    ASSERT_EQ(gamut_chart_samples(3, 4, c.data()), 81);
    // Each block pairs channel 0 with two neighbours, and the last block wraps round from channel
    // 3 to channel 1.
    const int numbers[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};
    for (int m = 0; m < 3; m++) {
        const ChartSample &first = c[size_t(27 * m)];
        EXPECT_EQ(first.channel[1], numbers[m][1]);
        EXPECT_EQ(first.channel[2], numbers[m][2]);
        EXPECT_EQ(c[size_t(27 * m + 1)].channel[1], 0); // only the block's first sample
        const ChartSample &last = c[size_t(27 * m + 26)];
        EXPECT_EQ(last.value[0], 255);
        EXPECT_EQ(last.value[numbers[m][1]], 255);
        EXPECT_EQ(last.value[numbers[m][2]], 255);
        // 5 = 0 * 9 + 1 * 3 + 2, so the three values are the low, middle and high levels: 0, 127
        // and 255.
        const ChartSample &mid = c[size_t(27 * m + 5)]; // j 0, k 1, l 2
        EXPECT_EQ(mid.value[0], 0);
        EXPECT_EQ(mid.value[numbers[m][1]], 127);
        EXPECT_EQ(mid.value[numbers[m][2]], 255);
    }
    // One sample per side leaves no range to step through, and the channel counts 1, 11 and -1 are
    // refused as well; each case returns 0 samples.
    for (auto [n, ch] : {std::pair{1, 0}, {9, 1}, {9, 11}, {9, -1}})
        EXPECT_EQ(gamut_chart_samples(n, ch, s.data()), 0);
}

TEST(ChartSamples, StoredLayout)
{
    ChartSample s{};
    s.L = 50.5f, s.a = -1.0f, s.b = 2.0f;
    s.R = 1, s.G = 2, s.B = 3;
    s.channel[0] = 0, s.channel[1] = 4, s.channel[2] = 5;
    // Sets the first and the last value slot, so that both ends of the array are pinned in the
    // stored bytes.
    s.value[0] = 10, s.value[9] = 19;
    uint8_t raw[28];
    chart_sample_write(&s, raw);
    const uint8_t want[28] = {0x00, 0x00, 0x4a, 0x42, 0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00, 0x40, 1, 2,
                              3,    0,    4,    5,    10,   0,    0,    0,    0,    0,    0,    0,    0, 19};
    EXPECT_EQ(0, memcmp(raw, want, 28));
    ChartSample back{};
    chart_sample_read(raw, &back);
    // The whole structure is compared, so fields left at zero must also come back as zero.
    EXPECT_EQ(0, memcmp(&back, &s, sizeof s));
}

} // namespace
