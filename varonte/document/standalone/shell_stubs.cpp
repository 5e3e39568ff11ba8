// The shell's answers for the store's tests, fuzzers and benchmarks, which run without
// the workstation: no window, default preferences. Weak, so that a test's own observer replaces any of them.
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"
#include "varonte/document/shell_seam.h"
#include <cstdlib>

VT_SEAM int app_quit() { std::exit(0); }
VT_SEAM XwWin *ui_main_window() { return nullptr; }
VT_SEAM int alert_confirm_discard() { return cur_doc.state < DOC_MODIFIED ? 1 : 0; }
VT_SEAM void recent_files_add(const char *) {}
VT_SEAM void app_remember_folder(const char *) {}
VT_SEAM const char *app_start_folder() { return ""; }
VT_SEAM int prefs_document_snapshots() { return 1; }
VT_SEAM const uint8_t *prefs_grey_curve()
{
    static uint8_t identity[256];
    for (int i = 0; i < 256; i++)
        identity[i] = uint8_t(i);
    return identity;
}
VT_SEAM int prefs_length_unit() { return 2; }
VT_SEAM int prefs_resolution_dpi() { return 0; }
VT_SEAM int app_drop_watcher_mode() { return 0; }
// Without a pool every job runs at once on the caller.
VT_SEAM void worker_submit(int, WorkerFn fn, int a, int b, int c, int d, int e) { fn(a, b, c, d, e); }
VT_SEAM void worker_barrier(int) {}
VT_SEAM int worker_count() { return 1; }
VT_SEAM int palwin_pick_one_color(uint32_t *) { return 0; }
VT_SEAM int palwin_proc(int) { return 0; }
