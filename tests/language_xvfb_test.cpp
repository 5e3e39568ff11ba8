// The language chosen in Varonte, on a real X server (Xvfb) with the pointer and the keyboard:
// Programs > Language selection > Italiano, then each program of the suite started afresh
// speaks Italian. A program's first message box is sized to its words: its size on the screen
// is compared with the box laid out for the Italian text and for the English one.
#include "varonte/editing/tests/xvfb_shot.h"
#include "calibrator/calib.h"
#include "libs/base/msg.h"
#include "libs/xw/tests/xw_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A messages file of the build read into the table.
void use_language(const char *file)
{
    std::string path = std::string(getenv("VARONTE_BIN")) + "/" + file;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(msg_parse(f), 0);
    fclose(f);
}

// Width and height of the message box holding `text` with the buttons, in the loaded language.
std::array<int, 2> box_size(int text, std::vector<const char *> buttons)
{
    const XwBoxLayout l = XwMessageBoxLayout(msg_text(text), buttons.data(), int(buttons.size()), 0, 0);
    return {l.w, l.h};
}

TEST(LanguageXvfb, EveryProgramSpeaksTheLanguageChosenInVaronte)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-lang-xvfb-XXXXXX";
    const std::string dir = mkdtemp(tmpl), home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});
    const std::string bin = getenv("VARONTE_BIN");

    // Varonte: Programs (the fifth title without a design) > Language selection > Italiano.
    {
        TestChild app;
        int out = -1;
        start_varonte(display, home, nullptr, &app, &out);
        ASSERT_GT(app.pid, 0);
        ASSERT_FALSE(read_until_ready(out).ready.empty());
        MenuBar menu{display, dir};
        ASSERT_TRUE(menu.read(expect_line(out, "menu ")));
        ASSERT_TRUE(menu.pick(4, {5, 0})); // Italiano: one step down the submenu
        const std::string chosen = home + "/profile/.varonte/vt-msgs";
        ASSERT_TRUE(wait_for_file(chosen));
        ASSERT_EQ(capture("head -n 1 '" + chosen + "'"), "Italiano\n");
        close(out);
    }

    // Each program's first box: its text slot and buttons, and how it is started.
    struct Program {
        const char *name, *title;
        int text;
        std::vector<int> buttons; // slots; -1 "OK"
        std::vector<const char *> args;
    };
    const Program programs[] = {
        {"VarontePrint", "Varonte III Printer Manager Version ", 95, {297}, {nullptr}},    // no printer yet
        {"VaronteCalibrator", CALIB_ERROR_TITLE, 732, {-1}, {"mon", "5", nullptr}}, // no instrument
    };
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        std::array<int, 2> want[2];
        const char *files[2] = {"locales/vt-msgs.it", "vt-msgs"};
        for (int k = 0; k < 2; k++) {
            use_language(files[k]);
            std::vector<const char *> buttons;
            for (int b : p.buttons)
                buttons.push_back(b < 0 ? "OK" : msg_text(b));
            want[k] = box_size(p.text, buttons);
        }
        ASSERT_NE(want[0], want[1]) << "the languages cannot be told apart by the box";

        TestChild prog;
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        prog.pid = test_spawn_on_display(display, home, (bin + "/" + p.name).c_str(), p.args.data(), devnull, devnull);
        close(devnull);
        ASSERT_GT(prog.pid, 0);
        std::vector<std::array<int, 4>> box;
        for (int i = 0; i < 300 && (box = shown_windows(display, p.title)).empty(); i++)
            usleep(100000);
        ASSERT_EQ(box.size(), 1u) << "no box";
        EXPECT_EQ((std::array<int, 2>{box[0][2], box[0][3]}), want[0]) << "English would be " << want[1][0] << " x " << want[1][1];
        prog.stop();
    }
    msg_load_from(bin.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The toolkit of this process, on the headless display, lays the boxes out.
struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(getenv("VARONTE_BIN") ? getenv("VARONTE_BIN") : ".");
        XwInit("langtest", "language test", 0);
    }
    void TearDown() override { delete home; }
};

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

} // namespace
