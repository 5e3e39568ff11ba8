// Stands in for the C library's link and renameat2 in a test program (see refuse_links.h).
#include "libs/base/tests/refuse_links.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

// Lets a test make link and renameat2 fail with an errno of its choice. While this is non-zero
// they fail at once; at 0 calls go on to the real functions.
int refused_link_errno = 0;

extern "C" int link(const char *from, const char *to) noexcept
{
    if (refused_link_errno) {
        errno = refused_link_errno;
        return -1;
    }
    // RTLD_NEXT skips this definition, which would otherwise call itself.
    static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) noexcept
{
    // Renames that may replace the target still go through.
    if (refused_link_errno && (flags & RENAME_NOREPLACE)) {
        errno = refused_link_errno;
        return -1;
    }
    static auto real =
        reinterpret_cast<int (*)(int, const char *, int, const char *, unsigned)>(dlsym(RTLD_NEXT, "renameat2"));
    return real(from_dir, from, to_dir, to, flags);
}
