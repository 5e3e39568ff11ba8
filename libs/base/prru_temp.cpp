/*
 * Finds the file a target path really leads to, creates a hidden, uniquely named file in the same
 * folder, and returns it open for writing. The caller writes through the descriptor, then renames
 * the temporary name over the final one, and frees both strings. On failure both pointers are null
 * and no new file remains.
 */
#include "libs/base/prru_temp.h"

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

int prru_temp_beside(const char *target, char **final_path, char **temp_path)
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
    // "/a.txt" splits into "/" and "a.txt"; a bare "a.txt" gets "." as its folder.
    std::string dir = slash == std::string::npos ? "." : dest.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        char tail[64];
        snprintf(tail, sizeof tail, ".%X%X%X.part", unsigned(getpid()), unsigned(time(nullptr)),
                 counter.fetch_add(1));
        std::string name = dir + "/." + base + tail;
        // O_EXCL refuses a name already in use, and the next attempt draws a new counter value.
        int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (exists && fchmod(fd, st.st_mode & 07777) != 0) {
        }
        *final_path = strdup(dest.c_str());
        *temp_path = strdup(name.c_str());
        if (!*final_path || !*temp_path) {
            close(fd);
            unlink(name.c_str());
            free(*final_path);
            free(*temp_path);
            *final_path = *temp_path = nullptr;
            // Set last, since close and unlink may change errno.
            errno = ENOMEM;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}
