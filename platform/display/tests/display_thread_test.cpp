// Posting from other threads while the user-interface thread makes and destroys windows.
// Labelled tsan: a ThreadSanitizer build (-DVARONTE_TSAN=ON) runs it too.
#include "platform/display/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int delivered = 0, out_of_order = 0;
uintptr_t last_seq = 0;

intptr_t count_proc(DpyWindow w, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_APP + 1) {
        if (wp != last_seq + 1)
            out_of_order++;
        last_seq = wp;
        delivered++;
        return 0;
    }
    return dpy_default_proc(w, msg, wp, lp);
}

DpyWindow make(DpyProc proc)
{
    DpyCreate c;
    c.kind = DPY_FRAME_POPUP;
    c.w = c.h = 8;
    c.proc = proc;
    return dpy_create_window(&c);
}

TEST(DisplayThreads, PostsFromOtherThreadsWhileWindowsComeAndGo)
{
    ASSERT_EQ(dpy_init("headless"), 1);
    DpyWindow target = make(count_proc);
    const int posts = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<DpyWindow> passing{0};
    std::thread poster([&] {
        for (int i = 1; i <= posts; i++)
            EXPECT_EQ(dpy_post(target, DPY_APP + 1, uintptr_t(i), 0), 1);
    });
    // Posts to windows that may be gone: refused or delivered, never a crash. Bounded, so
    // that the queue drains however the threads are scheduled.
    std::thread chaser([&] {
        for (int i = 0; i < 20000 && !stop.load(); i++) {
            if (!dpy_post(passing.load(), DPY_APP + 2, 0, 0))
                refused++;
            EXPECT_EQ(dpy_post(0xFFFFFF, DPY_APP + 2, 0, 0), 0); // never a window
        }
    });
    // The window map grows and shrinks (rehashing) while the threads post.
    std::vector<DpyWindow> many;
    DpyMsg m;
    for (int round = 0; delivered < posts && round < 20000; round++) {
        DpyWindow w = make(nullptr);
        passing = w;
        many.push_back(w);
        if (many.size() > 300) {
            for (DpyWindow x : many)
                dpy_destroy_window(x);
            many.clear();
        }
        while (dpy_peek_message(&m))
            dpy_dispatch(&m);
    }
    poster.join();
    stop = true;
    chaser.join();
    while (dpy_peek_message(&m))
        dpy_dispatch(&m);
    EXPECT_EQ(delivered, posts);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(dpy_post(0xFFFFFF, DPY_APP + 2, 0, 0), 0);
    for (DpyWindow x : many)
        dpy_destroy_window(x);
    dpy_destroy_window(target);
    dpy_quit();
}

} // namespace
