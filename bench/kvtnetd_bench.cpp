// kvtnetd served in this process on loopback: the latency of a job list (command 1) over 256
// spool files and ten system queues of 50 jobs, alone and while 30 other clients poll, beside
// the plain reading of the same 256 spool heads; and connections served per second.
#include "bench_home.h"
#include "kvtnetd/netd.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "platform/spooler/spooler_fake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A print host with its spool and queues, served until the object ends.
class Host {
public:
    // The order matters: the home and the fake spooler are in place before netd_init, the spool
    // files are written before the server listens, and the pollers start last, when the port is
    // known.
    explicit Host(int pollers)
    {
        setenv("VARONTE_HOME", home_.path.c_str(), 1);
        // Folders looked up under an earlier home must not be used for this one.
        sys_folder_cache_clear();
        fake_.printers.resize(10);
        for (int p = 0; p < 10; p++) {
            fake_.printers[size_t(p)].info.name = "Printer " + std::to_string(p);
            for (int j = 0; j < 50; j++)
                fake_.printers[size_t(p)].jobs.push_back({j + 1, "design.tif", "user", "\\\\studio", "", 0x20});
        }
        // The driver gets the address of fake_, so this object must stay in place until the
        // destructor puts the saved driver back.
        saved_ = spooler_fake_install(&fake_);
        NetdSettings s;
        s.port = -1;
        s.listen = {"127.0.0.1"};
        s.max_clients = 256;
        netd_init(s);
        // A spool head of 1248 bytes, zero but for its first byte; the job list is counted in
        // records of the same size.
        std::string rec(1248, '\0');
        rec[0] = 'I';
        for (int i = 0; i < 256; i++) {
            char key[16];
            // The time is the same for all, so i alone makes the keys, and with them the file
            // names, distinct.
            printsrv_key_make(key, 1700000000, uint32_t(i));
            spool_.push_back(netd.spool + "/" + key + ".spl");
            if (FILE *f = fopen(spool_.back().c_str(), "wb")) {
                fwrite(rec.data(), 1, rec.size(), f);
                fclose(f);
            }
        }
        // Opened on this thread, before the server thread starts, so that the bound port can be
        // read back for the clients.
        netd_listen_open();
        port = netd_bound_port();
        server_ = std::thread([] { netd_listen(); });
        for (int i = 0; i < pollers; i++) {
            // Each poll makes a new connection and has its own buffer; a failed connect is just
            // tried again after the sleep.
            pollers_.emplace_back([this] {
                std::vector<uint8_t> buf(256 * 1248);
                while (!stop_) {
                    int s = printsrv_connect_port("127.0.0.1", port);
                    if (s >= 0) {
                        printsrv_get_job_list(s, buf.data(), buf.size());
                        net_close(s);
                    }
                    sys_sleep(10);
                }
            });
        }
    }
    ~Host()
    {
        // The pollers end first, while the server can still answer them. Then netd_stop lets
        // netd_listen return, and only after that join are the driver and the home put back, since
        // the server thread may use them until then.
        stop_ = true;
        for (auto &t : pollers_)
            t.join();
        netd_stop(5000);
        server_.join();
        spooler_set_driver(saved_);
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
    const std::vector<std::string> &spool() const { return spool_; }
    // Written once, before any poller starts, so the threads read it without a lock.
    int port = 0;

private:
    // Declared first, so it is destroyed last, after the members that work with its files.
    BenchDir home_{"vt-bench-netd"};
    SpoolerFake fake_;
    const SpoolerDriver *saved_ = nullptr;
    std::vector<std::string> spool_;
    std::thread server_;
    std::vector<std::thread> pollers_;
    // Atomic because the destructor sets it while the pollers read it.
    std::atomic<bool> stop_{false};
};

void BM_JobList(benchmark::State &state)
{
    Host host(int(state.range(0)));
    std::vector<uint8_t> buf(256 * 1248);
    long n = 0;
    for (auto _ : state) {
        // Connecting and closing are part of the measured time, unlike in BM_JobListPolledBy30,
        // where a client keeps its connection.
        int s = printsrv_connect_port("127.0.0.1", host.port);
        n = printsrv_get_job_list(s, buf.data(), buf.size());
        net_close(s);
    }
    // The call returns bytes: 319,488 make 256 records, the most the buffer holds. The count is
    // that of the last iteration.
    state.counters["records"] = double(n / 1248);
}
// Real time, because the work is done on the server's threads and the CPU time of this one would
// miss it.
BENCHMARK(BM_JobList)->ArgName("pollers")->Arg(0)->Arg(30)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 30 clients, each on its own connection, asking for the job list every 10 ms for 3 s: the
// latency of every request, p50 and p99 (and the largest), over 256 spool files and the ten
// system queues.
void BM_JobListPolledBy30(benchmark::State &state)
{
    Host host(0);
    const int clients = 30;
    for (auto _ : state) {
        // One list per client, so the threads record without a lock; the lists are merged after
        // the joins.
        std::vector<std::vector<double>> took(clients);
        std::vector<std::thread> threads;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int c = 0; c < clients; c++) {
            // c is captured by value because the loop changes it; the rest may be references, as
            // the threads are joined before those go out of scope.
            threads.emplace_back([&, c] {
                std::vector<uint8_t> buf(256 * 1248);
                int s = printsrv_connect_port("127.0.0.1", host.port);
                while (s >= 0 && std::chrono::steady_clock::now() < end) {
                    auto t0 = std::chrono::steady_clock::now();
                    // A failed request ends this client, but the times it already took still
                    // count.
                    if (printsrv_get_job_list(s, buf.data(), buf.size()) < 0)
                        break;
                    took[size_t(c)].push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                    // Outside the measured span. With the pause a client makes at most about 300
                    // requests in 3 s, so all 30 make about 9,000.
                    sys_sleep(10);
                }
                if (s >= 0)
                    net_close(s);
            });
        }
        for (auto &t : threads)
            t.join();
        std::vector<double> all;
        for (auto &v : took)
            all.insert(all.end(), v.begin(), v.end());
        std::sort(all.begin(), all.end());
        // The percentiles and the maximum below need at least one element.
        if (all.empty()) {
            state.SkipWithError("no request was answered");
            break;
        }
        state.counters["polls"] = double(all.size());
        state.counters["p50_us"] = all[all.size() / 2];
        // With 9,000 times the p50 is element 4500 and the p99 element 8910; the index stays below
        // the size even for a single time.
        state.counters["p99_us"] = all[all.size() * 99 / 100];
        state.counters["max_us"] = all.back();
    }
}
// One iteration is the whole 3 s run, so the result is in the counters, not in the reported time.
BENCHMARK(BM_JobListPolledBy30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: the 256 spool heads read straight from the files.
void BM_SpoolHeadsDirect(benchmark::State &state)
{
    // Only its files are used here; no client connects to the server.
    Host host(0);
    std::vector<uint8_t> buf(1248);
    for (auto _ : state) {
        for (const std::string &p : host.spool()) {
            int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
            // One read takes the whole head; opening and closing the file are timed with it.
            benchmark::DoNotOptimize(pread(fd, buf.data(), buf.size(), 0));
            close(fd);
        }
    }
}
BENCHMARK(BM_SpoolHeadsDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Connect, greet, ask for a job key and close.
void BM_Connections(benchmark::State &state)
{
    Host host(0);
    char key[16];
    for (auto _ : state) {
        int s = printsrv_connect_port("127.0.0.1", host.port);
        printsrv_new_job_id(s, key);
        net_close(s);
    }
    // One item is one connection, so the items per second are the connections served per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Connections)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
