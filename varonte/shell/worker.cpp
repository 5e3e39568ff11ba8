#include "varonte/shell/worker.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace {

enum { FUNCTION_SLOTS = 256 };

struct Worker {
    int request[2] = {-1, -1}; // read end, write end
    int reply[2] = {-1, -1};
    std::atomic<uint8_t> busy{0};
    std::atomic<uint8_t> alive{0};
    std::atomic<uint8_t> running{0}; // cleared by the thread when it ends
    std::atomic<uint32_t> sent{0};   // messages written to the request pipe
    std::thread thread;
    // A program that ends from inside a call (its display gone) leaves its pool running:
    // the threads end with the process.
    ~Worker()
    {
        if (thread.joinable())
            thread.detach();
    }
};

// After a message a worker (and after its jobs the waiting submitter) looks this long
// for the next before it sleeps: a round of jobs right after another then wakes no one.
constexpr auto SPIN = std::chrono::microseconds(100);

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until done() or SPIN has passed, giving the processor to others now and then.
template <class F>
void spin_until(F done)
{
    auto end = std::chrono::steady_clock::now() + SPIN;
    while (!done()) {
        for (int k = 0; k < 64; k++)
            cpu_relax();
        if (std::chrono::steady_clock::now() >= end)
            return;
        std::this_thread::yield();
    }
}

Worker workers[WORKER_MAX];
int pool_size = 1;
std::atomic<int> pending{0};
std::counting_semaphore<WORKER_MAX> free_workers{0};
// Slot 0 stays empty: index 0 is the empty message. Jobs with a context index their own table.
std::atomic<WorkerFn> functions[FUNCTION_SLOTS];
std::atomic<WorkerContextFn> context_functions[FUNCTION_SLOTS];

bool write_all(int fd, const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    while (n > 0) {
        ssize_t k = write(fd, b, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        b += k;
        n -= size_t(k);
    }
    return true;
}

bool read_all(int fd, void *p, size_t n)
{
    auto *b = static_cast<uint8_t *>(p);
    while (n > 0) {
        ssize_t k = read(fd, b, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        b += k;
        n -= size_t(k);
    }
    return true;
}

void close_pipe(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }
}

// The table index of fn, registered on first use; 0 when the table is full.
template <class Fn>
int function_index(std::atomic<Fn> (&functions)[FUNCTION_SLOTS], Fn fn)
{
    for (int i = 1; i < FUNCTION_SLOTS; i++) {
        Fn f = functions[i].load(std::memory_order_acquire);
        if (f == fn)
            return i;
        if (!f) {
            functions[i].store(fn, std::memory_order_release);
            return i;
        }
    }
    return 0;
}

// Runs job with fn, or with context_fn when the job has a context.
void run_job(const WorkerJob &job, WorkerFn fn, WorkerContextFn context_fn)
{
    const int *a = job.args;
    if (job.has_context && context_fn)
        context_fn(reinterpret_cast<const void *>(uintptr_t(job.context)), a[0], a[1], a[2], a[3], a[4]);
    else if (!job.has_context && fn)
        fn(a[0], a[1], a[2], a[3], a[4]);
}

// Sends job to worker (0: any free one), or runs it here without a pool, a free table
// slot or a worker to take it. One of fn and context_fn is given.
void submit(int worker, WorkerFn fn, WorkerContextFn context_fn, WorkerJob job)
{
    if (!fn && !context_fn)
        return;
    job.function = context_fn ? function_index(context_functions, context_fn) : function_index(functions, fn);
    if (pool_size <= 1 || job.function == 0) {
        run_job(job, fn, context_fn);
        return;
    }
    if (worker <= 0 || worker >= pool_size) {
        job.release = 1;
        worker = worker_acquire();
    }
    pending.fetch_add(1);
    if (write_all(workers[worker].request[1], &job, sizeof job)) {
        workers[worker].sent.fetch_add(1, std::memory_order_release);
    } else {
        // The worker is gone: run the job here so that the caller's table is complete.
        pending.fetch_sub(1);
        if (job.release) {
            workers[worker].busy.store(0);
            free_workers.release();
        }
        run_job(job, fn, context_fn);
    }
}

void worker_thread(int i)
{
    Worker &w = workers[i];
    uint32_t taken = 0;
    for (;;) {
        WorkerJob job;
        // The count is only a hint: the read below waits for the message in any case.
        if (taken)
            spin_until([&] { return w.sent.load(std::memory_order_acquire) != taken; });
        if (!read_all(w.request[0], &job, sizeof job))
            break;
        taken++;
        if (job.function > 0 && job.function < FUNCTION_SLOTS) {
            run_job(job, functions[job.function].load(std::memory_order_acquire),
                    context_functions[job.function].load(std::memory_order_acquire));
            if (job.release) {
                w.busy.store(0);
                free_workers.release();
            }
            if (pending.fetch_sub(1) == 1)
                pending.notify_all();
        } else {
            uint8_t zero = 0;
            // The stop message is answered too; the flag is read after the answer's
            // message arrived, so a stop always finds its worker listening.
            bool stop = !w.alive.load();
            if (!write_all(w.reply[1], &zero, 1) || stop)
                break;
        }
    }
    w.running.store(0);
}

// Sends an empty message to worker i and waits for its answer.
void sync_worker(int i)
{
    if (!workers[i].running.load())
        return; // a worker whose pipe failed answers nothing
    WorkerJob empty{};
    uint8_t answer;
    if (write_all(workers[i].request[1], &empty, sizeof empty)) {
        workers[i].sent.fetch_add(1, std::memory_order_release);
        read_all(workers[i].reply[0], &answer, 1);
    }
}

} // namespace

void worker_start_count(int processors)
{
    if (pool_size > 1)
        return;
    int n = processors > WORKER_MAX ? WORKER_MAX : processors;
    if (n < 2)
        return;
    int started = 0;
    // A pipe or thread that cannot be made ends the pool at the workers already running.
    for (; started < n; started++) {
        Worker &w = workers[started];
        if (pipe2(w.request, O_CLOEXEC) != 0)
            break;
        if (pipe2(w.reply, O_CLOEXEC) != 0) {
            close_pipe(w.request);
            break;
        }
        w.busy = 0;
        w.sent = 0;
        w.alive = 1;
        w.running = 1;
        try {
            w.thread = std::thread(worker_thread, started);
        } catch (...) {
            w.alive = 0;
            w.running = 0;
            close_pipe(w.request);
            close_pipe(w.reply);
            break;
        }
    }
    pool_size = started;
    if (started < 2) {
        worker_stop_all(); // a single worker is no better than running inline
        return;
    }
    free_workers.release(started);
}

void worker_start_all()
{
    int n = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    else if (long k = sysconf(_SC_NPROCESSORS_ONLN); k > 0)
        n = int(k);
    worker_start_count(n);
}

int worker_count() { return pool_size; }

int worker_pending() { return pending.load(); }

int worker_acquire()
{
    free_workers.acquire();
    for (;;) {
        for (int i = 0; i < pool_size; i++) {
            uint8_t idle = 0;
            if (workers[i].busy.compare_exchange_strong(idle, 1))
                return i;
        }
        // A worker releases the semaphore just after clearing its flag; never reached
        // in practice, but a miss must not lose the slot.
        std::this_thread::yield();
    }
}

void worker_submit(int worker, WorkerFn fn, int a, int b, int c, int d, int e)
{
    submit(worker, fn, nullptr, WorkerJob{0, 0, {a, b, c, d, e}, 0, 0});
}

void worker_submit_context(int worker, WorkerContextFn fn, const void *context, int a, int b, int c, int d, int e)
{
    submit(worker, nullptr, fn, WorkerJob{0, 0, {a, b, c, d, e}, 1, uint64_t(uintptr_t(context))});
}

void worker_barrier(int worker)
{
    if (pool_size <= 1)
        return;
    if (worker > 0 && worker < pool_size) {
        sync_worker(worker);
        return;
    }
    // Every job sent has run once none is pending: no message to idle workers. A worker
    // whose pipe failed runs nothing more, so then each is asked in turn.
    bool all_running = true;
    for (int i = 0; i < pool_size; i++)
        all_running = all_running && workers[i].running.load();
    if (all_running) {
        spin_until([] { return pending.load() == 0; });
        for (int p; (p = pending.load()) != 0;)
            pending.wait(p);
        return;
    }
    for (int i = 0; i < pool_size; i++)
        sync_worker(i);
}

void worker_stop_all()
{
    for (int i = 0; i < WORKER_MAX; i++) {
        Worker &w = workers[i];
        if (w.thread.joinable()) {
            w.alive.store(0);
            sync_worker(i); // the answer comes after the alive flag was read clear
            w.thread.join();
        }
        close_pipe(w.request);
        close_pipe(w.reply);
        w.busy = 0;
    }
    // A new pool starts with no free workers counted.
    while (free_workers.try_acquire()) {
    }
    pool_size = 1;
    pending.store(0);
}
