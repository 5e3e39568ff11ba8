#include "libs/base/sys_text.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(SysText, Utf8NamesAndWindows1252Texts)
{
    struct Case {
        const char *what, *utf8, *shown;
    };
    const Case cases[] = {
        {"ASCII", "plain name.dzn", "plain name.dzn"},
        {"Latin-1 letters", "Caf\xC3\xA9 \xC3\x9C", "Caf\xE9 \xDC"},
        {"the 0x80-0x9F block", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xA0", "\x80 \x93q\x94 \x8A"},
        {"characters Windows-1252 lacks", "\xE6\x97\xA5-\xF0\x9F\x98\x80", "?-?"},
        {"bytes that are not UTF-8 stay", "Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},
        {"a cut sequence", "ab\xC3", "ab\xC3"},
        {"an overlong form", "\xC0\xAF", "\xC0\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sys_text_from_utf8(c.utf8), c.shown);
    }
    // Back to UTF-8: every Windows-1252 character has its form; the five unassigned codes become '?'.
    EXPECT_EQ(sys_text_to_utf8("Caf\xE9 \x80\x8A"), "Caf\xC3\xA9 \xE2\x82\xAC\xC5\xA0");
    EXPECT_EQ(sys_text_to_utf8("a\x81z"), "a?z");
    for (int c = 1; c < 256; c++) {
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
            continue;
        std::string one(1, char(c));
        EXPECT_EQ(sys_text_from_utf8(sys_text_to_utf8(one)), one) << c;
    }
}

TEST(SysText, RecordFieldsMeetTheDiskAsUtf8)
{
    // A field filled to its last byte has no NUL; one with a NUL ends there.
    const char full[4] = {'D', '\xE9', 's', '\xFC'};
    EXPECT_EQ(sys_stored_path(full, sizeof full), "D\xC3\xA9s\xC3\xBC");
    const char cut[8] = "/tmp/\xE0";
    EXPECT_EQ(sys_stored_path(cut, sizeof cut), "/tmp/\xC3\xA0");
}

// A design's name from its path: the disk's form names a file again, the text's form is shown.
TEST(SysText, NameFromAPath)
{
    struct Case {
        const char *path;
        SysNameCut cut;
        size_t max;
        const char *disk, *text;
    };
    const size_t all = std::string::npos;
    const Case cases[] = {
        {"/d/rose.dzn", SYS_NAME_WHOLE, all, "rose.dzn", "rose.dzn"},
        {"C:\\img\\flower.old.tif", SYS_NAME_FIRST_DOT, all, "flower", "flower"},
        {"C:\\img\\flower.old.tif", SYS_NAME_LAST_DOT, all, "flower.old", "flower.old"},
        {"/a\\b/c\\rose.dzn", SYS_NAME_FIRST_DOT, all, "rose", "rose"}, // the last of either
        {"plain", SYS_NAME_LAST_DOT, all, "plain", "plain"},
        {"/d/", SYS_NAME_WHOLE, all, "", ""},
        {"", SYS_NAME_FIRST_DOT, all, "", ""},
        // UTF-8 on disk: the disk's bytes kept, shown as text
        {"/d/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn", SYS_NAME_FIRST_DOT, all, "Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9",
         "Ros\xE9 d'\xE9t\xE9"},
        {"/d/\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.dzn", SYS_NAME_FIRST_DOT, all, "\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0", "????"},
        {"/d/\xE9t\xE9.dzn", SYS_NAME_WHOLE, all, "\xE9t\xE9.dzn", "\xE9t\xE9.dzn"}, // not UTF-8
        // a field's room counts the text's characters: no character is cut in two
        {"/d/\xC3\xA9t\xC3\xA9.dzn", SYS_NAME_WHOLE, 2, "\xC3\xA9t\xC3\xA9.dzn", "\xE9t"},
        {"/d/rose.dzn", SYS_NAME_WHOLE, 0, "rose.dzn", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sys_path_name(c.path, c.cut), c.disk);
        EXPECT_EQ(sys_path_name_text(c.path, c.cut, c.max), c.text);
    }
}

// A record's path on disk: the text's UTF-8 form, and a field written before paths were text
// (its bytes given to the disk as they were) still names the folder it named.
TEST(SysText, StoredPathsOfEarlierVersionsStillName)
{
    char tmpl[] = "/tmp/vt-stored-path-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string raw = dir + "/D\xE9j\xE0", utf8 = dir + "/D\xC3\xA9j\xC3\xA0";
    auto stored = [](const std::string &field) { return sys_stored_path(field.c_str(), field.size()); };
    EXPECT_EQ(stored(raw), utf8) << "neither there: the text's form";
    ASSERT_EQ(mkdir(raw.c_str(), 0700), 0);
    EXPECT_EQ(stored(raw), raw) << "only the field's own bytes name a folder";
    EXPECT_EQ(stored(raw + "/sub"), utf8 + "/sub") << "nothing there either way";
    ASSERT_EQ(mkdir(utf8.c_str(), 0700), 0);
    EXPECT_EQ(stored(raw), utf8) << "the text's form, when it names one";
    EXPECT_EQ(stored(dir), dir);
    rmdir(utf8.c_str());
    rmdir(raw.c_str());
    rmdir(dir.c_str());
}

// A typed text reaches an entry by its UTF-8 form, or by the one name that shows as it whole;
// a '?' shown for a character Windows-1252 lacks is no typed '?', and names that show alike
// are never guessed between.
TEST(SysText, ATypedNameReachesOnlyTheEntryItCannotBeConfusedWith)
{
    struct Case {
        const char *what;
        std::vector<std::string> entries;
        const char *typed, *reached;
    };
    const Case cases[] = {
        {"the UTF-8 twin before a raw name", {"\xE9t\xE9.dzn", "\xC3\xA9t\xC3\xA9.dzn"}, "\xE9t\xE9.dzn",
         "\xC3\xA9t\xC3\xA9.dzn"},
        {"a raw Latin-1 name alone", {"\xE9t\xE9.dzn", "other.dzn"}, "\xE9t\xE9.dzn", "\xE9t\xE9.dzn"},
        {"two names that show ??", {"\xE4\xB8\xAD\xE5\x9B\xBD.dzn", "\xE6\x97\xA5\xE6\x9C\xAC.dzn"}, "??.dzn",
         "??.dzn"},
        {"one name that shows ?", {"\xE6\x97\xA5.dzn"}, "?.dzn", "?.dzn"},
        {"a typed ? beside a lossy ?", {"What\xE2\x98\x95.cfd"}, "What?.cfd", "What?.cfd"},
        {"two raw forms of one text", {"\xE9t\xE9.dzn", "\xC3\xA9t\xE9.dzn"}, "\xE9t\xE9.dzn",
         "\xC3\xA9t\xC3\xA9.dzn"},
        {"a raw name beside a lossy one", {"\xE9t\xE9?.dzn", "\xC3\xA9t\xC3\xA9\xE2\x98\x95.dzn"}, "\xE9t\xE9?.dzn",
         "\xE9t\xE9?.dzn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        for (const std::string &e : c.entries)
            d.file(e);
        EXPECT_EQ(sys_disk_name(d.path, c.typed), c.reached);
    }
}

} // namespace
