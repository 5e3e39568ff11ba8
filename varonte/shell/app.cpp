#include "varonte/shell/app.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/screen.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_aside.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/mem.h"
#include "varonte/document/order.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/clib.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/fman.h"
#include "varonte/shell/status.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"
#include "varonte/printing/output_job.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/worker.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

UiState ui_state;
int app_mode;
ScreenRecord *current_screen;

// The current colour: a palette index for painting, and the colour entry that pickers,
// the instrument and typed colours fill.
int ui_current_colour() { return ui_state.current_colour; }
void ui_set_current_colour(int index) { ui_state.current_colour = index; }
ColorEntry *ui_current_color_entry()
{
    static ColorEntry entry;
    return &entry;
}

namespace {

// How long quitting waits for the prints under way to be given up.
enum { QUIT_SUBMIT_MS = 5000, MSG_SENDING = 143 };

std::string program_name;
std::string folders[5];
std::string area_path; // the temporary document of the geometric transforms
std::string temp_base; // the temporary folder shared by this user's processes
int temp_lock = -1;

// The kinds of temporary files a process leaves for clean-up, with the half-written files of a
// write that never ended (".*.part"). Page images (".prntemp") and the records of their jobs'
// hosts (".prnhost") are not among them: a job waiting on a host prints one later.
const char *const temp_patterns[] = {".*.undo", ".*.redo",    ".*.temp", ".*.area", ".*.dqsel",
                                     ".*.dqdens", ".*.dqcurve", ".*.mem",  ".*.part"};

bool is_temp_file(const char *name)
{
    for (const char *p : temp_patterns)
        if (sys_wildcard_match(p, name))
            return true;
    if (strncmp(name, "CFCRV", 5) == 0 && name[5] >= '0' && name[5] <= '3' && name[6] >= '0' && name[6] <= '9' &&
        !name[7])
        return (name[5] - '0') * 10 + (name[6] - '0') <= 31;
    return false;
}

} // namespace

void app_trace(const char *format, ...)
{
    static const bool on = getenv("VARONTE_TRACE") != nullptr;
    if (!on)
        return;
    va_list ap;
    va_start(ap, format);
    flockfile(stdout); // a line of another thread's goes before or after, never into it
    vprintf(format, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
    funlockfile(stdout);
}

void app_trace_box(const char *text, const char *const *buttons, int n)
{
    static const bool on = getenv("VARONTE_TRACE") != nullptr;
    if (!on)
        return;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    const XwBoxLayout l = XwMessageBoxLayout(text, buttons, n, px, py);
    // the middle of the first button on the screen; the text's lines on one trace line
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    app_trace("box %d %d %s", l.x + l.button_x + l.button_w / 2, l.y + l.button_y + l.button_h / 2, flat.c_str());
}

void app_trace_toolbar(XwWin *win)
{
    static const bool on = getenv("VARONTE_TRACE") != nullptr;
    if (!on || !win || !win->toolbar)
        return;
    std::string line = "toolbar";
    for (int i = 0; i < win->toolbar->child_count; i++)
        if (const XwWin *w = win->toolbar->children[i]) {
            DpyRect r = dpy_get_screen_client(w->native);
            char item[64];
            snprintf(item, sizeof item, " %d %d %d %d %d", w->id, r.x, r.y, r.w, r.h);
            line += item;
        }
    app_trace("%s", line.c_str());
}

// ---- modes ----------------------------------------------------------------------------

void app_set_program_name(const char *name) { program_name = name ? name : ""; }

const char *app_mode_name(int mode)
{
    switch (mode) {
    case APP_FMAN: return "fman";
    case APP_DW: return "dw";
    case APP_CORV: return "corv";
    default: return "Main";
    }
}

AppArgs app_parse_args(const char *name, int argc, char **argv)
{
    AppArgs a{APP_MAIN, -1, -1};
    if (name && strstr(name, "VaronteX Files Manager"))
        a.mode = APP_FMAN;
    if (name && strstr(name, "VaronteDW"))
        a.mode = APP_DW;
    for (int i = 1; i < argc; i++) {
        const char *s = argv[i];
        if (strcmp(s, "-corv") == 0) {
            a.mode = APP_CORV;
            break;
        }
        if (strcmp(s, "-fman") == 0) {
            a.mode = APP_FMAN;
            break;
        }
        if (strcmp(s, "-dw") == 0) {
            a.mode = APP_DW;
            break;
        }
        if (strcmp(s, "-sep") == 0) {
            a.sep = i + 1;
            break;
        }
        if (s[0] != '-' && strcmp(s, "YES") != 0)
            a.document = i;
    }
    return a;
}

// ---- global state and folders -------------------------------------------------------

void app_init_globals()
{
    mem_init();
    area_path = sys_temp_name("area");
    memset(&ui_state, 0, sizeof ui_state);
    ui_state.panes_across = ui_state.panes_down = 1;
    ui_state.zoom_in = ui_state.zoom_out = 1;
    doc_free();
    // The default screen, or "Default.efx" of the Rasters folder when it reads.
    if (!current_screen)
        current_screen = screen_make_default();
    if (efx_load("Default.efx") != 0)
        efx_set_current(current_screen);
}

void app_make_folders()
{
    std::string data = sys_special_folder(SYS_FOLDER_COMMON_DATA);
    std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    folders[0] = docs + "/(Varonte)";
    folders[1] = folders[0] + "/Colors";
    folders[2] = folders[0] + "/Rasters";
    folders[3] = data + "/Varonte/spool";
    folders[4] = data + "/Varonte/gamut";
    sys_mkdir((data + "/Varonte").c_str());
    for (const std::string &f : folders)
        sys_mkdir(f.c_str());
    sys_publish_install_dir("Varonte");
}

const char *app_folder(int which) { return which >= 0 && which < 5 ? folders[which].c_str() : ""; }

void app_claim_temp_folder()
{
    if (temp_lock >= 0)
        return;
    temp_base = sys_special_folder(SYS_FOLDER_TEMP);
    if (temp_base.empty())
        return;
    std::string sub = "p" + std::to_string(getpid());
    sys_temp_subfolder(sub.c_str());
    std::string own = sys_special_folder(SYS_FOLDER_TEMP);
    if (own.empty()) {
        sys_temp_subfolder("");
        return;
    }
    temp_lock = open((own + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (temp_lock >= 0 && flock(temp_lock, LOCK_EX | LOCK_NB) != 0) {
        close(temp_lock);
        temp_lock = -1;
        return;
    }
    app_cleanup_temp_folder(own.c_str()); // left by an ended process of the same number
}

int app_check_folders(std::string *fatal, std::string *warning)
{
    std::string reason;
    const char *temp = sys_special_folder(SYS_FOLDER_TEMP);
    std::string t = *temp ? temp : sys_special_folder_wanted(SYS_FOLDER_TEMP);
    if (!sys_folder_check(t.c_str(), &reason)) {
        *fatal = "Varonte cannot make its temporary files in " + sys_text_from_utf8(t) + ": " + reason + ".";
        return 0;
    }
    std::string data = prefs_folder();
    if (!sys_folder_check(data.c_str(), &reason))
        *warning = "The settings cannot be saved in " + sys_text_from_utf8(data) + ": " + reason + ".";
    return 1;
}

int app_cleanup_temp_folder(const char *folder)
{
    int removed = 0;
    DIR *d = opendir(folder);
    if (!d)
        return 0;
    while (dirent *e = readdir(d)) {
        if (!is_temp_file(e->d_name))
            continue;
        std::string path = std::string(folder) + "/" + e->d_name;
        if (unlink(path.c_str()) == 0)
            removed++;
    }
    closedir(d);
    return removed;
}

namespace {

// Whether a process folder's process has ended: its lock can be taken (held in *lock, -1 for a
// folder without one), or, without a lock, no process has its number.
bool process_ended(const std::string &dir, const char *name, int *lock)
{
    *lock = open((dir + "/.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (*lock < 0)
        return errno == ENOENT && kill(pid_t(atol(name + 1)), 0) != 0 && errno == ESRCH;
    if (flock(*lock, LOCK_EX | LOCK_NB) == 0)
        return true;
    close(*lock);
    *lock = -1;
    return false;
}

// The folder of a process known to have ended, held so (its lock, or -1) until it is left.
struct EndedRun {
    std::string dir;
    int lock;
};

// The folders of every ended process but this one's, as they stand now, their temporary kinds
// removed.
std::vector<EndedRun> ended_runs_take()
{
    std::vector<EndedRun> runs;
    if (temp_base.empty())
        return runs;
    const std::string own = sys_special_folder(SYS_FOLDER_TEMP);
    DIR *d = opendir(temp_base.c_str());
    if (!d)
        return runs;
    while (dirent *e = readdir(d)) {
        if (!sys_is_process_folder(e->d_name))
            continue;
        const std::string dir = temp_base + "/" + e->d_name;
        int lock;
        if (dir == own || !process_ended(dir, e->d_name, &lock))
            continue;
        app_cleanup_temp_folder(dir.c_str());
        runs.push_back({dir, lock});
    }
    closedir(d);
    return runs;
}

// Lets the folders go; each goes too, unless files are left in it.
void ended_runs_leave(const std::vector<EndedRun> &runs)
{
    for (const EndedRun &r : runs) {
        if (r.lock >= 0) {
            unlink((r.dir + "/.lock").c_str());
            close(r.lock);
        }
        rmdir(r.dir.c_str());
    }
}

} // namespace

void app_cleanup_temp_files(bool own_files)
{
    std::string own = sys_special_folder(SYS_FOLDER_TEMP);
    if (!own.empty() && own_files) {
        app_cleanup_temp_folder(own.c_str());
        prt_page_records_tidy(own);
    }
    // Page images of jobs still on hosts stay, and their folder with them; the records of pages
    // a host deleted go.
    const std::vector<EndedRun> runs = ended_runs_take();
    for (const EndedRun &r : runs)
        prt_page_records_tidy(r.dir);
    ended_runs_leave(runs);
}

void app_sweep_page_images()
{
    // Which runs ended is settled first: their hosts are asked after it, so a job sent before a
    // run ended is in the lists.
    const std::vector<EndedRun> runs = ended_runs_take();
    std::vector<std::string> folders;
    for (const EndedRun &r : runs)
        folders.push_back(r.dir);
    prt_page_sweep(folders);
    ended_runs_leave(runs);
    app_trace("page sweep");
}

void app_restore_library()
{
    char library[40];
    get_text(main_prefs + MP_LIBRARY, sizeof library, library);
    // A name kept as a file's own bytes reaches that file first, unless its text reaches the
    // same file (the library then keeps its name as text); the text alone is read for what
    // earlier versions kept.
    const std::string name = prefs_library_text(library, clib_colour_folder());
    const std::string own = prefs_plain_name(library) ? clib_own_file(library) : "";
    if (!own.empty() && sys_disk_name(clib_colour_folder(), clib_file_name(name)) != own) {
        clib_load_file(own.c_str(), 0);
        return;
    }
    if (prefs_plain_name(name.c_str()))
        clib_load_by_name(name.c_str(), 0);
}

// ---- the document of the command line --------------------------------------------------

int app_open_document(const char *path)
{
    if (strlen(path) >= sizeof ui_state.document_path || strlen(path) >= sizeof cur_doc.path) {
        char text[200];
        snprintf(text, sizeof text, "The path of the design is too long (at most %d characters).",
                 int(sizeof cur_doc.path) - 1);
        alert_box('!', text, msg_text(52), nullptr);
        fprintf(stderr, "Varonte: %s\n", text);
        return 0;
    }
    // A relative path is taken from the folder the program started in, before the change
    // into the design's folder.
    std::string copy = path;
    if (!copy.empty() && copy[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            copy = std::string(cwd) + "/" + copy;
    }
    if (copy.size() >= sizeof cur_doc.path)
        copy = path;
    size_t slash = copy.rfind('/');
    if (slash != std::string::npos) {
        std::string folder = slash == 0 ? "/" : copy.substr(0, slash);
        if (chdir(folder.c_str()) != 0)
            fprintf(stderr, "Varonte: cannot change to %s\n", folder.c_str());
    }
    cur_doc.state = DOC_EMPTY;
    dzn_open(copy.c_str(), 4, 0);
    if (cur_doc.state == DOC_EMPTY)
        return 0;
    copy_text(ui_state.document_path, sizeof ui_state.document_path, copy.c_str());
    cur_doc.state = DOC_MODIFIED;
    status_bar_proc(5);
    return 1;
}

// ---- quit ---------------------------------------------------------------------------------

int app_quit()
{
    if (!clib_confirm_discard() || !alert_confirm_discard()) {
        app_trace("quit cancelled");
        return 1;
    }
    worker_stop_all();
    // Queue actions on their way to a host get the time a request may take, then the user is
    // told of those not done.
    int reply_ms = 0;
    net_get_timeouts(nullptr, &reply_ms);
    prt_queue_quit(2 * reply_ms + 1000);
    // A print still being sent is given up, a settling left to its host; the wait turns behind
    // the waiting box. Prints their hosts may still have are told.
    job_submit_quit(QUIT_SUBMIT_MS, [](std::function<void()> work) {
        XwRunAside(msg_text(MSG_SENDING), msg_text(41), std::move(work));
    });
    prt_print_notices_show();
    if (!prefs_save()) {
        const std::string text = prefs_not_saved_text();
        fprintf(stderr, "Varonte: %s\n", sys_text_to_utf8(text).c_str());
        alert_box('!', text.c_str(), msg_text(52), nullptr);
    }
    if (ui_state.main_window) {
        XwDestroyWindow(ui_state.main_window);
        ui_state.main_window = nullptr;
    }
    app_cleanup_temp_files();
    if (temp_lock >= 0) {
        std::string own = sys_special_folder(SYS_FOLDER_TEMP);
        unlink((own + "/.lock").c_str());
        rmdir(own.c_str()); // stays when files of other kinds are left in it
    }
    XwQuitApp();
    prt_list_thread_stop(0);
    app_trace("quit");
    exit(0);
}

XwWin *ui_main_window() { return ui_state.main_window; }
int app_drop_watcher_mode() { return ui_state.drop_watcher; }

void app_remember_folder(const char *path)
{
    if (!path)
        return;
    const char *slash = strrchr(path, '/');
    if (!slash)
        return;
    size_t n = size_t(slash - path);
    if (n == 0)
        n = 1; // the root
    if (n >= sizeof ui_state.last_folder)
        return;
    memcpy(ui_state.last_folder, path, n);
    ui_state.last_folder[n] = 0;
}

const char *app_start_folder() { return ui_state.last_folder[0] ? ui_state.last_folder : folders[0].c_str(); }

// ---- start-up -------------------------------------------------------------------------------

int varonte_main(int argc, char **argv)
{
    msg_load();
    UFX_SetLocale(msg_text(837));
    AppArgs args = app_parse_args(program_name.c_str(), argc, argv);
    if (args.sep >= 0)
        outjob_from_args(argc, argv, args.sep);
    app_mode = args.mode;
    if (app_mode == APP_FMAN) {
        fman_main(argc, argv);
        exit(0);
    }
    XwInit(app_mode_name(app_mode), "Varonte III  Version 9.82", XW_INIT_SINGLE, argc, argv);
    app_trace("mode %s", app_mode_name(app_mode));
    app_claim_temp_folder();
    std::string fatal, warning;
    if (!app_check_folders(&fatal, &warning)) {
        fprintf(stderr, "Varonte: %s\n", sys_text_to_utf8(fatal).c_str());
        alert_box('!', fatal.c_str(), msg_text(52), nullptr);
        exit(1);
    }
    app_init_globals();
    shape_handle_cursors_init();
    worker_start_all();
    app_make_folders();
    prefs_load();
    if (app_mode == APP_DW)
        ui_state.drop_watcher = 1;
    app_restore_library();
    if (app_mode == APP_CORV)
        ui_state.order_station = 1;
    mainwin_create();
    ufx_set_owner(ui_state.main_window);
    if (!warning.empty()) {
        fprintf(stderr, "Varonte: %s\n", sys_text_to_utf8(warning).c_str());
        alert_box('!', warning.c_str(), msg_text(52), nullptr);
    }
    app_splash_proc(3);
    prt_list_thread_start();
    font_init();
    display_profile_load_name();
    display_profile_apply();
    if (app_mode == APP_CORV) {
        mount_automounter_proc(3, 0);
        if (clib_confirm_discard() && alert_confirm_discard()) {
            worker_stop_all();
            prefs_save();
            XwDestroyWindow(ui_state.main_window);
            ui_state.main_window = nullptr;
            app_cleanup_temp_files();
            XwQuitApp();
            prt_list_thread_stop(0);
            exit(0);
        }
        // The user keeps the station's work: the window must not stay hidden.
        ui_state.order_station = 0;
        mainwin_show();
    }
    if (args.document >= 0)
        app_open_document(argv[args.document]);
    menu_refresh(); // the bar of the design opened, before the window says it is ready
    // What ended runs left goes, their page images once their jobs' hosts are known not to have
    // them, asked on a thread of its own; with none, a later start asks the hosts.
    if (sys_start_thread([](void *) { app_sweep_page_images(); }, nullptr) == -1)
        app_cleanup_temp_files(false);
    if (XwWin *w = ui_state.main_window) {
        mainwin_trace_view(); // the view the design opened with
        app_trace("ready %d %d %d %d", w->x, w->y, w->w, w->h);
        app_trace("menu %d %d %d", w->x, w->y - 20, XwFontNormal->ascent + XwFontNormal->descent + 6);
    }
    command_loop();
}
