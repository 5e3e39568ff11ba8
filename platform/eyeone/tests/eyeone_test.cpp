/*
 * Runs the instrument calls against readings files written to a temporary folder. A test that uses
 * settings first builds a Home, then stores the setting, then sends "Reset" "All" so that the
 * driver is chosen again and the file is read. The parser's refusals are checked straight from
 * text in memory, with one bad file taken through the setting as well.
 */
#include "platform/eyeone/eyeone.h"
#include "libs/base/sys.h"
#include "platform/registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Gives a test an empty settings folder and takes it away afterwards. It must be built before the
// first reg_set_string(), or the setting would go to the user's own store.
struct Home {
    std::string dir;
    Home()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char t[] = "/tmp/vt-eyeone-XXXXXX";
        dir = mkdtemp(t);
        setenv("VARONTE_HOME", dir.c_str(), 1);
        // The order matters: the variable changes, the cached folders are dropped, and only then
        // is the driver chosen, since choosing reads the settings at once.
        sys_folder_cache_clear();
        eyeone_use_driver(nullptr);
    }
    ~Home()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        // The result is looked at but not acted on: a folder that cannot be removed does not fail
        // the test.
        if (system(cmd.c_str())) {
        }
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
        eyeone_use_driver(nullptr);
    }
    // The name is fixed, so a second call in one test replaces the first file.
    std::string file(const std::string &text)
    {
        std::string path = dir + "/readings.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// Only the first of the 36 numbers varies; it marks the reading, so a test can tell from s[0]
// which one it got.
std::string reading(double first)
{
    std::string s = "reading " + std::to_string(first);
    for (int i = 1; i < 36; i++)
        s += " 0.5";
    return s + "\n";
}

} // namespace

TEST(EyeOne, NoInstrumentWithoutTheSetting)
{
    Home h;
    // The new folder holds no settings, so the choice falls on "none".
    eyeone_set_option("Reset", "All");
    EXPECT_STREQ(eyeone_driver_name(), "none");
    EXPECT_NE(eyeone_connected(), 0);
    EXPECT_NE(eyeone_trigger(), 0);
    EXPECT_LE(eyeone_sample_count(), 0);
    EXPECT_NE(strstr(eyeone_get_option("LastError"), "not connected"), nullptr);

    // A setting naming a missing file: the simulator, not connected, saying why.
    reg_set_string("EyeOneSimulation", (h.dir + "/missing").c_str());
    eyeone_set_option("Reset", "All");
    EXPECT_STREQ(eyeone_driver_name(), "simulated");
    EXPECT_NE(eyeone_connected(), 0);
    EXPECT_NE(strstr(eyeone_get_option("LastError"), "missing"), nullptr);
}

TEST(EyeOne, SimulatorAnswersFromItsFile)
{
    Home h;
    // Four measurements: a reading, a failure, a strip of three samples, and one with tristimulus
    // values only.
    std::string path = h.file("# two readings and a strip\ndevice EyeOne\n" + reading(0.1) + "fail Lamp failure\n" +
                              "strip 3\n" + reading(0.2) + reading(0.3) + reading(0.4) + "xyz 41.2 21.3 1.9\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    ASSERT_EQ(eyeone_set_option("Reset", "All"), 0);
    ASSERT_EQ(eyeone_connected(), 0);
    EXPECT_STREQ(eyeone_get_option("DeviceType"), "EyeOne");
    EXPECT_EQ(eyeone_set_option("MeasurementMode", "SingleReflectance"), 0);
    EXPECT_STREQ(eyeone_get_option("MeasurementMode"), "SingleReflectance");
    EXPECT_EQ(eyeone_calibrate(), 0);
    EXPECT_EQ(eyeone_ready(), 0);

    float s[EYEONE_SPECTRUM], t[3];
    EXPECT_EQ(eyeone_trigger(), 0);
    EXPECT_EQ(eyeone_sample_count(), 1);
    EXPECT_EQ(eyeone_get_spectrum(s, 0), 0);
    EXPECT_FLOAT_EQ(s[0], 0.1f);
    EXPECT_NE(eyeone_get_spectrum(s, 1), 0);
    EXPECT_NE(eyeone_get_tristimulus(t, 0), 0); // a spectrum-only reading

    EXPECT_NE(eyeone_trigger(), 0);
    EXPECT_STREQ(eyeone_get_option("LastError"), "Lamp failure");
    // The failed trigger also drops the sample of the one before it.
    EXPECT_EQ(eyeone_sample_count(), 0);

    EXPECT_EQ(eyeone_trigger(), 0);
    EXPECT_EQ(eyeone_sample_count(), 3);
    // Index 2 is the strip's third sample, the one marked 0.4.
    EXPECT_EQ(eyeone_get_spectrum(s, 2), 0);
    EXPECT_FLOAT_EQ(s[0], 0.4f);

    EXPECT_EQ(eyeone_trigger(), 0);
    struct Space { const char *name; float v[3]; };
    const Space spaces[] = {
        {"CIEXYZ", {41.2f, 21.3f, 1.9f}},
        {"CIExyY", {41.2f / 64.4f, 21.3f / 64.4f, 21.3f}},
        {"CIELab", {53.28f, 80.1f, 67.2f}},
    };
    // One trigger serves all three spaces, as the conversion happens when the values are read and
    // not when they are measured.
    for (const Space &sp : spaces) {
        SCOPED_TRACE(sp.name);
        eyeone_set_option("ColorSpaceDescription.Type", sp.name);
        ASSERT_EQ(eyeone_get_tristimulus(t, 0), 0);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(t[i], sp.v[i], 0.2);
    }
    // The fifth trigger: after four entries the index is 4 % 4 = 0.
    EXPECT_EQ(eyeone_trigger(), 0); // round to the first again
    EXPECT_EQ(eyeone_get_spectrum(s, 0), 0);
    EXPECT_FLOAT_EQ(s[0], 0.1f);
}

// An instrument whose button is not pressed: not ready, and a trigger then fails.
TEST(EyeOne, SimulatorIdleIsNotReady)
{
    Home h;
    reg_set_string("EyeOneSimulation", h.file("idle\nxyz 1 2 3\nidle\n").c_str());
    ASSERT_EQ(eyeone_set_option("Reset", "All"), 0);
    // The first question takes the first idle entry and the second finds xyz waiting. The triggers
    // then take xyz and the last idle entry, which fails.
    EXPECT_NE(eyeone_ready(), 0);
    EXPECT_EQ(eyeone_ready(), 0);
    EXPECT_EQ(eyeone_trigger(), 0);
    EXPECT_EQ(eyeone_sample_count(), 1);
    EXPECT_NE(eyeone_trigger(), 0);
    EXPECT_STREQ(eyeone_get_option("LastError"), "NotReady");
}

TEST(EyeOne, BadReadingsFilesAreRefusedWithTheLine)
{
    // `text` is a std::string with its own length, so the last case keeps its NUL: nine
    // characters, the NUL and the newline make 11 bytes.
    struct Case { std::string text; const char *why; };
    const Case cases[] = {
        {"", "no measurements"},
        {"# nothing\n\n", "no measurements"},
        {"reading 1 2 3\n", "line 1"},
        {"\nxyz 1 2\n", "line 2"},
        {"xyz 1 2 nan\n", "bad number"},
        {"xyz 1 2 1e999\n", "bad number"},
        {"strip 0\n", "strip"},
        {"strip 2\nxyz 1 2 3\n", "strip ends early"},
        {"strip 1\nfail x\n", "fail inside"},
        {"strip 1\nidle\n", "idle inside"},
        {"lamp on\n", "unknown entry"},
        {std::string("xyz 1 2 3\0\n", 11), "NUL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char why[200] = {};
        EXPECT_EQ(eyeone_sim_parse(c.text.data(), c.text.size(), why, sizeof why), 0);
        EXPECT_NE(strstr(why, c.why), nullptr) << why;
    }
    // Windows line ends are accepted, and a caller that wants no reason may pass a null buffer.
    const char good[] = "device EyeOneDisplay\r\nxyz 1 2 3\r\n";
    EXPECT_EQ(eyeone_sim_parse(good, strlen(good), nullptr, 0), 1);

    Home h;
    // One number where 36 are needed: the parser's line number has to reach "LastError" through
    // the loader.
    reg_set_string("EyeOneSimulation", h.file("reading 1\n").c_str());
    eyeone_set_option("Reset", "All");
    EXPECT_NE(eyeone_connected(), 0);
    EXPECT_NE(strstr(eyeone_get_option("LastError"), "line 1"), nullptr);
}
