// The Files Manager's file operations: copy, move, tree copy, folder move, delete of files
// and trees and rename, each with the sibling files of the entry's format, progress in the
// window's bottom row and the questions before overwriting or deleting.
//
// A copy goes to a new temporary file beside the target, given the source's permissions and
// renamed over it when complete, so a failed or cancelled copy keeps the old target and a
// link planted under the target name is never written through. Recursive listing, copy and delete take links as they are.
#include "varonte/shell/fman.h"

#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/file.h"
#include "varonte/shell/alert.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

FmanProgressFn fman_progress;
uint64_t fman_done, fman_total;
std::string fman_progress_text;

namespace {

enum { CHUNK = 131072 };
enum { MSG_CANCEL = 41, MSG_FOLDER_EXISTS = 934, MSG_CONTINUE = 1019 };

int ask_default(int kind, const char *text, const char *b1, const char *b2, const char *b3, const char *b4)
{
    return alert_box(kind, text, b1, b2, b3, b4, nullptr);
}

void error_default(const char *)
{
    int e = errno;
    file_error_box(nullptr);
    errno = e;
}

int pick_default(char *folder) { return UFX_ListDirDialog(folder); }

std::string current = ".";

int progress(int request) { return fman_progress ? fman_progress(request) : 0; }

void show(const std::string &text)
{
    fman_progress_text = text;
    progress(FMAN_PROGRESS_TEXT);
}

// A path or name from the disk as the window shows it.
std::string shown(const std::string &disk) { return sys_text_from_utf8(disk); }

void report(const std::string &path)
{
    int e = errno;
    fman_error(path.c_str());
    errno = e;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string strip_slash(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string base_name(const std::string &path)
{
    std::string s = strip_slash(path);
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string parent_of(const std::string &path)
{
    std::string s = strip_slash(path);
    size_t slash = s.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : s.substr(0, slash);
}

std::string join(const std::string &folder, const std::string &name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The real path of a folder, or the path as given when it cannot be resolved.
std::string real(const std::string &path)
{
    char *r = realpath(path.c_str(), nullptr);
    if (!r)
        return strip_slash(path);
    std::string s = r;
    free(r);
    return s;
}

bool inside(const std::string &path, const std::string &folder)
{
    if (path == folder)
        return true;
    std::string f = folder == "/" ? "/" : folder + "/";
    return path.compare(0, f.size(), f) == 0;
}

// path with the extension after the last '.' of its name replaced by ext; an upper-case
// extension gives an upper-case sibling extension.
std::string with_extension(const std::string &path, const std::string &ext)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "." + ext;
    std::string old = path.substr(dot + 1);
    bool upper = !old.empty();
    for (char c : old)
        if (islower(uint8_t(c)))
            upper = false;
    std::string e = ext;
    if (upper)
        for (char &c : e)
            c = char(toupper(uint8_t(c)));
    return path.substr(0, dot + 1) + e;
}

// Rename that never replaces an existing file.
int rename_noreplace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // a file system without the flag
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

// A new, exclusively created file in folder: its descriptor and name, or -1.
int create_temp(const std::string &folder, std::string *name)
{
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < 100; tries++) {
        char leaf[64];
        snprintf(leaf, sizeof leaf, ".fman-%d-%u-%d.tmp", int(getpid()), counter++, rand() & 0xFFFF);
        std::string p = join(folder, leaf);
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = p;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A link copied as a link: made under a temporary name and renamed over the target.
int copy_link(const std::string &source, const std::string &target)
{
    std::vector<char> text(4096);
    ssize_t n = readlink(source.c_str(), text.data(), text.size() - 1);
    if (n < 0)
        return -1;
    text[size_t(n)] = 0;
    for (int tries = 0; tries < 100; tries++) {
        std::string tmp = target + ".fman-link-" + std::to_string(tries);
        if (symlink(text.data(), tmp.c_str()) == 0) {
            if (rename(tmp.c_str(), target.c_str()) == 0)
                return 0;
            int e = errno;
            unlink(tmp.c_str());
            errno = e;
            return -1;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The overwrite question: 3 overwrite, 2 skip, 1 overwrite all, 0 cancel.
int ask_overwrite(const std::string &target)
{
    std::string text = std::string(msg_text(55)) + "\n" + shown(target);
    return fman_ask('?', text.c_str(), msg_text(44), msg_text(43), msg_text(42), msg_text(41));
}

// The delete question names what goes, a line for each name above the question.
std::string delete_question(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += shown(n) + "\n";
    return text + msg_text(57);
}

} // namespace

FmanAskFn fman_ask = ask_default;
FmanErrorFn fman_error = error_default;
FmanFolderFn fman_pick_folder = pick_default;

void fman_set_folder(const char *folder) { current = folder && *folder ? strip_slash(folder) : "."; }
const std::string &fman_folder() { return current; }

bool fman_plain_name(const char *name)
{
    if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strchr(name, '/') == nullptr && strlen(name) <= 255;
}

int fman_copy_file(const char *source, const char *target)
{
    struct stat st;
    if (!source || !target || stat(source, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL; // a pipe or device would block or never end
        return -1;
    }
    if (same_file(source, target)) {
        errno = EINVAL;
        return -1;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return -1;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        errno = EINVAL;
        return -1;
    }
    std::string tmp;
    int out = create_temp(parent_of(target), &tmp);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return -1;
    }
    std::vector<char> buf(CHUNK);
    int result = 0, e = 0;
    for (;;) {
        // a whole chunk unless the file ends
        size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = file_io.read(in, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = -1;
                e = errno;
                break;
            }
            if (n == 0)
                break;
            got += size_t(n);
        }
        if (result != 0 || got == 0)
            break;
        for (size_t off = 0; off < got;) {
            ssize_t w = file_io.write(out, buf.data() + off, got - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                e = w == 0 ? ENOSPC : errno;
                result = -1;
                break;
            }
            off += size_t(w);
        }
        if (result != 0)
            break;
        fman_done += got;
        if (progress(FMAN_PROGRESS_POLL)) {
            result = 1;
            break;
        }
        if (got < buf.size())
            break;
    }
    close(in);
    // The temporary file is private until complete; the copy gets the source's permissions
    // (a file system without them keeps its own).
    if (result == 0 && fchmod(out, st.st_mode & 0777) != 0 && errno != EPERM && errno != ENOTSUP) {
        e = errno;
        result = -1;
    }
    if (close(out) != 0 && result == 0) {
        e = errno;
        result = -1;
    }
    if (result == 0 && rename(tmp.c_str(), target) != 0) {
        e = errno;
        result = -1;
    }
    if (result != 0) {
        unlink(tmp.c_str());
        errno = e;
    }
    return result;
}

int fman_move_file(const char *source, const char *target)
{
    if (!source || !target) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (lstat(source, &st) != 0)
        return -1;
    if (same_file(source, target)) {
        errno = EINVAL;
        return -1;
    }
    // rename replaces the target only when it succeeds
    if (file_io.rename(source, target) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    int r = S_ISLNK(st.st_mode) ? copy_link(source, target) : fman_copy_file(source, target);
    if (r != 0)
        return r; // the source stays
    return unlink(source) == 0 ? 0 : -1;
}

int fman_list_tree(const char *folder, std::vector<FmanTreeEntry> *list, int first)
{
    list->resize(size_t(first) + 1);
    FmanTreeEntry &self = (*list)[size_t(first)];
    self.path = folder;
    self.is_folder = 1;
    self.is_link = 0;
    self.size = 0;
    std::vector<std::string> folders;
    if (DIR *d = opendir(folder)) {
        while (dirent *de = readdir(d)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
                continue;
            FmanTreeEntry e;
            e.path = join(folder, de->d_name);
            struct stat st;
            if (lstat(e.path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(e.path);
                continue;
            }
            e.is_link = S_ISLNK(st.st_mode);
            e.size = e.is_link ? 0 : uint64_t(st.st_size);
            list->push_back(std::move(e));
        }
        closedir(d);
    }
    show(std::string(msg_text(34)) + ": " + std::to_string(list->size()));
    progress(FMAN_PROGRESS_POLL); // the listing itself is not cancelled
    for (const std::string &f : folders)
        fman_list_tree(f.c_str(), list, int(list->size()));
    return int(list->size());
}

int fman_delete_tree(int ask)
{
    std::string folder = current;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return 0;
    if (ask && fman_ask('?', delete_question({sys_path_name(folder, SYS_NAME_WHOLE)}).c_str(), nullptr, nullptr,
                        nullptr, nullptr) != 1)
        return 0;
    if (S_ISLNK(st.st_mode)) {
        // a link to a folder goes as a link
        if (unlink(folder.c_str()) != 0) {
            report(folder);
            return 0;
        }
        return 1;
    }
    if (ask) {
        if (rmdir(folder.c_str()) == 0)
            return 1;
        if ((errno == ENOTEMPTY || errno == EEXIST) &&
            fman_ask('!', msg_text(627), msg_text(175), msg_text(41), nullptr, nullptr) != 1)
            return 0;
    }
    fman_done = fman_total = 0;
    progress(FMAN_PROGRESS_BEGIN);
    std::vector<FmanTreeEntry> list;
    int n = fman_list_tree(folder.c_str(), &list, 0);
    for (const FmanTreeEntry &e : list)
        fman_total += e.size;
    progress(FMAN_PROGRESS_POLL);
    for (int i = n - 1; i >= 0; i--) {
        const FmanTreeEntry &e = list[size_t(i)];
        if (e.is_folder) {
            if (rmdir(e.path.c_str()) != 0)
                report(e.path);
            continue;
        }
        show(std::string(msg_text(58)) + ": " + shown(e.path));
        if (progress(FMAN_PROGRESS_POLL))
            break;
        if (unlink(e.path.c_str()) != 0)
            report(e.path);
    }
    progress(FMAN_PROGRESS_END);
    return 1;
}

int fman_copy_tree(const char *target, int overwrite_all)
{
    char picked[UFX_PATH_SIZE] = "";
    if (!target) {
        snprintf(picked, sizeof picked, "%s", current.c_str());
        if (!fman_pick_folder(picked))
            return 0;
        target = picked;
    }
    std::string source = current;
    std::string name = base_name(source);
    std::string src_real = real(source), dst_real = real(target);
    // a tree never goes into itself, nor onto itself in its own parent
    if (inside(dst_real, src_real) || inside(join(dst_real, name), src_real)) {
        errno = EINVAL;
        report(target);
        return -1;
    }
    fman_done = fman_total = 0;
    progress(FMAN_PROGRESS_BEGIN);
    std::vector<FmanTreeEntry> list;
    fman_list_tree(source.c_str(), &list, 0);
    for (const FmanTreeEntry &e : list)
        fman_total += e.size;
    progress(FMAN_PROGRESS_POLL);
    size_t cut = source.size() - name.size();
    int result = 1;
    for (const FmanTreeEntry &e : list) {
        std::string dst = join(target, e.path.substr(cut));
        if (e.is_folder) {
            if (mkdir(dst.c_str(), 0777) != 0 && errno != EEXIST) {
                report(dst);
                result = -1;
                break;
            }
            continue;
        }
        show(std::string(msg_text(7)) + ": " + shown(dst));
        if (!overwrite_all && exists(dst)) {
            int a = ask_overwrite(dst);
            if (a == 0)
                break;
            if (a == 2) {
                fman_done += e.size;
                continue;
            }
            if (a == 1)
                overwrite_all = 1;
        }
        int r = e.is_link ? copy_link(e.path, dst) : fman_copy_file(e.path.c_str(), dst.c_str());
        if (r < 0)
            report(dst);
        if (r != 0) {
            result = -1;
            break;
        }
    }
    progress(FMAN_PROGRESS_END);
    return result;
}

int fman_move_dir(const char *target)
{
    char picked[UFX_PATH_SIZE] = "";
    if (!target) {
        snprintf(picked, sizeof picked, "%s", current.c_str());
        if (!fman_pick_folder(picked))
            return 0;
        target = picked;
    }
    std::string source = current;
    std::string src_real = real(source);
    std::string dest = join(target, base_name(source));
    std::string dest_real = join(real(target), base_name(source));
    if (dest_real == src_real)
        return 1; // already there
    if (inside(dest_real, src_real)) {
        errno = EINVAL;
        report(dest);
        return 0;
    }
    if (exists(dest)) {
        if (fman_ask('?', msg_text(MSG_FOLDER_EXISTS), msg_text(MSG_CONTINUE), msg_text(MSG_CANCEL), nullptr,
                     nullptr) != 1)
            return 0;
    } else {
        if (file_io.rename(source.c_str(), dest.c_str()) == 0)
            return 1;
        if (errno != EXDEV) {
            report(dest);
            return 0;
        }
    }
    // another file system, or into an existing folder: the source goes after a complete copy
    if (fman_copy_tree(target, 1) == 1)
        fman_delete_tree(0);
    return 1;
}

int fman_copy_files(FmanEntry *entries, int count, int copy, const char *target)
{
    char picked[UFX_PATH_SIZE] = "";
    if (!target) {
        snprintf(picked, sizeof picked, "%s", current.c_str());
        if (!fman_pick_folder(picked))
            return 0;
        target = picked;
    }
    bool here = real(target) == real(current);
    if (here && !copy)
        return 1;
    std::string prefix = here ? join(current, "copy_of_") : join(target, "");
    const char *word = msg_text(copy ? 7 : 6);
    int (*op)(const char *, const char *) = copy ? fman_copy_file : fman_move_file;
    fman_done = fman_total = 0;
    for (int i = 0; i < count; i++)
        if (entries[i].selected)
            fman_total += entries[i].size;
    progress(FMAN_PROGRESS_BEGIN);
    progress(FMAN_PROGRESS_POLL);
    int overwrite_all = 0;
    for (int i = 0; i < count; i++) {
        const FmanEntry &e = entries[i];
        if (!e.selected)
            continue;
        std::string src = join(current, e.name), dst = prefix + e.name;
        show(std::string(word) + " " + shown(e.name) + " " + msg_text(56) + " " + shown(dst));
        if (!overwrite_all && exists(dst)) {
            int a = ask_overwrite(dst);
            if (a == 0)
                break;
            if (a == 2) { // the siblings stay with their entry
                fman_done += e.size;
                continue;
            }
            if (a == 1)
                overwrite_all = 1;
        }
        int r = op(src.c_str(), dst.c_str());
        if (r < 0)
            report(src);
        if (r != 0)
            break;
        if (!e.format)
            continue;
        for (const std::string &ext : e.format->siblings) {
            std::string s2 = with_extension(src, ext), d2 = with_extension(dst, ext);
            if (!exists(s2)) // companions are optional
                continue;
            int r2 = op(s2.c_str(), d2.c_str());
            if (r2 < 0)
                report(s2);
            if (r2 != 0)
                break;
        }
    }
    progress(FMAN_PROGRESS_END);
    return !copy || here ? 1 : 0;
}

int fman_delete_files(FmanEntry *entries, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        if (entries[i].selected)
            names.push_back(entries[i].name);
    if (fman_ask('?', delete_question(names).c_str(), nullptr, nullptr, nullptr, nullptr) != 1)
        return 0;
    fman_done = 0;
    fman_total = 0;
    for (int i = 0; i < count; i++)
        fman_total += entries[i].selected ? 1 : 0;
    progress(FMAN_PROGRESS_BEGIN);
    progress(FMAN_PROGRESS_POLL);
    for (int i = 0; i < count; i++) {
        const FmanEntry &e = entries[i];
        if (!e.selected)
            continue;
        std::string path = join(current, e.name);
        show(std::string(msg_text(58)) + " " + shown(e.name));
        if (unlink(path.c_str()) != 0) {
            report(path);
            break;
        }
        if (e.format)
            for (const std::string &ext : e.format->siblings) {
                std::string s2 = with_extension(path, ext);
                if (unlink(s2.c_str()) != 0) {
                    report(s2);
                    break;
                }
            }
        fman_done++;
    }
    progress(FMAN_PROGRESS_END);
    return 1;
}

std::string fman_renamed_name(const std::string &disk, const std::string &field, const std::string &typed)
{
    if (typed == field)
        return disk;
    std::string name = sys_text_to_utf8(typed);
    const size_t dot = disk.rfind('.');
    if (dot != std::string::npos && typed.find('.') == std::string::npos)
        name += disk.substr(dot);
    return name;
}

int fman_rename_file(const char *new_name, const FmanEntry *entry)
{
    if (!entry || !fman_plain_name(new_name)) {
        errno = EINVAL;
        report(new_name ? new_name : "");
        return 0;
    }
    std::string src = join(current, entry->name), dst = join(current, new_name);
    if (src == dst)
        return 1;
    if (rename_noreplace(src.c_str(), dst.c_str()) != 0) {
        report(dst);
        return 0;
    }
    if (!strchr(new_name, '.') || !entry->format)
        return 1;
    for (const std::string &ext : entry->format->siblings) {
        std::string s2 = with_extension(src, ext), d2 = with_extension(dst, ext);
        if (!exists(s2)) // companions are optional
            continue;
        if (rename_noreplace(s2.c_str(), d2.c_str()) != 0) {
            report(s2);
            return -1;
        }
    }
    return 1;
}
