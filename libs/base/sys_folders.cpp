// Special folders, temporary names, folder creation and the install-folder record.
#include "libs/base/sys.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A slot holds a folder as long as the system takes; a failed lookup leaves it empty
// and keeps the reason.
char folder_cache[9][PATH_MAX];
// The errno value behind an empty slot of the same index; sys_special_folder puts it back into
// errno when it hands out "".
int folder_error[9];
// Guards folder_cache, folder_error and temp_sub. lookup reads temp_sub without locking, so its
// callers must hold this first.
std::mutex folder_mutex;

// Creates path and its missing parents with the given mode; false with errno set.
bool make_dirs(const std::string &path, mode_t mode)
{
    // An empty path would make the final stat fail anyway; here it gets its errno without any
    // mkdir.
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past the last slash, so a leading "/" is never made on its own:
        // "/a/b" gives "/a", then "/a/b" once find returns npos.
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST above also covers a plain file, so only this stat proves the result is a folder. It
    // follows links, so a link to a folder passes.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string program_folder()
{
    char buf[PATH_MAX];
    // readlink writes no terminating zero; the byte held back leaves room for the one added below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = 0;
    char *slash = strrchr(buf, '/');
    if (!slash)
        return "";
    // For a program directly under the root, cutting at the slash would leave "", which means
    // failure to callers.
    if (slash == buf)
        return "/";
    *slash = 0;
    return buf;
}

std::string home_folder()
{
    const char *h = getenv("HOME");
    return h && *h ? h : "";
}

// A folder only this user may enter; refuses a link or another user's folder.
bool private_folder(const std::string &path)
{
    if (!make_dirs(path, 0700))
        return false;
    // make_dirs accepts a link to a folder, so lstat looks at the entry itself: a link is not
    // S_ISDIR and ends as ENOTDIR, another user's folder as EPERM.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
        return false;
    }
    // A folder that already existed keeps its old mode: 0755 & 077 is 055, so it is narrowed to
    // 0700, while 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// Name of a further level below the temporary folder, "" for none. Guarded by folder_mutex.
std::string temp_sub;

// The folder of index; make: created (and checked) first, "" when it cannot be.
std::string lookup(int index, bool make)
{
    const char *vh = getenv("VARONTE_HOME");
    bool hermetic = vh && *vh;
    std::string base = hermetic ? vh : "";
    // With make false both helpers leave the disk alone and accept the path as it is, so lookup
    // only works out the name.
    auto folder = [make](const std::string &d) { return !make || make_dirs(d, 0755) ? d : std::string(); };
    auto own = [make](const std::string &d) { return !make || private_folder(d); };
    switch (index) {
    case SYS_FOLDER_PROFILE:
        if (hermetic)
            return folder(base + "/profile");
        return home_folder();
    case SYS_FOLDER_TEMP: {
        std::string top;
        if (hermetic) {
            top = base + "/temp";
        } else {
            const char *t = getenv("TMPDIR");
            // The user id in the name gives each user a separate folder under a shared /tmp, where
            // private_folder would refuse one owned by somebody else.
            top = std::string(t && *t ? t : "/tmp") + "/varonte-" + std::to_string(geteuid());
        }
        // Each level is checked by its own call, because private_folder looks at the owner and
        // mode of the last component only.
        if (!own(top))
            return "";
        std::string m = top + "/Mirelon";
        if (!own(m))
            return "";
        if (temp_sub.empty())
            return m;
        return own(m + "/" + temp_sub) ? m + "/" + temp_sub : "";
    }
    case SYS_FOLDER_COMMON_DATA: {
        std::string d;
        if (hermetic) {
            d = base + "/data";
        } else {
            const char *x = getenv("XDG_DATA_HOME");
            d = x && *x ? x : home_folder() + "/.local/share";
        }
        return folder(d);
    }
    case SYS_FOLDER_DOCUMENTS: {
        std::string d;
        if (hermetic) {
            d = base + "/documents";
        } else {
            const char *x = getenv("XDG_DOCUMENTS_DIR");
            d = x && *x ? x : home_folder() + "/Documents";
        }
        return folder(d);
    }
    case SYS_FOLDER_DESKTOP:
        return folder(hermetic ? base + "/desktop" : home_folder() + "/Desktop");
    case SYS_FOLDER_PROGRAM_FILES: {
        if (hermetic)
            return folder(base + "/programs");
        // The parent of the program's folder: "/opt/app/bin" gives "/opt/app", and "/bin" gives
        // "/" rather than an empty text.
        std::string p = program_folder();
        size_t slash = p.rfind('/');
        if (slash == std::string::npos)
            return "";
        return slash == 0 ? "/" : p.substr(0, slash);
    }
    default:
        return program_folder();
    }
}

} // namespace

// Returns a pointer into the cache, not a copy: clearing the cache or changing the temporary
// subfolder alters the text behind it. On failure the text is "" and errno holds the reason.
const char *sys_special_folder(int index)
{
    if (index < 0 || index > 8)
        index = 0;
    std::lock_guard<std::mutex> lock(folder_mutex);
    char *slot = folder_cache[index];
    // Only successes are kept. An empty slot is looked up again on every call, so a folder that
    // could not be made earlier can still turn up later.
    if (!slot[0]) {
        // Cleared so that an old error is not taken for the reason. A lookup that fails without
        // setting errno, such as one with no HOME, is reported as ENOENT.
        errno = 0;
        std::string f = lookup(index, true);
        int err = f.empty() ? (errno ? errno : ENOENT) : 0;
        // A path that does not fit with its terminating zero is refused whole, since a shortened
        // one would name a different folder.
        if (f.size() >= sizeof folder_cache[0])
            err = ENAMETOOLONG;
        else
            copy_text(slot, sizeof folder_cache[0], f.c_str());
        folder_error[index] = err;
    }
    if (!slot[0])
        errno = folder_error[index];
    return slot;
}

// Works out the path afresh, creating nothing and leaving the cache alone. The lock is still
// needed because lookup reads temp_sub.
std::string sys_special_folder_wanted(int index)
{
    if (index < 0 || index > 8)
        index = 0;
    std::lock_guard<std::mutex> lock(folder_mutex);
    return lookup(index, false);
}

int sys_folder_check(const char *folder, std::string *reason)
{
    std::string dir = folder ? folder : "";
    struct stat st;
    int err = 0;
    // Only a missing folder (ENOENT) is created and then examined again; other failures, such as
    // EACCES on a parent, are reported as they are.
    if (dir.empty())
        err = ENOENT;
    else if (stat(dir.c_str(), &st) != 0 && (errno != ENOENT || !make_dirs(dir, 0755) || stat(dir.c_str(), &st) != 0))
        err = errno ? errno : ENOENT;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else {
        // Really creating a file shows what the mode bits do not, such as a read-only mount. The
        // process id keeps two processes checking the same folder from colliding.
        std::string probe = dir + "/.varonte-probe-" + std::to_string(getpid());
        int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            err = errno;
        } else {
            close(fd);
            unlink(probe.c_str());
        }
    }
    // On success *reason keeps whatever the caller had in it.
    if (err && reason)
        *reason = strerror(err);
    return err == 0;
}

// Makes the next request for each folder read the environment and create the folder again. The
// temporary subfolder's name is kept.
void sys_folder_cache_clear()
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    memset(folder_cache, 0, sizeof folder_cache);
}

void sys_temp_subfolder(const char *name)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    // A null name, one with a slash or ".." selects no subfolder, so the name cannot lead out of
    // the temporary folder.
    temp_sub = name && !strchr(name, '/') && strcmp(name, "..") != 0 ? name : "";
    // Emptying the slot makes the next request build the path with the new name; the folder itself
    // is created only then.
    folder_cache[SYS_FOLDER_TEMP][0] = 0;
}

bool sys_is_process_folder(const char *name)
{
    // A bare "p" is refused: "p123" passes, "p" and "p12a" do not. The name must not be null.
    if (name[0] != 'p' || !name[1])
        return false;
    for (const char *p = name + 1; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

void sys_publish_install_dir(const char *name)
{
    // The name becomes a file name inside the data folder, so one with a slash is ignored.
    if (!name || !*name || strchr(name, '/'))
        return;
    std::string dir = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Mirelon";
    if (!make_dirs(dir, 0755))
        return;
    std::string path = dir + "/" + name;
    const char *prog = sys_special_folder(SYS_FOLDER_PROGRAM);
    // The record is the program folder's path alone, with no line end or terminating zero.
    file_write_atomic(path.c_str(), prog, strlen(prog));
}

// Returns the name of an empty file it has already created, which reserves the name; removing the
// file is up to the caller. "" means failure, with errno set.
std::string sys_temp_name(const char *kind)
{
    static std::mutex m;
    static std::minstd_rand gen(unsigned(time(nullptr)) ^ unsigned(getpid()));
    if (!kind || strchr(kind, '/')) {
        errno = EINVAL;
        return "";
    }
    const char *dir = sys_special_folder(SYS_FOLDER_TEMP);
    if (!*dir)
        return ""; // errno tells why the folder is missing
    for (int attempt = 0; attempt < 1000; attempt++) {
        unsigned r;
        {
            // The lock covers the generator only and is released before the file is touched, so
            // threads do not wait for each other's disk work.
            std::lock_guard<std::mutex> lock(m);
            r = unsigned(gen() & 0x7FFF);
        }
        char tail[64];
        snprintf(tail, sizeof tail, "/.%X%X.", unsigned(time(nullptr)), r);
        std::string name = dir + std::string(tail) + kind;
        // O_EXCL lets just one caller win a name. A loser gets EEXIST and tries another number;
        // any other error would recur, so it ends the loop.
        int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST)
            return "";
    }
    return ""; // errno is EEXIST
}

// Makes one level only, so the parent must exist. A folder already there counts as success (1); a
// plain file of that name gives 0.
int sys_mkdir(const char *path)
{
    if (!path || !*path)
        return 0;
    if (mkdir(path, 0755) == 0)
        return 1;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Sizes are counted in f_frsize units and widened before multiplying. f_bavail leaves out blocks
// reserved for the superuser. Failure sets both results to 0.
bool disk_of(const char *folder, uint64_t *total, uint64_t *free_bytes)
{
    struct statvfs v;
    if (!folder || statvfs(folder, &v) != 0) {
        *total = *free_bytes = 0;
        return false;
    }
    *total = uint64_t(v.f_blocks) * v.f_frsize;
    *free_bytes = uint64_t(v.f_bavail) * v.f_frsize;
    return true;
}

} // namespace

// Measures the file system of the current folder. Either pointer may be null; a failed query
// yields zeros.
void sys_disk_space(uint64_t *total, uint64_t *free_bytes)
{
    uint64_t t, f;
    disk_of(".", &t, &f);
    if (total)
        *total = t;
    if (free_bytes)
        *free_bytes = f;
}

uint64_t sys_disk_free(const char *folder)
{
    uint64_t t, f;
    // An unknown amount is reported as the largest value, so it is not mistaken for a full disk.
    return disk_of(folder, &t, &f) ? f : UINT64_MAX;
}

uint64_t sys_memory_available()
{
    // The kernel's estimate counts caches it can drop; free pages alone would not.
    if (FILE *f = fopen("/proc/meminfo", "r")) {
        char line[128];
        unsigned long long kb = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, f))
            found = sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        fclose(f);
        if (found)
            return uint64_t(kb) * 1024;
    }
    // Used when /proc/meminfo cannot be read or lacks the line; if this fails too, the largest
    // value stands for unknown.
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : UINT64_MAX;
}

int sys_set_file_time(const char *path, time_t atime, time_t mtime)
{
    // Whole seconds only; the nanoseconds are set to 0.
    const struct timespec times[2] = {{atime, 0}, {mtime, 0}};
    return path && utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : -1;
}

void sys_file_written(const char *) {}

std::string sys_program_path(const char *name)
{
    return std::string(sys_special_folder(SYS_FOLDER_PROGRAM)) + "/" + name;
}
