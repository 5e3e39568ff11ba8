/*
 * Runs the instrument code against scripted answers and checks what it sends, what it returns and
 * what it leaves in the shared state. Serial models talk to a fake device registered as COM1: a
 * list of command and reply steps is played while one call runs, then the commands received are
 * compared with the list. Eye-One tests use no serial port; they read a text file named in the
 * registry, or a small driver table defined here. Instrument state, clock, environment and driver
 * choice belong to the whole process, so the fixture resets them around each test. The parser test
 * near the end needs no device and feeds reply strings straight to the readers.
 */
#include "libs/colour/spectro.h"
#include "libs/colour/spectro_parse.h"
#include "libs/colour/tests/spectro_fake.h"
#include "platform/eyeone/eyeone.h"
#include "platform/serial/serial.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

// The time the instrument code sees. It moves only when a test assigns it, and SetUp does not put
// it back, so a test that checks a stored time sets its own value first.
int64_t fake_now = 1000000;
// Pauses are added up here instead of being waited out. The sum runs on until it is zeroed, so a
// loop over several cases must clear it for each one.
int slept_ms = 0;
int64_t fake_clock() { return fake_now; }
void fake_sleep(int ms) { slept_ms += ms; }

std::string fmt(const char *f, double v)
{
    // The format must take exactly one double. Output longer than 63 characters would be cut by
    // snprintf, not written past the buffer.
    char b[64];
    snprintf(b, sizeof b, f, v);
    return b;
}

// "; 5 9 0" answer with 16 values given as fractions.
std::string gretag_spectrum(const std::vector<double> &v, int last = 0)
{
    // The header is followed by 36 values: two zeros, 16 pairs of a reading and a zero, and two
    // more zeros (2 + 32 + 2). The readings thus sit at every second place, and a reader that is
    // off by one place picks up 0 instead of the expected value. Then come a 0 and `last`.
    std::string s = ": 16 9 0 0.0 0.0";
    for (double x : v)
        s += " " + fmt("%.4f", x) + " 0.0";
    return s + " 0.0 0.0 0 " + std::to_string(last) + "\r\n";
}

std::vector<double> flat(double v) { return std::vector<double>(16, v); }

// Flat 50 % reflectance in the D65/10 weighting: about L 76.07, a = b = 0.
void expect_half_grey()
{
    // Uses the last reading held by the library, so call it straight after a successful
    // measurement. With half the light, L = 116 * cbrt(0.5) - 16 = 116 * 0.7937 - 16 = 76.07.
    float L, a, b;
    spectro_last_lab(&L, &a, &b);
    EXPECT_NEAR(L, 76.07, 0.05);
    EXPECT_NEAR(a, 0, 0.3);
    EXPECT_NEAR(b, 0, 0.3);
}

// The dialogue that opening a Gretag model must produce, in order. A reflective open takes five
// commands and an emissive one six; tests that count per command rely on this.
std::vector<Step> gretag_setup(int kind, bool emissive)
{
    // The Spectrolino and the SpectroScan are sent "; 77 30", the SPM and the SpectroEye "; 77
    // 31".
    bool lino = kind == SPECTRO_KIND_SPECTROLINO || kind == SPECTRO_KIND_SPECTROSCAN;
    std::vector<Step> s = {
        {"; 0\r\n", ": 11 0 0 0 0 1\r\n"},
        {"; 90 1 4 5\r\n", ": 0\r\n"},
        {lino ? "; 77 30\r\n" : "; 77 31\r\n", ": 31\r\n"},
        {"; 22 1 1 2 1\r\n", ": 0\r\n"},
    };
    // The last part depends on the mode: emissive needs both "; 77 157" and "; 77 158", any other
    // mode, the table mode included, just "; 77 155".
    if (emissive) {
        s.push_back({"; 77 157\r\n", ": 31\r\n"});
        s.push_back({"; 77 158\r\n", ": 31\r\n"});
    } else {
        s.push_back({"; 77 155\r\n", ": 31\r\n"});
    }
    return s;
}

// X-Rite commands end in a bare carriage return, and each one here is acknowledged with "OK".
const std::vector<Step> xrite_setup = {
    {"p\r", "OK\r"}, {"613sc\r", "OK\r"}, {"10007ss\r", "OK\r"}, {"04sa\r", "OK\r"}, {"211sp\r", "OK\r"},
};

// Gives each test a closed instrument with known settings, a fake device on COM1 and a home
// directory of its own for simulation files. The library keeps one global state, so what a test
// changes in it would otherwise reach the next test.
class Spectro : public ::testing::Test {
protected:
    TempHome home;
    FakeInstrument fake;

    void SetUp() override
    {
        // Close before the fields are overwritten, since a test that stopped early may have left
        // an instrument open.
        spectro_close();
        SpectroState *s = spectro_state();
        // -1 matches no real mode, so the next open counts as a change of mode and starts without
        // a valid calibration.
        s->mode = -1;
        s->kind = -1;
        s->readings_left = 0;
        s->calibration_interval = 81;
        s->calibration_time = 0;
        s->zero_done = 0;
        s->retries = 10;
        // The pause in milliseconds before a calibration command is repeated;
        // GretagWhiteCalibration finds exactly this amount in slept_ms.
        s->retry_pause = 2000;
        s->trace_out = stdout;
        // The trace test sets this variable, and the environment outlives a test that ends early.
        unsetenv("SPM_DEBUG");
        spectro_set_clock(fake_clock, fake_sleep);
        slept_ms = 0;
        // Port 1 leads to the fake device. COM2 is left without one, which
        // OpenRefusesBeforeTouchingThePort relies on.
        reg_set_string("SerialCOM1", fake.path.c_str());
        // A null driver drops one installed by an earlier test, such as the `odd` table below.
        eyeone_use_driver(nullptr);
    }
    void TearDown() override
    {
        fake.finish();
        spectro_close();
        spectro_set_clock(nullptr, nullptr);
        eyeone_use_driver(nullptr);
        // Tests that capture the trace point this at a temporary file that they close themselves,
        // so it must not stay in place for the next test.
        spectro_state()->trace_out = stdout;
    }

    // Plays `steps` while `call` runs; the commands must be exactly those awaited.
    template <class F> int run(const std::vector<Step> &steps, F call)
    {
        // The order matters: the script has to be playing before the call sends its first command,
        // and finish() hands back what was received only afterwards. A missing, extra or reordered
        // command fails the comparison, so a script that stops early also proves that nothing more
        // was sent.
        fake.play(steps);
        int r = call();
        EXPECT_EQ(fake.finish(), expects(steps));
        return r;
    }
    int open_gretag(const char *name, int kind, int mode)
    {
        // Opens port 1 with the dialogue that fits the model and mode. `kind` must belong to
        // `name`, otherwise the awaited commands are the wrong ones.
        return run(gretag_setup(kind, mode & SPECTRO_EMISSIVE), [&] { return spectro_open(name, 1, mode); });
    }
    // Short waits so that a silent instrument costs little time.
    void quick_timeouts(int ms = 150)
    {
        // Call it after the open, because opening sets the timeouts for the model. Both waits
        // become `ms` and a command gets two attempts; the last call passes the same limit to the
        // serial port. A test that wants another long_timeout must set it after this.
        SpectroState *s = spectro_state();
        s->short_timeout = s->long_timeout = ms;
        s->retries = 2;
        spectro_serial_timeouts(ms);
    }
    void write_file(const std::string &path, const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the library reads it. Binary mode keeps line ends as written.
        std::ofstream(path, std::ios::binary) << text;
    }
};

} // namespace

TEST_F(Spectro, TableNamesAndSettings)
{
    // The list has no count; a null pointer ends it.
    const char *const *names = spectro_list_names();
    int n = 0;
    while (names[n])
        n++;
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(names[3], "X-Rite SP Serie");
    // The result is a sum of bits: 11 is 8 + 2 + 1 and 7 is 4 + 2 + 1. Names are compared with
    // case, and one that is not in the table gives 0.
    EXPECT_EQ(spectro_caps_by_name("Gretag Eye-One"), 11);
    EXPECT_EQ(spectro_caps_by_name("Gretag SpectroScan"), 7);
    EXPECT_EQ(spectro_caps_by_name("gretag eye-one"), 0);

    // Start values that differ from the empty result, so the checks below prove that both outputs
    // are written even when nothing is stored.
    char name[SPECTRO_NAME_MAX + 1] = "x";
    int port = 9;
    EXPECT_EQ(spectro_get_config(name, &port), 0); // nothing stored
    EXPECT_STREQ(name, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(spectro_set_config("Gretag SPM", 3), 1);
    EXPECT_EQ(spectro_get_config(name, &port), 1);
    EXPECT_STREQ(name, "Gretag SPM");
    EXPECT_EQ(port, 3);

    EXPECT_EQ(spectro_set_config("Gretag SPM", 5), 0); // refused, the old values stay
    EXPECT_EQ(spectro_set_config("Gretag SPM", 0), 0);
    // A name that is too long is accepted but shortened: 60 characters go in, 40 come back. The
    // buffer has one more place for the terminator.
    std::string longname(60, 'n');
    EXPECT_EQ(spectro_set_config(longname.c_str(), 2), 1);
    EXPECT_EQ(spectro_get_config(name, &port), 1);
    EXPECT_EQ(strlen(name), 40u);

    // A port edited outside the range counts as none.
    reg_set_dword("SpectroPort", 77);
    EXPECT_EQ(spectro_get_config(name, &port), 0);
    EXPECT_EQ(port, 0);
    // Written to the registry directly, past spectro_set_config, so the limit has to hold on
    // reading as well: 300 characters still come back as 40.
    reg_set_string("SpectroName", std::string(300, 'q').c_str());
    spectro_get_config(name, &port);
    EXPECT_EQ(strlen(name), 40u);
    // no instrument
    EXPECT_EQ(spectro_set_config("", 0), 1);
    // Port 0 is refused together with a model name, as above, but accepted with an empty one. That
    // pair is how "no instrument" is stored, and reading it back gives 0.
    EXPECT_EQ(spectro_get_config(name, &port), 0);
    EXPECT_STREQ(name, "");
}

TEST_F(Spectro, OpenRefusesBeforeTouchingThePort)
{
    struct Case { const char *name; int mode; };
    // Two names that are not in the table, then known models asked for a mode they do not offer or
    // for no mode at all.
    const Case cases[] = {
        {"", 1}, {"Gretag Nothing", 1}, {"Gretag SPM", SPECTRO_EMISSIVE}, {"X-Rite SP Serie", SPECTRO_STRIP},
        {"Gretag SPM", 0}, {"Gretag Spectrolino", SPECTRO_TABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spectro_open(c.name, 1, c.mode), 0);
    }
    // The lookup stores the kind before the mode is refused, so a valid kind does not mean that an
    // instrument is open.
    EXPECT_EQ(spectro_state()->kind, SPECTRO_KIND_SPECTROLINO); // the last looked-up
    EXPECT_EQ(spectro_open("Gretag SPM", 5, 1), 0);              // no COM5
    EXPECT_EQ(spectro_open("Gretag SPM", 2, 1), 0);              // COM2 not a device here
}

TEST_F(Spectro, GretagSetUpPerModel)
{
    // `nuls` is the count of NUL bytes the fake received during the open. The SPM sends five
    // set-up commands with 100 before each, which makes 500. `sleep` is the total pause asked for,
    // in milliseconds, recorded and not waited.
    struct Case { const char *name; int kind; int mode; int nuls; int sleep; };
    const Case cases[] = {
        {"Gretag SPM", SPECTRO_KIND_SPM, SPECTRO_REFLECTIVE, 100 * 5, 0},
        {"Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_EMISSIVE, 0, 0},
        {"Gretag SpectroScan", SPECTRO_KIND_SPECTROSCAN, SPECTRO_TABLE, 0, 0},
        {"Gretag SpectroEye", SPECTRO_KIND_SPECTROEYE, SPECTRO_REFLECTIVE, 0, 5500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        slept_ms = 0;
        EXPECT_EQ(open_gretag(c.name, c.kind, c.mode), 1);
        EXPECT_EQ(fake.nuls, c.nuls); // the SPM wakes on 100 NULs before every command
        EXPECT_EQ(slept_ms, c.sleep);
        // Only the SpectroScan gets the longer wait of 5000; the other three models use 500.
        EXPECT_EQ(spectro_state()->short_timeout, c.kind == SPECTRO_KIND_SPECTROSCAN ? 5000 : 500);
        // No script is playing here, so a second open that repeated the set-up would get no
        // answer. It has to return at once from the open state.
        EXPECT_EQ(spectro_open(c.name, 1, c.mode), 1); // already open: its open value
        EXPECT_EQ(spectro_close(), 1);
        // Closing twice is harmless: the second call finds nothing open and reports 0.
        EXPECT_EQ(spectro_close(), 0);
    }
}

TEST_F(Spectro, WrongOrMissingSetUpReplyClosesThePort)
{
    // "; 0" must answer 11.
    EXPECT_EQ(run({{"; 0\r\n", ": 12\r\n"}}, [] { return spectro_open("Gretag Spectrolino", 1, 1); }), 0);
    EXPECT_EQ(spectro_state()->open, 0);
    // The port was given back: it opens again at once.
    SerialPort *p = serial_open(1, SerialLine());
    EXPECT_NE(p, nullptr);
    // The port must be released again, because the opens below use the same COM1.
    serial_close(p);

    // Silence ends the open after the short timeout.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run({{"; 0\r\n", ""}}, [] { return spectro_open("Gretag Spectrolino", 1, 1); }), 0);
    // Measured with the real clock, as fake_now stands still and could not show a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    // Garbage in place of a number.
    EXPECT_EQ(run({{"; 0\r\n", ": 1x1\r\n"}}, [] { return spectro_open("Gretag Spectrolino", 1, 1); }), 0);
}

TEST_F(Spectro, ModeChangeLeavesTheInstrumentUncalibrated)
{
    ASSERT_EQ(open_gretag("Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_REFLECTIVE), 1);
    spectro_set_calibration_interval(81);
    // Stands in for a real calibration: with 81 readings allowed and the time set to now, neither
    // the count nor the age makes one due.
    spectro_state()->calibration_time = fake_now;
    EXPECT_EQ(spectro_needs_calibration(), 0);
    spectro_close();
    ASSERT_EQ(open_gretag("Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_REFLECTIVE), 1);
    EXPECT_EQ(spectro_state()->readings_left, 81); // same mode: still valid
    spectro_close();
    // Going from reflective to emissive drops the 81 readings to 0, although the model is the same
    // and no time has passed.
    ASSERT_EQ(open_gretag("Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_EMISSIVE), 1);
    EXPECT_EQ(spectro_state()->readings_left, 0);
    EXPECT_EQ(spectro_needs_calibration(), 1);
}

TEST_F(Spectro, GretagReflectiveReading)
{
    ASSERT_EQ(open_gretag("Gretag SPM", SPECTRO_KIND_SPM, SPECTRO_REFLECTIVE), 1);
    // This also sets the readings left to 5, the start of the count below: 4 after the first
    // success, 3 after the second, and still 3 after four failures.
    spectro_set_calibration_interval(5);
    float spec[16] = {};
    // The first "; 7" goes unanswered and is sent again.
    std::vector<Step> steps = {
        {"; 7\r\n", ""}, {"; 7\r\n", ": 18 1\r\n"}, {"; 5 9 0\r\n", gretag_spectrum(flat(0.5))},
    };
    EXPECT_EQ(run(steps, [&] { return spectro_measure(spec); }), 1);
    // The instrument sends fractions and the caller gets percent: 0.5 becomes 50.
    for (float v : spec)
        EXPECT_FLOAT_EQ(v, 50.0f);
    expect_half_grey();
    EXPECT_EQ(spectro_state()->readings_left, 4);

    // A status reply ending in 0 announces the spectrum in a further reply.
    steps = {{"; 7\r\n", ": 18 1\r\n"}, {"; 5 9 0\r\n", ": 3 0 0\r\n"}, {"", gretag_spectrum(flat(0.25)), 50}};
    // The third step has no command, so its reply must be picked up without another "; 5 9 0"
    // being sent. Its 0.25 arrives as 25 percent.
    EXPECT_EQ(run(steps, [&] { return spectro_measure(spec); }), 1);
    EXPECT_FLOAT_EQ(spec[7], 25.0f);

    // Failures: key not pressed, a status with an error, a short spectrum, garbage.
    const std::vector<std::vector<Step>> failing = {
        {{"; 7\r\n", ": 18 0\r\n"}},
        {{"; 7\r\n", ": 18 1\r\n"}, {"; 5 9 0\r\n", ": 3 0 12\r\n"}},
        {{"; 7\r\n", ": 18 1\r\n"}, {"; 5 9 0\r\n", ": 16 9 0 0.1 0.2 0.3\r\n"}},
        {{"; 7\r\n", ": 18 1\r\n"}, {"; 5 9 0\r\n", ": 16 9 zz\r\n"}},
    };
    for (const auto &f : failing)
        EXPECT_EQ(run(f, [&] { return spectro_measure(spec); }), 0);
    // Failed readings are not charged: 5 less the two good ones leaves 3.
    EXPECT_EQ(spectro_state()->readings_left, 3);
    EXPECT_EQ(spectro_state()->open, 1); // a failed reading keeps the instrument open
}

TEST_F(Spectro, GretagMonitorReadingTakesInstrumentColorimetryAndCorrection)
{
    ASSERT_EQ(open_gretag("Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_EMISSIVE), 1);
    SpectroCorrection c = {};
    c.enabled = 1;
    // The offsets apply in full at these reference values and in proportion elsewhere. The reading
    // below has Y 50 and L 80, so x and y offsets are halved and a and b offsets are taken at 0.8.
    // L and Y are multiplied by their own factors instead.
    c.ref_Y = 100, c.ref_L = 100;
    c.L_factor = 0.5f, c.Y_factor = 2;
    c.a_offset = 10, c.b_offset = -10, c.x_offset = 0.1f, c.y_offset = 0.2f;
    ASSERT_EQ(spectro_set_correction(&c), 1);
    std::vector<Step> steps = {
        {"; 32\r\n", ": 37\r\n"},
        {"; 5 9 0\r\n", gretag_spectrum(flat(0.1))},
        {"; 6 9 4\r\n", ": 17 0 4 40.0 50.0 60.0 0 0\r\n"},
        {"; 6 9 0\r\n", ": 17 0 0 0.3 0.4 50.0 0 0\r\n"},
        {"; 6 9 1\r\n", ": 17 0 1 80.0 4.0 -6.0 0 0\r\n"},
    };
    float spec[16];
    EXPECT_EQ(run(steps, [&] { return spectro_measure(spec); }), 1);
    EXPECT_FLOAT_EQ(spec[0], 10.0f);
    const SpectroReading &r = spectro_state()->last;
    // X and Z come from the "; 6 9 4" reply and pass through the correction unchanged; the flat
    // spectrum of 0.1 only fills `spec`.
    EXPECT_FLOAT_EQ(r.X, 40);
    EXPECT_FLOAT_EQ(r.Z, 60);
    // The scale uses Y as measured, 50 / 100 = 0.5, giving x = 0.3 - 0.05 = 0.25. Had Y been
    // doubled to 100 first, the whole offset would be taken off and x would be 0.2.
    EXPECT_NEAR(r.x, 0.3 - 0.1 * 0.5, 1e-6); // offsets scaled by Y / reference Y
    EXPECT_NEAR(r.y, 0.4 - 0.2 * 0.5, 1e-6);
    EXPECT_FLOAT_EQ(r.Y, 100);
    // In the same way L counts before its factor: 80 / 100 = 0.8, so a = 4 - 8 = -4 and b = -6 + 8
    // = 2. Only then does L become 80 * 0.5 = 40.
    EXPECT_NEAR(r.a, 4 - 10 * 0.8, 1e-5); // and by L / reference L
    EXPECT_NEAR(r.b, -6 + 10 * 0.8, 1e-5);
    EXPECT_FLOAT_EQ(r.L, 40);

    // A block whose references are zero would divide by zero: refused, correction off.
    c.ref_L = 0;
    EXPECT_EQ(spectro_set_correction(&c), 0);
    // A refused block does not leave the previous correction in force, unlike spectro_set_config,
    // which keeps the old values.
    EXPECT_EQ(spectro_state()->correction.enabled, 0u);

    // A colour reply that selects another quantity fails the reading.
    steps = {{"; 32\r\n", ": 37\r\n"}, {"; 5 9 0\r\n", gretag_spectrum(flat(0.1))},
             {"; 6 9 4\r\n", ": 17 0 1 40.0 50.0 60.0 0 0\r\n"}};
    // The last reply names quantity 1 where "; 6 9 4" asked for 4, so its three numbers must not
    // be taken as X, Y and Z.
    EXPECT_EQ(run(steps, [&] { return spectro_measure(nullptr); }), 0);
}

TEST_F(Spectro, GretagWhiteCalibration)
{
    ASSERT_EQ(open_gretag("Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_REFLECTIVE), 1);
    // A value of its own, so that the calibration time checked below can only come from this call.
    fake_now = 5000;
    slept_ms = 0;
    std::vector<Step> steps = {
        {"; 34 9 7\r\n", ""}, {"; 34 9 7\r\n", ": 37 19\r\n"}, {"; 7\r\n", ": 18 0\r\n"},
    };
    spectro_state()->long_timeout = 300; // the silent first attempt
    // Status 19 counts as success here, although it is not 0. The "; 7" goes out only after the
    // status has been accepted.
    EXPECT_EQ(run(steps, [] { return spectro_calibrate(); }), 1);
    EXPECT_EQ(slept_ms, 2000); // sent again after 2000 ms
    EXPECT_EQ(spectro_state()->readings_left, 81);
    EXPECT_EQ(spectro_state()->calibration_time, 5000);
    // The white measurement waits with the long timeout, and the short one has to be back for the
    // commands that follow.
    EXPECT_EQ(spectro_state()->timeout, spectro_state()->short_timeout);

    // An error status is a failure and leaves the allowance alone.
    spectro_state()->readings_left = 3;
    steps = {{"; 34 9 7\r\n", ": 37 4\r\n"}};
    EXPECT_EQ(run(steps, [] { return spectro_calibrate(); }), 0);
    EXPECT_EQ(spectro_state()->error, 4);
    EXPECT_EQ(spectro_state()->readings_left, 3);

    // A silent instrument is given up after the bounded attempts.
    quick_timeouts();
    steps = {{"; 34 9 7\r\n", ""}, {"; 34 9 7\r\n", ""}};
    // quick_timeouts allows two attempts, hence the two unanswered steps in the script.
    EXPECT_EQ(run(steps, [] { return spectro_calibrate(); }), 0);
}

TEST_F(Spectro, GretagCalibrationSequences)
{
    struct Case {
        const char *what;
        const char *name;
        int kind, mode;
        std::vector<Step> steps;
        // The expected result of spectro_calibrate and the readings left afterwards.
        int want, left;
    };
    // Monitor calibration leaves the emissive set-up for a while: "; 77 155" selects the
    // reflective one for the white step, then "; 77 157" and "; 77 158" restore it around the
    // black step "; 34 9 8". Status 52 is the good answer to that step.
    const std::vector<Step> lino_monitor = {
        {"; 77 155\r\n", ": 31\r\n"},  {"; 34 9 1\r\n", ": 37 0\r\n"}, {"; 0\r\n", ": 11 0 0 0 0 1\r\n"},
        {"; 77 157\r\n", ": 31\r\n"},  {"; 34 9 8\r\n", ": 37 52\r\n"}, {"; 77 158\r\n", ": 31\r\n"},
    };
    std::vector<Step> lino_black_fails = lino_monitor;
    // Step 4 is the black step, answered with 51 instead of 52. Cutting the list to five steps
    // drops "; 77 158", which must not be sent after the failure.
    lino_black_fails[4].reply = ": 37 51\r\n";
    lino_black_fails.resize(5);
    const Case cases[] = {
        {"monitor", "Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_EMISSIVE, lino_monitor, 1, 1000},
        {"monitor, black step fails", "Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_EMISSIVE,
         lino_black_fails, 0, 0},
        {"SPM white", "Gretag SPM", SPECTRO_KIND_SPM, SPECTRO_REFLECTIVE,
         {{"; 34 9 1\r\n", ": 37 0\r\n"}, {"; 7\r\n", ": 18 0\r\n"}}, 1, 81},
        // The status is checked after "; 7" has been answered.
        {"SpectroEye white fails", "Gretag SpectroEye", SPECTRO_KIND_SPECTROEYE, SPECTRO_REFLECTIVE,
         {{"; 34 9 1\r\n", ": 37 3\r\n"}, {"; 7\r\n", ": 18 0\r\n"}}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first two cases share a mode. Without this the second open would keep the 1000
        // readings of the first, and the failed calibration would leave 1000 instead of the
        // expected 0.
        spectro_state()->mode = -1;
        ASSERT_EQ(open_gretag(c.name, c.kind, c.mode), 1);
        EXPECT_EQ(run(c.steps, [] { return spectro_calibrate(); }), c.want);
        EXPECT_EQ(spectro_state()->readings_left, c.left);
        spectro_close();
    }
    EXPECT_EQ(spectro_table_mode(1), 0); // no SpectroScan open
}

TEST_F(Spectro, SpectroScanTableCalibration)
{
    ASSERT_EQ(open_gretag("Gretag SpectroScan", SPECTRO_KIND_SPECTROSCAN, SPECTRO_TABLE), 1);
    std::vector<Step> steps = {
        {"; 208 6 0 \r\n", ": 208 0 0\r\n"}, {"; 208 4\r\n", ": 208 0 0\r\n"},
        {"; 34 9 7\r\n", ": 37 0\r\n"},      {"; 7\r\n", ": 18 0\r\n"},
        {"; 208 3\r\n", ": 208 0 0\r\n"},
    };
    // The white measurement is enclosed by table commands: two before it and "; 208 3" after it.
    // The space before the line end in "; 208 6 0 " belongs to the command, since commands are
    // compared as whole strings.
    EXPECT_EQ(run(steps, [] { return spectro_calibrate(); }), 1);
    EXPECT_EQ(spectro_state()->readings_left, 81);

    // The table's error number is a failure, kept for the message.
    spectro_state()->readings_left = 0;
    // The last number of a table reply is its error. 9 ends the calibration at the first command,
    // before a white is measured.
    EXPECT_EQ(run({{"; 208 6 0 \r\n", ": 208 0 9\r\n"}}, [] { return spectro_calibrate(); }), 0);
    EXPECT_EQ(spectro_state()->error, 9);
    // So is silence: no white was measured.
    spectro_state()->table_timeout = 200;
    EXPECT_EQ(run({{"; 208 6 0 \r\n", ""}}, [] { return spectro_calibrate(); }), 0);
    EXPECT_EQ(spectro_state()->readings_left, 0);

    // The table's error number is returned as it is, so a non-zero result means failure here,
    // whereas opening and measuring report success with 1.
    EXPECT_EQ(run({{"; 208 4\r\n", ": 208 0 7\r\n"}}, [] { return spectro_table_mode(1); }), 7);
}

namespace {

// X-Rite reading: 16 records of 22 characters, then bare carriage returns up to 32.
std::string xrite_reading(double v, int records = 16, int trailing = 16)
{
    std::string s;
    for (int i = 0; i < records; i++) {
        // Each record holds v + i, so records read in the wrong order or from the wrong place show
        // up. The number takes 8 characters, padding brings it to 21 and the carriage return makes
        // 22. With the defaults the reading is 16 * 22 + 16 = 368 characters.
        std::string rec = fmt("%8.3f", v + i);
        rec.resize(21, ' ');
        s += rec + "\r";
    }
    return s + std::string(size_t(trailing), '\r');
}

std::string minolta_reading(double v)
{
    std::string s = "OK00,1,2,3,4";
    // Values are sent as percent, not fractions. Each is followed by 0.00, so a reader that does
    // not skip every second field finds zeros.
    for (int i = 0; i < 16; i++)
        s += "," + fmt("%.2f", v) + ",0.00";
    return s + "\r";
}

} // namespace

TEST_F(Spectro, XRiteSetUpReadingAndCalibration)
{
    EXPECT_EQ(run(xrite_setup, [] { return spectro_open("X-Rite SP Serie", 1, 1); }), 1);
    EXPECT_EQ(spectro_state()->short_timeout, 3000); // raised after the first command
    float spec[16];
    EXPECT_EQ(spectro_measure(spec), 0); // nothing waiting: the reading starts on the instrument

    fake.push(xrite_reading(50.0));
    fake.settle();
    // The reading is already on the line when the call starts. "me" then asks for the status, and
    // "00" accepts the data.
    EXPECT_EQ(run({{"me\r", "00\r"}}, [&] { return spectro_measure(spec); }), 1);
    EXPECT_FLOAT_EQ(spec[0], 50.0f);
    EXPECT_FLOAT_EQ(spec[15], 65.0f);

    // An error status after the data fails the reading.
    fake.push(xrite_reading(50.0));
    fake.settle();
    EXPECT_EQ(run({{"me\r", "13\r"}}, [&] { return spectro_measure(spec); }), 0);
    EXPECT_EQ(spectro_state()->error, 13);

    // 32 full records would pass the reply buffer: refused without an overrun.
    quick_timeouts();
    // 32 records of 22 characters make 704, against 368 for a proper reading.
    fake.push(xrite_reading(50.0, 32, 0));
    fake.settle();
    EXPECT_EQ(spectro_measure(spec), 0);
    // The receive gives -1 for a full buffer and 0 for silence, so the loop runs on through both
    // lines and refusals until nothing arrives. Left on the line, the rest would be taken for the
    // answer to "3ys".
    while (spectro_serial_recv(0, '\r') != 0) { // the rest of it, until the line is quiet
    }

    fake_now = 777;
    EXPECT_EQ(run({{"3ys\r", "OK\r"}, {"yw\r", "OK\r", 100}}, [] { return spectro_calibrate(); }), 1);
    EXPECT_EQ(spectro_state()->calibration_time, 777);
    EXPECT_EQ(run({{"3ys\r", ""}}, [] { return spectro_calibrate(); }), 0);
}

TEST_F(Spectro, MinoltaSetUpZeroReadingAndErrors)
{
    // "ER25" to the first condition is answered by the second.
    std::vector<Step> setup = {
        {"IDR\r", "OK00,CM-2600d\r"}, {"SWE\r", "OK00\r"}, {"CPS,1,0\r", "ER25\r"}, {"CPS,0,0\r", "OK00\r"},
    };
    EXPECT_EQ(run(setup, [] { return spectro_open("Minolta CM-2x00d", 1, 1); }), 1);
    // Four commands with 200 ms before each give 800; the sum was zeroed in SetUp.
    EXPECT_EQ(slept_ms, 4 * 200); // the command delay before each command
    EXPECT_EQ(spectro_state()->long_timeout, 25000);
    EXPECT_EQ(spectro_needs_zero(), 1);
    // Opening has set a long timeout of 25000, so the waits are shortened only now.
    quick_timeouts(300);
    // The zero calibration is exchanged with line feeds, while the other commands of this model
    // end in a carriage return.
    EXPECT_EQ(run({{"UZC\n", "ER10\n"}}, [] { return spectro_zero_calibrate(); }), 0);
    EXPECT_EQ(run({{"UZC\n", "OK00\n"}}, [] { return spectro_zero_calibrate(); }), 1);
    EXPECT_EQ(spectro_needs_zero(), 0);
    EXPECT_EQ(run({{"CAL\r", "OK00\r"}}, [] { return spectro_calibrate(); }), 1);
    EXPECT_EQ(spectro_state()->readings_left, 81);

    float spec[16];
    fake.push(minolta_reading(50.0));
    fake.settle();
    EXPECT_EQ(spectro_measure(spec), 1);
    EXPECT_FLOAT_EQ(spec[3], 50.0f);
    expect_half_grey();

    // "ER07": both calibrations are due again.
    fake.push("ER07\r");
    fake.settle();
    EXPECT_EQ(spectro_measure(spec), 0);
    EXPECT_EQ(spectro_needs_zero(), 1);
    EXPECT_EQ(spectro_needs_calibration(), 1);

    // Too few fields, a field that is not a number, and a reply that starts with neither "OK" nor
    // "ER".
    for (const char *bad : {"OK00,1,2\r", "OK00,1,2,3,4,x,0\r", "NG\r"}) {
        SCOPED_TRACE(bad);
        fake.push(bad);
        fake.settle();
        EXPECT_EQ(spectro_measure(spec), 0);
    }
    EXPECT_EQ(run({{"CAL\r", "ER07\r"}}, [] { return spectro_calibrate(); }), 0);
    EXPECT_EQ(spectro_state()->zero_done, 0);
    spectro_close();

    // Any other set-up error closes the port.
    setup = {{"IDR\r", "OK00\r"}, {"SWE\r", "OK00\r"}, {"CPS,1,0\r", "ER03\r"}};
    // The script ends at "ER03", so "CPS,0,0" must not be tried: only "ER25" leads to the second
    // condition.
    EXPECT_EQ(run(setup, [] { return spectro_open("Minolta CM-2x00d", 1, 1); }), 0);
}

TEST_F(Spectro, ReceiveIsBoundedByTheReplyBuffer)
{
    ASSERT_EQ(open_gretag("Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_REFLECTIVE), 1);
    quick_timeouts();
    SpectroState *s = spectro_state();
    // 600 bytes and no terminator: refused once the buffer is full, never written past.
    fake.push(std::string(600, 'x'));
    EXPECT_EQ(spectro_serial_recv(0, '\n'), -1);
    // One byte of the buffer is kept for the terminating zero, so the longest reply is one less
    // than its size.
    EXPECT_EQ(s->reply_length, SPECTRO_REPLY_SIZE - 1);
    EXPECT_EQ(s->reply[SPECTRO_REPLY_SIZE - 1], 0);
    // Empties the line of what did not fit, so the next push is read from its beginning.
    while (spectro_serial_recv(0, '\n') != 0) {
    }
    // A start inside the buffer leaves room only up to its end.
    fake.push(std::string(300, 'y'));
    // The offset counts against the room: 200 already used and 300 to come do not fit. An offset
    // equal to the buffer size leaves no room at all and is refused too.
    EXPECT_EQ(spectro_serial_recv(200, '\n'), -1);
    EXPECT_EQ(spectro_serial_recv(SPECTRO_REPLY_SIZE, '\n'), -1);
    while (spectro_serial_recv(0, '\n') != 0) {
    }
    // NULs on the line never reach the reply.
    fake.push(std::string("ab\0\0c\n", 6));
    // Six bytes are sent and four are counted. The length is given to std::string because a plain
    // literal would end at the first NUL.
    EXPECT_EQ(spectro_serial_recv(0, '\n'), 4);
    EXPECT_STREQ(s->reply, "abc\n");
    // Silence is a timeout within the timeout.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(spectro_serial_recv(0, '\n'), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(Spectro, SilentInstrumentNeverHangsAReading)
{
    ASSERT_EQ(open_gretag("Gretag SPM", SPECTRO_KIND_SPM, SPECTRO_REFLECTIVE), 1);
    quick_timeouts();
    // Must follow quick_timeouts, which sets this field to 150 as well. The total of 450 is what
    // allows three waits of 150 ms.
    spectro_state()->long_timeout = 450; // three attempts of 150 ms
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run({{"; 7\r\n", ""}, {"; 7\r\n", ""}, {"; 7\r\n", ""}}, [] { return spectro_measure(nullptr); }), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // Here the key is reported as pressed and the silence begins one step later, so the spectrum
    // request must be bounded in the same way as "; 7".
    EXPECT_EQ(run({{"; 7\r\n", ": 18 1\r\n"}, {"; 5 9 0\r\n", ""}, {"; 5 9 0\r\n", ""}, {"; 5 9 0\r\n", ""}},
                  [] { return spectro_measure(nullptr); }),
              0);
    EXPECT_EQ(spectro_measure(nullptr), 0); // and a later call after it does not hang either
    fake.finish();
}

TEST_F(Spectro, DebugTracePrintsCommandsAndReplies)
{
    // Set before the open, so that the first command is already traced.
    setenv("SPM_DEBUG", "1", 1);
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    spectro_state()->trace_out = out;
    std::vector<Step> steps = gretag_setup(SPECTRO_KIND_SPECTROLINO, false);
    steps[1].reply = ""; // "; 90 1 4 5" unanswered
    // Only two steps are played, as the unanswered second command ends the open.
    EXPECT_EQ(run({steps[0], steps[1]}, [] { return spectro_open("Gretag Spectrolino", 1, 1); }), 0);
    unsetenv("SPM_DEBUG");
    rewind(out);
    std::string text;
    int c;
    while ((c = fgetc(out)) != EOF)
        text += char(c);
    fclose(out);
    // The number in brackets counts the line end too: "; 0" with CR and LF is 5, and the reply is
    // 14 + 2 = 16. The reply is printed with its own line end, followed by two line feeds.
    EXPECT_EQ(text, "SEND ( 5) - ; 0\r\n"
                    "RECV (16) - : 11 0 0 0 0 1\r\n\n\n"
                    "SEND (12) - ; 90 1 4 5\r\n"
                    "RECV TIMEOUT\n\n");
}

// ---- Eye-One

TEST_F(Spectro, EyeOneWithoutInstrumentIsNotConnected)
{
    FILE *out = tmpfile();
    spectro_state()->trace_out = out;
    // No simulation file is named in this test, so the open finds no instrument. Port 0 is passed
    // because the Eye-One has no serial port.
    EXPECT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE), 0);
    rewind(out);
    char line[200] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    fclose(out);
    EXPECT_NE(strstr(line, "not connected"), nullptr);
    EXPECT_EQ(spectro_measure(nullptr), 0);
}

TEST_F(Spectro, EyeOneSimulatedReadingsStripAndMonitor)
{
    std::string row = "reading";
    for (int i = 0; i < 36; i++)
        row += " 0.5";
    // Entries are used in order, one for each trigger: a single reading, a trigger that fails with
    // "lamp", then a strip of 12.
    std::string file = "device EyeOne\n" + row + "\nfail lamp\nstrip 12\n";
    for (int i = 0; i < 12; i++)
        file += row + "\n";
    std::string path = home.dir + "/readings.txt";
    write_file(path, file);
    reg_set_string("EyeOneSimulation", path.c_str());

    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE), 1);
    EXPECT_EQ(spectro_needs_calibration(), 1);
    EXPECT_EQ(spectro_calibrate(), 1);
    EXPECT_EQ(spectro_needs_calibration(), 0);
    float spec[16];
    EXPECT_EQ(spectro_measure(spec), 1);
    EXPECT_FLOAT_EQ(spec[0], 50.0f);
    expect_half_grey();
    // The calibration allowed 81 readings and one has been used.
    EXPECT_EQ(spectro_state()->readings_left, 80);
    EXPECT_EQ(spectro_close(), 0); // no serial port
    EXPECT_STREQ(eyeone_get_option("MeasurementMode"), "SingleReflectance");

    // Strip scanning: the trigger fails once ("fail"), then a strip of 12 is handed out.
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE | SPECTRO_STRIP), 1);
    EXPECT_STREQ(eyeone_get_option("MeasurementMode"), "ScanningReflectance");
    EXPECT_STREQ(eyeone_get_option("Recognition"), "yes");
    spectro_calibrate();
    // Opening again starts the file from the top, so this is the first entry once more and not the
    // "fail" that follows it.
    EXPECT_EQ(spectro_measure(nullptr), 1); // the single reading
    EXPECT_EQ(spectro_measure(nullptr), 0); // failed trigger
    // A failed strip trigger clears the allowance. The strip below is still handed out, so
    // spectro_measure does not itself insist on a calibration; the caller has to ask
    // spectro_needs_calibration.
    EXPECT_EQ(spectro_state()->readings_left, 0);
    // One trigger fetches the whole strip, then each call delivers one sample and returns how many
    // were left, this one included: 12 down to 1.
    for (int want = 12; want >= 1; want--)
        EXPECT_EQ(spectro_measure(nullptr), want);
    EXPECT_EQ(spectro_measure(nullptr), 1); // a new trigger: the file begins again
    spectro_close();

    // Monitor reading of an Eye-One with spectra: the 36 values are kept.
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_EMISSIVE), 1);
    EXPECT_STREQ(eyeone_get_option("MeasurementMode"), "SingleEmission");
    EXPECT_EQ(spectro_calibrate(), 1);
    EXPECT_EQ(spectro_state()->readings_left, 1000);
    EXPECT_EQ(spectro_measure(spec), 1);
    // The raw values stay fractions, 0.5, while the 16 values given to the caller are in percent.
    EXPECT_FLOAT_EQ(spectro_state()->raw_spectrum[35], 0.5f);
    EXPECT_EQ(spectro_state()->readings_left, 999);
}

TEST_F(Spectro, EyeOneDisplayReadsTristimulusAndNeverNeedsCalibration)
{
    std::string path = home.dir + "/display.txt";
    write_file(path, "device EyeOneDisplay\nxyz 94.81 100 107.33\nxyz 20 20 20\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_EMISSIVE), 1);
    EXPECT_EQ(spectro_needs_calibration(), 0);
    // The -1 is a mark that a written spectrum would replace.
    float spec[16] = {-1};
    EXPECT_EQ(spectro_measure(spec), 1);
    EXPECT_EQ(spec[0], -1); // no spectrum from a display model
    const SpectroReading &r = spectro_state()->last;
    // The first entry is the reference white itself, hence L 100 and a 0. The sum 94.81 + 100 +
    // 107.33 is 302.14, which gives x = 0.3138.
    EXPECT_NEAR(r.L, 100, 1e-3);
    EXPECT_NEAR(r.a, 0, 1e-3);
    EXPECT_NEAR(r.x, 94.81 / 302.14, 1e-5);
    EXPECT_FLOAT_EQ(r.Y, 100);
    EXPECT_EQ(spectro_measure(nullptr), 1);
    EXPECT_FLOAT_EQ(spectro_state()->last.X, 20);
}

namespace {

// The driver functions take no context, so the tests steer their answers through these two
// variables.
int odd_count;
int odd_calibrate_result;
int ok() { return 0; }
int odd_calibrate() { return odd_calibrate_result; }
int odd_samples() { return odd_count; }
int odd_spectrum(float *out, int index)
{
    // Only samples 0, 1 and 2 exist, whatever odd_count claims. Non-zero is how a driver function
    // reports failure.
    if (index > 2)
        return 1;
    for (int i = 0; i < 36; i++)
        out[i] = 0.5f;
    return 0;
}
int odd_set(const char *, const char *) { return 0; }
const char *odd_get(const char *) { return ""; }
// One spectrum function fills two places in the table, and `ok` stands wherever a step just has to
// succeed.
const EyeOneDriver odd = {"odd", odd_calibrate, ok, odd_samples, odd_spectrum, odd_spectrum, odd_set, odd_get, ok, ok};

} // namespace

TEST_F(Spectro, EyeOneLibraryOddAnswers)
{
    eyeone_use_driver(&odd);
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE | SPECTRO_STRIP), 1);
    odd_calibrate_result = 1;
    EXPECT_EQ(spectro_calibrate(), 0); // a failed calibration step is a failure
    odd_calibrate_result = 0;
    EXPECT_EQ(spectro_calibrate(), 1);
    for (int count : {-5, 0}) {
        odd_count = count;
        EXPECT_EQ(spectro_measure(nullptr), 0);
    }
    // A count larger than the samples there are: the strip ends at the first missing one.
    odd_count = 2000000000;
    // The count still fits an int and is passed on as the number left. Samples 0 to 2 are
    // delivered; the fourth call gets an error from the driver, returns 0 and clears strip_left,
    // so a caller that loops until 0 stops here and not after two billion calls.
    EXPECT_EQ(spectro_measure(nullptr), 2000000000);
    EXPECT_EQ(spectro_measure(nullptr), 1999999999);
    EXPECT_EQ(spectro_measure(nullptr), 1999999998);
    EXPECT_EQ(spectro_measure(nullptr), 0);
    EXPECT_EQ(spectro_state()->strip_left, 0);
}

TEST_F(Spectro, CalibrationFallsDueByCountAndTime)
{
    std::string row = "reading";
    for (int i = 0; i < 36; i++)
        row += " 0.2";
    std::string path = home.dir + "/r.txt";
    // A single entry is enough for all 81 readings, because the file begins again when it runs
    // out.
    write_file(path, row + "\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE), 1);
    fake_now = 10000;
    ASSERT_EQ(spectro_calibrate(), 1);
    for (int i = 0; i < 81; i++) {
        EXPECT_EQ(spectro_needs_calibration(), 0);
        EXPECT_EQ(spectro_measure(nullptr), 1);
    }
    EXPECT_EQ(spectro_needs_calibration(), 1); // the 82nd reading
    ASSERT_EQ(spectro_calibrate(), 1);
    // The limit is inclusive: at an age of 1800 the calibration still holds, at 1801 it is due,
    // although no reading has been used.
    fake_now += 1800;
    EXPECT_EQ(spectro_needs_calibration(), 0);
    fake_now += 1;
    EXPECT_EQ(spectro_needs_calibration(), 1);
    spectro_set_calibration_interval(500);
    // A new interval refills the readings left at once, without a calibration.
    EXPECT_EQ(spectro_state()->readings_left, 500);
    spectro_close();
    EXPECT_EQ(spectro_needs_calibration(), 0); // nothing open
}

// ---- reply readers

TEST(SpectroParse, GarbageRepliesAreRefused)
{
    float spec[16], v3[3];
    int last;
    struct Case { const char *reply; int want; };
    // The reader has three results: 1 for a spectrum, 0 for a well-formed status and -1 for
    // anything else. Several entries look like numbers to strtod but are refused: "nan", "0x10",
    // "1e999", which overflows a double, and 16.5 where a whole number belongs.
    const Case gretag[] = {
        {"", -1}, {":", -1}, {": 16", -1}, {": 16 9", -1}, {": 3 0 0", 0}, {": 3 0 nan", -1},
        {": 16 9 0 1e999", -1}, {": 16.5 9", -1}, {": 3 0 0x10", -1},
    };
    for (const Case &c : gretag) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(spectro_parse_gretag_spectrum(c.reply, spec, &last), c.want);
    }
    EXPECT_EQ(spectro_parse_gretag_spectrum(gretag_spectrum(flat(0.5)).c_str(), spec, &last), 1);
    std::string extra = gretag_spectrum(flat(0.5));
    // Inserted before the CR LF. One number too many is refused as well, so the field count has to
    // match exactly.
    extra.insert(extra.size() - 2, " 5");
    EXPECT_EQ(spectro_parse_gretag_spectrum(extra.c_str(), spec, &last), -1);

    EXPECT_EQ(spectro_parse_gretag_colour(": 17 0 4 1 2 3 0 0", 4, v3), 1);
    // In turn: a closing number that is not 0, a missing field, the wrong reply number, and an
    // infinite value.
    for (const char *bad : {": 17 0 4 1 2 3 0 1", ": 17 0 4 1 2 3 0", ": 18 0 4 1 2 3 0 0", ": 17 0 4 1 inf 3 0 0"})
        EXPECT_EQ(spectro_parse_gretag_colour(bad, 4, v3), 0) << bad;

    std::string x = xrite_reading(1.0);
    EXPECT_EQ(spectro_parse_xrite_spectrum(x.c_str(), int(x.size()), spec), 1);
    EXPECT_EQ(spectro_parse_xrite_spectrum(x.c_str(), 22 * 15, spec), 0); // too short for 16 fields
    // Offset 66 is the first character of the fourth record, a padding space until now, so the
    // number after it is no longer clean.
    x[22 * 3] = 'q';
    EXPECT_EQ(spectro_parse_xrite_spectrum(x.c_str(), int(x.size()), spec), 0);
    EXPECT_EQ(spectro_parse_xrite_status("00\r"), 0);
    EXPECT_EQ(spectro_parse_xrite_status("ab"), -1);

    EXPECT_EQ(spectro_parse_minolta_spectrum(minolta_reading(3).c_str(), spec), 1);
    for (const char *bad : {"OK", "OK00,", "ER00,1,2,3,4", "OK00,1,2,3,4,5"})
        EXPECT_EQ(spectro_parse_minolta_spectrum(bad, spec), 0) << bad;
    // The result is the number after "ER". -1 means that there is none, either because the reply
    // is "OK" or because the digits are missing.
    EXPECT_EQ(spectro_parse_minolta_error("ER25\r"), 25);
    EXPECT_EQ(spectro_parse_minolta_error("OK00"), -1);
    EXPECT_EQ(spectro_parse_minolta_error("ER"), -1);
}

TEST_F(Spectro, TableMoveAndWaitReady)
{
    EXPECT_EQ(spectro_table_move(0, 1, 2), 0); // nothing open
    EXPECT_EQ(spectro_wait_ready(), 0);
    ASSERT_EQ(open_gretag("Gretag SpectroScan", SPECTRO_KIND_SPECTROSCAN, SPECTRO_TABLE), 1);
    // Set by hand in place of a calibration, as spectro_wait_ready does not even ask the table
    // when no readings are left.
    spectro_state()->readings_left = 5;
    // Negative coordinates are sent as they are, and the result is the error number from the
    // table's answer.
    EXPECT_EQ(run({{"; 208 0 0 -35 2300\r\n", ": 208 0 4\r\n"}}, [] { return spectro_table_move(0, -35, 2300); }), 4);
    EXPECT_GT(spectro_state()->reply_length, 0);
    // Malformed answers give 0.
    EXPECT_EQ(run({{"; 208 0 1 2 3\r\n", ": 208 x\r\n"}}, [] { return spectro_table_move(1, 2, 3); }), 0);

    // Ready once the answer reads 37; a busy answer is not ready.
    EXPECT_EQ(run({{"; 32\r\n", ": 37\r\n"}}, [] { return spectro_wait_ready(); }), 1);
    EXPECT_EQ(run({{"; 32\r\n", ": 36\r\n"}}, [] { return spectro_wait_ready(); }), 0);
    // A silent table: a bounded number of asks, then not ready (and no reply to moves).
    quick_timeouts(100);
    std::vector<Step> silent = {{"; 32\r\n", ""}, {"; 32\r\n", ""}};
    EXPECT_EQ(run(silent, [] { return spectro_wait_ready(); }), 0);
    EXPECT_EQ(run({{"; 208 0 0 5 5\r\n", ""}}, [] { return spectro_table_move(0, 5, 5); }), 0);
    // A move returns 0 for silence as well as for a malformed answer, so the reply length is what
    // tells that nothing came back.
    EXPECT_EQ(spectro_state()->reply_length, 0);
    // No calibration left: not ready without asking.
    spectro_state()->readings_left = 0;
    EXPECT_EQ(spectro_wait_ready(), 0);
}

TEST_F(Spectro, EyeOneScreenStripAndWhiteCorrection)
{
    std::string path = home.dir + "/display.txt";
    // One entry for each measurement below: the white, the black, and the reading that the
    // correction is applied to.
    write_file(path, "device EyeOneDisplay\nxyz 94.81 100 107.33\nxyz 1 1 1\nxyz 47.4 50 53.6\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    EXPECT_EQ(spectro_is_display(), 0); // nothing open
    EXPECT_EQ(spectro_set_screen_type(1), 0);
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_EMISSIVE), 1);
    EXPECT_EQ(spectro_is_display(), 1);
    struct Case { int type; const char *option; };
    for (const Case &c : {Case{1, "LCD"}, Case{2, "CRT"}}) {
        EXPECT_EQ(spectro_set_screen_type(c.type), 1);
        EXPECT_STREQ(eyeone_get_option("ScreenType"), c.option);
    }
    EXPECT_EQ(spectro_set_screen_type(3), 0);

    // The white (L 100, Y 100) gives the factors 0.98; the correction then scales readings.
    EXPECT_EQ(spectro_measure_white(), 1);
    EXPECT_EQ(spectro_measure_black(), 1);
    EXPECT_NEAR(spectro_black_reference()->Y, 1, 1e-5);
    EXPECT_EQ(spectro_set_white_correction(1), 1);
    const SpectroCorrection &c = spectro_state()->correction;
    EXPECT_EQ(c.enabled, 1u);
    EXPECT_NEAR(c.L_factor, 0.98, 1e-5);
    EXPECT_NEAR(c.Y_factor, 0.98, 1e-5);
    EXPECT_NEAR(c.ref_L, 100, 1e-3);
    EXPECT_NEAR(c.a_offset, 0, 1e-3);
    EXPECT_EQ(spectro_measure(nullptr), 1);
    // The third entry has Y 50, which the white's factor turns into 49.
    EXPECT_NEAR(spectro_state()->last.Y, 50 * 0.98, 1e-3);
    EXPECT_EQ(spectro_set_white_correction(0), 1);
    EXPECT_EQ(spectro_state()->correction.enabled, 0u);
    spectro_close();

    // A dim white keeps its L and Y (the factor stays 1).
    write_file(path, "device EyeOneDisplay\nxyz 47.4 50 53.6\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_EMISSIVE), 1);
    EXPECT_EQ(spectro_measure_white(), 1);
    EXPECT_EQ(spectro_set_white_correction(1), 1);
    EXPECT_FLOAT_EQ(spectro_state()->correction.L_factor, 1.0f);
    EXPECT_FLOAT_EQ(spectro_state()->correction.Y_factor, 1.0f);
    spectro_close();

    // Strip mode switches the Eye-One's options both ways.
    path = home.dir + "/r.txt";
    std::string row = "reading";
    for (int i = 0; i < 36; i++)
        row += " 0.5";
    write_file(path, row + "\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE), 1);
    EXPECT_EQ(spectro_is_display(), 0);
    // Switches the open instrument without closing it. Both driver options and the strip bit in
    // `mode` have to change together, in either direction.
    spectro_set_strip_mode(1);
    EXPECT_STREQ(eyeone_get_option("MeasurementMode"), "ScanningReflectance");
    EXPECT_STREQ(eyeone_get_option("Recognition"), "yes");
    EXPECT_EQ(spectro_state()->mode & SPECTRO_STRIP, SPECTRO_STRIP);
    spectro_set_strip_mode(0);
    EXPECT_STREQ(eyeone_get_option("MeasurementMode"), "SingleReflectance");
    EXPECT_STREQ(eyeone_get_option("Recognition"), "no");
    EXPECT_EQ(spectro_state()->mode & SPECTRO_STRIP, 0);
    // The Eye-One is ready when its trigger succeeds.
    spectro_calibrate();
    EXPECT_EQ(spectro_wait_ready(), 1);
}

// An Eye-One that measures tristimulus values only gives no reflective reading, and says why;
// one whose trigger fails gives no reason.
TEST_F(Spectro, EyeOneWithoutSpectrumTellsWhyAReadingFailed)
{
    std::string row = "reading";
    for (int i = 0; i < 36; i++)
        row += " 0.5";
    std::string path = home.dir + "/readings.txt";
    // The last entry is a strip, but its samples too hold only tristimulus values, so the fourth
    // single reading fails like the first.
    write_file(path, "device EyeOne\nxyz 40 40 40\nfail lamp\n" + row + "\nstrip 2\nxyz 1 1 1\nxyz 2 2 2\n");
    reg_set_string("EyeOneSimulation", path.c_str());
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE), 1);
    EXPECT_EQ(spectro_calibrate(), 1);
    // Hides the Step of the serial scripts inside this test.
    struct Step {
        int result, failure;
        const char *why; // the instrument's own words
    } steps[] = {{0, SPECTRO_FAILED_NO_SPECTRUM, ""},
                 {0, SPECTRO_FAILED_INSTRUMENT, "lamp"},
                 {1, 0, ""},
                 {0, SPECTRO_FAILED_NO_SPECTRUM, ""}};
    for (const Step &s : steps) {
        EXPECT_EQ(spectro_measure(nullptr), s.result);
        // The reason belongs to the latest reading only: the third one succeeds, and both the code
        // and the text "lamp" from the second are gone.
        EXPECT_EQ(spectro_failure(), s.failure);
        EXPECT_STREQ(spectro_failure_text(), s.why);
    }
    spectro_close();
    // A strip of such readings.
    ASSERT_EQ(spectro_open("Gretag Eye-One", 0, SPECTRO_REFLECTIVE | SPECTRO_STRIP), 1);
    spectro_calibrate();
    EXPECT_EQ(spectro_measure(nullptr), 0);
    EXPECT_EQ(spectro_failure(), SPECTRO_FAILED_NO_SPECTRUM);
}
