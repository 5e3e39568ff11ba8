// The font catalogue: scanning and merging over a fake face source, and the real path over
// fontconfig and FreeType with a test configuration naming only fixture fonts.
#include "varonte/editing/font_catalog.h"

#include "libs/base/sys.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace fs = std::filesystem;

namespace {

// Set once in SetUp and read by the tests as the root of their paths; it stays empty until then,
// so nothing built during static initialisation may use it.
std::string g_home;

// Runs once around the whole program: SetUp makes a private home folder and a fontconfig file
// whose only font folder is sys under it, so fonts installed on the machine do not get into the
// expected lists.
class FontEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/vt-font-test-XXXXXX";
        g_home = mkdtemp(tmpl);
        setenv("VARONTE_HOME", g_home.c_str(), 1);
        sys_folder_cache_clear();
        fs::create_directories(g_home + "/sys");
        std::ofstream conf(g_home + "/fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << g_home << "/sys</dir><cachedir>" << g_home
             << "/cache</cachedir></fontconfig>\n";
        conf.close();
        setenv("FONTCONFIG_FILE", (g_home + "/fonts.conf").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(g_home, ec);
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new FontEnv);

struct FakeFace {
    bool scalable = true;
    bool charmap = true;
    std::string family, style;
};
using FakeFiles = std::map<std::string, std::vector<FakeFace>>;

// Answers the scan from memory: ctx is the FakeFiles map and index counts the faces of one path.
// False for an index past the last face is what tells the scan that a file has no more faces.
bool fake_open(void *ctx, const char *path, int index, FontFaceInfo *info)
{
    auto *files = static_cast<FakeFiles *>(ctx);
    auto it = files->find(path);
    if (it == files->end() || index >= static_cast<int>(it->second.size()))
        return false;
    const FakeFace &f = it->second[static_cast<size_t>(index)];
    info->scalable = f.scalable;
    info->charmap = f.charmap;
    info->family = f.family;
    info->style = f.style;
    return true;
}

// "family: style/path#index, ..." of every family.
std::string describe(const FontCatalog &cat)
{
    // Families and styles are written in stored order, so one string comparison checks sorting,
    // merging and face numbers together.
    std::string out;
    for (const FontFamily &f : cat.families) {
        out += f.name + ":";
        for (const FontStyle &s : f.styles)
            out += " [" + s.style_name + "]" + s.path + "#" + std::to_string(s.face_index);
        out += "\n";
    }
    return out;
}

// The map yields its paths in sorted order, which fixes which of two equal faces is met first.
// font_catalog_finish comes after the last file, because folding one family into another needs the
// full set of names.
FontCatalog build(FakeFiles files)
{
    FontCatalog cat;
    for (const auto &kv : files)
        font_scan_file(&cat, kv.first.c_str(), fake_open, &files);
    font_catalog_finish(&cat);
    return cat;
}

TEST(FontCatalog, MergeFoldsExtendingFamilies)
{
    FontCatalog cat = build({
        {"a1", {{true, true, "Arial", "Regular"}}},
        {"a2", {{true, true, "Arial", "Bold"}}},
        {"ab", {{true, true, "Arial Black", "Regular"}}},
        {"an1", {{true, true, "Arial Narrow", "Regular"}}},
        {"an2", {{true, true, "Arial Narrow", "Bold"}}},
        {"s1", {{true, true, "Serif", "Regular"}}},
        {"s2", {{true, true, "Serifa", "Roman"}}},
        {"b1", {{true, true, "Baskerville", "Regular"}}},
        {"b2", {{true, true, "Baskerville Old Face", ""}, {true, true, "Baskerville Old Face", "Italic"}}},
        // Lower-case first letters: a new family on every face, folded together again.
        {"l1", {{true, true, "lucida", "Regular"}}},
        {"l2", {{true, true, "lucida", "Bold"}}},
    });
    // A family whose name begins with another family's name becomes styles of the shorter one. The
    // character after the shared part is dropped: Arial Black leaves Black, and Serifa leaves
    // nothing. A family with one face adds only that remainder and a blank, hence [Black ] and [
    // ], while one with several adds the style too, hence [Narrow Bold]; an empty style name there
    // reads Regular.
    EXPECT_EQ(describe(cat), "Arial: [Regular]a1#0 [Bold]a2#0 [Black ]ab#0 [Narrow Regular]an1#0 [Narrow Bold]an2#0\n"
                             "Baskerville: [Regular]b1#0 [Old Face Regular]b2#0 [Old Face Italic]b2#1\n"
                             "Lucida: [Regular]l1#0 [Bold]l2#0\n"
                             "Serif: [Regular]s1#0 [ ]s2#0\n");
    EXPECT_EQ(cat.current_family, 1); // "Baskerville"
    EXPECT_TRUE(cat.built);
}

TEST(FontCatalog, ScanRules)
{
    FontCatalog cat = build({
        {"coll", {{true, true, "Coll", "A"}, {true, true, "Coll", "B"}, {true, true, "Coll", "C"}, {true, true, "Coll", "D"}}},
        {"rep", {{true, true, "Rep", "Regular"}, {true, true, "Rep", "Regular"}, {true, true, "Rep", "Bold"}}},
        {"bitmap", {{false, true, "Bitmap", "Regular"}}},
        {"nocmap", {{true, false, "Nocmap", "Regular"}}},
        {"noname", {{true, true, "", "Regular"}}},
        {"twice1", {{true, true, "Twice", "Regular"}}},
        {"twice2", {{true, true, "Twice", "Regular"}}},
    });
    // Rep ends at its repeated face, so the Bold behind it is not listed. Bitmap, Nocmap and
    // Noname each fail one condition: scalable, a character map, a family name. Of the Twice pair
    // the first file scanned wins.
    EXPECT_EQ(describe(cat), "Coll: [A]coll#0 [B]coll#1 [C]coll#2 [D]coll#3\n"
                             "Rep: [Regular]rep#0\n"
                             "Twice: [Regular]twice1#0\n");
    EXPECT_EQ(cat.current_family, 0); // no Baskerville: the first in sorted order

    // At most 20 faces from one file.
    FakeFiles many;
    // All 25 style names differ, so the stop at 20 cannot come from the rule on repeated faces.
    for (int i = 0; i < 25; i++)
        many["big"].push_back({true, true, "Big", "S" + std::to_string(i)});
    FontCatalog big = build(many);
    ASSERT_EQ(big.families.size(), 1u);
    EXPECT_EQ(big.families[0].styles.size(), 20u);

    FontCatalog empty = build({});
    EXPECT_TRUE(empty.families.empty());
    EXPECT_EQ(empty.current_family, 0);

    FontCatalog none;
    font_scan_folder(&none, (g_home + "/missing").c_str(), fake_open, &many);
    EXPECT_TRUE(none.families.empty());
}

// A font collection of the given TrueType files (tables copied, offsets rewritten).
void write_collection(const std::string &out, const std::vector<std::string> &fonts)
{
    // Bytes go through uint8_t before widening, since a signed char of 0x80 or more would fill the
    // upper bits with ones.
    auto be32 = [](const std::string &b, size_t o) {
        return (uint32_t(uint8_t(b[o])) << 24) | (uint32_t(uint8_t(b[o + 1])) << 16) |
               (uint32_t(uint8_t(b[o + 2])) << 8) | uint32_t(uint8_t(b[o + 3]));
    };
    auto put32 = [](std::string &b, size_t o, uint32_t v) {
        b[o] = char(v >> 24), b[o + 1] = char(v >> 16), b[o + 2] = char(v >> 8), b[o + 3] = char(v);
    };
    std::vector<std::string> src;
    for (const std::string &f : fonts) {
        std::ifstream in(f, std::ios::binary);
        src.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Two fonts give 12 + 4 * 2 = 20 bytes of header, so the first directory starts at byte 20;
    // each font's offset is filled in once its place is known.
    std::string file(12 + 4 * fonts.size(), '\0');
    file.replace(0, 4, "ttcf");
    put32(file, 4, 0x00010000);
    put32(file, 8, uint32_t(fonts.size()));
    for (size_t k = 0; k < src.size(); k++) {
        const std::string &b = src[k];
        size_t tables = (uint8_t(b[4]) << 8) | uint8_t(b[5]);
        size_t dir_at = file.size();
        put32(file, 12 + 4 * k, uint32_t(dir_at));
        file += b.substr(0, 12 + 16 * tables);
        for (size_t t = 0; t < tables; t++) {
            size_t rec = 12 + 16 * t;
            uint32_t off = be32(b, rec + 8), len = be32(b, rec + 12);
            while (file.size() % 4)
                file += '\0';
            // Table offsets count from the start of the collection, so the copied record, still
            // holding the offset within its own file, is patched at dir_at + rec + 8.
            put32(file, dir_at + rec + 8, uint32_t(file.size()));
            file += b.substr(off, len);
        }
    }
    std::ofstream(out, std::ios::binary) << file;
}

TEST(FontCatalog, RealFontsThroughFontconfigAndFreeType)
{
    const std::string lib = "/usr/share/fonts/truetype/liberation/";
    const std::string sys = g_home + "/sys/";
    // copy_file throws when the source is missing, so the test needs the Liberation and URW fonts
    // installed. The same font is copied under two names and has to appear once.
    fs::copy_file(lib + "LiberationSans-Regular.ttf", sys + "LiberationSans-Regular.ttf");
    fs::copy_file(lib + "LiberationSans-Regular.ttf", sys + "copy-of-LiberationSans-Regular.ttf");
    fs::copy_file(lib + "LiberationSans-Bold.ttf", sys + "LiberationSans-Bold.ttf");
    fs::copy_file(lib + "LiberationSansNarrow-Regular.ttf", sys + "LiberationSansNarrow-Regular.ttf");
    fs::copy_file("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", sys + "NimbusSans-Regular.otf");
    std::ofstream(sys + "broken.ttf") << "not a font";

    // The documents font folder: full file names, collections.
    const std::string docs = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Fonts/";
    fs::create_directories(docs);
    const std::string mono = docs + "a-collection-with-a-name-longer-than-forty-characters.ttc";
    write_collection(mono, {lib + "LiberationMono-Regular.ttf", lib + "LiberationMono-Bold.ttf"});
    write_collection(docs + "repeat.ttc", {lib + "LiberationSerif-Regular.ttf", lib + "LiberationSerif-Regular.ttf"});
    std::ofstream(docs + "truncated.ttf") << std::string(100, 'x');

    ASSERT_EQ(font_catalog_open(), 1);
    const FontCatalog *cat = font_catalog();
    EXPECT_EQ(describe(*cat), "Liberation Mono: [Regular]" + mono + "#0 [Bold]" + mono + "#1\n" +
                                  "Liberation Sans: [Bold]" + sys + "LiberationSans-Bold.ttf#0 [Regular]" + sys +
                                  "LiberationSans-Regular.ttf#0 [Narrow ]" + sys +
                                  "LiberationSansNarrow-Regular.ttf#0\n" +
                                  "Liberation Serif: [Regular]" + docs + "repeat.ttc#0\n" +
                                  "Nimbus Sans: [Regular]" + sys + "NimbusSans-Regular.otf#0\n");
    auto face = static_cast<FT_Face>(font_text_face());
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(face->family_name, "Liberation Mono");
    EXPECT_STREQ(face->style_name, "Regular");

    // Another style: the face is reopened, the catalogue kept.
    font_catalog()->current_family = 1;
    // In the sorted list above, family 1 is Liberation Sans and its style 1 is Regular, after
    // Bold.
    font_catalog()->current_style = 1;
    ASSERT_EQ(font_catalog_open(), 1);
    face = static_cast<FT_Face>(font_text_face());
    EXPECT_STREQ(face->family_name, "Liberation Sans");
    EXPECT_STREQ(face->style_name, "Regular");
    EXPECT_EQ(font_catalog()->families.size(), 4u);
}

} // namespace
