// Worker pool: one thread per processor (at most 16) that runs table jobs cut into
// chunks by the user-interface thread. Jobs go to a worker as 28-byte messages through
// its request pipe; a barrier message is answered on its reply pipe once every job sent
// before it has run. With one worker there are no threads and jobs run on the caller.
#pragma once
#include <cstdint>

typedef void (*WorkerFn)(int a, int b, int c, int d, int e);

enum { WORKER_MAX = 16, WORKER_JOB_SIZE = 28 };

// The message on a request pipe. The function travels as an index into the pool's
// function table (0 = empty message: barrier or stop), so the record keeps 28 bytes.
struct WorkerJob {
    int32_t function;
    int32_t release; // 1: given to any free worker, which marks itself free when done
    int32_t args[5];
};
static_assert(sizeof(WorkerJob) == WORKER_JOB_SIZE, "a worker job is a 28-byte message");

void worker_start_all();
// The same for a given processor count (tests); the pool takes min(count, 16) workers.
void worker_start_count(int processors);
// worker 0: any free worker. Only the user-interface thread submits.
void worker_submit(int worker, WorkerFn fn, int a, int b, int c, int d, int e);
int worker_acquire();
// 0: waits until every worker has run all submitted jobs; k: worker k only.
void worker_barrier(int worker);
int worker_count(); // N; 1 means jobs run inline on the caller
int worker_pending();
void worker_stop_all();
