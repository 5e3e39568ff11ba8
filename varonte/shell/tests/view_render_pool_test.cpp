// The canvas redraw split over the worker pool.
#include "varonte/shell/tests/view_render_fixture.h"
#include "varonte/shell/worker.h"

namespace {

// The redraw split over the worker pool gives the picture of one thread.
TEST(ViewRefresh, WorkerPoolGivesTheSamePicture)
{
    std::mt19937 rng(17);
    make_scene(rng);
    set_tiling(BRICK);
    worker_start_count(4);
    for (const Shot &s : shots) {
        set_view(s.zin, s.zout, s.ox, s.oy);
        view_refresh(0);
        EXPECT_TRUE(store_matches()) << s.zin << " " << s.zout;
        // Scrolls are split too, both ways.
        for (int m : {1, -2}) {
            ui_state.origin_x += 9 * m * s.zout;
            ui_state.origin_y -= 4 * m * s.zout;
            view_scroll_by(-9 * m * s.zout, 4 * m * s.zout);
            EXPECT_TRUE(store_matches()) << "scrolled " << m << " " << s.zin << " " << s.zout;
        }
    }
    // Strips large enough to be cut into jobs, and moves cut by rows (b = 0) or by
    // chains of rows |b| apart.
    ASSERT_EQ(view_resize(1500, 200), 0);
    set_view(1, 1, 300, 20);
    view_refresh(0);
    const int moves[][2] = {{300, 10}, {-280, -150}, {7, 160}, {25, 0}, {-4, -3}, {0, 7}};
    for (auto &m : moves) {
        ui_state.origin_x -= m[0];
        ui_state.origin_y -= m[1];
        view_scroll_by(m[0], m[1]);
        EXPECT_TRUE(store_matches()) << "moved " << m[0] << ", " << m[1];
    }
    worker_stop_all();
}

} // namespace
