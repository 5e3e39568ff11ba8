// Scratch space of the fuzz targets, so that no run leaves files behind.
#pragma once
#include "libs/base/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// A private folder "<TMPDIR>/vt-fuzz-<name>.<pid>" removed when the fuzzer ends. A crash ends
// a fuzzer without its exit handlers, so folders of earlier runs whose process is gone are
// removed first.
inline std::string fuzz_scratch_dir(const char *name)
{
    namespace fs = std::filesystem;
    const char *tmp = getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    std::string prefix = std::string("vt-fuzz-") + name + ".";
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(base, ec)) {
        std::string n = e.path().filename().string();
        if (n.compare(0, prefix.size(), prefix) != 0)
            continue;
        long pid = strtol(n.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(e.path(), ec);
    }
    static std::string dir;
    dir = (base / (prefix + std::to_string(getpid()))).string();
    fs::create_directories(dir, ec);
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    return dir;
}

// The bytes as a file that readers open by name: in memory, named through /proc.
struct FuzzMemFile {
    int fd = -1;
    char path[64] = {};
    FuzzMemFile(const uint8_t *data, size_t size)
    {
        fd = memfd_create("vt-fuzz", MFD_CLOEXEC);
        if (fd < 0)
            return;
        for (size_t done = 0; done < size;) {
            ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) {
                close(fd);
                fd = -1;
                return;
            }
            done += size_t(n);
        }
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    ~FuzzMemFile()
    {
        if (fd >= 0)
            close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// A scratch folder (as fuzz_scratch_dir) made the suite's home: VARONTE_HOME points at it
// and the special folders are looked up again.
inline std::string fuzz_scratch_home(const char *name)
{
    std::string dir = fuzz_scratch_dir(name);
    setenv("VARONTE_HOME", dir.c_str(), 1);
    sys_folder_cache_clear();
    return dir;
}

// The bytes as the file at path, readable by the owner only; false when it cannot be written.
inline bool fuzz_write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    ok = fclose(f) == 0 && ok;
    chmod(path.c_str(), 0600);
    return ok;
}
