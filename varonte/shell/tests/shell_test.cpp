// The workstation headless: modes from the command line, length units, preferences and
// the recent list, temporary files, the logo, quit, and the command loop's rules.
#include "libs/base/bytes.h"
#include "libs/base/cfd.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/clib.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/undo.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/units.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Observers of the calls the shell makes.
namespace {
// Texts handed to alert_box, in order. Tests clear the list before the action they observe and
// then check its size, which also catches a question too many.
std::vector<std::string> boxes;
int box_answer;
// Scripted input for the command loop, taken from the front. What is left over, or the count in
// events_taken, shows how long the loop waited.
std::deque<int> events;
int events_taken;
} // namespace

// Answers at once with box_answer instead of showing a box. It keeps the text as passed and does
// not expand the variadic arguments; a null text is recorded as an empty string.
int alert_box(int, const char *text, ...)
{
    boxes.push_back(text ? text : "");
    return box_answer;
}
// The count rises before the queue is looked at, so calls answered by the fallback are counted
// too.
int input_next_event()
{
    events_taken++;
    if (events.empty())
        return EV_APP_COMMAND; // a test that waits more than it scripted ends here
    int e = events.front();
    events.pop_front();
    return e;
}

namespace {

// Gives the whole run a home folder of its own under /tmp and removes it at the end. Tests that
// point VARONTE_HOME elsewhere must set it back to home, since the later ones read and write
// there.
class ShellEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // This must be a writable array: mkdtemp replaces the X characters in place and returns a
        // pointer to it, which home then copies.
        char tmpl[] = "/tmp/vt-shell-test-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("VARONTE_HOME", home.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        // Looked-up folders are cached, so each change of VARONTE_HOME is followed by clearing the
        // cache; otherwise the paths of the former home would still be used.
        sys_folder_cache_clear();
        msg_load_from(VT_MSGS_DIR);
        dpy_headless_set_screen(1280, 1024);
        XwInit("shelltest", "", XW_INIT_NOREG);
        app_init_globals();
        app_make_folders();
        ui_state.main_window = XwCreateWindow(-7, 10, 10, 400, 300, nullptr);
    }
    void TearDown() override
    {
        doc_free();
        // With an error_code, remove_all reports a failure there instead of throwing during
        // teardown.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::string home;
};
// The registration returns the base class pointer, so it is cast back to give the tests access to
// home. GoogleTest owns the object.
ShellEnv *env = static_cast<ShellEnv *>(::testing::AddGlobalTestEnvironment(new ShellEnv));

// A file that cannot be opened gives an empty vector, so the callers' size checks fail when
// something was not written.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the bytes are in the file when the function returns. It does not create folders.
void write_file(const std::string &path, const std::vector<uint8_t> &b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}
std::string prefs_path() { return std::string(prefs_folder()) + "/MainPrefs-979"; }

// ---- modes ----------------------------------------------------------------------------

TEST(Args, ModeAndDocumentTable)
{
    struct Case {
        const char *name;
        std::vector<const char *> args;
        // Both document and sep are indexes into argv, where 0 is the program, and -1 means none.
        // In "a.dzn -x b.dzn" the last name wins, giving 3. sep is the index after "-sep": for
        // "-sep" alone that is 2, where argv holds its closing null, so a user of sep has to
        // expect that.
        int mode, document, sep;
    };
    const Case cases[] = {
        {"Varonte", {}, APP_MAIN, -1, -1},
        {"Varonte", {"-dw", "a.dzn"}, APP_DW, -1, -1},
        {"Varonte", {"a.dzn", "-dw"}, APP_DW, 1, -1},
        {"Varonte", {"-corv", "a.dzn"}, APP_CORV, -1, -1},
        {"Varonte", {"YES"}, APP_MAIN, -1, -1},
        {"Varonte", {"a.dzn", "-x", "b.dzn"}, APP_MAIN, 3, -1},
        {"Varonte", {"-fman"}, APP_FMAN, -1, -1},
        {"VaronteX Files Manager", {}, APP_FMAN, -1, -1},
        {"VaronteX Files Manager VaronteDW", {}, APP_DW, -1, -1},
        {"Varonte", {"doc", "-sep", "img", "7"}, APP_MAIN, 1, 3},
        {"Varonte", {"-sep"}, APP_MAIN, -1, 2},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("xwapp")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        // The list ends with a null as main's does, and the count passed on leaves that null out.
        argv.push_back(nullptr);
        AppArgs a = app_parse_args(c.name, int(argv.size()) - 1, argv.data());
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args.size()));
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.document, c.document);
        EXPECT_EQ(a.sep, c.sep);
    }
}

// A design named with a relative folder is found from the folder the program started in;
// the program then works in the design's folder.
// A home whose folders cannot be made: the temporary folder ends the start with its path
// and reason; a settings folder that cannot hold files is a warning naming it.
TEST(Args, UnusableFoldersAreNamed)
{
    std::string base = env->home + "/unusable";
    fs::create_directories(base);
    // A plain file named temp makes creating temp/Mirelon fail with "Not a directory" whatever the
    // rights of the user running the tests, which removing write permission would not do for root.
    std::ofstream(base + "/temp") << "a file where the folder belongs";
    setenv("VARONTE_HOME", base.c_str(), 1);
    sys_folder_cache_clear();
    std::string fatal, warning;
    // A result of 0 means that the start must end, with the reason in fatal; 1 means that it may
    // go on, perhaps with a warning.
    EXPECT_EQ(app_check_folders(&fatal, &warning), 0);
    EXPECT_EQ(fatal, "Varonte cannot make its temporary files in " + base + "/temp/Mirelon: Not a directory.");

    fs::remove(base + "/temp");
    std::ofstream(base + "/data") << "a file where the folder belongs";
    sys_folder_cache_clear();
    // The strings are emptied by hand before the next call, so text from the call before cannot be
    // mistaken for its answer.
    fatal.clear();
    EXPECT_EQ(app_check_folders(&fatal, &warning), 1);
    EXPECT_EQ(fatal, "");
    EXPECT_EQ(warning, "The settings cannot be saved in " + base + "/data/Varonte: Not a directory.");
    EXPECT_EQ(std::string(prefs_folder()), base + "/data/Varonte"); // not "/Varonte"

    // The shared home is put back and the cache cleared; the call that follows also shows that
    // usable folders give no warning.
    setenv("VARONTE_HOME", env->home.c_str(), 1);
    sys_folder_cache_clear();
    warning.clear();
    EXPECT_EQ(app_check_folders(&fatal, &warning), 1);
    EXPECT_EQ(warning, "");
}

TEST(Args, RelativeDesignPathOpens)
{
    fs::path dir = fs::path(env->home) / "relative";
    fs::create_directories(dir / "sub");
    mem_init();
    make_doc(30, 20, 4);
    ASSERT_EQ(dzn_save((dir / "sub" / "a.dzn").c_str(), DZN_SAVE), 0);
    doc_free();
    // app_open_document moves the process into the design's folder, so the old working directory
    // is kept and restored. The relative name is resolved before that move: all stored paths below
    // are absolute.
    char keep[4096];
    ASSERT_NE(getcwd(keep, sizeof keep), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(app_open_document("sub/a.dzn"), 1);
    char now[4096];
    EXPECT_EQ(fs::path(getcwd(now, sizeof now)), dir / "sub");
    EXPECT_EQ(fs::path(ui_state.document_path), dir / "sub" / "a.dzn");
    EXPECT_EQ(fs::path(cur_doc.path), dir / "sub" / "a.dzn");
    ASSERT_EQ(chdir(keep), 0);
    doc_free();
}

// ---- units ------------------------------------------------------------------------------

TEST(Units, FormatParseAndToggle)
{
    main_prefs[MP_INCH] = 0;
    main_prefs[MP_PHYSICAL] = 1;
    // At 10 pixels per millimetre, 25 pixels are 2.5 mm and 254 pixels are 25.4 mm, which is one
    // inch.
    unit_set_resolution(10.0);
    char buf[32];
    struct Fmt {
        int value, code;
        const char *text;
    };
    // Resolutions are held in millionths of pixels per millimetre: 10500000 shows as 10.500, and
    // 10000000 as 10 or, times 25.4, as 254 dpi. Plain values are held in ten-thousandths: 12345
    // shows as 1.234 and 25000, which is 2.5, as the whole number 3. The unknown code 99 formats
    // like UNIT_VALUE.
    const Fmt fmts[] = {
        {10000000, UNIT_PPM, "10"}, {9999500, UNIT_PPM, "10"}, {10500000, UNIT_PPM, "10.500"},
        {10000000, -UNIT_PPM, "10"}, {10000000, UNIT_DPI, "254"}, {25, UNIT_MM, "2.500"},
        {254, UNIT_INCH, "1.000"}, {25, UNIT_MM_1, "2.5"}, {7, UNIT_PIXELS, "7"},
        {12345, UNIT_VALUE, "1.234"}, {25000, UNIT_VALUE_INT, "3"}, {12345, 99, "1.234"},
    };
    for (const Fmt &f : fmts) {
        SCOPED_TRACE(f.text);
        EXPECT_STREQ(unit_format_length(buf, f.value, f.code), f.text);
    }
    // Parsing is the way back: a comma counts as a decimal point, so "2,5" is 2.5 mm times 10, or
    // 25 pixels. A fraction of a pixel is cut, not rounded, so "12.9" gives 12.
    EXPECT_EQ(unit_parse_length("2,5", UNIT_MM), 25);
    EXPECT_EQ(unit_parse_length("1", UNIT_INCH), 254);
    EXPECT_EQ(unit_parse_length("10", UNIT_PPM), 10000000);
    EXPECT_EQ(unit_parse_length("254", UNIT_DPI), 10000000);
    EXPECT_EQ(unit_parse_length("1.5", UNIT_VALUE), 15000);
    EXPECT_EQ(unit_parse_length("12.9", UNIT_PIXELS), 12);
    // an override up to 0.5 counts as none: the design's resolution, here 0 -> guarded
    unit_set_resolution(0.4);
    cur_doc.x_res = 0;
    // With no resolution at all, 25 pixels show as 25.000, as if divided by 1, so there is no
    // division by zero. With x_res 5 the same 25 pixels show as 5.000.
    EXPECT_STREQ(unit_format_length(buf, 25, UNIT_MM), "25.000");
    cur_doc.x_res = 5;
    EXPECT_STREQ(unit_format_length(buf, 25, UNIT_MM), "5.000");
    cur_doc.x_res = 0;
    unit_set_resolution(0);

    // A negative code keeps its sign through the toggle: -1 becomes -2 while MP_INCH is 0 and -3
    // once it is 1.
    EXPECT_EQ(unit_toggle(4), 1);
    EXPECT_EQ(unit_toggle(-1), -2);
    main_prefs[MP_INCH] = 1;
    EXPECT_EQ(unit_toggle(-1), -3);
    EXPECT_STREQ(unit_choice_list()[1], "in");
    struct Norm {
        int inch, physical, code, result;
    };
    // Codes 0, 2 and 3 give way to the preferences: 1 when MP_PHYSICAL is 0, otherwise 2 or 3
    // according to MP_INCH. Codes 4 and 5 come back unchanged whatever the preferences say.
    const Norm norms[] = {
        {0, 1, 0, 2}, {0, 1, 3, 2}, {0, 0, 0, 1}, {0, 0, 3, 1}, {0, 1, 2, 2}, {0, 1, 5, 5},
        {1, 1, 0, 3}, {1, 1, 2, 3}, {1, 0, 2, 1}, {1, 0, 0, 1}, {1, 1, 3, 3}, {1, 0, 4, 4},
    };
    for (const Norm &n : norms) {
        main_prefs[MP_INCH] = uint8_t(n.inch);
        main_prefs[MP_PHYSICAL] = uint8_t(n.physical);
        EXPECT_EQ(unit_normalize(n.code), n.result) << n.inch << n.physical << n.code;
    }
    main_prefs[MP_INCH] = 0;
    EXPECT_STREQ(unit_suffix(5), "dpi");
    EXPECT_STREQ(app_lowercase_copy("AbC.DZN"), "abc.dzn");
}

// ---- preferences ----------------------------------------------------------------------------

TEST(Prefs, DefaultsAreByteExact)
{
    uint8_t b[PREFS_SIZE];
    // The block starts with a non-zero pattern, so a field expected to be 0 passes only if
    // prefs_defaults really writes it.
    memset(b, 0xEE, sizeof b);
    prefs_defaults(b, 1280, 1024);
    EXPECT_EQ(get_u16le(b), 979);
    EXPECT_EQ(get_i16le(b + 2), 140);
    EXPECT_EQ(get_i16le(b + 4), 162);
    EXPECT_EQ(get_i16le(b + 6), 1000);
    EXPECT_EQ(get_i16le(b + 8), 700);
    // Panel records are ten bytes each, starting at 0x1E. Panel 4's byte 8 is thus at 30 + 40 + 8
    // = 78.
    EXPECT_EQ(b[0x1E + 4 * 10 + 8], 1);
    EXPECT_EQ(b[0x1E + 4 * 10 + 9], 1);
    EXPECT_EQ(b[0x1E + 5 * 10 + 9], 2);
    EXPECT_EQ(b[0x1E + 7 * 10 + 8], 1);
    EXPECT_EQ(b[0x1E + 11 * 10 + 9], 1);
    EXPECT_EQ(b[0x1E + 3 * 10 + 8], 0);
    EXPECT_EQ(b[0xEF], 1);
    // Two tables of 256 bytes lie one after the other, at 0xF4 and 0x1F4, with exponents 2.6 and
    // 2.0. Values are cut to whole numbers: for 128 and exponent 2.0, 128 * 128 / 255 = 64.25 is
    // stored as 64.
    for (int i : {0, 1, 128, 254, 255}) {
        EXPECT_EQ(b[0xF4 + i], uint8_t(255.0 * std::pow(i / 255.0, 2.6))) << i;
        EXPECT_EQ(b[0x1F4 + i], uint8_t(255.0 * std::pow(i / 255.0, 2.0))) << i;
    }
    EXPECT_EQ(b[0x1F4 + 128], 64);
    EXPECT_EQ(b[0x36C], 0x71);
    EXPECT_EQ(b[0x36D], 0x01);
    EXPECT_EQ(get_u32le(b + 0x374), 0x00FF00FFu);
    // From 0xEE the mask 0x83 keeps 0x82, or 130, and adding 40 gives 170. The function therefore
    // depends on what the block held before, so callers that want pure defaults zero it first.
    EXPECT_EQ(b[0x5641], (0xEE & 0x83) + 40); // kept bits of the old flags
    EXPECT_EQ(b[0x5643], 3);
    EXPECT_EQ(b[0x5644], 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 0x5645), "$n printed using Varonte III");
    EXPECT_EQ(get_f64le(b + 0x5748), 20.0);
    EXPECT_EQ(get_f64le(b + 0x5750), 15.0);
    EXPECT_EQ(get_f64le(b + 0x5758), 2.0);
    EXPECT_EQ(get_f64le(b + 0x5760), 2.0);
    // a screen too small for the default window gets a frame that passes validation and
    // leaves room for the borders, the caption and the menu bar
    prefs_defaults(b, 800, 600);
    EXPECT_EQ(prefs_check(b, 800, 600), 0u);
    // For the 800 x 600 screen this is a frame 792 wide and 553 high.
    EXPECT_EQ(get_i16le(b + 6), 800 - 2 * 4);
    EXPECT_EQ(get_i16le(b + 8), 600 - 4 - 19 - 20 - 4);
}

TEST(Prefs, LoadTableOfFiles)
{
    // prefs_defaults keeps bits of the caption flags it finds: start from a zeroed block, as
    // prefs_load does.
    uint8_t good[PREFS_SIZE] = {};
    prefs_defaults(good, 1280, 1024);
    // These fields get valid values that differ from the defaults, so the table can tell a value
    // that was kept from one that was reset.
    good[0x36E] = 40; // fade
    good[0xEE] = 1;   // inch
    put_u16le(good + 0x0E, 3000);
    put_u16le(good + 0x100, 0xBEEF); // a byte of another Part, kept
    struct Case {
        const char *what;
        int size; // -1 no file
        // The field to spoil in the good block: width 1 writes one byte, 2 a little-endian word,
        // and 0 leaves the block as it is.
        int offset, width;
        int value;
        unsigned reset; // fields back at their defaults
        bool all_defaults;
    };
    const Case cases[] = {
        {"missing", -1, 0, 0, 0, 0, true},
        {"valid", PREFS_SIZE, 0, 0, 0, 0, false},
        {"22,000 bytes", 22000, 0, 0, 0, 0, false},
        {"longer", PREFS_SIZE + 10, 0, 0, 0, 0, false},
        {"version 978", PREFS_SIZE, 0, 2, 978, 0, true},
        {"x = -60", PREFS_SIZE, 2, 2, -60, PREFS_BAD_FRAME, false},
        {"w too wide", PREFS_SIZE, 6, 2, 1400, PREFS_BAD_FRAME, false},
        {"fade 101", PREFS_SIZE, 0x36E, 1, 101, PREFS_BAD_FADE, false},
        {"inch 2", PREFS_SIZE, 0xEE, 1, 2, PREFS_BAD_INCH, false},
        {"physical 7", PREFS_SIZE, 0xEF, 1, 7, PREFS_BAD_PHYSICAL, false},
        {"reserved 3001", PREFS_SIZE, 0x10, 2, 3001, PREFS_BAD_RESERVED, false},
        {"reserved -1", PREFS_SIZE, 0x0E, 2, -1, PREFS_BAD_RESERVED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(prefs_path());
        std::vector<uint8_t> file(good, good + PREFS_SIZE);
        if (c.width == 1)
            file[c.offset] = uint8_t(c.value);
        else if (c.width == 2)
            put_u16le(file.data() + c.offset, uint16_t(c.value));
        // The value is put in at full length first and the file is then cut or extended to the
        // size of the case. A negative size gives no file.
        file.resize(c.size < 0 ? 0 : size_t(c.size), 0);
        if (c.size >= 0)
            write_file(prefs_path(), file);
        // Memory is filled with a foreign pattern so that a load that leaves a byte untouched is
        // found.
        memset(main_prefs, 0x55, sizeof main_prefs);
        prefs_load();
        std::vector<uint8_t> stored = read_file(prefs_path());
        ASSERT_EQ(stored.size(), size_t(PREFS_SIZE)); // written back at full length
        EXPECT_EQ(0, memcmp(stored.data(), main_prefs, PREFS_SIZE));
        uint8_t want[PREFS_SIZE];
        if (c.all_defaults) {
            memset(want, 0, sizeof want);
            prefs_defaults(want, 1280, 1024);
        } else {
            memcpy(want, good, PREFS_SIZE);
            // A short file is accepted: the bytes it lacks read as zero, not as defaults.
            if (c.size >= 0 && c.size < PREFS_SIZE)
                memset(want + c.size, 0, size_t(PREFS_SIZE - c.size));
            uint8_t defaults[PREFS_SIZE] = {};
            prefs_defaults(defaults, 1280, 1024);
            // One bad coordinate resets the whole frame, all eight bytes from offset 2, because
            // the four values are only valid together. With x at -60 the width and height go back
            // too.
            if (c.reset & PREFS_BAD_FRAME)
                memcpy(want + 2, defaults + 2, 8);
            // The two reserved words are reset as a pair. A bad word at 0x10 also clears the valid
            // 3000 at 0x0E.
            if (c.reset & PREFS_BAD_RESERVED)
                memset(want + 0x0E, 0, 4);
            if (c.reset & PREFS_BAD_INCH)
                want[0xEE] = 0;
            if (c.reset & PREFS_BAD_PHYSICAL)
                want[0xEF] = 1;
            if (c.reset & PREFS_BAD_FADE)
                want[0x36E] = 0;
        }
        for (int i = 0; i < PREFS_SIZE; i++)
            ASSERT_EQ(main_prefs[i], want[i]) << "offset " << i;
    }
}

TEST(Prefs, RoundTripIsByteExactAndLoadClears)
{
    uint8_t b[PREFS_SIZE] = {};
    prefs_defaults(b, 1280, 1024);
    // This part of the block gets a recognisable pattern, with byte i holding the low eight bits
    // of i * 7, to show that load and save carry through bytes they do not interpret.
    for (int i = 0x3D00; i < PREFS_SIZE; i++)
        b[i] = uint8_t(i * 7);
    b[0x36D] = 0x0F;                  // overlay bit 3 is cleared at load
    b[0x1E + 3 * 10 + 8] = 1;         // and panel 3's open flag
    put_u16le(b + 0x3578, uint16_t(-5)); // a negative annotation count becomes 5
    write_file(prefs_path(), std::vector<uint8_t>(b, b + PREFS_SIZE));
    prefs_load();
    EXPECT_EQ(main_prefs[0x36D], 0x07);
    EXPECT_EQ(main_prefs[0x1E + 3 * 10 + 8], 0);
    EXPECT_EQ(get_i16le(main_prefs + 0x3578), 5);
    // The first save holds the corrected values. A second load and save must then reproduce the
    // file exactly, so correcting happens once and is stable.
    ASSERT_EQ(prefs_save(), 1);
    std::vector<uint8_t> once = read_file(prefs_path());
    prefs_load();
    ASSERT_EQ(prefs_save(), 1);
    EXPECT_EQ(read_file(prefs_path()), once);
    for (int i = 0x3D00; i < 0x5641; i++)
        ASSERT_EQ(once[i], uint8_t(i * 7)) << i;

    // The magnitude of -32768 does not fit a signed 16-bit field, so simply changing the sign as
    // for -5 would leave it negative. The limit of 100 applies here.
    put_u16le(b + 0x3578, 0x8000); // -32768: clamped to the table
    write_file(prefs_path(), std::vector<uint8_t>(b, b + PREFS_SIZE));
    prefs_load();
    EXPECT_EQ(get_i16le(main_prefs + 0x3578), 100);

    // an invalid block in memory is never written
    put_u16le(main_prefs + 2, uint16_t(-200));
    // The save returns 0 and leaves the file alone, so x on disk is still the value written above,
    // not -200.
    EXPECT_EQ(prefs_save(), 0);
    EXPECT_EQ(get_i16le(read_file(prefs_path()).data() + 2), get_i16le(b + 2));
    // Loading again replaces the invalid block in memory, which later tests would otherwise be
    // unable to save.
    prefs_load();
}

TEST(Prefs, RecentList)
{
    memset(recent_files, 0, sizeof recent_files);
    // Each addition goes to the top, so adding f9 first and f0 last leaves them in the order 0 to
    // 9.
    for (int i = 9; i >= 0; i--)
        recent_files_add(("/d/f" + std::to_string(i) + ".dzn").c_str());
    EXPECT_STREQ(recent_files[0], "/d/f0.dzn");
    EXPECT_STREQ(recent_files[9], "/d/f9.dzn");
    recent_files_add("/d/f4.dzn"); // moves to the top, 0-3 shift down, 5-9 stay
    const char *want[] = {"/d/f4.dzn", "/d/f0.dzn", "/d/f1.dzn", "/d/f2.dzn", "/d/f3.dzn",
                          "/d/f5.dzn", "/d/f6.dzn", "/d/f7.dzn", "/d/f8.dzn", "/d/f9.dzn"};
    for (int i = 0; i < 10; i++)
        EXPECT_STREQ(recent_files[i], want[i]) << i;
    recent_files_add("\\e\\new.dzn"); // backslashes become slashes; f9 drops out
    EXPECT_STREQ(recent_files[0], "/e/new.dzn");
    EXPECT_STREQ(recent_files[9], "/d/f8.dzn");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // A name without a folder is completed with the working directory, since a bare name would
    // point elsewhere once the program changes folder.
    recent_files_add("bare.dzn");
    EXPECT_EQ(std::string(recent_files[0]), std::string(cwd) + "/bare.dzn");
    recent_files_add(std::string(300, 'x').insert(0, "/").c_str()); // too long for a slot
    EXPECT_EQ(std::string(recent_files[0]), std::string(cwd) + "/bare.dzn");
    // The menu entries follow the slots: entry i has the id 642 + i, so the ten run to 651. The
    // eleventh has a null text, which ends the menu.
    EXPECT_EQ(recent_menu[0].id, 642);
    EXPECT_STREQ(recent_menu[0].text, "bare.dzn");
    EXPECT_EQ(recent_menu[9].id, 651);
    EXPECT_STREQ(recent_menu[1].text, "new.dzn");
    EXPECT_EQ(recent_menu[10].text, nullptr);
    // the slot keeps the path on disk (what opens it); its entry shows the name as text
    const std::string accented = "/d/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn";
    // On disk each accented letter is the two bytes C3 A9; in the menu it is the single byte E9.
    // Opening a file must use the slot, never the menu text.
    recent_files_add(accented.c_str());
    EXPECT_EQ(recent_files[0], accented);
    EXPECT_STREQ(recent_menu[0].text, "Ros\xE9 d'\xE9t\xE9.dzn");
    EXPECT_STREQ(recent_menu[1].text, "bare.dzn");
    recent_files_add("/d/Ros\xE9.dzn"); // not UTF-8: shown as its bytes
    EXPECT_STREQ(recent_menu[0].text, "Ros\xE9.dzn");
    EXPECT_STREQ(recent_menu[1].text, "Ros\xE9 d'\xE9t\xE9.dzn");

    // unterminated slots in the file are cut at their last byte; a missing block that
    // is written anew keeps the list
    std::vector<uint8_t> raw(RECENT_COUNT * RECENT_SLOT, 'a');
    write_file(std::string(prefs_folder()) + "/RecentLoaded", raw);
    fs::remove(prefs_path());
    memset(recent_files, 0, sizeof recent_files);
    prefs_load();
    EXPECT_EQ(read_file(std::string(prefs_folder()) + "/RecentLoaded")[0], 'a');
    EXPECT_EQ(strlen(recent_files[0]), size_t(RECENT_SLOT - 1));
    memset(recent_files, 0, sizeof recent_files);
    // A null path adds no entry but still rebuilds the menu from the slots, here all empty, so its
    // first entry becomes the end mark.
    recent_files_add(nullptr);
    EXPECT_EQ(recent_menu[0].text, nullptr);
}

TEST(Prefs, DisplayProfileNameFallbacks)
{
    std::string gamut = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/gamut";
    std::string file = std::string(prefs_folder()) + "/DisplayProfileName";
    // The file is a fixed record of 40 bytes padded with zeros. A name of 40 characters fills it
    // and leaves no terminator, which is the last case of the table.
    auto store = [&](const char *name) {
        std::vector<uint8_t> raw(40, 0);
        memcpy(raw.data(), name, std::min<size_t>(strlen(name), 40));
        write_file(file, raw);
    };
    struct Case {
        const char *stored;
        bool calibrated_exists;
        const char *result;
    };
    // The built-in name needs no file, and a name found in the gamut folder is kept. Anything else
    // falls back to the calibrated profile if that exists and to the default if not. The default
    // is chosen by name even though no such file is made here.
    const Case cases[] = {
        {"Generic sRGB", false, "Generic sRGB"},
        {"", false, "Varonte Default.gamut"},
        {"missing.icc", true, "Varonte Calibrated.gamut"},
        {"../../etc/passwd", false, "Varonte Default.gamut"},
        {"mine.icc", false, "mine.icc"},
        {"0123456789012345678901234567890123456789", false, "Varonte Default.gamut"}, // unterminated
    };
    write_file(gamut + "/mine.icc", {1, 2, 3});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // The file is removed for each case, so the calibrated profile of one row cannot satisfy
        // the next.
        fs::remove(gamut + "/Varonte Calibrated.gamut");
        if (c.calibrated_exists)
            write_file(gamut + "/Varonte Calibrated.gamut", {0});
        store(c.stored);
        display_profile_load_name();
        EXPECT_STREQ(ui_state.display_profile_name, c.result);
        // The name finally chosen is written back in the same 40-byte form, so the next start no
        // longer meets the unusable one.
        std::vector<uint8_t> raw = read_file(file);
        ASSERT_EQ(raw.size(), 40u);
        EXPECT_STREQ(reinterpret_cast<const char *>(raw.data()), c.result);
    }
    // a profile that does not open falls back to the built-in sRGB
    display_profile_apply();
    EXPECT_STREQ(ui_state.display_profile_name, "Generic sRGB");
    EXPECT_GT(ui_state.display_profile, 0);
    EXPECT_EQ(ui_state.display_profile, ui_state.srgb_profile);
}

TEST(Prefs, ImageInformationRows)
{
    main_prefs[MP_INCH] = 0;
    main_prefs[MP_PHYSICAL] = 1;
    cur_doc.width = 200;
    cur_doc.height = 100;
    cur_doc.x_res = cur_doc.y_res = 10;
    cur_doc.image_mode = MODE_LAYERS;
    cur_doc.layer_count = 3;
    cur_doc.colours = 40;
    cur_doc.repeat_width = 200; // repeat height 0: the row is grey
    snprintf(cur_doc.path, sizeof cur_doc.path, "/w/designs/rose.dzn");
    InfoRow rows[10];
    ASSERT_EQ(image_info_rows(rows), 10);
    EXPECT_EQ(rows[0].value, "rose.dzn");
    EXPECT_EQ(rows[1].value, "40");
    EXPECT_EQ(rows[2].value, std::string(msg_text(65)) + "(3)");
    EXPECT_EQ(rows[3].value, "10 ppm");
    // The size is pixels divided by the resolution of 10 per millimetre: 200 gives 20.000 and 100
    // gives 10.000.
    EXPECT_EQ(rows[4].value, "20.000, 10.000");
    EXPECT_FALSE(rows[4].grey);
    EXPECT_TRUE(rows[5].grey);
    EXPECT_TRUE(rows[6].grey);
    EXPECT_TRUE(rows[8].grey);
    EXPECT_NE(rows[9].value.find(" MBytes"), std::string::npos);
    for (const InfoRow &r : rows)
        EXPECT_STRNE(msg_text(r.slot), "") << r.slot;
    // This clears width and the bytes after it, nine times the size of width in all. It depends on
    // the order of the members of Document, so moving one there changes what is reset.
    memset(&cur_doc.width, 0, sizeof cur_doc.width * 9);
    cur_doc.x_res = cur_doc.y_res = 0;
    cur_doc.image_mode = 0;
    cur_doc.layer_count = 0;
    cur_doc.path[0] = 0;
}

TEST(Prefs, ImageInformationNamesTheFileAsText)
{
    // The folder has accented letters too; the row shows only the last part of the path, converted
    // to one byte per letter.
    snprintf(cur_doc.path, sizeof cur_doc.path, "/w/\xC3\x89t\xC3\xA9/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn");
    InfoRow rows[10];
    ASSERT_EQ(image_info_rows(rows), 10);
    EXPECT_EQ(rows[0].value, "Ros\xE9 d'\xE9t\xE9.dzn");
    cur_doc.path[0] = 0;
}

// The last colour library as the preferences keep it: as text, and as versions before names
// were text kept it, the file's name in UTF-8; either loads that library at start, and the
// field keeps its text from then on.
TEST(Prefs, LastLibraryKeptByAnEarlierVersionLoads)
{
    const std::string colours = app_folder(1);
    struct Case {
        const char *what, *stored, *file, *name;
        int count;
        const char *kept = nullptr; // the field after the load, when not the name as text
    };
    const Case cases[] = {
        {"UTF-8, as kept before", "Couleurs d'\xC3\xA9t\xC3\xA9", "Couleurs d'\xC3\xA9t\xC3\xA9.cfd", "Couleurs d'\xE9t\xE9", 4},
        {"text", "Couleurs d'\xE9t\xE9", "Couleurs d'\xC3\xA9t\xC3\xA9.cfd", "Couleurs d'\xE9t\xE9", 4},
        {"a name on disk that is not UTF-8", "Vieux \xE9", "Vieux \xE9.cfd", "Vieux \xE9", 8},
        {"with its extension", "\xC3\x89t\xC3\xA9.cfd", "\xC3\x89t\xC3\xA9.cfd", "\xC9t\xE9", 12},
        {"letters no text has", "\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.cfd", "\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.cfd", "????", 16,
         "\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.cfd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A library of the given count is written to disk and freed, so the load below has only
        // the file to work from.
        ColorLibrary *lib = clib_alloc(c.count);
        lib->columns = lib->rows = 2;
        ASSERT_EQ(cfd_write((colours + "/" + c.file).c_str(), lib), 0);
        free(lib);
        uint8_t b[PREFS_SIZE] = {};
        prefs_defaults(b, 1280, 1024);
        memcpy(b + MP_LIBRARY, c.stored, strlen(c.stored));
        write_file(prefs_path(), std::vector<uint8_t>(b, b + PREFS_SIZE));
        prefs_load();
        // The built-in palette takes the place of the library from the case before, so a restore
        // that did nothing would leave the wrong name.
        clib_builtin_rgb_palette();
        snprintf(clib.name, sizeof clib.name, "RGB Palette");
        clib.modified = 0;
        boxes.clear();
        app_restore_library();
        EXPECT_STREQ(clib.name, c.name);
        EXPECT_EQ(clib.library->count, c.count);
        EXPECT_TRUE(boxes.empty()) << boxes[0];
        // Normally the field ends as the name in text form, and it keeps ".cfd" only if it was
        // stored with it: "\xC3\x89t\xC3\xA9.cfd" becomes "\xC9t\xE9.cfd".
        const std::string kept = c.kept ? c.kept : std::string(c.name).append(strstr(c.stored, ".cfd") ? ".cfd" : "");
        EXPECT_STREQ(reinterpret_cast<const char *>(main_prefs + MP_LIBRARY), kept.c_str());
        fs::remove(colours + "/" + c.file);
    }
    prefs_defaults(main_prefs, 1280, 1024);
}

// Two libraries whose names show alike (an 8-bit name beside its UTF-8 twin): the one loaded,
// picked by its file or named by text, is the one loaded at the next start.
TEST(Prefs, TheLastLibraryIsTheTwinLoadedNotItsLookAlike)
{
    const std::string colours = app_folder(1);
    const std::string raw = "\xE9t\xE9.cfd", utf8 = "\xC3\xA9t\xC3\xA9.cfd";
    // The two files differ in their count, 4 and 8. Their shown names are equal, so the count is
    // the only way to tell which one was loaded.
    for (const auto &[file, count] : {std::pair{raw, 4}, std::pair{utf8, 8}}) {
        ColorLibrary *lib = clib_alloc(count);
        lib->columns = lib->rows = 2;
        ASSERT_EQ(cfd_write((colours + "/" + file).c_str(), lib), 0);
        free(lib);
    }
    struct Case {
        const char *what;
        std::function<int()> load;
        int count;
    };
    const Case cases[] = {
        {"the 8-bit file picked", [&] { return clib_load_file(raw.c_str(), 0); }, 4},
        {"the UTF-8 file picked", [&] { return clib_load_file(utf8.c_str(), 0); }, 8},
        {"the name typed: its UTF-8 form", [] { return clib_load_by_name("\xE9t\xE9", 0); }, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clib.modified = 0;
        ASSERT_EQ(c.load(), 1);
        ASSERT_EQ(clib.library->count, c.count);
        // The test writes no preference itself. After switching to the built-in palette, the
        // restore has to find the right twin from what the load recorded.
        clib_builtin_rgb_palette();
        snprintf(clib.name, sizeof clib.name, "RGB Palette");
        boxes.clear();
        app_restore_library();
        EXPECT_STREQ(clib.name, "\xE9t\xE9");
        EXPECT_EQ(clib.library->count, c.count);
        EXPECT_TRUE(boxes.empty()) << boxes[0];
    }
    fs::remove(colours + "/" + raw);
    fs::remove(colours + "/" + utf8);
    prefs_defaults(main_prefs, 1280, 1024);
}

// Folders and programs named in boxes show as text: the disk has their names in UTF-8.
TEST(Args, DiskPathsInBoxesAreText)
{
    // The same folder as the disk has it and as a box shows it: C3 A9 on disk, E9 in the text.
    const std::string base = env->home + "/R\xC3\xA9sum\xC3\xA9", shown = env->home + "/R\xE9sum\xE9";
    fs::create_directories(base);
    std::ofstream(base + "/data") << "a file where the folder belongs";
    setenv("VARONTE_HOME", base.c_str(), 1);
    sys_folder_cache_clear();
    std::string fatal, warning;
    // The unusable settings folder is only a warning, so the result stays 1.
    EXPECT_EQ(app_check_folders(&fatal, &warning), 1);
    EXPECT_EQ(warning, "The settings cannot be saved in " + shown + "/data/Varonte: Not a directory.");
    const std::string not_saved = prefs_not_saved_text();
    EXPECT_NE(not_saved.find(" " + shown + "/data/Varonte"), std::string::npos) << not_saved;
    setenv("VARONTE_HOME", env->home.c_str(), 1);
    sys_folder_cache_clear();

    boxes.clear();
    program_cannot_start("/opt/\xC3\x89t\xC3\xA9/VarontePrint", ENOENT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("The program cannot be started: /opt/\xC9t\xE9/VarontePrint: ") + strerror(ENOENT));
}

// ---- temporary files and the logo -------------------------------------------------------------

TEST(Temp, CleanupRemovesOnlyTheTemporaryKinds)
{
    std::string dir = env->home + "/scratch";
    fs::create_directories(dir);
    // A temporary name starts with a dot, has something between that dot and the ending, and stops
    // at the ending; CFCRV takes exactly two digits from 00 to 31. The kept names each miss one of
    // these rules: ".undo" has nothing before its ending and CFCRV32 is out of range.
    const char *gone[] = {".1A2B.undo", ".X.redo", ".a.temp", ".b.area", ".c.dqsel", ".d.dqdens", ".e.dqcurve",
                          ".f.mem", "CFCRV00", "CFCRV31"};
    const char *kept[] = {"a.undo", ".undo", "CFCRV32", "CFCRV1", "design.dzn", ".x.undo.keep"};
    for (const char *n : gone)
        write_file(dir + "/" + n, {1});
    for (const char *n : kept)
        write_file(dir + "/" + n, {1});
    std::string cwd = fs::current_path();
    // The count of 10 equals the number of names to remove. Together with the check that the
    // others exist, it shows that exactly those went.
    EXPECT_EQ(app_cleanup_temp_folder(dir.c_str()), 10);
    for (const char *n : kept)
        EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST(Temp, ProcessFoldersOfOthersStayWhileTheyRun)
{
    // Claiming gives this process a folder named "p" and its process number. Its parent holds the
    // folders of other processes, which the test makes up below.
    app_claim_temp_folder();
    std::string own = sys_special_folder(SYS_FOLDER_TEMP);
    ASSERT_NE(own.find("/p" + std::to_string(getpid())), std::string::npos);
    std::string base = own.substr(0, own.rfind('/'));
    // an ended process: its lock is free
    fs::create_directories(base + "/p1");
    // What decides for p1 is the lock file that nobody holds: the folder goes although a process
    // with the number 1 is running.
    write_file(base + "/p1/.lock", {});
    write_file(base + "/p1/.9.undo", {1});
    // a running one: a child holds its lock
    fs::create_directories(base + "/p2");
    write_file(base + "/p2/.9.undo", {1});
    // The child writes to the pipe only after it has the lock, and the parent waits for that byte.
    // Without this the clean-up could run before p2 is locked.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        int fd = open((base + "/p2/.lock").c_str(), O_CREAT | O_RDWR, 0600);
        flock(fd, LOCK_EX);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        // The child stays alive to hold the lock until it is killed below. It leaves through _exit
        // so that it never runs the parent's tests or exit handlers.
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Processes that ended: one whose page image a job waiting on a host still prints, and one
    // whose folder was left empty once its pages were deleted; a running process's folder that
    // has no lock (yet).
    auto ended = [&base] {
        pid_t p = fork();
        if (p == 0)
            _exit(0);
        waitpid(p, nullptr, 0);
        return base + "/p" + std::to_string(p);
    };
    // The third folder carries the number of the child that is still running, whose lock is on p2.
    // It is empty and has no lock file, as in the moment between making the folder and locking it.
    const std::string waiting = ended(), emptied = ended(), unlocked = base + "/p" + std::to_string(child);
    for (const std::string &d : {waiting, emptied, unlocked})
        fs::create_directories(d);
    write_file(waiting + "/.lock", {});
    write_file(waiting + "/.9.undo", {1});
    write_file(waiting + "/.5.prntemp", {1});
    write_file(own + "/.7.area", {1});
    // One pass covers all the cases: files of this process go, folders of ended ones go unless a
    // print page is left in them, and folders of running ones stay, whether their lock or their
    // number shows it.
    app_cleanup_temp_files();
    EXPECT_FALSE(fs::exists(own + "/.7.area"));
    EXPECT_FALSE(fs::exists(base + "/p1"));
    EXPECT_TRUE(fs::exists(base + "/p2/.9.undo"));
    EXPECT_FALSE(fs::exists(waiting + "/.9.undo"));
    EXPECT_TRUE(fs::exists(waiting + "/.5.prntemp"));
    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_TRUE(fs::exists(unlocked));
    // Its page deleted by the host, the next clean-up takes that folder too.
    fs::remove(waiting + "/.5.prntemp");
    app_cleanup_temp_files();
    EXPECT_FALSE(fs::exists(waiting));
    // The child would wait forever, so it is killed and reaped here, which also frees its lock.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// Builds a logo file in memory: a header of four 16-bit words, three bytes per colour, then one
// 16-bit index per pixel. Only the header can be big-endian; the indexes stay little-endian in
// both forms. Colour 0 is 0x102030 and colour 1 is 0x202131.
std::vector<uint8_t> logo(int w, int h, int colours, bool swap_header, const std::vector<uint16_t> &idx)
{
    std::vector<uint8_t> b(8);
    uint16_t head[4] = {uint16_t(w), uint16_t(h), uint16_t(colours), 0x635C};
    for (int i = 0; i < 4; i++)
        swap_header ? put_u16be(b.data() + 2 * i, head[i]) : put_u16le(b.data() + 2 * i, head[i]);
    for (int i = 0; i < colours; i++) {
        b.push_back(uint8_t(0x10 * (i + 1)));
        b.push_back(uint8_t(0x20 + i));
        b.push_back(uint8_t(0x30 + i));
    }
    for (uint16_t v : idx) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    return b;
}

TEST(Logo, DecoderTable)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
        int ok;
        std::vector<uint32_t> pixels;
    };
    std::vector<uint8_t> short_file = logo(2, 2, 2, false, {0, 1, 1, 0});
    short_file.pop_back();
    // Byte 6 is the low byte of the fourth header word, so setting it to 0 spoils the magic and
    // nothing else.
    std::vector<uint8_t> bad_magic = logo(2, 1, 1, false, {0, 0});
    bad_magic[6] = 0;
    // An index beyond the palette is not an error: the pixel becomes 0. A size over the limits, or
    // data that ends early, refuses the whole logo.
    const Case cases[] = {
        {"little-endian", logo(2, 2, 2, false, {0, 1, 1, 0}), 1, {0x102030, 0x202131, 0x202131, 0x102030}},
        {"swapped header", logo(2, 1, 2, true, {1, 0}), 1, {0x202131, 0x102030}},
        {"index past the palette", logo(2, 1, 1, false, {0, 7}), 1, {0x102030, 0}},
        {"bad magic", bad_magic, 0, {}},
        {"width 513", logo(513, 1, 1, false, std::vector<uint16_t>(513)), 0, {}},
        {"height 351", logo(1, 351, 1, false, std::vector<uint16_t>(351)), 0, {}},
        {"truncated", short_file, 0, {}},
        {"header only", std::vector<uint8_t>(5), 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int w = 0, h = 0;
        uint32_t *px = nullptr;
        ASSERT_EQ(app_logo_decode(c.data.data(), c.data.size(), &w, &h, &px), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<uint32_t>(px, px + w * h), c.pixels);
            // The pixels belong to the caller after a successful decode and are released with
            // free.
            free(px);
        }
    }
}

// ---- quit -------------------------------------------------------------------------------------

TEST(Quit, CancelKeepsRunningElseSavesAndEnds)
{
    // Loading first makes sure that the block in memory is valid, since prefs_save refuses an
    // invalid one and the quit below is expected to write it.
    prefs_load();
    cur_doc.state = DOC_MODIFIED;
    box_answer = 0; // cancel
    boxes.clear();
    // A result of 1 means that the program goes on; after a confirmed quit the call does not
    // return, as the exit check below shows.
    EXPECT_EQ(app_quit(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], msg_text(403));
    // With the file gone, finding it at full length afterwards proves that the quitting process
    // wrote it.
    fs::remove(prefs_path());
    box_answer = 1;
    // The child quits from a temporary folder of its own: its cleanup would otherwise remove
    // this process's folder (claimed by an earlier case), which the cases after this one use.
    EXPECT_EXIT(
        {
            sys_temp_subfolder(("p" + std::to_string(getpid())).c_str());
            app_quit();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(prefs_path()).size(), size_t(PREFS_SIZE));
    // EXPECT_EXIT ran the quit in a child process, so the design is still marked modified in this
    // one.
    cur_doc.state = DOC_EMPTY;
}

// ---- command loop ------------------------------------------------------------------------------

std::vector<int> ran;
// Leaves pending_command as it found it, which is what a tool does when the user chose nothing new
// while it ran.
void handler_keep_same() { ran.push_back(pending_command); }
void handler_chain_to_128() // another tool was chosen while this one ran
{
    ran.push_back(pending_command);
    command_set(128, 1);
}
// Chooses no following command, so whatever is pending afterwards was set by the loop itself.
void handler_reorder() { ran.push_back(106); }
void handler_cw() // the colourway window: the user picks layer reorder
{
    ran.push_back(90);
    command_set(106, 1);
}

// Each test starts with nothing pending, an empty design and boxes that answer 0, which means
// refusal. Handlers installed for commands other than the four in TearDown have to be removed by
// the test itself.
class Loop : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ran.clear();
        boxes.clear();
        events.clear();
        events_taken = 0;
        box_answer = 0;
        pending_command = 0;
        cur_doc.state = DOC_EMPTY;
    }
    void TearDown() override
    {
        for (int id : {90, 106, 127, 128})
            command_install(id, nullptr);
        XwFlushEvents(0, 1); // the commands posted on the way
    }
};

TEST_F(Loop, TableKinds)
{
    struct Row {
        int id, kind;
        const char *name;
    };
    // Kind 1 commands are cleared from pending_command when they have run, kind 2 commands stay,
    // and 0 means that the table has no row and so no name. The tests below see the kind again as
    // the result of command_step.
    const Row rows[] = {
        {14, 1, "doc_to_bitmap"}, {22, 1, "doc_import"}, {24, 1, "dzn_open"}, {26, 1, "doc_new_dialog"},
        {84, 2, "pal_merge_picked"}, {87, 1, "pal_reduce_dialog"}, {90, 2, "cw_window_proc"},
        {106, 2, "layer_reorder"}, {127, 2, "paint_tool"}, {136, 2, "obj_place_image_file"},
        {178, 2, "obj_from_selection"}, {501, 2, "text_tool"}, {533, 1, "fman_proc"}, {651, 1, "dzn_open"},
        {0, 0, nullptr}, {25, 0, nullptr}, {652, 0, nullptr}, {65000, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(command_kind(r.id), r.kind);
        EXPECT_STREQ(command_handler_name(r.id), r.name);
    }
}

TEST_F(Loop, NothingPendingWaitsForTheCommandEvent)
{
    // The wait skips other events and ends at the command event, the third. The fourth event must
    // stay in the queue, so the count is 3.
    events = {EV_EXPOSE, EV_SELECT, EV_APP_COMMAND, EV_EXPOSE};
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(events_taken, 3);
}

TEST_F(Loop, KeepHandlerWithoutNewCommandWaitsInsteadOfSpinning)
{
    command_install(127, handler_keep_same);
    pending_command = 127;
    events = {EV_EXPOSE, EV_APP_COMMAND};
    // The tool is still pending after it ran. The step then waits for the next command event
    // before returning; without that wait the loop would start the same tool again and again.
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(ran, std::vector<int>{127});
    EXPECT_EQ(events_taken, 2);
    EXPECT_EQ(pending_command, 127);
}

TEST_F(Loop, ToolChainsIntoAnotherWithoutClearing)
{
    command_install(127, handler_chain_to_128);
    command_install(128, handler_keep_same);
    pending_command = 127;
    // When the handler chose another command the step returns without waiting, hence no event
    // taken. The next step runs 128, which chooses nothing, and so takes the one scripted event.
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(events_taken, 0);
    EXPECT_EQ(pending_command, 128);
    events = {EV_APP_COMMAND};
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(ran, (std::vector<int>{127, 128}));
}

TEST_F(Loop, LayerReorderGoesBackToTheColourwayWindow)
{
    command_install(90, handler_cw);
    command_install(106, handler_reorder);
    pending_command = 90;
    // The first step runs the window, whose handler picks 106. The second runs the reorder, and
    // the loop itself then puts 90 back, because it remembers where the reorder was chosen.
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(pending_command, 106);
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(pending_command, 90);
    // from elsewhere nothing stays pending
    pending_command = 14; // a clear row resets the return command
    EXPECT_EQ(command_step(), 1);
    pending_command = 106;
    command_step();
    EXPECT_EQ(pending_command, 0);
}

// File recovery replaces the design as File > Open does: after the question, from the
// command loop, whose next turn sets the menu bar for the design it opened.
TEST_F(Loop, FileRecoveryAsksAndRunsFromTheLoop)
{
    pending_command = 127;
    cur_doc.state = DOC_MODIFIED;
    menu_command(567); // refused: the tool stays
    EXPECT_EQ(pending_command, 127);
    // The first try was refused with the answer 0 and left the tool pending. Both tries ask, so
    // two boxes are recorded by the end.
    box_answer = 1;
    menu_command(567);
    EXPECT_EQ(pending_command, 567);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(command_kind(567), 1);
    EXPECT_STREQ(command_handler_name(567), "dzn_open");
    // A recording handler takes the place of the real opening, so the step can run without a
    // design to recover. It is removed by hand because TearDown does not cover 567.
    command_install(567, handler_keep_same);
    EXPECT_EQ(command_step(), 1);
    command_install(567, nullptr);
    EXPECT_EQ(ran, std::vector<int>{567});
    cur_doc.state = DOC_EMPTY;
}

// A program of the suite that cannot be started is named with its path and the reason.
TEST_F(Loop, CompanionProgramThatCannotStartIsNamed)
{
    const std::pair<int, const char *> programs[] = {{565, "VarontePrint"}, {562, "VaronteCalibrator"}};
    for (auto [id, name] : programs) {
        SCOPED_TRACE(name);
        boxes.clear();
        menu_command(id); // no such program beside the tests
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "The program cannot be started: " + sys_program_path(name) + ": " + strerror(ENOENT));
    }
}

TEST_F(Loop, CompactionMixModesAndTheBlankDesignAreReached)
{
    make_doc(4, 1, 6);
    cur_doc.state = DOC_SAVED;
    // The one row uses only colours 0 and 3 of the six, so compaction leaves 2.
    const uint32_t row[4] = {0, 3, 3, 0};
    line_write_direct(row, 0, 0, 4);
    box_answer = 1; // compact without merging equal colours
    pending_command = 95;
    EXPECT_EQ(command_step(), 1);
    EXPECT_EQ(cur_doc.colours, 2);
    cur_doc.state = DOC_SAVED;
    // Each id sets another mix mode and the last one, 539, leaves mode 5.
    for (int id : {536, 664, 635, 537, 538, 539})
        menu_command(id);
    EXPECT_EQ(cur_doc.mix_mode, 5);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED); // the mode is saved with the design
    menu_command(676); // the drop-watcher's new blank design: the new-design dialog
    EXPECT_EQ(pending_command, 26);
    pending_command = 0;
    // A command that reaches no implementation would have told so in a box, so all texts collected
    // in this test are searched.
    for (const std::string &b : boxes)
        EXPECT_EQ(b.find("not available"), std::string::npos) << b;
    doc_free();
}

void handler_tool() { ran.push_back(pending_command); }

// Every entry of the Tools menu's sub-menus checks its sub-mode and starts its tool, as
// the tool's own popup does.
TEST_F(Loop, EveryToolsEntryStartsItsTool)
{
    // The table maps ranges of menu ids to tools. Ids 307 to 309 were placed apart from their
    // neighbours: 307 belongs to tool 130 and 308 and 309 to 134. The ranges hold 34 ids, the
    // number checked at the end.
    const struct {
        int first, last, tool;
    } rows[] = {{141, 143, 127}, {144, 148, 128}, {149, 151, 129}, {152, 157, 130}, {307, 307, 130},
                {158, 160, 131}, {161, 164, 132}, {165, 166, 133}, {167, 169, 134}, {308, 309, 134},
                {170, 171, 135}};
    auto tool_of = [&](int id) {
        for (const auto &r : rows)
            if (id >= r.first && id <= r.last)
                return r.tool;
        return 0;
    };
    // A menu item's id field does double duty: up to 0xFFFF it is a command, above that it is the
    // address of a sub-menu.
    auto submenu = [](const XwMenuItem &i) { return i.id > 0xFFFF ? reinterpret_cast<XwMenuItem *>(i.id) : nullptr; };
    const XwMenuItem *tools = nullptr;
    // The Tools menu is found by its contents, as the one with a sub-menu that begins with 141, so
    // neither its title nor its place in the bar matters.
    for (const XwMenuItem *t = main_menu_bar; t->text && !tools; t++)
        for (const XwMenuItem *i = submenu(*t); i && i->text; i++)
            if (submenu(*i) && submenu(*i)->id == 141)
                tools = submenu(*t);
    ASSERT_NE(tools, nullptr);
    for (int tool = 127; tool <= 135; tool++)
        command_install(tool, handler_tool);
    int entries = 0;
    for (const XwMenuItem *sub = tools; sub->text; sub++) {
        XwMenuItem *menu = submenu(*sub);
        for (const XwMenuItem *e = menu; e && e->text; e++) {
            // An entry with an empty text is passed over and does not end the list; only a null
            // text does.
            if (!e->text[0])
                continue;
            SCOPED_TRACE(e->id);
            entries++;
            const int tool = tool_of(int(e->id));
            ASSERT_NE(tool, 0) << "an entry without its tool";
            // The pending command is cleared for each entry, so a tool left by the entry before
            // cannot pass for this one's.
            pending_command = 0;
            ran.clear();
            menu_command(int(e->id));
            EXPECT_EQ(pending_command, tool);
            EXPECT_EQ(shape_checked_submode(menu), e->id);
            EXPECT_EQ(command_step(), 2);
            EXPECT_EQ(ran, std::vector<int>{tool});
        }
    }
    EXPECT_EQ(entries, 34);
    // The real handlers in the order of their ids, indexed by id - 127, so that 130 gets
    // shape_polygon_tool. A change of the order here would silently connect tools to the wrong
    // commands for the rest of the run.
    void (*const tool_loops[])() = {paint_tool, shape_line_tool, shape_rect_tool, shape_polygon_tool, shape_arc_tool,
                                    shape_circle_tool, shape_ellipse_tool, shape_spline_tool, flood_tool};
    for (int tool = 127; tool <= 135; tool++)
        command_install(tool, tool_loops[tool - 127]);
    // the defaults again for the tests that follow
    for (int id : {141, 145, 149, 154, 160, 161, 165, 167, 170})
        XwCheckMenuRadio(menu_find_submenu(id), 0, 0, id);
    pending_command = 0;
}

TEST_F(Loop, MenuCommands)
{
    // open with a modified design: a refusal posts nothing and the tool stays
    pending_command = 127;
    cur_doc.state = DOC_MODIFIED;
    box_answer = 0;
    menu_command(24);
    EXPECT_EQ(pending_command, 127);
    EXPECT_EQ(boxes.size(), 1u);
    box_answer = 1;
    // Id 645 is one of the recent files, 642 to 651. It asks about the modified design just as
    // opening does, and with the answer 1 it becomes pending.
    menu_command(645);
    EXPECT_EQ(pending_command, 645);
    cur_doc.state = DOC_EMPTY;
    // The design is now empty, so nothing is asked and the number of boxes stays at 2.
    menu_command(22);
    EXPECT_EQ(pending_command, 22);
    EXPECT_EQ(boxes.size(), 2u);

    menu_command(65535);
    menu_command(70000);
    EXPECT_EQ(pending_command, 22);
    // the Utility entry id - 65000 runs; a language beyond the table does nothing
    utility_count = 4;
    // The entry number is the id less 65000, so 65003 needs slot 3, the last one that a count of 4
    // allows. Id 65102 has no language to choose since that count is 0.
    snprintf(utility_table[3].command, sizeof utility_table[3].command, "/nonexistent/tool");
    language_count = 0;
    menu_command(65003);
    menu_command(65102);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2], "The program cannot be started: /nonexistent/tool");
    EXPECT_EQ(pending_command, 22);
    utility_count = 0;

    // Ids 65 and 66 start the same command, 136, and differ only in place_flag, which is therefore
    // set before the command runs.
    menu_command(65);
    EXPECT_EQ(place_flag, 0);
    EXPECT_EQ(pending_command, 136);
    menu_command(66);
    EXPECT_EQ(place_flag, 1);
    menu_command(69);
    EXPECT_EQ(pending_command, 177);
    menu_command(143);
    EXPECT_EQ(pending_command, 127);
    menu_command(300); // no row anywhere: pending
    EXPECT_EQ(pending_command, 300);

    cur_doc.marker_variant = 0;
    // The first use goes from variant 0 to 2 and the next from 2 to 1.
    menu_command(45);
    EXPECT_EQ(cur_doc.marker_variant, 2);
    menu_command(45);
    EXPECT_EQ(cur_doc.marker_variant, 1);
    uint8_t view = main_prefs[MP_VIEW];
    // The command flips the rulers bit and leaves the other view bits alone, whatever they were
    // before.
    menu_command(117);
    EXPECT_EQ(main_prefs[MP_VIEW], view ^ VIEW_RULERS);
    menu_command(115);
    EXPECT_EQ(ui_state.repeat_frame_on, 1);
    menu_command(140);
    EXPECT_EQ(cur_doc.repeat_mode, 2);
    menu_command(140);
    EXPECT_EQ(cur_doc.repeat_mode, 0);
}

void handler_ends_history()
{
    ran.push_back(pending_command);
    undo_begin_step(UNDO_DOCUMENT); // no snapshots: the steps before can no longer be undone
}

// The end of the undo history is told on the status bar after the command that ended it,
// and the next command clears it.
TEST_F(Loop, EndOfTheUndoHistoryStaysShownAfterTheCommand)
{
    // The preference is global, so it is kept and restored at the end. At 0 no snapshots are made,
    // and the document step in the handler ends the history.
    const uint8_t snapshots = main_prefs[MP_DOC_UNDO];
    main_prefs[MP_DOC_UNDO] = 0;
    command_install(128, handler_ends_history);
    pending_command = 128;
    events = {EV_APP_COMMAND};
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(ran, std::vector<int>{128});
    pending_command = 0;
    // The second step has nothing pending and only waits. The message must survive this wait,
    // since it is the moment at which the user can read it.
    events = {EV_APP_COMMAND};
    command_step(); // the loop comes back and waits for the user
    EXPECT_STREQ(status_text(), msg_text(840));
    command_install(128, handler_keep_same);
    pending_command = 128;
    events = {EV_APP_COMMAND};
    command_step();
    EXPECT_STRNE(status_text(), msg_text(840));
    main_prefs[MP_DOC_UNDO] = snapshots;
    undo_clear_all();
}

void handler_cw_closed() // the colourway window closed by its own button or close box
{
    ran.push_back(90);
    command_set(0, 0);
}

// Once the colourway window has ended, by itself or for another command, the menus that
// it greys are enabled again; layer reorder then has no window to return to.
TEST_F(Loop, ColourwayWindowEndsForTheMenus)
{
    command_install(90, handler_cw_closed);
    command_install(127, handler_keep_same);
    command_install(106, handler_reorder);
    pending_command = 90;
    EXPECT_EQ(command_step(), 2);
    EXPECT_EQ(pending_command, 0);
    EXPECT_FALSE(command_colourway_running());
    EXPECT_FALSE(menu_state_now().cw_window);
    // Left for a drawing tool, then the tool left for layer reorder.
    command_install(90, handler_cw);
    pending_command = 90;
    EXPECT_EQ(command_step(), 2);
    EXPECT_TRUE(command_colourway_running()); // layer reorder comes back to it
    // Tool 127 replaces the reorder before that has run. Running the tool ends the window, so the
    // reorder that follows has nothing to return to and leaves 0 pending.
    pending_command = 127;
    events = {EV_APP_COMMAND};
    EXPECT_EQ(command_step(), 2);
    EXPECT_FALSE(command_colourway_running());
    pending_command = 106;
    command_step();
    EXPECT_EQ(pending_command, 0);
    EXPECT_EQ(ran, (std::vector<int>{90, 90, 127, 106}));
}

} // namespace

namespace {
// Leaves a pattern in the stack below the caller's frame, where the next call's locals live.
__attribute__((noinline)) void paint_stack(uint8_t value)
{
    // The volatile array keeps the compiler from dropping writes that nothing reads, and noinline
    // gives the function a frame of its own, so that its 16384 bytes lie where the next call's
    // locals go.
    volatile uint8_t block[16384];
    for (size_t i = 0; i < sizeof block; i++)
        block[i] = value;
}
} // namespace

TEST(Prefs, RecentSlotsAreWrittenWithNothingPastTheName)
{
    prefs_load();
    memset(recent_files, 0, sizeof recent_files);
    // The long name goes first and the short one second. When the list shifts, bytes of the long
    // name or of the stack pattern would show up behind the short one if a slot were not cleared
    // to its end.
    for (const char *path : {"/d/long-name-of-a-design.dzn", "/d/a.dzn"}) {
        paint_stack(0xA5);
        recent_files_add(path);
    }
    ASSERT_EQ(prefs_save(), 1);
    std::vector<uint8_t> saved = read_file(std::string(prefs_folder()) + "/RecentLoaded");
    ASSERT_EQ(saved.size(), size_t(RECENT_COUNT * RECENT_SLOT));
    for (int i = 0; i < RECENT_COUNT; i++) {
        const uint8_t *slot = saved.data() + size_t(i) * RECENT_SLOT;
        // The length is bounded by the slot, so a slot without a terminator does not run into the
        // next. From the first zero on, every byte up to the end of the slot has to be zero as
        // well.
        size_t len = strnlen(reinterpret_cast<const char *>(slot), RECENT_SLOT);
        for (size_t k = len; k < RECENT_SLOT; k++)
            ASSERT_EQ(slot[k], 0) << "slot " << i << " byte " << k;
    }
    EXPECT_STREQ(recent_files[0], "/d/a.dzn");
}
