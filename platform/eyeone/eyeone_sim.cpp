// A simulated Eye-One: answers triggers with the measurements of a readings file, so the
// calibration flows run without an instrument.
#include "platform/eyeone/eyeone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Bounds on what one readings file can make the simulator hold; MAX_FILE is 16 * 1048576 =
// 16777216 bytes.
enum { MAX_STRIP = 1000, MAX_MEASUREMENTS = 100000, MAX_FILE = 16 << 20 };

// The parser sets exactly one of the two flags for each sample, and the getter for the other kind
// then fails.
struct Sample {
    bool has_spectrum = false;
    float spectrum[EYEONE_SPECTRUM] = {};
    bool has_xyz = false;
    float xyz[3] = {};
};

struct Measurement {
    std::vector<Sample> samples; // empty: the trigger fails
    // Copied to "LastError" when a trigger takes this entry; filled only for "fail" and "idle"
    // lines.
    std::string error;
    bool idle = false;           // the instrument is not ready: nobody pressed its button
};

struct SimData {
    std::string device = "EyeOne";
    std::vector<Measurement> measurements;
};

// `last` points into data.measurements, so it must be cleared before `data` is replaced. While
// `loaded` is true there is at least one measurement and `next` is a valid index.
struct Sim {
    bool loaded = false;
    std::string load_error = "Eye-One simulation: no readings file";
    SimData data;
    size_t next = 0;                 // measurement the next trigger takes
    const Measurement *last = nullptr;  // samples of the last successful trigger
    std::map<std::string, std::string> options;
    std::string reply;
};

Sim sim;

// The whole word must be a number. "nan" and "1e999" (infinite as a double) are refused as not
// finite, and the 1e30 bound keeps the cast within the range of a float.
bool parse_float(const char *tok, float *out)
{
    char *end;
    double v = strtod(tok, &end);
    if (end == tok || *end || !std::isfinite(v) || std::fabs(v) > 1e30)
        return false;
    *out = float(v);
    return true;
}

// A carriage return counts as a blank, so files with Windows line ends split the same way.
// Trailing blanks leave j == i and add no empty word.
std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            j++;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Goes through the text once, line by line, and stops at the first bad line. On failure `out` may
// already hold the entries before that line, so a caller that keeps it must clear it.
int parse(const char *text, size_t size, SimData *out, std::string *error)
{
    *out = SimData();
    // Samples the open strip still waits for; 0 means no strip is open.
    size_t strip_left = 0;
    Measurement strip;
    size_t pos = 0;
    int lineno = 0;
    auto fail = [&](const char *why) {
        *error = "line " + std::to_string(lineno) + ": " + why;
        return 0;
    };
    while (pos < size) {
        size_t eol = pos;
        while (eol < size && text[eol] != '\n')
            eol++;
        std::string line(text + pos, eol - pos);
        // For a last line without a newline this gives size + 1, which still ends the loop.
        pos = eol + 1;
        lineno++;
        // strtod and strtol read C strings and would stop at a NUL, so a word like "3", NUL,
        // "junk" would pass as 3.
        if (line.find('\0') != std::string::npos)
            return fail("NUL byte");
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::vector<std::string> t = split(line);
        if (t.empty())
            continue;
        if (out->measurements.size() >= MAX_MEASUREMENTS)
            return fail("too many measurements");
        if (t[0] == "device") {
            if (t.size() != 2 || t[1].size() > 64)
                return fail("device takes one name");
            out->device = t[1];
            continue;
        }
        if (t[0] == "fail") {
            if (strip_left)
                return fail("fail inside a strip");
            Measurement m;
            // Taken from the line and not from the split words, so inner spacing survives: "fail
            // Lamp failure" gives "Lamp failure", and a bare "fail" gives "MeasurementFailed".
            std::string why = line.substr(line.find("fail") + 4);
            size_t b = why.find_first_not_of(" \t"), e = why.find_last_not_of(" \t\r");
            m.error = b == std::string::npos ? "MeasurementFailed" : why.substr(b, e - b + 1);
            out->measurements.push_back(m);
            continue;
        }
        if (t[0] == "idle") {
            if (strip_left || t.size() != 1)
                return fail(strip_left ? "idle inside a strip" : "idle takes nothing");
            Measurement m;
            m.idle = true;
            m.error = "NotReady";
            out->measurements.push_back(m);
            continue;
        }
        if (t[0] == "strip") {
            if (strip_left)
                return fail("strip inside a strip");
            char *end;
            // `end` is set only when strtol runs, so the condition below must test the word count
            // before it reads *end. A count too large for a long comes back as the largest long
            // and fails the MAX_STRIP test.
            long n = t.size() == 2 ? strtol(t[1].c_str(), &end, 10) : 0;
            if (t.size() != 2 || *end || n < 1 || n > MAX_STRIP)
                return fail("strip takes a count of 1 to 1000");
            strip_left = size_t(n);
            strip = Measurement();
            continue;
        }
        Sample s;
        if (t[0] == "reading") {
            if (t.size() != 1 + EYEONE_SPECTRUM)
                return fail("reading takes 36 numbers");
            for (int i = 0; i < EYEONE_SPECTRUM; i++)
                if (!parse_float(t[1 + i].c_str(), &s.spectrum[i]))
                    return fail("bad number");
            s.has_spectrum = true;
        } else if (t[0] == "xyz") {
            if (t.size() != 4)
                return fail("xyz takes 3 numbers");
            for (int i = 0; i < 3; i++)
                if (!parse_float(t[1 + i].c_str(), &s.xyz[i]))
                    return fail("bad number");
            s.has_xyz = true;
        } else {
            return fail("unknown entry");
        }
        // A strip becomes one measurement only when its last sample arrives: "strip 3" counts 3,
        // 2, 1, 0 over three lines and then adds a single entry with three samples.
        if (strip_left) {
            strip.samples.push_back(s);
            if (--strip_left == 0)
                out->measurements.push_back(strip);
        } else {
            Measurement m;
            m.samples.push_back(s);
            out->measurements.push_back(m);
        }
    }
    if (strip_left)
        return fail("strip ends early");
    if (out->measurements.empty()) {
        *error = "no measurements";
        return 0;
    }
    return 1;
}

// Reads sim.loaded, sim.load_error and sim.data.device, so the loader must set these before it
// calls this.
void reset_options()
{
    sim.options.clear();
    sim.options["DeviceType"] = sim.data.device;
    sim.options["LastError"] = sim.loaded ? "" : sim.load_error;
    sim.options["MeasurementMode"] = "SingleReflectance";
    sim.options["ColorSpaceDescription.Type"] = "CIELab";
}

int s_connected() { return sim.loaded ? 0 : EYEONE_ERR; }

int s_set_option(const char *key, const char *value)
{
    if (strcmp(key, "Reset") == 0) {
        if (strcmp(value, "All") != 0)
            return EYEONE_ERR;
        // The samples are dropped but `next` stays where it is; only loading a file goes back to
        // the first measurement.
        sim.last = nullptr;
        reset_options();
        return 0;
    }
    sim.options[key] = value;
    return 0;
}

// The text is copied to sim.reply, so the pointer stays good when a later trigger changes the
// option, but only until the next call of this function. find() is used because [] would add each
// unknown key to the map.
const char *s_get_option(const char *key)
{
    auto it = sim.options.find(key);
    if (it == sim.options.end())
        return "";
    sim.reply = it->second;
    return sim.reply.c_str();
}

int s_calibrate() { return s_connected(); }

// An idle entry is taken by the question whether a reading may start.
int s_ready()
{
    if (!sim.loaded)
        return EYEONE_ERR;
    if (!sim.data.measurements[sim.next].idle)
        return 0;
    // With the entries idle, xyz, the first question fails and moves on to xyz; the second answers
    // 0 and leaves xyz for the trigger.
    sim.next = (sim.next + 1) % sim.data.measurements.size();
    return EYEONE_ERR;
}

int s_trigger()
{
    if (!sim.loaded)
        return EYEONE_ERR;
    // The reference outlives the step of `next`, since the vector changes only on a load. Failing
    // and idle entries are used up by a trigger just as good ones are.
    const Measurement &m = sim.data.measurements[sim.next];
    sim.next = (sim.next + 1) % sim.data.measurements.size();
    if (m.samples.empty()) {
        sim.options["LastError"] = m.error;
        sim.last = nullptr;
        return EYEONE_ERR;
    }
    sim.options["LastError"] = "";
    sim.last = &m;
    return 0;
}

int s_sample_count() { return sim.loaded && sim.last ? int(sim.last->samples.size()) : 0; }

// The one range check for both getters: null without a successful trigger or for an index outside
// its samples.
const Sample *sample(int index)
{
    if (!sim.loaded || !sim.last || index < 0 || size_t(index) >= sim.last->samples.size())
        return nullptr;
    return &sim.last->samples[size_t(index)];
}

int s_get_spectrum(float out[EYEONE_SPECTRUM], int index)
{
    const Sample *s = sample(index);
    if (!s || !s->has_spectrum)
        return EYEONE_ERR;
    memcpy(out, s->spectrum, sizeof s->spectrum);
    return 0;
}

// Tristimulus values in the colour space of the option, against the D65 10-degree white.
int s_get_tristimulus(float out[3], int index)
{
    const Sample *s = sample(index);
    if (!s || !s->has_xyz)
        return EYEONE_ERR;
    double X = s->xyz[0], Y = s->xyz[1], Z = s->xyz[2];
    const std::string &space = sim.options["ColorSpaceDescription.Type"];
    if (space == "CIEXYZ") {
        out[0] = float(X), out[1] = float(Y), out[2] = float(Z);
    } else if (space == "CIExyY") {
        // Black has no chromaticity, and the test also avoids a division by zero. For 41.2, 21.3,
        // 1.9 the sum is 64.4, giving x = 0.640, y = 0.331 and Y = 21.3.
        double sum = X + Y + Z;
        if (sum <= 0)
            return EYEONE_ERR;
        out[0] = float(X / sum), out[1] = float(Y / sum), out[2] = float(Y);
    } else if (space == "CIELab") {
        // The CIE Lab curve: a cube root, with a straight line near black so that Y = 0 gives L =
        // 0. For Y = 21.3, f(0.213) = 0.5972 and L = 116 * 0.5972 - 16 = 53.28.
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
        double fx = f(X / 94.81), fy = f(Y / 100.0), fz = f(Z / 107.33);
        out[0] = float(116 * fy - 16), out[1] = float(500 * (fx - fy)), out[2] = float(200 * (fy - fz));
    } else {
        return EYEONE_ERR;
    }
    return 0;
}

} // namespace

const EyeOneDriver eyeone_sim_driver = {
    "simulated", s_calibrate, s_trigger, s_sample_count, s_get_spectrum, s_get_tristimulus,
    s_set_option, s_get_option, s_ready, s_connected,
};

int eyeone_sim_parse(const char *text, size_t size, char *error, size_t error_size)
{
    // Parsing into a local leaves the running simulator as it was. After success `error` receives
    // an empty string.
    SimData d;
    std::string why;
    int ok = parse(text, size, &d, &why);
    if (error && error_size)
        snprintf(error, error_size, "%s", why.c_str());
    return ok;
}

int eyeone_sim_load(const char *path)
{
    // Everything is cleared before the file is opened, so each failing path below leaves the
    // simulator unconnected, with no pointer into the old measurements.
    sim.loaded = false;
    sim.next = 0;
    sim.last = nullptr;
    sim.data = SimData();
    std::string text;
    FILE *f = path ? fopen(path, "rbe") : nullptr;
    if (!f) {
        sim.load_error = std::string("Eye-One simulation: cannot read ") + (path ? path : "");
        reset_options();
        return 0;
    }
    char buf[4096];
    size_t n;
    bool too_big = false;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        if (text.size() > MAX_FILE) {
            too_big = true;
            break;
        }
    }
    fclose(f);
    std::string why = "file too large";
    // For a file that is too big the parser is not run and `why` keeps its first text; otherwise
    // the parser puts its own reason there.
    if (too_big || !parse(text.data(), text.size(), &sim.data, &why)) {
        // Drops the entries and device name read before the bad line.
        sim.data = SimData();
        sim.load_error = "Eye-One simulation: " + std::string(path) + " " + why;
        reset_options();
        return 0;
    }
    // Must come before reset_options(), which would otherwise put the load error in "LastError".
    sim.loaded = true;
    reset_options();
    return 1;
}
