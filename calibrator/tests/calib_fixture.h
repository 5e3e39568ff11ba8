// The calibration reader in process on the headless display, with instruments that answer
// through a pseudo-terminal or the simulated Eye-One.
#pragma once
#include "calibrator/calib.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/convert.h"
#include "libs/colour/spectro.h"
#include "libs/xw/tests/xw_fixture.h"
#include "platform/eyeone/eyeone.h"
#include "platform/registry/registry.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// An instrument on the far side of a pseudo-terminal answering each command line as
// `answer` says ("" stays silent). NUL bytes (the SPM's wake-up) are skipped.
class Responder {
public:
    std::string path;
    std::function<std::string(const std::string &)> answer;
    std::atomic<int> commands{0};

    Responder()
    {
        char name[256];
        int slave;
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            ADD_FAILURE() << "no pseudo-terminal";
        slave_ = slave;
        path = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~Responder()
    {
        stop_ = true;
        thread_.join();
        close(master_);
        close(slave_);
    }

private:
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    void run()
    {
        std::string line;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char c;
            while (read(master_, &c, 1) == 1) {
                if (c == 0)
                    continue;
                line += c;
                if (c == '\n') { // Gretag commands end in CR LF
                    commands++;
                    std::string reply = answer ? answer(line) : "";
                    line.clear();
                    if (!reply.empty() && write(master_, reply.data(), reply.size()) != ssize_t(reply.size()))
                        ADD_FAILURE() << "reply not written";
                }
            }
        }
    }
};

// "; 5 9 0" answer: a flat spectrum of reflectance r (0..1).
inline std::string gretag_flat(double r)
{
    std::string s = ": 16 9 0 0.0 0.0";
    char v[32];
    snprintf(v, sizeof v, " %.4f 0.0", r);
    for (int i = 0; i < 16; i++)
        s += v;
    return s + " 0.0 0.0 0 0\r\n";
}

// L, a, b the drivers compute from a flat spectrum of reflectance r.
inline void flat_lab(double r, float lab[3])
{
    float spec[16];
    for (float &v : spec)
        v = float(r * 100.0);
    float X, Y, Z;
    color_spectrum_to_xyz(spec, X, Y, Z);
    color_xyz_to_lab(X, Y, Z, lab[0], lab[1], lab[2]);
}

inline std::string read_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// A fresh program state for each run: samples, instrument, hooks and settings.
struct CalibTest : ::testing::Test {
    void SetUp() override
    {
        memset(calib_samples, 0, sizeof calib_samples);
        calib_current = -1;
        calib_tick_hook = nullptr;
        calib_builder = gamut_build_lab_to_rgb;
        calib_clock = [] { return int64_t(1781436600); };
        spectro_close();
        SpectroState *s = spectro_state();
        s->mode = -1;
        s->readings_left = 0;
        s->calibration_time = 0;
        s->trace_out = nullptr;
        eyeone_use_driver(nullptr);
        xw_script().clear();
        color_profile_close(-1);
        std::string cmd = "rm -rf '" + std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte'";
        if (system(cmd.c_str())) {
        }
    }
    void TearDown() override
    {
        calib_tick_hook = nullptr;
        calib_clock = [] { return int64_t(0); };
        spectro_close();
        eyeone_use_driver(nullptr);
        color_profile_close(-1);
    }
    std::string gamut_dir() { return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/gamut"; }
    void use_serial(const char *name, const Responder &r)
    {
        reg_set_string("SerialCOM1", r.path.c_str());
        spectro_set_config(name, 1);
    }
    void use_eyeone(const std::string &readings)
    {
        std::string path = std::string(getenv("VARONTE_HOME")) + "/readings.txt";
        std::ofstream(path, std::ios::binary) << readings;
        reg_set_string("EyeOneSimulation", path.c_str());
        reg_set_string("SpectroName", "Gretag Eye-One");
        reg_set_dword("SpectroPort", 0);
    }
};

// Presses button j of the message box in front when the program next waits for input.
inline void answer_box(int j)
{
    xw_script().push_back([j] { xw_press_box_button(j); });
}

// Clicks a child control of the window in front of the run.
inline void click_child(int id)
{
    if (XwWin *b = calib_window ? XwFindChild(calib_window, id) : nullptr)
        xw_click_win(b);
}
