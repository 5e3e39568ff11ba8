// The worker pool: inline mode, pool size, chunked tables against the serial result,
// barriers per worker, stop and a stress run (also meant for ThreadSanitizer builds).
#include "varonte/shell/worker.h"

#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::vector<uint32_t> table;

uint32_t entry_value(int i) { return uint32_t(i) * 2654435761u ^ 0x5A5A5A5Au; }

void fill_chunk(int start, int end, int, int, int)
{
    for (int i = start; i < end; i++)
        table[i] = table[i] == 0xFFFFFFFFu ? entry_value(i) : 0xDEADBEEFu; // written twice shows
}

// Cuts n entries into chunks as the callers do, one job per chunk, then a barrier.
void run_table(int n, int chunk)
{
    for (int s = 0; s < n; s += chunk)
        worker_submit(0, fill_chunk, s, std::min(n, s + chunk), 0, 0, 0);
    worker_barrier(0);
}

int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

class Pool : public ::testing::Test {
  protected:
    void TearDown() override { worker_stop_all(); }
};

TEST_F(Pool, OneProcessorRunsJobsInline)
{
    worker_start_count(1);
    EXPECT_EQ(worker_count(), 1);
    table.assign(10, 0xFFFFFFFFu);
    worker_submit(0, fill_chunk, 0, 10, 0, 0, 0);
    EXPECT_EQ(table[9], entry_value(9)); // ran before the submit returned
    EXPECT_EQ(worker_pending(), 0);
    worker_barrier(0);
}

TEST_F(Pool, SizeIsCappedAtSixteen)
{
    worker_start_count(32);
    EXPECT_EQ(worker_count(), 16);
    worker_stop_all();
    worker_start_count(3);
    EXPECT_EQ(worker_count(), 3);
}

TEST_F(Pool, ChunkedTableEqualsSerialResult)
{
    const int n = 16777216;
    for (int workers : {4, 16}) {
        for (int chunk : {250000, 65536}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, chunk " + std::to_string(chunk));
            worker_start_count(workers);
            table.assign(n, 0xFFFFFFFFu);
            run_table(n, chunk);
            EXPECT_EQ(worker_pending(), 0);
            // a sentinel left after the barrier would be an entry written late or never
            int bad = 0;
            for (int i = 0; i < n; i++)
                bad += table[i] != entry_value(i);
            EXPECT_EQ(bad, 0);
            worker_stop_all();
        }
    }
}

// Jobs with a context write through the pointer their submitter gave, inline and on a
// pool alike; plain jobs and context jobs share a batch.
void fill_through(const void *context, int start, int end, int, int, int)
{
    auto *out = static_cast<std::vector<uint32_t> *const *>(context);
    for (int i = start; i < end; i++)
        (**out)[size_t(i)] = entry_value(i) + 1;
}

TEST_F(Pool, ContextTravelsWithTheJob)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        worker_start_count(workers);
        std::vector<uint32_t> mine(5000, 0);
        std::vector<uint32_t> *target = &mine;
        table.assign(5000, 0xFFFFFFFFu);
        for (int s = 0; s < 5000; s += 500) {
            worker_submit_context(0, fill_through, &target, s, s + 500, 0, 0, 0);
            worker_submit(0, fill_chunk, s, s + 500, 0, 0, 0);
        }
        worker_barrier(0);
        for (int i = 0; i < 5000; i++) {
            ASSERT_EQ(mine[size_t(i)], entry_value(i) + 1) << i;
            ASSERT_EQ(table[size_t(i)], entry_value(i)) << i;
        }
        worker_stop_all();
    }
}

std::atomic<int> gate{0};
std::atomic<int> done[WORKER_MAX];
void wait_for_gate(int worker, int, int, int, int)
{
    while (!gate.load())
        std::this_thread::yield();
    done[worker].store(1);
}
void mark_done(int worker, int, int, int, int) { done[worker].store(1); }

TEST_F(Pool, BarrierForOneWorkerWaitsOnlyForIt)
{
    worker_start_count(4);
    gate = 0;
    for (auto &d : done)
        d = 0;
    worker_submit(2, wait_for_gate, 2, 0, 0, 0, 0);
    worker_submit(1, mark_done, 1, 0, 0, 0, 0);
    worker_barrier(1);
    EXPECT_EQ(done[1].load(), 1);
    EXPECT_EQ(done[2].load(), 0); // worker 2 is still held
    EXPECT_EQ(worker_pending(), 1);
    gate = 1;
    worker_barrier(0);
    EXPECT_EQ(done[2].load(), 1);
    EXPECT_EQ(worker_pending(), 0);
}

TEST_F(Pool, StopJoinsThreadsAndClosesPipes)
{
    int before = open_descriptors();
    worker_start_count(8);
    EXPECT_EQ(open_descriptors(), before + 8 * 4);
    worker_stop_all();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(worker_count(), 1);
    // after the stop jobs run inline again
    table.assign(4, 0xFFFFFFFFu);
    worker_submit(0, fill_chunk, 0, 4, 0, 0, 0);
    EXPECT_EQ(table[3], entry_value(3));
}

std::atomic<long> sum{0};
void add_range(int start, int end, int, int, int)
{
    long s = 0;
    for (int i = start; i < end; i++)
        s += i;
    sum.fetch_add(s);
}

TEST_F(Pool, ManyBatchesBackToBack)
{
    worker_start_count(6);
    for (int batch = 0; batch < 300; batch++) {
        sum = 0;
        for (int j = 0; j < 40; j++)
            worker_submit(j % 3 == 0 ? 1 + j % 5 : 0, add_range, j * 100, (j + 1) * 100, 0, 0, 0);
        worker_barrier(0);
        ASSERT_EQ(worker_pending(), 0);
        ASSERT_EQ(sum.load(), 3999L * 4000 / 2);
    }
}

} // namespace
