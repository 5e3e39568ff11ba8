#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

char msg_table[MAX_MESSAGES][MSG_SLOT_SIZE];

namespace {

// Prints on standard output, as the suite always did, and on standard error for windowed programs.
void report(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
    fputs(text, stderr);
}

// Reads one piece: bytes up to and including a line feed, at most 62; false at the end.
bool read_piece(FILE *f, char *out)
{
    int n = 0, c = 0;
    while (n < MSG_SLOT_SIZE - 2 && (c = getc(f)) != EOF) {
        out[n++] = char(c);
        if (c == '\n')
            break;
    }
    out[n] = 0;
    return n > 0;
}

// The conversions of a format text with their length modifiers, "%%" left out and one per
// argument ("%5.2f %ls %*d" gives "f ls * d "): widths, precisions and flags do not change
// the arguments a call takes, a length modifier does.
std::string conversions(const char *s)
{
    std::string out;
    for (; *s; s++) {
        if (*s != '%')
            continue;
        s++;
        if (*s == '%')
            continue;
        while (*s && strchr("-+ #0123456789.*", *s)) {
            if (*s == '*')
                out += "* ";
            s++;
        }
        while (*s && strchr("hlLqjzt", *s))
            out += *s++;
        if (!*s)
            return out + '!';
        out += *s;
        out += ' ';
    }
    return out;
}

} // namespace

int msg_parse(FILE *f)
{
    int count = 0;
    char piece[MSG_SLOT_SIZE];
    while (read_piece(f, piece)) {
        if (count >= MAX_MESSAGES) {
            char line[80];
            snprintf(line, sizeof line, "ATTENZIONE: Limite messaggi superato (%d)\n", MAX_MESSAGES);
            report(line);
            report("Modificare in libs/msg la define MAX_MESSAGES\n");
            report("e ricompilare TUTTE le librerie e TUTTI i moduli\n");
            return -1;
        }
        piece[strcspn(piece, "\r\n")] = 0;
        memcpy(msg_table[count], piece, sizeof piece);
        count++;
    }
    for (int i = count; i < MAX_MESSAGES; i++)
        snprintf(msg_table[i], MSG_SLOT_SIZE, "# %d", i + 1);
    return 0;
}

int msg_count_slots(const char *data, size_t n)
{
    int slots = 0;
    size_t piece = 0;
    for (size_t i = 0; i < n; i++) {
        piece++;
        if (data[i] == '\n' || piece == MSG_SLOT_SIZE - 2) {
            slots++;
            piece = 0;
        }
    }
    return slots + (piece > 0);
}

void msg_load_from(const char *folder)
{
    std::string path = std::string(folder) + "/vt-msgs";
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f) {
        report("Messages file not found\n");
        exit(-1);
    }
    int rc = msg_parse(f);
    fclose(f);
    if (rc != 0)
        exit(-1);
}

const char *msg_user_file()
{
    static std::string path;
    path = std::string(sys_special_folder(SYS_FOLDER_PROFILE)) + "/.varonte/vt-msgs";
    return path.c_str();
}

void msg_load_in(const char *program_folder)
{
    if (FILE *f = fopen(msg_user_file(), "rbe")) {
        int rc = msg_parse(f);
        fclose(f);
        if (rc == 0)
            return;
    }
    msg_load_from(program_folder);
}

void msg_load() { msg_load_in(sys_special_folder(SYS_FOLDER_PROGRAM)); }

const char *msg_text(int n)
{
    return n >= 0 && n < MAX_MESSAGES ? msg_table[n] : "";
}

const char *msg_format(int n, const char *fallback)
{
    const char *t = msg_text(n);
    return *t && conversions(t) == conversions(fallback) ? t : fallback;
}

std::string msg_fill(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

std::string msg_path_too_long(const char *path, size_t size)
{
    // The field counts the bytes of the path on disk, where a letter beyond ASCII takes up to
    // four: the limit told is one that no path of such letters over-runs.
    const std::string shown = sys_text_from_utf8(path ? path : "");
    int widest = 1;
    for (const char *p = path ? path : ""; *p; p++) {
        const auto c = uint8_t(*p);
        widest = std::max(widest, c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0x80 ? 2 : 1);
    }
    const int most = (int(size) - 1) / widest;
    return msg_fill(msg_format(372, "%s: path too long to be kept (at most %d characters)."), shown.c_str(), most);
}
