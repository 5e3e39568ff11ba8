// The image-file library's file dialogs: one browser window (places, folders, files and a
// name field) in three uses: opening a file, saving one, choosing a folder.
#include "platform/ufx/ufx_dialog.h"
#include "platform/ufx/ufx_dialog_ids.h"
#include "platform/ufx/ufx_internal.h"

#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Texts {
    const char *look_in, *places, *folders, *files, *file_name, *folder_name, *file_type, *image_type, *option,
        *colorway, *ok, *cancel, *all_images, *all_files, *automatic, *standard, *choose_folder, *no_folder, *too_long,
        *unnamed_colorway;
};

const Texts english = {
    "Look in:", "Places", "Folders", "Files", "File name:", "Folder:", "Files of type:", "Image type:", "Options:",
    "Colourway:", "OK", "Cancel", "All images", "All files", "Automatic", "Standard", "Choose a folder",
    "The folder does not exist.", "The name is too long.", "Colourway %d",
};

const Texts italian = {
    "Cerca in:", "Risorse", "Cartelle", "File", "Nome file:", "Cartella:", "Tipo file:", "Tipo immagine:",
    "Opzioni:", "Variante:", "OK", "Annulla", "Tutte le immagini", "Tutti i file", "Automatico", "Standard",
    "Scegli una cartella", "La cartella non esiste.", "Il nome \xE8 troppo lungo.", "Variante %d",
};

const Texts &texts()
{
    std::string l = ufx_dialog_locale();
    return l.size() >= 2 && strncasecmp(l.c_str(), "it", 2) == 0 ? italian : english;
}

// The library's own names of its formats, image types and options as the Italian dialogs show
// them; names not listed (TIFF, LZW, RGB 24 bit) read the same in both languages.
const char *const italian_names[][2] = {
    {"Varonte design", "Disegno Varonte"}, {"Windows Bitmap", "Bitmap di Windows"},
    {"Indexed colours", "Colori indicizzati"}, {"Grey 8 bit", "Grigi 8 bit"}, {"Design", "Disegno"},
    {"No compression", "Nessuna compressione"}, {"Fast", "Veloce"}, {"Smallest", "Pi\xF9 piccolo"},
    {"Quality 50", "Qualit\xE0 50"}, {"Quality 75", "Qualit\xE0 75"}, {"Quality 90", "Qualit\xE0 90"},
    {"Quality 100", "Qualit\xE0 100"},
};

const char *shown_name(const Texts &t, const char *name)
{
    if (&t == &italian && name)
        for (const auto &n : italian_names)
            if (strcmp(n[0], name) == 0)
                return n[1];
    return name ? name : "";
}

// ---- paths ----------------------------------------------------------------------------

bool is_folder(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string current_folder()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// An absolute path with "." and ".." taken out and no repeated or trailing '/'.
std::string normalise(const std::string &path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string join(const std::string &folder, const std::string &name)
{
    if (!name.empty() && name[0] == '/')
        return normalise(name);
    return normalise(folder + "/" + name);
}

std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool has_wildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

std::vector<std::string> split_patterns(const std::string &list)
{
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i <= list.size(); i++) {
        char c = i < list.size() ? list[i] : '|';
        if (c == '|' || c == ';' || c == ',') {
            size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
            if (a != std::string::npos)
                out.push_back(cur.substr(a, b - a + 1));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

bool matches(const std::vector<std::string> &patterns, const std::string &name)
{
    for (const std::string &p : patterns)
        if (sys_wildcard_match(p.c_str(), name.c_str()))
            return true;
    return false;
}

// The extension a pattern gives a name: ".tif" of "*.tif"; none of "*" or "*.*".
std::string extension_of_pattern(const std::string &pattern)
{
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0 || has_wildcard(pattern.substr(2)))
        return "";
    return pattern.substr(1);
}

bool name_less(const std::string &a, const std::string &b)
{
    int r = strcasecmp(a.c_str(), b.c_str());
    return r ? r < 0 : a < b;
}

// The sub-folders and the matching files of a folder, sorted by name; hidden names
// (beginning with '.') are left out. The names are whole, however long, and as they are on
// disk (UTF-8); patterns match and the order sorts them as they are shown.
void list_folder(const std::string &folder, const std::vector<std::string> &patterns, std::vector<std::string> *dirs,
                 std::vector<std::string> *files)
{
    dirs->clear();
    files->clear();
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (struct dirent *de = readdir(d)) {
        std::string name = de->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st;
        if (stat(join(folder, name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            dirs->push_back(name);
        else if (S_ISREG(st.st_mode) && matches(patterns, sys_text_from_utf8(name)))
            files->push_back(name);
    }
    closedir(d);
    // Names that show alike keep one order: their bytes on disk.
    auto by_shown = [](const std::string &a, const std::string &b) {
        const std::string sa = sys_text_from_utf8(a), sb = sys_text_from_utf8(b);
        return sa != sb ? name_less(sa, sb) : a < b;
    };
    std::sort(dirs->begin(), dirs->end(), by_shown);
    std::sort(files->begin(), files->end(), by_shown);
}

// ---- file types -----------------------------------------------------------------------

struct TypeEntry {
    std::string label;
    std::vector<std::string> patterns;
    const UfxFormatInfo *format; // the library's format behind the type, or none
};

std::string pattern_label(const std::string &name, const std::vector<std::string> &patterns)
{
    std::string joined;
    for (const std::string &p : patterns)
        joined += (joined.empty() ? "" : ";") + p;
    return name + " (" + joined + ")";
}

// The format whose patterns hold one of `patterns` (case ignored).
const UfxFormatInfo *format_for(const std::vector<std::string> &patterns, bool output)
{
    int n = 0;
    const UfxFormatInfo *table = UFX_FormatInfo(&n);
    for (int i = 0; i < n; i++) {
        if (output && !table[i].output)
            continue;
        for (const std::string &own : split_patterns(table[i].patterns))
            for (const std::string &p : patterns)
                if (strcasecmp(own.c_str(), p.c_str()) == 0)
                    return &table[i];
    }
    return nullptr;
}

std::vector<TypeEntry> type_entries(const UfxFileType *types, bool save, const Texts &t)
{
    std::vector<TypeEntry> out;
    if (types) {
        for (const UfxFileType *e = types; e->name; e++) {
            std::vector<std::string> pats = split_patterns(e->pattern ? e->pattern : "");
            if (pats.empty())
                pats.push_back("*");
            std::string label = strchr(e->name, '*') ? std::string(e->name) : pattern_label(e->name, pats);
            out.push_back({label, pats, format_for(pats, save)});
        }
        return out;
    }
    int n = 0;
    const UfxFormatInfo *table = UFX_FormatInfo(&n);
    std::vector<std::string> all;
    for (int i = 0; i < n; i++) {
        if (save ? !table[i].output : !table[i].readable)
            continue;
        std::vector<std::string> pats = split_patterns(table[i].patterns);
        all.insert(all.end(), pats.begin(), pats.end());
        out.push_back({pattern_label(shown_name(t, table[i].name), pats), pats, &table[i]});
    }
    if (!save) {
        out.insert(out.begin(), TypeEntry{t.all_images, all, nullptr});
        out.push_back({pattern_label(t.all_files, {"*"}), {"*"}, nullptr});
    }
    return out;
}

// ---- the dialog -----------------------------------------------------------------------

enum Kind { OPEN, SAVE, FOLDER };

const uint32_t ON = WF_ENABLED | WF_VISIBLE;

struct Dialog {
    Kind kind;
    const Texts *t;
    XwWin *win = nullptr;
    XwWin *where = nullptr, *places = nullptr, *folders = nullptr, *files = nullptr, *name = nullptr;
    XwWin *types = nullptr, *image = nullptr, *option = nullptr, *colorway = nullptr;
    std::string folder;
    std::vector<std::string> place_paths, folder_names, file_names;
    std::vector<TypeEntry> entries;
    int entry = 0;
    std::string typed_pattern;   // a pattern typed in the name field, in place of the type's
    bool offer_colorways = false;
    std::string colorway_path;   // the design the colourway list shows
    int start_image = 0, start_option = 0; // save: the state block's entries
    // The name put in the field (a clicked entry, the proposed name): its own name on disk,
    // as the field shows it in pick_text. Names that show alike cannot be told apart from
    // the text; field_path says which file the field names in the folder that is open.
    std::string pick, pick_text;
    std::string chosen;          // after OK
};

void set_list(XwWin *list, const std::vector<std::string> &items)
{
    std::vector<const char *> v;
    for (const std::string &s : items)
        v.push_back(s.c_str());
    v.push_back(nullptr);
    XwSetText(list, v.data());
    if (list->kind == WK_LISTBOX)
        list->value = -1;
}

std::string field_text(XwWin *field)
{
    const char *s = dpy_control_text(field->native);
    std::string text = s ? s : "";
    size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
    return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

// Puts a file's name on disk in the name field, which names that file while it shows it.
void set_pick(Dialog &d, const std::string &name)
{
    d.pick = name;
    d.pick_text = sys_text_from_utf8(name);
    XwSetText(d.name, d.pick_text.c_str());
}

// Whether the name field's text is still the name put there.
bool shows_pick(const Dialog &d, const std::string &text)
{
    return !d.pick.empty() && text == d.pick_text;
}

// The path the name field's text names. A name put there names its own bytes where they
// name an entry of the open folder; in another folder the text names the entry it reaches
// (the look-alike there), and only a folder without one takes the own bytes (a proposed
// name kept as it is).
std::string field_path(const Dialog &d, const std::string &text)
{
    const std::string typed = ufx_typed_path(d.folder, text);
    if (!shows_pick(d, text))
        return typed;
    const std::string own = join(d.folder, d.pick);
    struct stat st;
    return lstat(own.c_str(), &st) != 0 && lstat(typed.c_str(), &st) == 0 ? typed : own;
}

void show_folder(Dialog &d)
{
    std::vector<std::string> pats = d.typed_pattern.empty() ? d.entries.empty() ? std::vector<std::string>{"*"}
                                                                                 : d.entries[size_t(d.entry)].patterns
                                                            : split_patterns(d.typed_pattern);
    std::vector<std::string> dirs, files;
    list_folder(d.folder, pats, &dirs, &files);
    d.folder_names.clear();
    if (d.folder != "/")
        d.folder_names.push_back("..");
    d.folder_names.insert(d.folder_names.end(), dirs.begin(), dirs.end());
    set_list(d.folders, ufx_shown_names(d.folder_names));
    if (d.files) {
        d.file_names = files;
        set_list(d.files, ufx_shown_names(d.file_names));
    }
    XwSetText(d.where, XwEllipsizeText(XwFontNormal, sys_text_from_utf8(d.folder).c_str(), d.where->w - 6));
}

void go_to(Dialog &d, const std::string &folder)
{
    if (!is_folder(folder)) {
        XwBeep(-1, 200);
        return;
    }
    d.folder = normalise(folder);
    show_folder(d);
}

// The image types and options of the chosen file type's format, with the entries kept
// in the state block preselected.
void show_format_choices(Dialog &d, int image_entry, int option_entry)
{
    const UfxFormatInfo *f = d.entries.empty() ? nullptr : d.entries[size_t(d.entry)].format;
    std::vector<std::string> images{d.t->automatic}, options{d.t->standard};
    if (f) {
        for (int i = 0; i < f->type_count && i < 10; i++)
            images.push_back(shown_name(*d.t, f->type_names[i]));
        for (int i = 0; i < f->option_count && i < 30; i++)
            options.push_back(shown_name(*d.t, f->option_names[i]));
    }
    set_list(d.image, images);
    set_list(d.option, options);
    XwSetValue(d.image, image_entry >= 0 && image_entry < int(images.size()) ? image_entry : 0);
    XwSetValue(d.option, option_entry >= 0 && option_entry < int(options.size()) ? option_entry : 0);
    XwEnableWindow(d.image, images.size() > 2);
    XwEnableWindow(d.option, options.size() > 1);
}

// The colourways of the design at `path`, when the caller asked for the choice.
void show_colorways(Dialog &d, const std::string &path)
{
    if (!d.offer_colorways || path == d.colorway_path)
        return;
    d.colorway_path = path;
    std::vector<std::string> names;
    struct stat st;
    bool file = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    UfxHandle h = file ? UFX_Open(path.c_str(), "i") : nullptr;
    if (h) {
        const UfxImageInfo *info = h->info;
        for (int k = 0; k < info->colorway_count && info->colorways; k++) {
            char label[300];
            if (info->colorways[k].name[0])
                snprintf(label, sizeof label, "%d  %.255s", k + 1, info->colorways[k].name);
            else
                snprintf(label, sizeof label, d.t->unnamed_colorway, k + 1);
            names.push_back(label);
        }
        UFX_Close(h);
    }
    set_list(d.colorway, names);
    XwEnableWindow(d.colorway, !names.empty());
}

void type_changed(Dialog &d, int entry)
{
    if (entry < 0 || entry >= int(d.entries.size()))
        return;
    const std::vector<std::string> &was = d.entries[size_t(d.entry)].patterns;
    d.entry = entry;
    d.typed_pattern.clear();
    if (d.kind == SAVE) {
        // A name with the old type's extension takes the new one's.
        std::string name = field_text(d.name);
        std::string ext = extension_of_pattern(d.entries[size_t(entry)].patterns.front());
        size_t dot = name.rfind('.');
        if (!ext.empty() && dot != std::string::npos && dot > 0 && matches(was, name)) {
            // A name put in the field keeps its own bytes before the extension.
            size_t own = d.pick.rfind('.');
            if (shows_pick(d, name) && own != std::string::npos && own > 0)
                set_pick(d, d.pick.substr(0, own) + ext);
            else
                XwSetText(d.name, (name.substr(0, dot) + ext).c_str());
        }
        show_format_choices(d, 0, 0);
    }
    show_folder(d);
}

void message(Dialog &d, const char *text)
{
    XwMessageBox('!', d.win->name, text, d.t->ok, nullptr);
    dpy_raise(d.win->native);
}

// What the name field says, on Return: a folder is opened, a pattern shows its files.
// True when the text was taken that way.
bool take_folder_or_pattern(Dialog &d, const std::string &text)
{
    if (text.empty())
        return false;
    // A name put in the field, shown with '?' for characters the dialog cannot show, names
    // its file, which need not exist yet (a proposed name).
    struct stat st;
    bool is_file = shows_pick(d, text) || (stat(field_path(d, text).c_str(), &st) == 0 && S_ISREG(st.st_mode));
    if (has_wildcard(text) && d.files && !is_file) {
        std::string dir = text.find('/') != std::string::npos ? ufx_typed_path(d.folder, parent_of(text)) : d.folder;
        if (text.find('/') != std::string::npos && !is_folder(dir)) {
            message(d, d.t->no_folder);
            return true;
        }
        d.folder = dir;
        d.typed_pattern = base_of(text);
        // No type shows while the typed pattern applies, so that choosing any type,
        // the one shown before included, ends it.
        dpy_list_set_sel(d.types->native, -1);
        show_folder(d);
        return true;
    }
    std::string path = field_path(d, text);
    if (is_folder(path)) {
        go_to(d, path);
        XwSetText(d.name, "");
        return true;
    }
    return false;
}

// OK: true when the dialog may end with d.chosen.
bool accept(Dialog &d)
{
    std::string text = field_text(d.name);
    if (d.kind == FOLDER) {
        std::string path = text.empty() ? d.folder : ufx_typed_path(d.folder, text);
        if (!is_folder(path)) {
            message(d, d.t->no_folder);
            return false;
        }
        if (path.size() >= UFX_PATH_SIZE) {
            message(d, d.t->too_long);
            return false;
        }
        d.chosen = path;
        return true;
    }
    if (text.empty()) {
        XwBeep(-1, 200);
        return false;
    }
    if (take_folder_or_pattern(d, text))
        return false;
    std::string path = field_path(d, text);
    if (!is_folder(parent_of(path))) {
        message(d, d.t->no_folder);
        return false;
    }
    if (d.kind == SAVE && !d.entries.empty()) {
        // The name carries an extension of its file type: one of the chosen type's, else
        // one of another listed type (which becomes the chosen one), else the chosen
        // type's first.
        std::string base = base_of(path);
        if (!matches(d.entries[size_t(d.entry)].patterns, base)) {
            int other = -1;
            for (size_t i = 0; i < d.entries.size() && other < 0; i++)
                if (extension_of_pattern(d.entries[i].patterns.front()).size() && matches(d.entries[i].patterns, base))
                    other = int(i);
            if (other >= 0) {
                d.entry = other;
                show_format_choices(d, 0, 0);
            } else {
                path += extension_of_pattern(d.entries[size_t(d.entry)].patterns.front());
            }
        }
    }
    if (path.size() >= UFX_PATH_SIZE) {
        message(d, d.t->too_long);
        return false;
    }
    d.chosen = path;
    return true;
}

// Return and Escape in the dialog's field and lists act as OK and Cancel; the controls
// keep every other message.
struct KeyHook {
    DpyWindow control;
    DpyProc old;
};
std::vector<KeyHook> key_hooks;
XwWin *key_dialog = nullptr;

intptr_t key_proc(DpyWindow control, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_CHAR && (wp == '\r' || wp == 27) && key_dialog) {
        XwPostEvent(key_dialog, EV_NOTIFY, wp == '\r' ? UFXD_OK : UFXD_CANCEL, 1, 0);
        return 0;
    }
    DpyProc old = nullptr;
    for (const KeyHook &h : key_hooks)
        if (h.control == control)
            old = h.old;
    return old ? old(control, msg, wp, lp) : dpy_default_proc(control, msg, wp, lp);
}

void hook_keys(XwWin *dialog, std::initializer_list<XwWin *> controls)
{
    key_dialog = dialog;
    key_hooks.clear();
    for (XwWin *c : controls)
        if (c)
            key_hooks.push_back({c->native, dpy_set_proc(c->native, key_proc)});
}

void unhook_keys()
{
    for (const KeyHook &h : key_hooks)
        if (dpy_is_window(h.control))
            dpy_set_proc(h.control, h.old);
    key_hooks.clear();
    key_dialog = nullptr;
}

// The top-level window of the owner given to UFX_SetOwnerWindow, else the main window.
DpyWindow owner_top()
{
    auto owner = DpyWindow(uintptr_t(ufx_dialog_owner()));
    if (owner && dpy_is_window(owner))
        return dpy_top_level(owner);
    return XwMainWindow ? XwMainWindow->native : 0;
}

// Builds the window, runs it until OK or cancel; true on OK.
bool run(Dialog &d, const char *title, const std::string &start, const std::string &proposed)
{
    const Texts &t = *d.t;
    bool file_dialog = d.kind != FOLDER;
    int W = 600, H = 376; // the folder chooser's Cancel lies below its name row too
    if (d.kind == SAVE || d.offer_colorways)
        H += 30;
    DpyWindow owner_native = owner_top();
    // The frame centred on the owner's frame.
    const intptr_t style_code = -256 + XWS_DIALOG + int(XWS_SYSMENU);
    int kind = 0, l = 0, top = 0, r = 0, b = 0;
    uint32_t style = 0;
    XwStyleFromCode(style_code, &kind, &style);
    dpy_frame_insets(kind, style, &l, &top, &r, &b);
    int x = 100, y = 100;
    if (owner_native) {
        DpyRect f = dpy_get_frame_rect(owner_native);
        x = f.x + (f.w - (W + l + r)) / 2 + l;
        y = f.y + (f.h - (H + top + b)) / 2 + top;
    }
    d.win = XwCreateWindow(style_code, std::max(l, x), std::max(top, y), W, H, nullptr);
    if (!d.win)
        return false;
    XwSetText(d.win, title ? title : "");

    XwCreateLabel(d.win, t.look_in, 0, 10, 10, 80, 20, ON | WF_LEFT);
    d.where = XwCreateLabel(d.win, "", UFXD_WHERE, 90, 10, W - 100, 20, ON | WF_LEFT);
    int list_h = 240, list_y = 56;
    int places_w = file_dialog ? 140 : 170, folders_x = 10 + places_w + 10;
    int folders_w = file_dialog ? 200 : W - folders_x - 10;
    XwCreateLabel(d.win, t.places, 0, 10, 34, places_w, 20, ON | WF_LEFT);
    XwCreateLabel(d.win, t.folders, 0, folders_x, 34, folders_w, 20, ON | WF_LEFT);
    d.places = XwCreateListBox(d.win, nullptr, UFXD_PLACES, 10, list_y, places_w, list_h, ON);
    d.folders = XwCreateListBox(d.win, nullptr, UFXD_FOLDERS, folders_x, list_y, folders_w, list_h, ON);
    if (file_dialog) {
        int files_x = folders_x + folders_w + 10;
        XwCreateLabel(d.win, t.files, 0, files_x, 34, W - files_x - 10, 20, ON | WF_LEFT);
        d.files = XwCreateListBox(d.win, nullptr, UFXD_FILES, files_x, list_y, W - files_x - 10, list_h, ON | WF_ALT2);
    }
    int row = list_y + list_h + 12, field_x = 120, field_w = W - field_x - 110;
    XwCreateLabel(d.win, file_dialog ? t.file_name : t.folder_name, 0, 10, row, 105, 20, ON | WF_LEFT);
    d.name = XwCreateTextField(d.win, "", UFXD_NAME, field_x, row - 1, field_w, 22, ON);
    XwCreateButton(d.win, t.ok, UFXD_OK, W - 100, row - 2, 90, 24, ON, 0);
    XwCreateButton(d.win, t.cancel, UFXD_CANCEL, W - 100, row + 28, 90, 24, ON, 0);
    if (file_dialog) {
        row += 30;
        std::vector<std::string> labels;
        for (const TypeEntry &e : d.entries)
            labels.push_back(e.label);
        XwCreateLabel(d.win, t.file_type, 0, 10, row, 105, 20, ON | WF_LEFT);
        d.types = XwCreateComboBox(d.win, nullptr, UFXD_TYPES, field_x, row - 1, field_w, 22, ON, 0);
        set_list(d.types, labels);
        XwSetValue(d.types, d.entry);
        XwEnableWindow(d.types, d.entries.size() > 1);
    }
    if (d.kind == SAVE) {
        row += 30;
        int half = (field_w - 80) / 2;
        XwCreateLabel(d.win, t.image_type, 0, 10, row, 105, 20, ON | WF_LEFT);
        d.image = XwCreateComboBox(d.win, nullptr, UFXD_IMAGE, field_x, row - 1, half, 22, ON, 0);
        XwCreateLabel(d.win, t.option, 0, field_x + half + 5, row, 75, 20, ON | WF_LEFT);
        d.option = XwCreateComboBox(d.win, nullptr, UFXD_OPTION, field_x + half + 80, row - 1, half, 22, ON, 0);
        show_format_choices(d, d.start_image, d.start_option);
    } else if (d.offer_colorways) {
        row += 30;
        XwCreateLabel(d.win, t.colorway, 0, 10, row, 105, 20, ON | WF_LEFT);
        d.colorway = XwCreateComboBox(d.win, nullptr, UFXD_COLORWAY, field_x, row - 1, field_w, 22, ON, 0);
        XwEnableWindow(d.colorway, 0); // until a design with colourways is chosen
    }

    int count = 0;
    VolumeEntry *vols = sys_volume_list(&count);
    std::vector<std::string> labels;
    for (int i = 0; i < count; i++) {
        labels.push_back(sys_text_from_utf8(vols[i].label));
        d.place_paths.push_back(vols[i].path);
    }
    set_list(d.places, labels);
    d.folder = normalise(start);
    show_folder(d);
    if (!proposed.empty())
        set_pick(d, proposed);
    if (d.offer_colorways && !proposed.empty())
        show_colorways(d, join(d.folder, proposed));

    bool owner_enabled = owner_native && dpy_is_enabled(owner_native);
    if (owner_enabled)
        dpy_enable_window(owner_native, 0);
    hook_keys(d.win, {d.name, d.places, d.folders, d.files});
    XwShowWindow(d.win, 1);
    dpy_raise(d.win->native);
    XwSetFocus(d.name);

    bool ok = false, done = false;
    XwEvent &E = XwCurrentEvent;
    while (!done) {
        int type = XwNextEvent(d.win);
        bool ours = E.window == d.win || XwIsDescendant(d.win, E.window);
        if (!ours)
            continue;
        if (type == EV_KILLWIN || type == KEY_ESCAPE) {
            done = true;
        } else if (type == KEY_RETURN) {
            done = ok = accept(d);
        } else if (type == EV_TEXTCHANGED && E.id == UFXD_NAME) {
            std::string text = field_text(d.name);
            if (!take_folder_or_pattern(d, text) && d.offer_colorways && !text.empty())
                show_colorways(d, field_path(d, text));
        } else if (type == EV_NOTIFY) {
            int v = int(E.value);
            switch (E.id) {
            case UFXD_OK: done = ok = accept(d); break;
            case UFXD_CANCEL: done = true; break;
            case UFXD_PLACES:
                if (v >= 0 && v < int(d.place_paths.size())) {
                    go_to(d, d.place_paths[size_t(v)]);
                    dpy_list_set_sel(d.places->native, -1);
                }
                break;
            case UFXD_FOLDERS:
                if (v >= 0 && v < int(d.folder_names.size()))
                    go_to(d, d.folder_names[size_t(v)] == ".." ? parent_of(d.folder)
                                                              : join(d.folder, d.folder_names[size_t(v)]));
                break;
            case UFXD_FILES: {
                const bool twice = E.extra != 0; // a double click on a file confirms it
                if (v >= 0 && v < int(d.file_names.size())) {
                    set_pick(d, d.file_names[size_t(v)]);
                    show_colorways(d, join(d.folder, d.file_names[size_t(v)]));
                    if (twice)
                        done = ok = accept(d);
                }
                break;
            }
            case UFXD_TYPES: type_changed(d, v); break;
            default: break;
            }
        }
    }
    unhook_keys();
    // The keyboard goes back to the window that opened the dialog when it closes.
    if (owner_enabled && dpy_is_window(owner_native))
        dpy_enable_window(owner_native, 1);
    return ok;
}

// The folder to start in and the name to propose, from a path buffer.
void start_of(const char *path, std::string *folder, std::string *name)
{
    std::string p = path ? std::string(path, strnlen(path, UFX_PATH_SIZE - 1)) : "";
    *folder = current_folder();
    *name = p;
    if (p.empty())
        return;
    std::string full = join(*folder, p);
    if (is_folder(full)) {
        *folder = full;
        name->clear();
    } else if (p.find('/') != std::string::npos) {
        if (is_folder(parent_of(full)))
            *folder = parent_of(full);
        *name = base_of(full);
    }
}

int file_dialog(Kind kind, const char *title, char *path, int *format_id, int *format_option, uint8_t *state,
                const UfxFileType *types)
{
    bool colorways = kind == OPEN && ufx_dialog_take_options() == 2;
    if (kind == OPEN)
        ufx_dialog_set_colorway(0);
    // Without the toolkit's main window a dialog would become the program's main window.
    if (!XwMainWindow || !path)
        return 0;
    Dialog d;
    d.kind = kind;
    d.t = &texts();
    d.offer_colorways = colorways;
    d.entries = type_entries(types, kind == SAVE, *d.t);
    if (state && state[UFX_STATE_TYPE] < d.entries.size()) {
        d.entry = state[UFX_STATE_TYPE];
        d.start_image = state[UFX_STATE_IMAGE];
        d.start_option = state[UFX_STATE_OPTION];
    }
    std::string folder, name;
    start_of(path, &folder, &name);
    // Without a remembered choice a save starts on the proposed file's own type.
    if (kind == SAVE && !(state && state[UFX_STATE_TYPE] < d.entries.size()) && !name.empty())
        for (size_t i = 0; i < d.entries.size(); i++)
            if (matches(d.entries[i].patterns, name) && !matches(d.entries[i].patterns, "x")) {
                d.entry = int(i);
                break;
            }
    bool ok = run(d, title, folder, name);
    int image = d.image ? XwGetValue(d.image) : 0, option = d.option ? XwGetValue(d.option) : 0;
    int colorway = d.colorway && d.colorway_path == d.chosen ? XwGetValue(d.colorway) : 0;
    if (d.win)
        XwDestroyWindow(d.win);
    if (!ok)
        return 0;
    snprintf(path, UFX_PATH_SIZE, "%s", d.chosen.c_str());
    if (kind == SAVE) {
        if (format_id)
            *format_id = image;
        if (format_option)
            *format_option = option;
    }
    if (state) {
        state[UFX_STATE_TYPE] = uint8_t(d.entry);
        if (kind == SAVE) {
            state[UFX_STATE_IMAGE] = uint8_t(image);
            state[UFX_STATE_OPTION] = uint8_t(option);
        }
    }
    ufx_dialog_set_colorway(colorway);
    return 1;
}

} // namespace

std::vector<std::string> ufx_shown_names(const std::vector<std::string> &names)
{
    std::vector<std::string> out;
    for (const std::string &n : names)
        out.push_back(sys_text_from_utf8(n));
    return out;
}

std::string ufx_typed_path(const std::string &folder, const std::string &text)
{
    std::string path = !text.empty() && text[0] == '/' ? "" : folder;
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find('/', i);
        if (j == std::string::npos)
            j = text.size();
        if (j > i)
            path += "/" + sys_disk_name(path.empty() ? "/" : path, text.substr(i, j - i));
        i = j + 1;
    }
    return normalise(path);
}

const char *ufx_shown_name(const char *name) { return shown_name(texts(), name); }

int UFX_OpenFileDialog(const char *title, char *path, uint8_t *state, const UfxFileType *types)
{
    return file_dialog(OPEN, title, path, nullptr, nullptr, state, types);
}

int UFX_SaveFileDialog(const char *title, char *path, int *format_id, int *format_option, uint8_t *state,
                       const UfxFileType *types)
{
    return file_dialog(SAVE, title, path, format_id, format_option, state, types);
}

int UFX_ListDirDialog(char *folder)
{
    if (!XwMainWindow || !folder)
        return 0;
    Dialog d;
    d.kind = FOLDER;
    d.t = &texts();
    std::string start = current_folder();
    std::string given(folder, strnlen(folder, UFX_PATH_SIZE - 1));
    if (!given.empty() && is_folder(join(start, given)))
        start = join(start, given);
    bool ok = run(d, d.t->choose_folder, start, "");
    if (d.win)
        XwDestroyWindow(d.win);
    if (!ok)
        return 0;
    snprintf(folder, UFX_PATH_SIZE, "%s", d.chosen.c_str());
    return 1;
}

void ufx_set_owner(XwWin *win) { UFX_SetOwnerWindow(win ? reinterpret_cast<void *>(uintptr_t(win->native)) : nullptr); }
