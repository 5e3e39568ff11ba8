// A scratch home with a colour folder and a second-copy folder for the library tests.
#pragma once
#include "varonte/colourtools/clib.h"
#include "varonte/shell/app.h"
#include "libs/base/cfd.h"
#include "libs/base/sys.h"
#include "libs/colour/gamut.h"
#include "libs/colour/profile.h"

#include <vector>

#include <cstdlib>
#include <cstring>
#include <string>

struct ClibHome {
    std::string dir, colours, copies;
    ClibHome()
    {
        char t[] = "/tmp/vt-clib-XXXXXX";
        dir = mkdtemp(t);
        setenv("VARONTE_HOME", dir.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
        colours = dir + "/Colors";
        copies = dir + "/copies";
        sys_mkdir(colours.c_str());
        clib_set_colour_folder(colours.c_str());
        clib_set_copy_folder(copies.c_str());
        color_profile_init();
        if (ui_state.srgb_profile <= 0)
            ui_state.srgb_profile = color_profile_open("Generic sRGB");
        ui_state.display_profile = ui_state.srgb_profile;
    }
    ~ClibHome()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str())) {
        }
    }
};

// A library of n entries on a columns x rows grid; entry i is (i, i >> 8, 7) named "c<i>".
inline ColorLibrary *make_library(int n, int columns, int rows)
{
    ColorLibrary *lib = clib_alloc(n);
    lib->columns = uint8_t(columns);
    lib->rows = uint8_t(rows);
    lib->flags = 1;
    for (int i = 0; i < n; i++) {
        ColorEntry &e = clib_entries(lib)[i];
        e.r = uint8_t(i), e.g = uint8_t(i >> 8), e.b = 7;
        e.flags = CE_PRESENT;
        snprintf(e.name, sizeof e.name, "c%d", i);
    }
    return lib;
}

inline void write_library(const std::string &path, int n, int columns, int rows)
{
    ColorLibrary *lib = make_library(n, columns, rows);
    cfd_write(path.c_str(), lib);
    free(lib);
}

// A gamut measured from sRGB itself (9 levels a side).
inline ColorProfileHandle make_srgb_gamut()
{
    std::vector<ChartSample> s(729);
    gamut_chart_samples(9, 0, s.data());
    for (ChartSample &c : s)
        color_profile_rgb_to_lab(ui_state.srgb_profile, c.R, c.G, c.B, &c.L, &c.a, &c.b);
    return gamut_from_samples(9, 0, s.data());
}
