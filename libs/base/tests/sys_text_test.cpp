#include "libs/base/sys_text.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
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
    EXPECT_EQ(sys_disk_path(full, sizeof full), "D\xC3\xA9s\xC3\xBC");
    const char cut[8] = "/tmp/\xE0";
    EXPECT_EQ(sys_disk_path(cut, sizeof cut), "/tmp/\xC3\xA0");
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
