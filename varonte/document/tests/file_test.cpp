/*
 * Runs the file helpers on real files in directories under VARONTE_HOME and checks their results,
 * what is left on disk and the boxes they raise. The helpers do their reading, writing and
 * renaming through the table file_io, so a test forces a failure by putting its own function
 * there. Boxes and the answer to a question live in observe, which is reset before and after each
 * test. VARONTE_HOME must be set, since dir_of builds its paths from it.
 */
#include "observe.h"
#include "libs/base/msg.h"
#include "varonte/document/file.h"
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string dir_of(const char *name)
{
    std::string d = std::string(getenv("VARONTE_HOME")) + "/" + name;
    // Leftovers of an earlier run must go first: link and symlink fail on a name that exists, and
    // the checks for an absent target would find an old one.
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

std::string content(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, just as an empty file does, so tests
    // that care about absence ask exists as well.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void put(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

std::string random_bytes(size_t n)
{
    // Seeding with the length gives the same bytes for the same n on each run.
    std::mt19937 rng{unsigned(n)};
    std::string s(n, 0);
    for (char &c : s)
        c = char(rng());
    return s;
}

bool exists(const std::string &p)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(p.c_str(), &st) == 0;
}

class FileHelpers : public ::testing::Test {
  protected:
    void SetUp() override { observe::reset(); }
    void TearDown() override
    {
        // The real calls come back here even when an ASSERT ended the test early, so a forced
        // failure cannot reach the next test.
        file_io = FileIo{::read, ::write, ::rename};
        observe::reset();
    }
};

TEST_F(FileHelpers, ErrorNumbersToTheirTexts)
{
    // Each slot's text holds its own number, so a wrong choice of slot shows in the failure
    // message.
    for (int n : {45, 46, 47, 48, 49, 50, 51, 198, 247, 690})
        snprintf(msg_table[n], MSG_SLOT_SIZE, "slot %d", n);
    struct Case { int err; const char *text; };
    // Besides the numbers with a slot of their own, EIO takes the system's text, 2999 and 4000
    // fall to slot 51, and 0 and 3000 give no text at all.
    const Case cases[] = {{0, nullptr},          {3000, nullptr},       {ENOMEM, "slot 198"},  {EACCES, "slot 45"},
                          {ENOENT, "slot 46"},   {ENOSPC, "slot 47"},   {3003, "slot 48"},     {3002, "slot 49"},
                          {3001, "slot 50"},     {3004, "slot 247"},    {3005, "slot 690"},    {EIO, "Input/output error"},
                          {2999, "slot 51"},     {4000, "slot 51"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const char *t = file_error_text(c.err);
        if (!c.text) {
            EXPECT_EQ(t, nullptr);
        } else {
            EXPECT_STREQ(t, c.text);
        }
    }

    // Shown only with a main window, and not for 3000.
    errno = EACCES;
    file_error_box(nullptr);
    EXPECT_TRUE(observe::boxes.empty());
    observe::have_window = true;
    errno = 3000;
    file_error_box(nullptr);
    EXPECT_TRUE(observe::boxes.empty());
    errno = EACCES;
    file_error_box(nullptr);
    file_error_box("given text");
    ASSERT_EQ(observe::boxes.size(), 2u);
    EXPECT_EQ(observe::boxes[0].kind, 'e');
    EXPECT_EQ(observe::boxes[0].text, "slot 45");
    EXPECT_EQ(observe::boxes[1].text, "given text");
}

// Every slot the file helpers and documents show has its text in the messages file.
TEST_F(FileHelpers, TheirMessagesExist)
{
    msg_load_from(VT_MSGS_DIR);
    for (int n : {41, 45, 46, 47, 48, 49, 50, 51, 54, 175, 198, 247, 250, 290, 339, 340, 345, 690, 737, 792})
        EXPECT_STRNE(msg_text(n), "") << "slot " << n;
    EXPECT_STREQ(file_error_text(ENOSPC), msg_text(47));
}

TEST_F(FileHelpers, CopiesWholeFilesPrivately)
{
    std::string d = dir_of("copy");
    // The sizes are nothing, one below, at and one above 8192, and 3145735 bytes, which is 384
    // times 8192 and 7 more.
    for (size_t n : {size_t(0), size_t(8191), size_t(8192), size_t(8193), size_t(3 << 20) + 7}) {
        SCOPED_TRACE(n);
        std::string src = d + "/src", dst = d + "/dst";
        put(src, random_bytes(n));
        // The old target must be replaced whole: with n = 0 none of its ten bytes may remain.
        put(dst, "old target");
        ASSERT_EQ(file_copy_progress(n > 8192 ? "Copying" : nullptr, src.c_str(), dst.c_str()), 0);
        EXPECT_EQ(content(dst), content(src));
        struct stat st;
        ASSERT_EQ(stat(dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(file_copy_progress(nullptr, (d + "/missing").c_str(), (d + "/t").c_str()), 1);
    EXPECT_FALSE(exists(d + "/t"));
}

TEST_F(FileHelpers, NeverOntoItself)
{
    std::string d = dir_of("self");
    std::string src = d + "/a.dzn", data = random_bytes(20000);
    put(src, data);
    ASSERT_EQ(link(src.c_str(), (d + "/hard").c_str()), 0);
    ASSERT_EQ(symlink(src.c_str(), (d + "/soft").c_str()), 0);
    // Comparing path texts would catch only the first of these; the hard link is a name of its own
    // and shows as the same file only by its device and inode.
    const std::string same[] = {src, d + "/./a.dzn", d + "/../self/a.dzn", d + "/hard", d + "/soft"};
    for (const std::string &t : same) {
        SCOPED_TRACE(t);
        EXPECT_EQ(file_copy_progress(nullptr, src.c_str(), t.c_str()), 1);
        EXPECT_NE(file_move(nullptr, src.c_str(), t.c_str()), 0);
        EXPECT_EQ(content(src), data);
    }
}

ssize_t fail_read(int, void *, size_t) { return errno = EIO, -1; }
int writes_ok;
ssize_t fail_late_write(int fd, const void *b, size_t n)
{
    // With writes_ok at 1 the first call writes and leaves 0, and the second fails as on a full
    // disk. The count keeps falling, so it is set anew before each use.
    if (writes_ok-- > 0)
        return ::write(fd, b, n);
    errno = ENOSPC;
    return -1;
}
int cross_device(const char *, const char *) { return errno = EXDEV, -1; }

TEST_F(FileHelpers, FailuresLeaveNoTarget)
{
    std::string d = dir_of("fail");
    // The data must take more than one write, or the failing second write would not be reached.
    std::string src = d + "/src", dst = d + "/dst", data = random_bytes(1 << 20);
    put(src, data);
    struct Case { const char *name; FileIo io; };
    const Case cases[] = {{"read", {fail_read, ::write, ::rename}}, {"write", {::read, fail_late_write, ::rename}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writes_ok = 1;
        file_io = c.io;
        EXPECT_EQ(file_copy_progress(nullptr, src.c_str(), dst.c_str()), 1);
        EXPECT_FALSE(exists(dst));
        EXPECT_EQ(content(src), data);
    }
}

TEST_F(FileHelpers, MovesOnOneDeviceAndAcross)
{
    std::string d = dir_of("move");
    std::string a = d + "/a", b = d + "/b", data = random_bytes(50000);
    put(a, data);
    put(b, "replaced");
    ASSERT_EQ(file_move(nullptr, a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(content(b), data);

    // Another device: a copy, then the source goes.
    file_io.rename = cross_device;
    ASSERT_EQ(file_move("Moving", b.c_str(), a.c_str()), 0);
    EXPECT_FALSE(exists(b));
    EXPECT_EQ(content(a), data);

    // A copy that fails keeps the source and leaves no target.
    file_io.write = fail_late_write;
    // rename still fails with EXDEV here, so the move has to copy, and its first write fails.
    writes_ok = 0;
    EXPECT_NE(file_move(nullptr, a.c_str(), b.c_str()), 0);
    EXPECT_EQ(content(a), data);
    EXPECT_FALSE(exists(b));
}

TEST_F(FileHelpers, OverwriteQuestion)
{
    std::string d = dir_of("ask");
    snprintf(msg_table[54], MSG_SLOT_SIZE, "replace?");
    EXPECT_EQ(file_confirm_overwrite((d + "/new").c_str()), 1);
    EXPECT_TRUE(observe::boxes.empty());
    // The question names the file to be replaced as the lists show it.
    const std::string old = d + "/R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5.dzn";
    put(old, "x");
    for (int answer : {1, 0}) {
        observe::boxes.clear();
        observe::confirm_answer = answer;
        EXPECT_EQ(file_confirm_overwrite(old.c_str()), answer);
        ASSERT_EQ(observe::boxes.size(), 1u);
        EXPECT_EQ(observe::boxes[0].kind, '?');
        // The folder is left out; each two-byte UTF-8 letter becomes its single Latin-1 byte E9,
        // and the three-byte character, which has none, becomes one question mark.
        EXPECT_EQ(observe::boxes[0].text, "R\xE9sum\xE9 ?.dzn\nreplace?");
    }
}

} // namespace
