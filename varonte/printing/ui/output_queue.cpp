// The output queue window: the waiting, running and failed output jobs, a second apart.
#include "varonte/printing/ui/output_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Shows the output jobs of the spool folder and lets the user delete one. A timer makes refresh
// reread the "*.vto" files each second into one shared table, in name order and skipping files
// without a whole record; when no job is left it closes the window. The selection is kept as a
// path and not as a line, because jobs come and go between two readings. outjob_queue_window opens
// and closes the window, and queue_proc must expect it to be gone after a refresh.
int outjob_queue_read_from(const char *folder, OutjobQueueEntry *table, int capacity)
{
    int n = 0;
    const std::vector<DirItem> list = sys_list_dir(folder, "*.vto", SYS_LIST_FILES, SYS_SORT_NAME);
    for (size_t i = 0; i < list.size() && n < capacity; i++) {
        std::string path = std::string(folder) + "/" + list[i].name;
        uint8_t buf[OUTJOB_RECORD_SIZE];
        if (file_read_prefix(path.c_str(), buf, sizeof buf, true) != long(sizeof buf))
            continue;
        table[n].path = path;
        outjob_record_read(buf, &table[n].record);
        n++;
    }
    return n;
}

// base_name may fill its array without a terminator, so its length is bounded before it becomes a
// string.
std::string outjob_queue_line(const OutputJobRecord &r)
{
    // The job's record keeps the design's file name as the disk has it.
    const std::string name = sys_text_from_utf8(std::string(r.base_name, strnlen(r.base_name, sizeof r.base_name)));
    return name + ": " + (r.state == OUTJOB_WAITING ? msg_text(130) : r.status_text);
}

namespace {

enum { QW = 415, QH = 108, ID_DELETE = 115, ID_CLOSE = 297, TIMER_ID = 1, QUEUE_CAP = 256 };

XwWin *queue_win;
// -1 means the window has not been moved yet and opens centred. Later openings use the last
// position.
int queue_x = -1, queue_y = -1;
std::vector<OutjobQueueEntry> queue(QUEUE_CAP);
int queue_count;
std::string selected;

void draw_lines()
{
    XwPush(queue_win);
    int width = queue_win->w - 14;
    // The window has room for four lines; further jobs are counted but not drawn until earlier
    // ones leave.
    for (int line = 0; line < 4; line++) {
        int y = 16 * line + 7;
        if (line >= queue_count) {
            XwFillRect(7, y, width, 16, 0xFFFFFF);
            continue;
        }
        const OutputJobRecord &r = queue[size_t(line)].record;
        uint32_t fg = r.state == OUTJOB_WAITING ? 0x808080 : 0x000000;
        uint32_t bg = r.state == OUTJOB_BUSY ? 0xFF0000 : r.state == OUTJOB_FAILED ? 0x0000FF : 0xFFFFFF;
        if (queue[size_t(line)].path == selected)
            fg = 0xFFFFFF, bg = 0x000000;
        XwFillRect(7, y, width, 16, bg);
        XwDrawText(XwFontNormal, 0, 7, y, width, 16, outjob_queue_line(r).c_str(), int(fg), -1);
    }
    XwPop();
}

// 0 when no job is left (the window closed).
int refresh()
{
    queue_count = outjob_queue_read_from(outjob_spool_folder().c_str(), queue.data(), QUEUE_CAP);
    if (!queue_count) {
        // This clears queue_win, so after a result of 0 the caller must not use the window.
        outjob_queue_window(4);
        return 0;
    }
    bool still = false;
    for (int i = 0; i < queue_count; i++)
        still |= queue[size_t(i)].path == selected;
    // The selected job may have finished or been deleted since the last reading; the delete button
    // then goes grey.
    if (!still)
        selected.clear();
    XwEnableWindow(XwFindChild(queue_win, ID_DELETE), !selected.empty());
    draw_lines();
    return 1;
}

int queue_proc(int type)
{
    XwEvent &e = XwCurrentEvent;
    if (!queue_win)
        return 0;
    switch (type) {
    case EV_CONFIG:
        queue_x = queue_win->x;
        queue_y = queue_win->y;
        return 0;
    case EV_EXPOSE:
    case EV_TIMER: refresh(); return 0;
    case EV_SELECT:
        if (e.x >= 7 && e.x < queue_win->w - 7 && e.y >= 7 && e.y < queue_win->h - 37) {
            int line = (e.y - 7) / 16;
            selected = line < queue_count ? queue[size_t(line)].path : std::string();
            refresh();
        }
        return 0;
    case EV_KILLWIN: outjob_queue_window(4); return 0;
    case EV_NOTIFY:
        if (e.id == ID_CLOSE)
            outjob_queue_window(4);
        else if (e.id == ID_DELETE && !selected.empty()) {
            // The selection is cleared before the refresh, which would otherwise look for the file
            // just deleted.
            unlink(selected.c_str());
            selected.clear();
            // When the last job was deleted, closing the window has already updated the status
            // bar.
            if (refresh())
                status_bar_proc(12);
        }
        return 0;
    default: return 0;
    }
}

} // namespace

XwWin *outjob_queue_handle() { return queue_win; }

// Fills the same table as the window, so the count also governs what draw_lines shows.
int outjob_queue_read()
{
    queue_count = outjob_queue_read_from(outjob_spool_folder().c_str(), queue.data(), QUEUE_CAP);
    return queue_count;
}

void outjob_queue_window(int op)
{
    // Op 7 toggles: it becomes 4 for an open window and 3 for a closed one.
    if (op == 7)
        op = queue_win ? 4 : 3;
    if (op == 4) {
        if (!queue_win)
            return;
        XwWin *w = queue_win;
        // Cleared before the window is destroyed, so queue_proc ignores events that arrive during
        // its end.
        queue_win = nullptr;
        XwSetTimer(w, TIMER_ID, 0);
        XwDestroyWindow(w);
        selected.clear();
        status_bar_proc(12);
        return;
    }
    if (op != 3)
        return;
    if (queue_win) {
        refresh();
        return;
    }
    int x = queue_x >= 0 ? queue_x : (XwScreenWidth - QW) / 2;
    int y = queue_y >= 0 ? queue_y : (XwScreenHeight - QH) / 2;
    queue_win = XwCreateWindow(-256 + XWS_TOOL + int(XWS_SYSMENU), x, y, QW, QH, queue_proc);
    if (!queue_win)
        return;
    XwSetText(queue_win, msg_text(498));
    XwCreateButton(queue_win, msg_text(115), ID_DELETE, 7, QH - 31, 80, 24, WF_VISIBLE, 0);
    XwCreateButton(queue_win, msg_text(297), ID_CLOSE, QW - 87, QH - 31, 80, 24, WF_VISIBLE | WF_ENABLED, 0);
    XwSetTimer(queue_win, TIMER_ID, 1000);
    XwShowWindow(queue_win, 1);
    app_trace("output queue %d %d", queue_win->x, queue_win->y);
    // With an empty spool folder this closes the window again at once.
    refresh();
}
