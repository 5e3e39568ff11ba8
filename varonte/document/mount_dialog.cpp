// The mounting dialog of command 27: folder navigation, the file types, the layer table
// and its per-layer settings.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/mount.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

enum {
    ID_TYPES = 4607316, // 'FMT'
    ID_VOLUMES = 522,
    ID_FOLDER = 414,
    ID_UP = 21840,      // 'UP'
    ID_FILES = 19526,   // 'LF'
    ID_FOLDERS = 19524, // 'LD'
    ID_COMMON = 59,
    ID_DITHER = 323,
    ID_OK = 185,
    ID_CANCEL = 186,
    WIDTH = 620,
    HEIGHT = 578,
    // The table spans WIDTH - 2 * TABLE_X = 608 pixels, which is also the sum of column_widths.
    // Changing one of these numbers means changing the others.
    TABLE_X = 6,
    HEADER_Y = 236,
    HEADER_H = 18,
    // Row i of the table (from 1) starts at ROW_Y + (i - 1) * ROW_H. draw_table paints by this
    // rule and click reverses it, so both must keep to it.
    ROW_Y = HEADER_Y + HEADER_H,
    ROW_H = 24,
    COLUMNS = 8,
};

// Header labels, painting and hit testing each add up these widths from TABLE_X, so a column moves
// in all three places when a width changes here.
const int column_widths[COLUMNS] = {25, 60, 145, 140, 50, 140, 24, 24};

using Names = std::vector<std::string>;

// C strings of a list of names, null-ended, for the toolkit's lists.
struct Texts {
    // The pointers borrow from the list given to the constructor. That list must outlive this
    // object and stay unchanged. When built from a temporary list, they are good only until the
    // end of that statement.
    std::vector<const char *> p;
    explicit Texts(const Names &names)
    {
        for (const std::string &n : names)
            p.push_back(n.c_str());
        // The null entry is there for an empty list too, so p.data() points at a valid, empty,
        // null-ended array.
        p.push_back(nullptr);
    }
};

// A path's file name as the table shows it.
std::string base_name(const char *path)
{
    // A path without a slash is taken whole as the file name.
    const char *s = strrchr(path, '/');
    return sys_text_from_utf8(s ? s + 1 : path);
}

// State of the open window. The vectors run parallel to the lists on screen, so a row number from
// an event is used directly as an index; sorting or filtering one side alone would pick the wrong
// entry. The chosen layers are not kept here but in the global mount_layers, where entry 0 is no
// table row and mount_count is therefore one more than the number of rows.
struct Dialog {
    XwWin *win = nullptr;
    std::string folder;
    std::string folder_text; // the folder as its field shows it: left so, it stays that folder
    Names volumes, files, folders, type_names, type_patterns;
    // Set once a numbered series went in. From then on a "_01." file is added singly, unless fewer
    // than two layers are left in the table.
    bool series_done = false;

    XwWin *child(int id) const { return XwFindChild(win, id); }

    // Rereads the folder from disk, refills both lists and then brings the volume box and the
    // folder field into line with it. It needs the child widgets to exist, so create calls it
    // after making them.
    void list_folder()
    {
        files.clear();
        folders.clear();
        // A negative value, meaning no choice, counts as row 0, which is the entry for all
        // readable formats.
        int type = std::max(XwGetValue(child(ID_TYPES)), 0);
        std::string patterns = size_t(type) < type_patterns.size() ? type_patterns[size_t(type)] : "*.*";
        // If the folder can't be opened, both lists end up empty, but the volume and the folder
        // text are still updated below.
        if (DIR *dir = opendir(folder.c_str())) {
            while (dirent *e = readdir(dir)) {
                // This drops "." and ".." along with the hidden entries.
                if (e->d_name[0] == '.')
                    continue;
                struct stat st;
                // stat follows symbolic links, so a link to a folder is listed as a folder and a
                // link whose target is gone is skipped.
                if (stat((folder + "/" + e->d_name).c_str(), &st) != 0)
                    continue;
                if (S_ISDIR(st.st_mode)) {
                    folders.push_back(e->d_name);
                    continue;
                }
                // Tries the patterns between the bars one at a time. With "*.tif|*.jpg", a = 0 and
                // b = 5 give "*.tif", then a = 6 and no further bar give "*.jpg", after which a
                // becomes the full length and ends the loop. Stopping at the first match keeps a
                // file from being listed twice.
                for (size_t a = 0; a < patterns.size();) {
                    size_t b = patterns.find('|', a);
                    std::string p = patterns.substr(a, b == std::string::npos ? std::string::npos : b - a);
                    if (sys_wildcard_match(p.c_str(), e->d_name)) {
                        files.push_back(e->d_name);
                        break;
                    }
                    a = b == std::string::npos ? patterns.size() : b + 1;
                }
            }
            closedir(dir);
        }
        auto by_name = [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
        // The sort has to come before the lists are filled, because a picked row is looked up by
        // its number in these vectors.
        std::sort(files.begin(), files.end(), by_name);
        std::sort(folders.begin(), folders.end(), by_name);
        XwSetText(child(ID_FILES), Texts(ufx_shown_names(files)).p.data());
        XwSetText(child(ID_FOLDERS), Texts(ufx_shown_names(folders)).p.data());
        // The volume of the folder: the longest volume path that starts it.
        int chosen = 0;
        size_t best = 0;
        for (size_t i = 0; i < volumes.size(); i++) {
            // The closing slash makes whole folder names match: "/media/usb/" starts
            // "/media/usb/x/" but not "/media/usb2/". The root already ends in one.
            std::string v = volumes[i] == "/" ? "/" : volumes[i] + "/";
            if ((folder + "/").compare(0, v.size(), v) == 0 && v.size() > best) {
                best = v.size();
                chosen = int(i);
            }
        }
        XwSetValue(child(ID_VOLUMES), chosen);
        // The field shows what follows the volume: with volume "/media/usb", best is 11 and
        // "/media/usb/x" shows as "x". For the volume's own folder best is one past the length, so
        // min caps it and the field is empty. Without a matching volume the full path is shown.
        folder_text = sys_text_from_utf8(best ? folder.substr(std::min(best, folder.size())) : folder);
        XwSetText(child(ID_FOLDER), folder_text.c_str());
    }

    // Changes folder only if the target exists and is a folder; otherwise the current folder and
    // lists stay as they are.
    void go(const std::string &to)
    {
        struct stat st;
        if (stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Paths are joined by adding "/" and a name, so a trailing slash is taken off. The
            // root "/" has to keep its slash.
            folder = to.size() > 1 && to.back() == '/' ? to.substr(0, to.size() - 1) : to;
            list_folder();
        }
    }

    // Adds the picked file as a layer, or as a whole series when its name marks the first of one.
    // If the series call adds nothing, the file is still tried singly.
    void add_file(int index)
    {
        if (index < 0 || size_t(index) >= files.size())
            return;
        const std::string &name = files[size_t(index)];
        bool added = false;
        // A name such as "rose_01.tif" qualifies. mount_count < 3 means at most one layer in the
        // table.
        if (name.find("_01.") != std::string::npos && (!series_done || mount_count < 3)) {
            added = mount_add_series(folder.c_str(), name.c_str()) > 0;
            series_done = added;
        }
        if (!added && mount_add_file((folder + "/" + name).c_str()) < 0) {
            // The box gets no text, so the reason is left in errno: a full table if mount_count
            // has reached MOUNT_MAX, otherwise a path that is too long.
            errno = mount_count >= MOUNT_MAX ? E2BIG : ENAMETOOLONG;
            file_error_box(nullptr);
        }
        // A series can bring in several layers at once, so the whole table is searched for entries
        // still unread, not just the last one.
        for (int i = 1; i < mount_count; i++)
            if (mount_layers[i].state == MOUNT_UNREAD)
                mount_read_layer_info(i);
        draw_table();
    }

    // Paints the whole table from mount_layers. The rows are no widgets, so this must run after
    // each change to a layer and on each expose event.
    void draw_table()
    {
        // Comes first because the colour cells below read the layers' colours.
        mount_auto_colours();
        XwPush(win);
        XwFillRect(TABLE_X, ROW_Y, WIDTH - 2 * TABLE_X, HEIGHT - 40 - ROW_Y, 0xFFFFFF);
        for (int i = 1; i < mount_count; i++) {
            const MountLayer &m = mount_layers[i];
            int y = ROW_Y + (i - 1) * ROW_H;
            // Stops at the last row that fits above the buttons. Row 11 ends at 254 + 11 * 24 =
            // 518, within the limit of 538; row 12 would end at 542. Leaving by break still
            // reaches XwPop, which has to balance XwPush.
            if (y + ROW_H > HEIGHT - 40)
                break;
            char num[16], noise[16];
            snprintf(num, sizeof num, "%d", i);
            snprintf(noise, sizeof noise, "%d", m.noise);
            // The question mark stands before the name of a layer whose state is anything but
            // MOUNT_READ.
            std::string file = m.state == MOUNT_READ ? base_name(m.path) : "? " + base_name(m.path);
            // A screen is named by its file's name on disk, a tone count by its text.
            const std::string tones = m.tones[0] == '#' ? m.tones : sys_text_from_utf8(m.tones);
            const std::string texts[COLUMNS] = {num, "", file, m.curve_path[0] ? base_name(m.curve_path) : "",
                                                noise, tones, m.knock_out ? "x" : "", m.keep_origin ? "x" : ""};
            int x = TABLE_X;
            for (int c = 0; c < COLUMNS; c++) {
                if (c == 1)
                    XwFillRect(x + 2, y + 2, column_widths[c] - 4, ROW_H - 4, m.colour & 0xFFFFFF);
                else
                    XwDrawText(nullptr, c == 2 || c == 3 || c == 5 ? WF_LEFT : WF_CENTER, x + 2, y, column_widths[c] - 4,
                               ROW_H, texts[c].c_str(), 0, -1);
                x += column_widths[c];
            }
        }
        XwPop();
    }

    // The layers a click acts on: one row, or all when on the header.
    void for_layers(int layer, void (*fn)(MountLayer &, intptr_t), intptr_t arg)
    {
        // The callbacks are plain function pointers and can't capture, so their value travels in
        // arg, either as a number or as the address of a string that lives until the loop is done.
        for (int i = 1; i < mount_count; i++)
            if (layer == 0 || layer == i)
                fn(mount_layers[i], arg);
    }

    // Turns a position into a layer and a column, then edits that cell. A click on the header
    // gives layer 0, meaning all layers, for the curve, noise, tones and two flag columns; removal
    // and colour need a single row.
    void click(int x, int y)
    {
        if (y < HEADER_Y || x < TABLE_X)
            return;
        // For example y = 300 gives (300 - 254) / 24 + 1 = 2, the second row.
        int layer = y < ROW_Y ? 0 : (y - ROW_Y) / ROW_H + 1;
        if (layer >= mount_count)
            return;
        int column = -1;
        // Walks the left edges: x = 100 lies past 6 to 30 and 31 to 90 and falls into 91 to 235,
        // column 2. Right of the last column stays -1 and ends in the default case without a
        // redraw.
        for (int c = 0, left = TABLE_X; c < COLUMNS; left += column_widths[c++])
            if (x >= left && x < left + column_widths[c])
                column = c;
        switch (column) {
        case 0:
        case 2:
            // Holding Ctrl skips the question.
            if (layer > 0 && ((XwCurrentEvent.state & ST_CTRL) || alert_box('?', msg_text(405), nullptr) == 1))
                mount_remove(layer);
            break;
        case 1: {
            uint32_t rgb = layer > 0 ? mount_layers[layer].colour : 0;
            if (layer > 0 && palwin_pick_one_color(&rgb)) {
                mount_layers[layer].colour = rgb & 0xFFFFFF;
                // Records that a colour was chosen by the user. mount_layers_command clears the
                // flag before each new mounting.
                mount_colours_by_hand = 1;
            }
            break;
        }
        case 3: {
            char path[MOUNT_PATH_MAX] = "";
            std::string chosen;
            if (file_open_dialog(msg_text(634), path, sizeof path, nullptr, 0, crv_file_types()) == 1)
                chosen = path;
            // If the file dialog did not return 1, chosen is still empty, so the addressed layers
            // lose their curve. This is how a curve is taken off again.
            for_layers(layer, [](MountLayer &m, intptr_t a) {
                snprintf(m.curve_path, sizeof m.curve_path, "%s", reinterpret_cast<const char *>(a));
            }, intptr_t(chosen.c_str()));
            break;
        }
        case 4: {
            const char *levels[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", nullptr};
            int n = XwPopupList(levels);
            // The row number is the noise level itself; a result outside 0 to 8 leaves the layers
            // alone.
            if (n >= 0 && n <= 8)
                for_layers(layer, [](MountLayer &m, intptr_t a) { m.noise = int32_t(a); }, n);
            break;
        }
        case 5: {
            Names tones;
            // Gives eight entries, 2, 4, 8 and so on to 256. The leading "#" is what tells a tone
            // count from a screen's file name, as draw_table tests.
            for (int n = 2; n <= 256; n *= 2) {
                char t[MOUNT_TONES_MAX];
                snprintf(t, sizeof t, "#%d %s", n, msg_text(203));
                tones.push_back(t);
            }
            std::string rasters = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Rasters";
            Names screens;
            if (DIR *dir = opendir(rasters.c_str())) {
                // A name of MOUNT_TONES_MAX bytes or more is left out, since a shortened name
                // would no longer lead to its file.
                while (dirent *e = readdir(dir))
                    if (e->d_name[0] != '.' && sys_wildcard_match("*.efx", e->d_name) &&
                        strlen(e->d_name) < MOUNT_TONES_MAX)
                        screens.push_back(e->d_name);
                closedir(dir);
            }
            std::sort(screens.begin(), screens.end());
            // The list shows the files' names as text; a pick keeps its entry's own bytes.
            Names shown = tones;
            for (const std::string &s : screens)
                shown.push_back(sys_text_from_utf8(s));
            // The screens follow the tone counts in the same order as in shown, so the popup's row
            // number fits both lists.
            tones.insert(tones.end(), screens.begin(), screens.end());
            int n = XwPopupList(Texts(shown).p.data());
            if (n >= 0 && size_t(n) < tones.size())
                for_layers(layer, [](MountLayer &m, intptr_t a) {
                    snprintf(m.tones, sizeof m.tones, "%s", reinterpret_cast<const char *>(a));
                }, intptr_t(tones[size_t(n)].c_str()));
            break;
        }
        // Each layer's flag is flipped on its own, so a header click on mixed layers swaps them
        // and does not make them equal.
        case 6: for_layers(layer, [](MountLayer &m, intptr_t) { m.knock_out ^= 1; }, 0); break;
        case 7: for_layers(layer, [](MountLayer &m, intptr_t) { m.keep_origin ^= 1; }, 0); break;
        default: return;
        }
        draw_table();
    }

    // Fills the type and volume lists first, because the combo boxes are built from them, then
    // makes the widgets, and only then lists the start folder, which writes into those widgets.
    void create()
    {
        int count = 0;
        const UfxFormatInfo *formats = UFX_FormatInfo(&count);
        std::string all;
        type_names.push_back("All image files");
        // Formats that can't be read get no row, so row numbers here differ from indexes into
        // formats.
        for (int i = 0; i < count; i++)
            if (formats[i].readable) {
                all += (all.empty() ? "" : "|") + std::string(formats[i].patterns);
                type_names.push_back(ufx_shown_name(formats[i].name));
                type_patterns.push_back(formats[i].patterns);
            }
        // The joined patterns go in front to line up with "All image files", which is already row
        // 0 of type_names.
        type_patterns.insert(type_patterns.begin(), all);
        int nv = 0;
        VolumeEntry *v = sys_volume_list(&nv);
        for (int i = 0; i < nv; i++)
            volumes.push_back(v[i].path);
        // Keeps at least one volume in the list, so the fallback choice of row 0 is a real entry.
        if (volumes.empty())
            volumes.push_back("/");

        XwWin *main = ui_main_window();
        int x = main ? main->x + (main->w - WIDTH) / 2 : 100, y = main ? main->y + (main->h - HEIGHT) / 2 : 60;
        win = XwCreateWindow(-250, x, y, WIDTH, HEIGHT, nullptr);
        XwSetText(win, msg_text(404));
        const uint32_t on = WF_ENABLED | WF_VISIBLE;
        XwCreateLabel(win, msg_text(63), 0, 5, 5, 70, 24, on | WF_LEFT);
        XwCreateComboBox(win, Texts(type_names).p.data(), ID_TYPES, 75, 5, 155, 24, on, 0);
        XwCreateLabel(win, "Directory", 0, 240, 5, 80, 24, on | WF_LEFT);
        XwCreateComboBox(win, Texts(ufx_shown_names(volumes)).p.data(), ID_VOLUMES, 320, 5, 100, 24, on, 0);
        XwCreateTextField(win, "", ID_FOLDER, 425, 5, 160, 24, on);
        XwCreateButton(win, "..", ID_UP, 590, 5, 24, 24, on, 0);
        const char *none[] = {nullptr};
        XwCreateListBox(win, none, ID_FILES, 5, 35, 355, 196, on);
        XwCreateListBox(win, none, ID_FOLDERS, 365, 35, 250, 196, on);
        char tones_header[160];
        snprintf(tones_header, sizeof tones_header, "%s - %s", msg_text(203), msg_text(497));
        const char *headers[COLUMNS] = {"", msg_text(352), msg_text(407), msg_text(1002), msg_text(361), tones_header, "K", "O"};
        for (int c = 0, left = TABLE_X; c < COLUMNS; left += column_widths[c++])
            XwCreateLabel(win, headers[c], 0, left, HEADER_Y, column_widths[c], HEADER_H, on | WF_LEFT);
        // Both boxes start from the global settings and the event loop flips those globals at
        // once, so a change stays in force after Cancel.
        XwCreateCheckBox(win, msg_text(236), ID_COMMON, 5, HEIGHT - 30, on, mount_common_resolution);
        XwCreateCheckBox(win, msg_text(408), ID_DITHER, 105, HEIGHT - 30, on, mount_random_dither);
        XwCreateButton(win, msg_text(52), ID_OK, WIDTH - 190, HEIGHT - 30, 90, 24, on, 0);
        XwCreateButton(win, msg_text(41), ID_CANCEL, WIDTH - 95, HEIGHT - 30, 90, 24, on, 0);
        const char *start = app_start_folder();
        folder = start && start[0] ? start : sys_special_folder(SYS_FOLDER_DOCUMENTS);
        list_folder();
        XwShowWindow(win, 1);
        dpy_raise(win->native);
        draw_table();
    }
};

} // namespace

// Runs the dialog until it is closed and returns 1 for OK, 0 for Cancel or a closed window.
// Requests other than 3 return 0 without opening anything. The chosen layers are left in the mount
// globals for the caller.
int mount_dialog(int request)
{
    if (request != 3)
        return 0;
    Dialog dlg;
    // Paired with ui_lock(11) at the end. The loop is left only through result, so a return added
    // in between would skip both that call and the window's destruction.
    ui_lock(10);
    dlg.create();
    int result = -1;
    while (result < 0) {
        int t = XwNextEvent(dlg.win);
        const XwEvent &e = XwCurrentEvent;
        // EV_CANCEL is tested before the window check and so ends the dialog whichever window it
        // names; EV_KILLWIN counts only for this one.
        if (t == EV_CANCEL || (t == EV_KILLWIN && e.window == dlg.win)) {
            result = 0;
        } else if (e.window != dlg.win) {
            continue;
        } else if (t == EV_EXPOSE || t == EV_CONFIG) {
            dlg.draw_table();
        } else if (t == EV_SELECT) {
            dlg.click(e.x, e.y);
        } else if (t == EV_TEXTCHANGED && e.id == ID_FOLDER) {
            // Read whole: a folder's path may be longer than a text buffer.
            const std::string typed = XwGetWholeText(dlg.child(ID_FOLDER));
            // The field holds just the part after the volume's path, so typed text is resolved
            // against the volume chosen in the box.
            int v = std::max(XwGetValue(dlg.child(ID_VOLUMES)), 0);
            std::string base = size_t(v) < dlg.volumes.size() ? dlg.volumes[size_t(v)] : "/";
            if (typed != dlg.folder_text)
                dlg.go(ufx_typed_path(base, typed));
        } else if (t == EV_NOTIFY) {
            switch (e.id) {
            case ID_OK: result = 1; break;
            case ID_CANCEL: result = 0; break;
            case ID_UP: {
                size_t slash = dlg.folder.rfind('/');
                // "/home/a" has its last slash at 5 and goes to "/home"; "/home" has it at 0,
                // where cutting would leave nothing, so the root is given instead.
                dlg.go(slash == 0 || slash == std::string::npos ? "/" : dlg.folder.substr(0, slash));
                break;
            }
            case ID_VOLUMES: {
                int v = int(e.value);
                if (v >= 0 && size_t(v) < dlg.volumes.size())
                    dlg.go(dlg.volumes[size_t(v)]);
                break;
            }
            case ID_TYPES: dlg.list_folder(); break;
            case ID_FOLDERS:
                if (e.value >= 0 && size_t(e.value) < dlg.folders.size())
                    dlg.go(dlg.folder + "/" + dlg.folders[size_t(e.value)]);
                break;
            case ID_FILES: dlg.add_file(int(e.value)); break;
            case ID_COMMON: mount_common_resolution = !mount_common_resolution; break;
            case ID_DITHER: mount_random_dither = !mount_random_dither; break;
            default: break;
            }
        }
    }
    XwDestroyWindow(dlg.win);
    ui_lock(11);
    return result;
}

std::string mount_failure_text(int err)
{
    const char *why = file_error_text(err);
    // An index that names no table layer gives an empty file name, and the text then starts with
    // the colon.
    const std::string file = mount_failed_layer > 0 && mount_failed_layer < mount_count
                                 ? sys_text_from_utf8(mount_layers[mount_failed_layer].path)
                                 : std::string();
    return file + ": " + (why ? why : "");
}

void mount_layers_command()
{
    if (!alert_confirm_discard())
        return;
    // A count of 1 is the empty table, as entry 0 is no layer. It must be reset before the dialog
    // opens, or the rows of the last mounting would show again.
    mount_count = 1;
    mount_colours_by_hand = 0;
    // OK with no layer added ends here too, before the open design is touched.
    if (mount_dialog(3) != 1 || mount_count < 2)
        return;
    int err = mount_compose();
    // FILE_ERR_REPORTED means the user has already been told, so no second box appears.
    if (err && err != FILE_ERR_REPORTED)
        file_error_box(mount_failure_text(err).c_str());
    // After a failure the view is still refreshed if cur_doc has rows, so that the screen matches
    // what the document now holds.
    if (!err || cur_doc.rows) {
        view_refresh(2);
        view_redraw_all();
        doc_refresh_ui();
    }
    if (!err)
        paint_mode_apply(12);
}
