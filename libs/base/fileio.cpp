/*
 * Writes, publishes and reads whole files with POSIX calls. An atomic write gets a new dot-named
 * file in the target's folder, fills, syncs and closes it, and only then renames it over the
 * target; on an error the temporary file is removed instead. Publishing under a name that must not
 * be replaced goes from rename to hard link to copy, as far as the file system allows. The readers
 * work on their own and loop over short reads. The only shared state is an atomic counter that
 * keeps one process's temporary names apart.
 */
#include "libs/base/fileio.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The reason comes back as the result, so callers can keep it through later calls that change
// errno. A write that takes nothing counts as EIO, or the loop might never end.
int file_write_whole(int fd, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t done = 0; done < n;) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        done += size_t(w);
    }
    return 0;
}

int file_temp_beside(const char *target, char **final_path, char **temp_path)
{
    *final_path = nullptr;
    *temp_path = nullptr;
    if (!target || !*target) {
        errno = ENOENT;
        return -1;
    }
    // Replacing a link would cut it; write to the file it names instead.
    std::string dest = target;
    struct stat st;
    bool exists = lstat(target, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(target, real))
            dest = real;
        exists = stat(dest.c_str(), &st) == 0;
    }
    size_t slash = dest.rfind('/');
    // A bare "a.cfd" gives folder ".", "x/a.cfd" gives "x", and "/a.cfd" keeps its slash, as an
    // empty folder name would be no path.
    std::string dir = slash == std::string::npos ? "." : dest.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        char tail[64];
        snprintf(tail, sizeof tail, ".%X%X%X.part", unsigned(getpid()), unsigned(time(nullptr)),
                 counter.fetch_add(1));
        std::string name = dir + "/." + base + tail;
        // O_EXCL makes the test for a free name and the creation one step. A taken name is tried
        // again with the next counter value, at most 100 times; any other error ends the search.
        int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // The new file takes the permissions of the one it replaces, where it may.
        if (exists)
            (void)fchmod(fd, st.st_mode & 07777);
        *final_path = strdup(dest.c_str());
        *temp_path = strdup(name.c_str());
        if (!*final_path || !*temp_path) {
            close(fd);
            unlink(name.c_str());
            free(*final_path);
            free(*temp_path);
            *final_path = *temp_path = nullptr;
            errno = ENOMEM;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// The data is synced before the rename, so the final name is not given to content still waiting to
// reach the disk. The first error is kept while closing and cleaning up go on; errno is set last
// and becomes 0 on success.
int file_write_atomic(const char *path, const void *data, size_t n)
{
    char *final_path = nullptr, *temp_path = nullptr;
    int fd = file_temp_beside(path, &final_path, &temp_path);
    if (fd < 0)
        return -1;
    int err = file_write_whole(fd, data, n);
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(temp_path, final_path) != 0)
        err = errno;
    if (err)
        unlink(temp_path);
    free(final_path);
    free(temp_path);
    errno = err;
    return err ? -1 : 0;
}

namespace {

// The answers of a file system that does not offer a way of linking or renaming at all.
bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EPERM || err == EOPNOTSUPP; }

// target made exclusively and temp copied into it whole; a copy that fails is removed.
int copy_new(const char *temp, const char *target)
{
    int in = open(temp, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return -1;
    struct stat st;
    // O_EXCL keeps the promise not to replace a target, even one that appeared after the earlier
    // attempts.
    int out = fstat(in, &st) == 0 ? open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777)
                                   : -1;
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return -1;
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            err = r < 0 ? errno : 0;
            break;
        }
        if ((err = file_write_whole(out, buf, size_t(r))) != 0)
            break;
    }
    close(in);
    // EINVAL means this file cannot be synced at all, which is no failure of the copy.
    if (!err && fsync(out) != 0 && errno != EINVAL)
        err = errno;
    if (close(out) != 0 && !err)
        err = errno;
    if (err) {
        unlink(target); // made here: only the partial copy goes
        errno = err;
        return -1;
    }
    unlink(temp);
    return 0;
}

} // namespace

// Each way is tried only when the one before is unsupported; any other error, such as EEXIST, is
// returned at once. link also fails on a taken name, so no way replaces the target.
int file_publish_new(const char *temp, const char *target)
{
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return -1;
    if (link(temp, target) == 0) {
        unlink(temp);
        return 0;
    }
    if (!unsupported(errno))
        return -1;
    return copy_new(temp, target);
}

long file_read_prefix(const char *path, void *buf, size_t max, bool no_follow)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return -1;
    uint8_t *p = static_cast<uint8_t *>(buf);
    size_t got = 0;
    while (got < max) {
        ssize_t r = read(fd, p + got, max - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    close(fd);
    return long(got);
}

bool file_read_all(const char *path, size_t max, std::vector<uint8_t> *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The size is held against max before the buffer grows to it. A file that shrinks during the
    // read leaves got short and gives false; an empty one succeeds.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= max;
    if (ok) {
        out->resize(size_t(st.st_size));
        size_t got = 0;
        while (got < out->size()) {
            ssize_t r = read(fd, out->data() + got, out->size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += size_t(r);
        }
        ok = got == out->size();
    }
    close(fd);
    return ok;
}
