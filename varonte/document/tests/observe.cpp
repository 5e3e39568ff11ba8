/*
 * Implements the shell functions and file dialogs that the document code calls, so tests can run
 * that code without a user interface. Calls are recorded in the observe variables or answered from
 * them. A test resets the variables, sets the answers it wants, runs the document code and then
 * reads what was recorded. The variables are global and keep their values until the next reset.
 */
#include "observe.h"
#include "libs/base/sys.h"
#include "varonte/document/colorway.h"
#include "varonte/document/imgio.h"
#include "varonte/document/palette.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/document/file_dialog.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace observe {
std::vector<Box> boxes;
bool have_window;
std::vector<std::string> recent, exported, imported;
std::string save_dialog_answer, open_dialog_answer;
int grey_conversions, colourway_deletions;
int snapshots_on = 1;
// All zero until reset() fills it, so a test that needs the straight curve has to reset first.
uint8_t grey_curve[256];
int drop_watcher;
int length_unit = 2;
int confirm_answer;
std::string status;

// Restores every variable above; a new one needs its line here, or its value carries over between
// tests.
void reset()
{
    boxes.clear();
    have_window = false;
    recent.clear();
    exported.clear();
    imported.clear();
    save_dialog_answer.clear();
    open_dialog_answer.clear();
    grey_conversions = colourway_deletions = 0;
    snapshots_on = 1;
    // The straight curve: each tone maps to itself.
    for (int i = 0; i < 256; i++)
        grey_curve[i] = uint8_t(i);
    drop_watcher = 0;
    length_unit = 2;
    confirm_answer = 0;
    status.clear();
}
} // namespace observe

using namespace observe;

// Only its address is used, as a non-null window; the pointer must not be dereferenced as an
// XwWin.
static int fake_window;
XwWin *ui_main_window() { return have_window ? reinterpret_cast<XwWin *>(&fake_window) : nullptr; }
// Keeps the format text as passed, with its placeholders unfilled, and a null text as "".
int alert_box(int kind, const char *text, ...)
{
    boxes.push_back({kind, text ? text : ""});
    return confirm_answer;
}
void status_set_text(const char *text) { status = text ? text : ""; }
void recent_files_add(const char *path) { recent.push_back(path); }
int doc_export(const char *path, int, int)
{
    exported.push_back(path);
    return 0;
}
void doc_import(const char *path, int) { imported.push_back(path); }
void doc_to_grey() { grey_conversions++; }
int cw_delete_all(int)
{
    colourway_deletions++;
    return 1;
}
int prefs_document_snapshots() { return snapshots_on; }
const uint8_t *prefs_grey_curve() { return grey_curve; }
int app_drop_watcher_mode() { return drop_watcher; }
int prefs_length_unit() { return length_unit; }

// An empty answer means cancel: it returns 0 and leaves path untouched. A longer answer than fits
// is cut to size - 1 characters and still returns 1.
static int answer(const std::string &a, char *path, size_t size)
{
    if (a.empty())
        return 0;
    snprintf(path, size, "%s", a.c_str());
    return 1;
}
int ufx_save_file_dialog(const char *, char *path, size_t size, int *format, int *option, const char *, const char *,
                         const UfxFileType *)
{
    *format = 7;
    *option = 0;
    // Format and option are already written at this point, even when the answer is a cancel.
    return answer(save_dialog_answer, path, size);
}
int ufx_open_file_dialog(const char *, char *path, size_t size, const char *, int, const UfxFileType *, uint8_t *)
{
    return answer(open_dialog_answer, path, size);
}

// A folder that cannot be opened gives an empty list.
std::vector<std::string> list_folder(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string temp_folder() { return sys_special_folder(SYS_FOLDER_TEMP); }
