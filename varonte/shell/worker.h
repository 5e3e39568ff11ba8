// Worker pool: one thread per processor (at most 16) that runs table jobs cut into
// chunks by the user-interface thread. Jobs go to a worker as 40-byte messages through
// its request pipe; a barrier message is answered on its reply pipe once every job sent
// before it has run. A worker looks for its next message a moment before it sleeps in
// the pipe's read. With one worker there are no threads and jobs run on the caller.
#pragma once
#include <cstdint>

typedef void (*WorkerFn)(int a, int b, int c, int d, int e);
// A job that also reads what its submitter points it at (kept alive by the submitter
// until its barrier returns).
typedef void (*WorkerContextFn)(const void *context, int a, int b, int c, int d, int e);

enum { WORKER_MAX = 16, WORKER_JOB_SIZE = 40 };

// The message on a request pipe. The function travels as an index into the pool's
// function table (0 = empty message: barrier or stop), so the record keeps 40 bytes.
struct WorkerJob {
    int32_t function;
    int32_t release; // 1: given to any free worker, which marks itself free when done
    int32_t args[5];
    int32_t has_context; // 1: the function is a WorkerContextFn called with context
    uint64_t context;    // the context's address
};
static_assert(sizeof(WorkerJob) == WORKER_JOB_SIZE, "a worker job is a 40-byte message");

void worker_start_all();
// The same for a given processor count (tests); the pool takes min(count, 16) workers.
void worker_start_count(int processors);
// worker 0: any free worker. Only the user-interface thread submits.
void worker_submit(int worker, WorkerFn fn, int a, int b, int c, int d, int e);
// The same for a job that reads context.
void worker_submit_context(int worker, WorkerContextFn fn, const void *context, int a, int b, int c, int d, int e);
int worker_acquire();
// 0: waits until every worker has run all submitted jobs; k: worker k only.
void worker_barrier(int worker);
int worker_count(); // N; 1 means jobs run inline on the caller
int worker_pending();
void worker_stop_all();
