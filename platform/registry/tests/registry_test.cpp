/*
 * Checks the settings store through its public calls and, for the file format, by reading and
 * writing the store file directly. Each test declares a scratch home before its first store call.
 * Between them the tests cover the three kinds of value, writers in several processes, the text
 * form of a line and lines that cannot be parsed.
 */
#include "platform/registry/registry.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Home = ScratchHome;

} // namespace

TEST(Registry, ValuesRoundTripByKind)
{
    Home h;
    uint32_t d = 0;
    EXPECT_EQ(reg_get_dword("XW_Varonte", &d), 0);
    EXPECT_EQ(reg_set_dword("XW_Varonte", 0xDEADBEEF), 1);
    EXPECT_EQ(reg_get_dword("XW_Varonte", &d), 1);
    EXPECT_EQ(d, 0xDEADBEEFu);

    uint8_t place[44];
    // Multiples of 7 modulo 256 give 44 different bytes, zero included (37 * 7 = 259 is stored as
    // 3), so a lost or swapped byte shows in the comparison.
    for (int i = 0; i < 44; i++)
        place[i] = uint8_t(i * 7);
    EXPECT_EQ(reg_set_binary("XW_Varonte_wp", place, sizeof place), 1);
    uint8_t back[44] = {};
    size_t got = 0;
    EXPECT_EQ(reg_get_binary("XW_Varonte_wp", back, sizeof back, &got), 1);
    EXPECT_EQ(got, 44u);
    EXPECT_EQ(memcmp(back, place, 44), 0);
    uint8_t small[4];
    EXPECT_EQ(reg_get_binary("XW_Varonte_wp", small, sizeof small, &got), 1); // cut to the buffer
    EXPECT_EQ(got, 44u);

    EXPECT_EQ(reg_set_string("SpectroName", "Spectrolino \x80 tab-free"), 1);
    // Eight bytes hold seven characters and the NUL, hence "Spectro" below.
    char s[8];
    EXPECT_EQ(reg_get_string("SpectroName", s, sizeof s), 1);
    EXPECT_STREQ(s, "Spectro");
    EXPECT_EQ(reg_get_dword("SpectroName", &d), 0); // another kind

    // A tab separates the fields of a stored line, so a name must not contain one.
    EXPECT_EQ(reg_set_dword("bad\tname", 1), 0);
    EXPECT_EQ(reg_delete("SpectroName"), 1);
    EXPECT_EQ(reg_get_string("SpectroName", s, sizeof s), 0);
}

TEST(Registry, ProcessesKeepEachOthersWrites)
{
    Home h;
    const int procs = 4, each = 25;
    for (int p = 0; p < procs; p++) {
        if (fork() == 0) {
            for (int i = 0; i < each; i++)
                reg_set_dword(("v" + std::to_string(p) + "_" + std::to_string(i)).c_str(), uint32_t(i));
            // _exit skips the exit handlers and stdio buffers the child inherited from the test
            // process.
            _exit(0);
        }
    }
    for (int p = 0; p < procs; p++)
        wait(nullptr);
    for (int p = 0; p < procs; p++)
        for (int i = 0; i < each; i++) {
            // 99 lies outside the written range 0..24, so an untouched variable cannot pass for a
            // stored value.
            uint32_t v = 99;
            EXPECT_EQ(reg_get_dword(("v" + std::to_string(p) + "_" + std::to_string(i)).c_str(), &v), 1);
            EXPECT_EQ(v, uint32_t(i));
        }
}

TEST(Registry, TextsStayReadableInTheStore)
{
    Home h;
    ASSERT_EQ(reg_set_string("SerialCOM1", "/dev/ttyUSB0"), 1);
    ASSERT_EQ(reg_set_string("Odd", "a\tb\\c\nd\x01"), 1);
    FILE *f = fopen(reg_store_path(), "r");
    char buf[512] = {};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_NE(strstr(buf, "SerialCOM1\t1\t=/dev/ttyUSB0\n"), nullptr) << buf;
    EXPECT_NE(strstr(buf, "Odd\t1\t=a\\tb\\\\c\\nd\\x01\n"), nullptr) << buf;
    char s[64];
    ASSERT_EQ(reg_get_string("Odd", s, sizeof s), 1);
    EXPECT_STREQ(s, "a\tb\\c\nd\x01");
    // Edited by hand, without a line end at the close.
    f = fopen(reg_store_path(), "a");
    fputs("EyeOneSimulation\t1\t=/home/u/readings.txt", f);
    fclose(f);
    ASSERT_EQ(reg_get_string("EyeOneSimulation", s, sizeof s), 1);
    EXPECT_STREQ(s, "/home/u/readings.txt");
}

TEST(Registry, DamagedStoreLinesArePassedOver)
{
    Home h;
    FILE *f = fopen(reg_store_path(), "w");
    // "good" is 1 as four hex bytes, lowest first. The others have half a byte, non-hex digits, no
    // tabs, an unknown escape and an \x with one digit.
    fputs("good\t4\t01000000\nodd\t4\t0\nbad\t4\tzz00\nnotabs\nesc\t1\t=a\\q\nshort\t1\t=a\\x1\n", f);
    fclose(f);
    uint32_t v = 0;
    EXPECT_EQ(reg_get_dword("good", &v), 1);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(reg_get_dword("odd", &v), 0);
    EXPECT_EQ(reg_get_dword("bad", &v), 0);
    char s[16];
    EXPECT_EQ(reg_get_string("esc", s, sizeof s), 0);
    EXPECT_EQ(reg_get_string("short", s, sizeof s), 0);
}
