// Stands in for the C library's pthread_create in a test program (see refuse_threads.h). The
// real call is the next one in line: the address sanitizer's when the build has it.
#include "libs/base/tests/refuse_threads.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

std::atomic<int> threads_allowed{-1};

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    for (int left = threads_allowed.load(); left >= 0;) {
        if (left == 0)
            return EAGAIN;
        if (threads_allowed.compare_exchange_weak(left, left - 1))
            break;
    }
    using Real = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
}
