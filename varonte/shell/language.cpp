// The run-time entries of the programs menu: languages from the program folder's
// "locales", the user's Utility commands from "UtilityMenu.txt", and the programs of
// the suite started from the menu.
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/colour_list.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/seg.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Two fixed global tables are filled by scanning a folder and a text file, and menu items refer to
// their rows by index, added to CMD_LANGUAGE or CMD_UTILITY. menu_build_runtime runs both scans,
// so the menu has to be built again after any other scan. language_select and utility_run_command
// take such an index back, check it against the count and act on the row. A utility command is
// either a built-in export of cur_doc or is split into words, looked up and spawned without a
// shell.
LanguageEntry language_table[LANG_MAX];
int language_count;
UtilityEntry utility_table[UTIL_MAX];
int utility_count;

namespace {

// UTIL_LINE is the longest line accepted, without its terminator. MAX_ARGS does not count the
// program name.
enum { UTIL_LINE = 99, MAX_ARGS = 28 };

std::string program_folder() { return sys_special_folder(SYS_FOLDER_PROGRAM); }

// One line of at most max characters into out (cut at CR or LF); false at the end. A
// longer line is read to its end and reported by *too_long.
bool read_line(FILE *f, char *out, size_t max, bool *too_long)
{
    // The flag any tells an empty line from the end of the file: a lone newline returns true with
    // an empty out.
    size_t n = 0;
    int c = 0;
    bool any = false;
    *too_long = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (n < max)
            out[n++] = char(c);
        else
            *too_long = true;
    }
    // The terminator may land at out[max], so the buffer needs max + 1 bytes. A CR before the
    // newline counts towards max.
    out[n] = 0;
    out[strcspn(out, "\r")] = 0;
    return any;
}

bool is_dir(const char *path)
{
    // A null path gives false, and stat follows links, so a link to a folder passes.
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 when path is a program this user may run, else the reason as an error number.
int not_runnable(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    // Folders are sorted out before the access test because their execute bit means search
    // permission and would pass it.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

bool executable(const std::string &path) { return not_runnable(path) == 0; }

// The program of a Utility command: an absolute path as it is, a plain name from the
// absolute folders of the search path (never the current folder); "" when not found.
std::string find_program(const char *name)
{
    if (name[0] == '/')
        return executable(name) ? name : "";
    // A relative name with a slash, such as "bin/tool", is refused since it would depend on the
    // current folder.
    if (strchr(name, '/'))
        return "";
    const char *path = getenv("PATH");
    std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The loop runs one step past the end so that the last folder is cut too: "/bin:/usr/bin" is
    // cut at i = 4 and at i = 13, its size.
    for (size_t i = 0; i <= all.size(); i++) {
        if (i < all.size() && all[i] != ':')
            continue;
        std::string dir = all.substr(start, i - start);
        start = i + 1;
        // An empty part, as in "/bin::/usr/bin", conventionally means the current folder, so it is
        // skipped along with relative ones.
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string full = dir + "/" + name;
        if (executable(full))
            return full;
    }
    return "";
}

void say_cannot_start(const char *command)
{
    char text[200];
    snprintf(text, sizeof text, msg_format(1011, "The program cannot be started: %s"), command);
    alert_box('e', text, msg_text(52), nullptr);
}

} // namespace

// ---- languages ------------------------------------------------------------------------

const char *language_user_file() { return msg_user_file(); }

int language_scan(const char *folder)
{
    // The count restarts at zero, so each scan replaces the previous table instead of adding to
    // it.
    language_count = 0;
    const std::vector<DirItem> list = sys_list_dir(folder, "*", 0, SYS_SORT_NAME);
    for (size_t i = 0; i < list.size() && language_count < LANG_MAX; i++) {
        const char *name = list[i].name.c_str();
        const char *dot = strrchr(name, '.');
        if (!dot || strlen(dot) >= LANG_EXT)
            continue; // no language, or an extension its slot cannot hold
        std::string path = std::string(folder) + "/" + name;
        FILE *f = fopen(path.c_str(), "rbe");
        if (!f)
            continue;
        LanguageEntry e{};
        bool too_long;
        // A label that is too long is merely cut, unlike a utility line, since it is only shown.
        bool got = read_line(f, e.label, LANG_LABEL - 1, &too_long);
        fclose(f);
        if (!got || !e.label[0])
            continue;
        // The extension keeps its dot because language_install appends it directly to "vt-msgs":
        // ".de" leads to "vt-msgs.de".
        snprintf(e.ext, sizeof e.ext, "%s", dot);
        language_table[language_count++] = e;
    }
    return language_count;
}

int language_install(const char *locales, const char *ext, const char *user_file)
{
    std::string source = std::string(locales) + "/vt-msgs" + ext;
    std::vector<uint8_t> data;
    if (!file_read_all(source.c_str(), 65536, &data))
        return -1;
    // A file the messages loader would refuse at the next start is not taken.
    if (msg_count_slots(reinterpret_cast<const char *>(data.data()), data.size()) > MAX_MESSAGES)
        return -1;
    std::string target = user_file;
    // Creates each parent folder from the top down; for "/home/u/x/f" these are "/home", "/home/u"
    // and "/home/u/x". The search starts at 1 to pass over the root slash, and a folder that could
    // not be made shows up as a failed write below.
    for (size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1))
        sys_mkdir(target.substr(0, slash).c_str());
    return file_write_atomic(target.c_str(), data.data(), data.size());
}

void language_select(int entry)
{
    if (entry < 0 || entry >= language_count)
        return;
    if (language_install((program_folder() + "/locales").c_str(), language_table[entry].ext, language_user_file()) == 0)
        alert_box('i', msg_text(847), msg_text(52), nullptr);
}

// ---- the Utility menu -------------------------------------------------------------------

const char *utility_menu_path()
{
    // Static so that the returned pointer outlives the call; the next call overwrites the text.
    static std::string path;
    path = std::string(sys_special_folder(SYS_FOLDER_PROFILE)) + "/.varonte/UtilityMenu.txt";
    return path.c_str();
}

int utility_parse_line(const char *line, UtilityEntry *out)
{
    // Only the first bar separates, so "Show|/bin/echo a|b" gives the label "Show" and the command
    // "/bin/echo a|b".
    const char *bar = strchr(line, '|');
    if (!bar || bar == line)
        return 0;
    const char *command = bar + 1;
    size_t n = strcspn(command, "\r\n");
    // An oversized command is refused rather than cut, and one that is empty or only blanks is
    // refused as well.
    if (n >= UTIL_COMMAND || strspn(command, " \t") >= n)
        return 0;
    *out = UtilityEntry{};
    snprintf(out->label, sizeof out->label, "%.*s", int(bar - line), line);
    // The terminator comes from the zeroed entry, which holds because n is below UTIL_COMMAND.
    memcpy(out->command, command, n);
    return 1;
}

int utility_scan(const char *path)
{
    // Cleared before opening, so a file that cannot be read leaves no entries. The caller tells
    // that case (-1) from a file without valid lines (0).
    utility_count = 0;
    FILE *f = fopen(path, "rbe");
    if (!f)
        return -1;
    char line[UTIL_LINE + 1];
    bool too_long;
    while (utility_count < UTIL_MAX && read_line(f, line, UTIL_LINE, &too_long)) {
        if (too_long)
            continue; // a cut command could run something else
        // Parses straight into the next free row; a rejected line does not advance the count, so
        // the row is used again.
        if (utility_parse_line(line, &utility_table[utility_count]))
            utility_count++;
    }
    fclose(f);
    return utility_count;
}

bool utility_split(const char *command, char out[][UTIL_COMMAND], int max, int *count)
{
    *count = 0;
    const char *p = command;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        if (*count >= max)
            return false;
        char *o = out[*count];
        size_t n = 0;
        auto put = [&](char c) {
            // Keeps one byte for the terminator. Commands from the table are shorter than
            // UTIL_COMMAND, so their words always fit.
            if (n + 1 < UTIL_COMMAND)
                o[n++] = c;
        };
        // Quoted and bare pieces that touch form one word: a'b c'd becomes "ab cd".
        while (*p && *p != ' ' && *p != '\t') {
            if (*p == '\'') {
                // Within single quotes a backslash is an ordinary character.
                const char *end = strchr(p + 1, '\'');
                if (!end)
                    return false;
                for (p++; p < end; p++)
                    put(*p);
                p++;
            } else if (*p == '"') {
                for (p++; *p && *p != '"'; p++) {
                    // Within double quotes a backslash disappears only before a quote or another
                    // backslash; elsewhere it stays.
                    if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
                        p++;
                    put(*p);
                }
                if (!*p)
                    return false;
                p++;
            } else if (*p == '\\' && p[1]) {
                put(p[1]);
                p += 2;
            } else {
                put(*p++);
            }
        }
        o[n] = 0;
        (*count)++;
    }
    return *count > 0;
}

intptr_t utility_spawn(const char *command, const char *cwd)
{
    // One row more than MAX_ARGS, for the program name. The rows are static, so every call
    // overwrites the words of the one before.
    static char args[MAX_ARGS + 1][UTIL_COMMAND];
    int n = 0;
    if (!utility_split(command, args, MAX_ARGS + 1, &n)) {
        errno = EINVAL;
        return -1;
    }
    std::string program = find_program(args[0]);
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    const char *argv[MAX_ARGS + 1];
    // The program name is left out of argv: for "prog a b", n is 3 and argv holds a, b and the
    // closing null. A successful split guarantees n >= 1, so argv[n - 1] exists.
    for (int i = 1; i < n; i++)
        argv[i - 1] = args[i];
    argv[n - 1] = nullptr;
    SysSpawnOptions opts;
    opts.cwd = is_dir(cwd) ? cwd : nullptr;
    return sys_spawn_opts(program.c_str(), argv, &opts);
}

void utility_run_command(int entry)
{
    if (entry < 0 || entry >= utility_count)
        return;
    const char *command = utility_table[entry].command;
    // The built-in names are compared as prefixes from the first character, so text after them is
    // ignored, while a leading blank sends the command to the program search.
    if (strncmp(command, "$print_rgb", 10) == 0)
        utility_export_palette();
    else if (strncmp(command, "$export_chart_data", 18) == 0)
        clib_export_text();
    else if (strncmp(command, "$logo", 5) == 0)
        utility_export_logo();
    else if (sys_process_reap(utility_spawn(command, sys_special_folder(SYS_FOLDER_DOCUMENTS))) <= 0)
        say_cannot_start(command);
}

int utility_export_palette()
{
    const Document &d = cur_doc;
    if (!d.path[0] || (d.layer_count == 0 && d.colours > 100))
        return -1;
    // The extension is cut after the last separator: a folder may hold a dot.
    std::string name = d.path;
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    // With "/a.b/c" the last dot lies before the last slash, so nothing is cut and the result is
    // "/a.b/c_c.txt"; "/a/c.d" becomes "/a/c_c.txt".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.resize(dot);
    name += "_c.txt";
    std::string text;
    char line[32];
    // Without layers the palette is listed, numbered from 1. With layers, layer 0 is skipped and
    // the number is the layer's own index.
    if (d.layer_count == 0) {
        for (int i = 0; i < d.colours && d.palette; i++) {
            const PaletteEntry &p = d.palette[i];
            snprintf(line, sizeof line, "%02d %03d %03d %03d\r\n", i + 1, p.r, p.g, p.b);
            text += line;
        }
    } else {
        for (int i = 1; i < d.layer_count && d.layers; i++) {
            const LayerRecord &l = d.layers[i];
            snprintf(line, sizeof line, "%02d %03d %03d %03d\r\n", i, l.r, l.g, l.b);
            text += line;
        }
    }
    return file_write_atomic(name.c_str(), text.data(), text.size());
}

int utility_export_logo()
{
    return utility_export_logo_to((program_folder() + "/Varonte.logo").c_str());
}

int utility_export_logo_to(const char *path)
{
    const Document &d = cur_doc;
    // Only what the logo reader shows: 512 x 350 pixels, 16-bit colour numbers.
    if (d.state == DOC_EMPTY || !d.rows || d.width <= 0 || d.height <= 0 || d.width > 512 || d.height > 350 ||
        d.colours <= 0 || d.colours > 65535 || !d.palette)
        return -1;
    // An 8-byte header, 3 bytes per colour and 2 per pixel: 4 x 3 pixels in 2 colours take 8 + 6 +
    // 24 = 38 bytes. The pointer p below relies on this exact size.
    std::vector<uint8_t> out(8 + size_t(d.colours) * 3 + size_t(d.width) * d.height * 2);
    put_u16le(&out[0], uint16_t(d.width));
    put_u16le(&out[2], uint16_t(d.height));
    put_u16le(&out[4], uint16_t(d.colours));
    put_u16le(&out[6], 0x635C);
    uint8_t *p = &out[8];
    for (int i = 0; i < d.colours; i++) {
        *p++ = d.palette[i].r;
        *p++ = d.palette[i].g;
        *p++ = d.palette[i].b;
    }
    std::vector<uint32_t> row(size_t(d.width));
    // Strips whatever a pixel stores beside its palette index; without a current format the low 24
    // bits are taken.
    uint32_t mask = seg_format_current ? seg_format_current->index_mask : 0xFFFFFFu;
    for (int r = 0; r < d.height; r++) {
        line_read_direct(row.data(), r, 0, d.width);
        for (int x = 0; x < d.width; x++) {
            uint32_t k = row[size_t(x)] & mask;
            // An index outside the palette is written as 0. As colours is at most 65535, the cast
            // to 16 bits loses nothing.
            put_u16le(p, uint16_t(k < uint32_t(d.colours) ? k : 0));
            p += 2;
        }
    }
    return file_write_atomic(path, out.data(), out.size());
}

// ---- the programs menu ------------------------------------------------------------------

void menu_build_runtime(XwMenuItem *menu, int first, XwMenuItem *languages, const char *locales,
                        const char *utility_file)
{
    int slot = first;
    // Utility entries stop at this slot, but the closing empty item may still be written there, so
    // the menu needs room for it.
    const int end = first + MENU_RUNTIME_SLOTS;
    if (language_scan(locales) > 0) {
        for (int i = 0; i < language_count; i++)
            languages[i] = XwMenuItem{language_table[i].label, MI_PLAIN, CMD_LANGUAGE + i, 0, 0};
        // The empty item ends the submenu, so languages needs one more element than there are
        // languages.
        languages[language_count] = XwMenuItem{};
        menu[slot++] = XwMenuItem{"Language selection", 0, intptr_t(languages), 0, 0};
    }
    if (utility_scan(utility_file) >= 0) {
        menu[slot++] = XwMenuItem{"", 0, 0, 0, 0};
        for (int i = 0; i < utility_count && slot < end; i++)
            menu[slot++] = XwMenuItem{utility_table[i].label, MI_PLAIN, CMD_UTILITY + i, 0, 0};
    }
    menu[slot] = XwMenuItem{};
}

// ---- programs of the suite ----------------------------------------------------------------

void program_cannot_start(const char *path, int err)
{
    // The error number comes in as a parameter, so calls made while building the text cannot
    // disturb it.
    const std::string text = sys_text_from_utf8(path) + ": " + strerror(err);
    say_cannot_start(text.c_str());
}

void launch_program(const char *name, const char *a, const char *b, const char *c)
{
    std::string path = sys_program_path(name);
    const char *argv[4] = {a, b, c, nullptr};
    // Checking first gives the precise reason, such as a missing file or a folder; errno is
    // consulted only if the start itself then fails.
    int err = not_runnable(path);
    if (!err && sys_process_reap(sys_spawn(path.c_str(), argv)) <= 0)
        err = errno;
    if (err)
        program_cannot_start(path.c_str(), err);
}

void launch_calibrator(const char *a, const char *b, const char *c) { launch_program("VaronteCalibrator", a, b, c); }
