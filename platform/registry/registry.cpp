/*
 * Keeps named, typed settings in one text file in the profile folder. Each read or change takes a
 * lock, loads the whole file and looks up the name; a change then writes the whole file back
 * before the lock is let go. No settings stay in memory between calls, so a change by another
 * program is seen by the next call. The public functions turn numbers, bytes and texts into the
 * stored form and answer 1 for success and 0 for failure.
 */
#include "platform/registry/registry.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/sys.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Value {
    int type;
    // Raw bytes, which may include NULs; escaping and hex exist only in the file.
    std::string data;
};
using Store = std::map<std::string, Value>;

constexpr size_t MAX_VALUE = 65536;

// Tabs and line ends separate the fields and lines of the file, so a name holding one would break
// its own entry.
bool valid_name(const char *name)
{
    if (!name || !*name || strlen(name) > 255)
        return false;
    for (const char *p = name; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r')
            return false;
    return true;
}

// Takes lower-case digits only, the form save() writes; -1 for any other character.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Texts are kept readable, so a user can point a setting at a device by hand:
// '\\', '\t', '\n', '\r' and "\xHH" for other control bytes.
std::string escape(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20) {
            // Room for the backslash, the x, two digits and the ending NUL: byte 1 becomes "\x01".
            char b[5];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += char(c);
    }
    return out;
}

bool unescape(const std::string &in, std::string *out)
{
    // An escape takes at most four characters for one byte, so a text of MAX_VALUE bytes needs no
    // more than 262144.
    if (in.size() > MAX_VALUE * 4)
        return false;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            *out += in[i];
            continue;
        }
        if (++i >= in.size())
            return false;
        switch (in[i]) {
        case '\\': *out += '\\'; break;
        case 't': *out += '\t'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 'x': {
            // Each index is checked before its character is read, so an escape cut off by the end
            // of the text is refused. "\x1f" gives 1 * 16 + 15 = 31.
            int hi = i + 1 < in.size() ? hexval(in[i + 1]) : -1, lo = i + 2 < in.size() ? hexval(in[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            *out += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Lines "name<TAB>type<TAB>hex bytes", or "=text" for a text; a damaged line is passed over.
Store load(const std::string &path)
{
    Store s;
    // A file that cannot be opened reads as an empty store, which is also how things stand before
    // the first setting is written.
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f)
        return s;
    std::string line;
    int c;
    auto take = [&]() {
        // With no first tab t2 takes npos as well, so the one test below covers both.
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            return;
        std::string hex = line.substr(t2 + 1);
        Value v{atoi(line.substr(t1 + 1, t2 - t1 - 1).c_str()), ""};
        if (!hex.empty() && hex[0] == '=') {
            if (!unescape(hex.substr(1), &v.data))
                return;
            // When a name occurs twice, the later line wins.
            s[line.substr(0, t1)] = v;
            return;
        }
        if (hex.size() % 2 || hex.size() / 2 > MAX_VALUE)
            return;
        for (size_t i = 0; i < hex.size(); i += 2) {
            int hi = hexval(hex[i]), lo = hexval(hex[i + 1]);
            if (hi < 0 || lo < 0)
                return;
            v.data += char(hi * 16 + lo);
        }
        s[line.substr(0, t1)] = v;
    };
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            take();
            line.clear();
        } else {
            line += char(c);
        }
    }
    // Takes a last line that has no newline; after a normal ending `line` is empty and is passed
    // over.
    take();
    fclose(f);
    return s;
}

bool save(const std::string &path, const Store &s)
{
    std::string text;
    for (const auto &[name, v] : s) {
        text += name + "\t" + std::to_string(v.type) + "\t";
        if (v.type == REG_TYPE_STRING) {
            text += "=" + escape(v.data);
        } else {
            for (unsigned char c : v.data) {
                char hex[3];
                snprintf(hex, sizeof hex, "%02x", c);
                text += hex;
            }
        }
        text += '\n';
    }
    return file_write_atomic(path.c_str(), text.data(), text.size()) == 0;
}

// Holds the store's lock file for the life of one call, so programs do not lose each other's writes.
struct Lock {
    // The lock is on a file beside the store and ends when this descriptor is closed. Locks must
    // not be nested: a second one opens its own descriptor and would wait forever for the first,
    // even in the same thread.
    int fd;
    Lock()
    {
        std::string p = std::string(reg_store_path()) + ".lock";
        fd = open(p.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    ~Lock()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool get(const char *name, int type, std::string *out)
{
    if (!valid_name(name))
        return false;
    Lock lock;
    Store s = load(reg_store_path());
    auto it = s.find(name);
    // A name stored under another type counts as missing.
    if (it == s.end() || it->second.type != type)
        return false;
    *out = it->second.data;
    return true;
}

int set(const char *name, int type, const void *data, size_t size)
{
    if (!valid_name(name) || size > MAX_VALUE)
        return 0;
    // Taken before the load and held until save() has returned; otherwise a write by another
    // program in between would be overwritten with the older contents.
    Lock lock;
    if (lock.fd < 0)
        return 0;
    Store s = load(reg_store_path());
    s[name] = Value{type, std::string(static_cast<const char *>(data), size)};
    return save(reg_store_path(), s);
}

} // namespace

const char *reg_store_path()
{
    // One path for each thread; the returned pointer is good until the same thread calls this
    // again.
    static thread_local std::string path;
    path = std::string(sys_special_folder(SYS_FOLDER_PROFILE)) + "/.kvt-registry";
    return path.c_str();
}

int reg_get_dword(const char *name, uint32_t *out)
{
    std::string d;
    // The file can be edited by hand, so the length is checked before four bytes are read.
    if (!get(name, REG_TYPE_DWORD, &d) || d.size() != 4)
        return 0;
    *out = get_u32le(reinterpret_cast<const uint8_t *>(d.data()));
    return 1;
}

int reg_set_dword(const char *name, uint32_t value)
{
    uint8_t b[4];
    // The byte order is fixed, lowest first: 0x12345678 is kept as "78563412" in the file.
    put_u32le(b, value);
    return set(name, REG_TYPE_DWORD, b, 4);
}

int reg_get_binary(const char *name, void *buf, size_t size, size_t *got)
{
    std::string d;
    if (!get(name, REG_TYPE_BINARY, &d))
        return 0;
    // `got` receives the full stored size, not the number of bytes copied: with 10 bytes stored
    // and room for 4, it copies 4 and reports 10, which tells the caller that the value was cut.
    memcpy(buf, d.data(), d.size() < size ? d.size() : size);
    if (got)
        *got = d.size();
    return 1;
}

int reg_set_binary(const char *name, const void *data, size_t size)
{
    return set(name, REG_TYPE_BINARY, data, size);
}

int reg_get_string(const char *name, char *buf, size_t size)
{
    std::string d;
    if (size == 0 || !get(name, REG_TYPE_STRING, &d))
        return 0;
    copy_text(buf, size, d.c_str());
    return 1;
}

int reg_set_string(const char *name, const char *text)
{
    return set(name, REG_TYPE_STRING, text, strlen(text));
}

int reg_delete(const char *name)
{
    if (!valid_name(name))
        return 0;
    Lock lock;
    Store s = load(reg_store_path());
    // An unknown name answers 0 and leaves the file unwritten.
    if (!s.erase(name))
        return 0;
    return save(reg_store_path(), s);
}
