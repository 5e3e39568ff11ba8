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
    std::string dir = slash == std::string::npos ? "." : dest.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        char tail[64];
        snprintf(tail, sizeof tail, ".%X%X%X.part", unsigned(getpid()), unsigned(time(nullptr)),
                 counter.fetch_add(1));
        std::string name = dir + "/." + base + tail;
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

int file_write_atomic(const char *path, const void *data, size_t n)
{
    char *final_path = nullptr, *temp_path = nullptr;
    int fd = file_temp_beside(path, &final_path, &temp_path);
    if (fd < 0)
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    int err = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        done += size_t(w);
    }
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
