/*
 * Checks how a messages file becomes numbered slots and how those slots are read back. In-memory
 * texts go through msg_parse, files in scratch folders through msg_load_from or msg_load, and the
 * results are read from msg_table, msg_text and msg_format. The table is shared by the whole
 * program, so each check has to read it before the next parse. Loads expected to end the process
 * run inside EXPECT_EXIT, in a child process, which leaves the test's own table as it was.
 */
#include "libs/base/msg.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <string>

namespace {

int parse_text(const std::string &text)
{
    // The stream is opened for reading only, so casting away const never leads to a write into the
    // text.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    // fmemopen may refuse a size of zero, so an empty text is read from /dev/null, which ends at
    // once.
    if (text.empty())
        f = fopen("/dev/null", "rb");
    int rc = msg_parse(f);
    fclose(f);
    return rc;
}

// Each line is far shorter than a slot, so n lines take exactly n slots, numbered from t0.
std::string lines(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "t" + std::to_string(i) + "\n";
    return s;
}

} // namespace

TEST(Messages, SlotsFromLines)
{
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::pair<int, std::string>> slots;
    };
    // A slot takes 62 characters of a line. 70 split into 62 and 8, moving the next line down by
    // one slot; at exactly 62 the newline is left over and makes an empty slot, and 61 plus CR
    // fills the slot in the same way.
    const std::string l70(70, 'x'), l62(62, 'y'), l61(61, 'z');
    const Case cases[] = {
        {"empty file", "", {{0, "# 1"}, {1023, "# 1024"}}},
        {"CR LF", "A\r\nB\r\nC\r\n", {{0, "A"}, {1, "B"}, {2, "C"}, {3, "# 4"}}},
        {"70 characters spill", "a\n" + l70 + "\nnext\n",
         {{0, "a"}, {1, l70.substr(0, 62)}, {2, l70.substr(62)}, {3, "next"}}},
        {"62 characters give an empty slot", l62 + "\nnext\n", {{0, l62}, {1, ""}, {2, "next"}}},
        {"61 characters and CR LF", l61 + "\r\nnext\n", {{0, l61}, {1, ""}, {2, "next"}}},
        {"empty line stays empty", "a\n\nb\n", {{0, "a"}, {1, ""}, {2, "b"}, {3, "# 4"}}},
        {"last line without end", "a\nb", {{1, "b"}, {2, "# 3"}}},
        {"exactly 1024 lines", lines(1024), {{0, "t0"}, {1023, "t1023"}}},
    };
    // The order of cases matters: "a\n\nb\n" leaves "b" in slot 2, and the following case expects
    // "# 3" there, so a parse must also reset the slots it does not fill.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse_text(c.text), 0);
        for (const auto &[slot, text] : c.slots)
            EXPECT_EQ(std::string(msg_table[slot]), text) << "slot " << slot;
    }
}

TEST(Messages, TooManyLinesFail)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_text(lines(1025)), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ATTENZIONE: Limite messaggi superato (1024)\n"
                       "Modificare in libs/msg la define MAX_MESSAGES\n"
                       "e ricompilare TUTTE le librerie e TUTTI i moduli\n"),
              std::string::npos);
}

TEST(Messages, SlotCountMatchesTheParser)
{
    const std::string l70(70, 'x'), l61(61, 'z'), l62(62, 'y');
    // The last text has only 1024 lines, but its final 70 characters take two slots, which makes
    // 1025 and must fail.
    for (const std::string &text : {std::string(), std::string("a"), std::string("a\n"), std::string("a\r\nb"),
                                    "a\n" + l70 + "\nb\n", l61 + "\n", l62 + "\n", lines(1024), lines(1023) + l70}) {
        int slots = msg_count_slots(text.data(), text.size());
        testing::internal::CaptureStdout();
        int rc = parse_text(text);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, slots > MAX_MESSAGES ? -1 : 0) << slots;
        if (slots > 0 && slots <= MAX_MESSAGES) {
            // The last slot counted must have been written, even if with an empty text, and the
            // one after it must still hold its "# n" placeholder; together they pin the count from
            // both sides.
            EXPECT_STRNE(msg_table[slots - 1], ("# " + std::to_string(slots)).c_str()) << slots;
            if (slots < MAX_MESSAGES) {
                EXPECT_STREQ(msg_table[slots], ("# " + std::to_string(slots + 1)).c_str()) << slots;
            }
        }
    }
}

TEST(Messages, LoadEndsProcessOnFailure)
{
    TempDir d;
    // The folder is still empty here. EXPECT_EXIT looks for the words on stderr, whereas
    // TooManyLinesFail reads the parser's words from stdout.
    EXPECT_EXIT(msg_load_from(d.path.c_str()), testing::ExitedWithCode(255), "Messages file not found");
    d.file("vt-msgs", lines(1025));
    EXPECT_EXIT(msg_load_from(d.path.c_str()), testing::ExitedWithCode(255), "ATTENZIONE");
}

TEST(Messages, LoadsFromFolder)
{
    TempDir d;
    d.file("vt-msgs", "Open\nSave %s\n");
    msg_load_from(d.path.c_str());
    EXPECT_STREQ(msg_text(0), "Open");
    EXPECT_STREQ(msg_text(1), "Save %s");
    // Slots just outside 0 to 1023 give an empty text.
    EXPECT_STREQ(msg_text(-1), "");
    EXPECT_STREQ(msg_text(1024), "");
}

TEST(Messages, FormatKeepsConversions)
{
    TempDir d;
    d.file("vt-msgs", "Page %d of %d\nPage %s\n%5.1f %%\n");
    msg_load_from(d.path.c_str());
    // The second argument is both the pattern of conversions the caller will pass and the
    // fallback. The slot's text is returned only when its conversions take the same arguments;
    // width and precision may differ, as with "%5.1f" against "%.0f".
    EXPECT_STREQ(msg_format(0, "%d/%d"), "Page %d of %d");
    EXPECT_STREQ(msg_format(1, "%d"), "%d");          // wrong conversion: fallback
    EXPECT_STREQ(msg_format(2, "%.0f %%"), "%5.1f %%");
    // A slot outside the table also gives the fallback.
    EXPECT_STREQ(msg_format(2000, "x%s"), "x%s");

    // Length modifiers change the arguments a call takes: they must match too.
    d.file("vt-msgs", "File %ls\nRows %lld\nRows %ld\nWidth %*d\nName %-20s\nCut %s%\n");
    msg_load_from(d.path.c_str());
    EXPECT_STREQ(msg_format(0, "%s"), "%s");
    EXPECT_STREQ(msg_format(1, "%d"), "%d");
    EXPECT_STREQ(msg_format(2, "%lld"), "%lld");
    EXPECT_STREQ(msg_format(2, "%ld"), "Rows %ld");
    EXPECT_STREQ(msg_format(3, "%d"), "%d");      // '*' takes an argument of its own
    EXPECT_STREQ(msg_format(3, "%*d"), "Width %*d");
    EXPECT_STREQ(msg_format(4, "%s"), "Name %-20s");
    EXPECT_STREQ(msg_format(5, "%s"), "%s");      // a conversion cut short
}

TEST(Messages, ShippedFileHasAllSlots)
{
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    std::string text = read_file(std::string(bin) + "/vt-msgs");
    int n = 0;
    for (char c : text)
        n += c == '\n';
    // Counting newlines means that the last line must be ended too.
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(parse_text(text), 0);
    // Every line fits its slot, so no text moves up.
    size_t start = 0;
    for (int i = 0; i < 1024; i++) {
        size_t end = text.find('\n', start);
        // The limit is 61, not 62, because a line of 62 would add an empty slot. A missing newline
        // makes end npos, and the huge difference fails the check.
        EXPECT_LE(end - start, 61u) << "line " << i + 1;
        start = end + 1;
    }
}

// A user's language choice lives in the user's profile and is read before the program
// folder's file; another user does not see it.
TEST(Messages, TheUsersLanguageIsReadFirst)
{
    {
        ScratchHome a;
        std::string dir = std::string(sys_special_folder(SYS_FOLDER_PROFILE)) + "/.varonte";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        EXPECT_EQ(std::string(msg_user_file()), dir + "/vt-msgs");
        write_file(dir + "/vt-msgs", "Italiano\nFile\n\nVista\n");
        msg_load();
        // The empty third line keeps its slot, so "Vista" is in slot 3, not 2.
        EXPECT_STREQ(msg_text(0), "Italiano");
        EXPECT_STREQ(msg_text(3), "Vista");
        // a copy the loader refuses gives way to the program folder's file (absent here)
        write_file(dir + "/vt-msgs", lines(1025));
        EXPECT_EXIT(msg_load(), testing::ExitedWithCode(255), "Messages file not found");
    }
    // The first home went out of scope with its block; this one has no messages file, so the load
    // must fail even though the table was filled earlier in this process.
    ScratchHome b;
    EXPECT_EXIT(msg_load(), testing::ExitedWithCode(255), "Messages file not found");
}

// A path too long for a field counted in bytes: it shows as text, and the limit told is one
// that no path of its kind of letters over-runs, so that a shorter one is never refused.
TEST(Messages, APathTooLongTellsALimitItsLettersKeep)
{
    struct Case {
        const char *what;
        std::string path;
        const char *words;
    };
    // A field of 256 bytes leaves 255 for text after the terminator. The widest letter in the path
    // sets the limit: 255 / 1 = 255, 255 / 2 = 127 for the accented letter, 255 / 3 = 85 for the
    // euro sign. One wide letter among 300 plain ones is enough to lower it.
    const Case cases[] = {
        {"ASCII", "/tmp/" + std::string(300, 'a'), "at most 255 characters"},
        {"accented letters", "/tmp/D\xC3\xA9signs-" + std::string(300, 'a'), "at most 127 characters"},
        {"a euro sign", "/tmp/\xE2\x82\xAC", "at most 85 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = msg_path_too_long(c.path.c_str(), 256);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_EQ(text.find("\xC3"), std::string::npos) << "shown as its UTF-8 bytes: " << text;
    }
}
