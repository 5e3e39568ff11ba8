// Threads refused for a program under test, put in with LD_PRELOAD: pthread_create fails (as
// when the system is short of resources) while the file named by VT_TEST_NO_THREADS exists.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using Real = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    const char *refuse = getenv("VT_TEST_NO_THREADS");
    if (refuse && access(refuse, F_OK) == 0)
        return EAGAIN;
    return real(thread, attr, start, arg);
}
