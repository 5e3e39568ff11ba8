// The suite's texts are Windows-1252; the names of files and folders on disk are UTF-8.
// Every path kept as text (a folder typed into a field, a record's path) reaches the disk
// through sys_text_to_utf8, and every name read from the disk shows through
// sys_text_from_utf8.
#include "libs/base/sys_text.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

// 0x80-0x9F of Windows-1252; 0 marks the five unassigned codes.
const uint16_t cp1252_high[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

} // namespace

int sys_utf8_char(const unsigned char *p, size_t n, uint32_t *u)
{
    int len = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || size_t(len) > n)
        return 0;
    uint32_t c = len == 1 ? p[0] : p[0] & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *u = c;
    return len;
}

void sys_utf8_append(std::string *out, uint32_t u)
{
    if (u < 0x80) {
        *out += char(u);
    } else if (u < 0x800) {
        *out += char(0xC0 | (u >> 6));
        *out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        *out += char(0xE0 | (u >> 12));
        *out += char(0x80 | ((u >> 6) & 0x3F));
        *out += char(0x80 | (u & 0x3F));
    } else {
        *out += char(0xF0 | (u >> 18));
        *out += char(0x80 | ((u >> 12) & 0x3F));
        *out += char(0x80 | ((u >> 6) & 0x3F));
        *out += char(0x80 | (u & 0x3F));
    }
}

uint32_t sys_cp1252_to_unicode(uint8_t c)
{
    if (c >= 0x80 && c < 0xA0)
        return cp1252_high[c - 0x80];
    return c;
}

int sys_unicode_to_cp1252(uint32_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u < 0x100))
        return int(u);
    for (int i = 0; i < 32; i++)
        if (cp1252_high[i] && cp1252_high[i] == u)
            return 0x80 + i;
    return -1;
}

namespace {

// A name as the suite shows it, into *shown; false when a character of it shows as '?' for
// one that Windows-1252 lacks.
bool show_name(std::string_view name, std::string *shown)
{
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    const size_t n = name.size();
    bool whole = true;
    shown->clear();
    for (size_t i = 0; i < n;) {
        uint32_t u;
        const int len = sys_utf8_char(p + i, n - i, &u);
        if (!len) { // not UTF-8: the byte is a Windows-1252 character already
            *shown += char(p[i++]);
            continue;
        }
        const int c = sys_unicode_to_cp1252(u);
        whole = whole && c > 0;
        *shown += c > 0 ? char(c) : '?';
        i += size_t(len);
    }
    return whole;
}

} // namespace

bool sys_name_shows_whole(std::string_view name)
{
    std::string shown;
    return show_name(name, &shown);
}

std::string sys_text_from_utf8(std::string_view utf8)
{
    std::string out;
    show_name(utf8, &out);
    return out;
}

std::string sys_text_to_utf8(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        uint32_t u = sys_cp1252_to_unicode(c);
        if (!u && c)
            u = '?';
        sys_utf8_append(&out, u);
    }
    return out;
}

std::string sys_disk_name(const std::string &folder, const std::string &typed)
{
    const std::string utf8 = sys_text_to_utf8(typed);
    struct stat st;
    if (typed == "." || typed == ".." || lstat((folder + "/" + utf8).c_str(), &st) == 0)
        return utf8;
    // Another entry is taken only when it is the one name that shows as the text whole: a
    // guess between names that show alike would reach the wrong file.
    std::string found, shown;
    int matches = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (struct dirent *de = readdir(d)) {
            if (!show_name(de->d_name, &shown) || shown != typed)
                continue;
            found = de->d_name;
            matches++;
        }
        closedir(d);
    }
    return matches == 1 ? found : utf8;
}

std::string sys_path_name(std::string_view path, SysNameCut cut)
{
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // '.' is never part of a longer UTF-8 sequence: the cut cannot split a character.
    if (cut == SYS_NAME_FIRST_DOT)
        name = name.substr(0, name.find('.'));
    else if (cut == SYS_NAME_LAST_DOT)
        name = name.substr(0, name.rfind('.'));
    return std::string(name);
}

std::string sys_path_name_text(std::string_view path, SysNameCut cut, size_t max)
{
    // Cut as text, where one character is one byte.
    std::string text = sys_text_from_utf8(sys_path_name(path, cut));
    if (text.size() > max)
        text.resize(max);
    return text;
}

std::string sys_stored_path(const char *field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n])
        n++;
    const std::string kept(field, n), utf8 = sys_text_to_utf8(kept);
    struct stat st;
    if (utf8 != kept && lstat(utf8.c_str(), &st) != 0 && lstat(kept.c_str(), &st) == 0)
        return kept;
    return utf8;
}
