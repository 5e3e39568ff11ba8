// Threads refused in a test program, as when the system is short of resources: while
// threads_allowed is not negative, that many more threads start and then pthread_create
// answers EAGAIN. Add refuse_threads.cpp to the test program's sources: it stands in for the
// C library's call.
#pragma once
#include <atomic>

extern std::atomic<int> threads_allowed; // -1: every thread starts

// Lets `allowed` more threads start while it lives, then none.
struct RefuseThreads {
    explicit RefuseThreads(int allowed = 0) { threads_allowed.store(allowed); }
    ~RefuseThreads() { threads_allowed.store(-1); }
    RefuseThreads(const RefuseThreads &) = delete;
    RefuseThreads &operator=(const RefuseThreads &) = delete;
};
