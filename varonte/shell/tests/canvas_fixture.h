// A headless canvas for the overlay and input tests: a main window with the canvas as
// its child, backing store 0 filled with a pattern, an index buffer, a blit recorder.
#pragma once
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view_render.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct Blit {
    int x, y, w, h;
    bool operator==(const Blit &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
inline std::ostream &operator<<(std::ostream &os, const Blit &b)
{
    return os << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << ")";
}

inline std::vector<Blit> &blits()
{
    static std::vector<Blit> list;
    return list;
}
inline void record_blit(int x, int y, int w, int h) { blits().push_back({x, y, w, h}); }

inline uint32_t pattern(int x, int y) { return (uint32_t)(x * 7 + y * 131) & 0xFFFFFF; }

// The shell on the headless display of a 1280 x 1024 screen, the toolkit started as app,
// under a fresh home "/tmp/vt-<name>-XXXXXX": that home.
inline std::string shell_headless_start(const char *name, const char *app)
{
    std::string tmpl = std::string("/tmp/vt-") + name + "-XXXXXX";
    std::string home = mkdtemp(tmpl.data());
    setenv("VARONTE_HOME", home.c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    msg_load_from(VT_MSGS_DIR);
    dpy_headless_set_screen(1280, 1024);
    XwInit(app, "", XW_INIT_NOREG);
    app_init_globals();
    return home;
}

class CanvasEnv : public ::testing::Environment {
  public:
    std::string home;
    void SetUp() override { home = shell_headless_start("overlay-test", "overlaytest"); }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

// The same with the document store and the toolkit's scripted idle: for tools and windows
// that run their own loops over a design.
class CanvasDocEnv : public CanvasEnv {
  public:
    void SetUp() override
    {
        CanvasEnv::SetUp();
        mem_init();
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override
    {
        doc_free();
        CanvasEnv::TearDown();
    }
};

class CanvasTest : public ::testing::Test {
  protected:
    int32_t *index = nullptr; // the pipeline's index buffer, row stride W
    XwWin *main_win = nullptr;

    // A canvas of w x h pixels at the given zoom; store 0 holds pattern().
    void canvas(int w, int h, int zin = 1, int zout = 1)
    {
        while (ui_state.overlay_level)
            overlay_stack(OVERLAY_POP);
        if (!ui_state.canvas) {
            main_win = XwCreateWindow(-7, 0, 0, 1000, 800, nullptr);
            ui_state.main_window = main_win;
            ui_state.canvas = XwCreateWindow(main_win, 0, 0, 900, 700, nullptr);
            XwShowWindow(main_win, 1);
            XwShowWindow(ui_state.canvas, 1);
            XwFlushEvents(0, 0);
        }
        main_win = ui_state.main_window;
        ASSERT_EQ(view_resize(w, h), 0);
        ui_state.zoom_in = (uint8_t)zin;
        ui_state.zoom_out = (uint8_t)zout;
        ui_state.origin_x = ui_state.origin_y = 0;
        ui_state.panes_across = ui_state.panes_down = 1;
        uint32_t *s0 = view_store_make(0);
        ASSERT_NE(s0, nullptr);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                s0[y * w + x] = pattern(x, y);
        index = view_index_buffer;
        overlay_layout();
        memset(main_prefs + MP_VIEW, 0, 2);
        blits().clear();
        view_blit_observer = record_blit;
    }
    // Every cell of the index buffer counts as showing the design: the pipeline's lookup
    // names only cells of an open design within its view size.
    bool fake_rows = false;
    void show_cells()
    {
        static uint8_t **no_rows[1];
        if (!cur_doc.rows) {
            cur_doc.rows = no_rows;
            fake_rows = true;
        }
        ui_state.view_w = view_canvas_w * 16;
        ui_state.view_h = view_canvas_h * 16;
    }
    uint32_t *top() { return view_stores[ui_state.overlay_level]; }
    uint32_t px(int x, int y) { return top()[y * view_canvas_w + x] & 0xFFFFFF; }
    // Screen position of a canvas point.
    void screen_of(int x, int y, int *sx, int *sy)
    {
        DpyRect c = dpy_get_screen_client(ui_state.canvas->native);
        *sx = c.x + x;
        *sy = c.y + y;
    }
    // The current event as a pointer event over the canvas at (x, y).
    void pointer_at(int x, int y, int state = 0)
    {
        XwCurrentEvent.window = XwCurrentEvent.pointer_window = ui_state.canvas;
        XwCurrentEvent.x = x;
        XwCurrentEvent.y = y;
        XwCurrentEvent.state = state;
    }
    void TearDown() override
    {
        view_blit_observer = nullptr;
        if (fake_rows)
            cur_doc.rows = nullptr;
        fake_rows = false;
        ui_state.view_w = ui_state.view_h = 0;
        while (ui_state.overlay_level)
            overlay_stack(OVERLAY_POP);
    }
};
