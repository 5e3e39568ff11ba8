// Requests to one print host in the order they were made.
#include "libs/base/host_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// Requests made A1, B1, A2, a3, A4 (a3 names host A in other case): each host's go out in the
// order made, another host's do not wait for them, and a ticket given up without its turn
// (A2) holds nobody up.
TEST(HostOrder, EachHostsRequestsGoInTheOrderMade)
{
    const uint64_t a1 = hostorder_ticket("hostA"), b1 = hostorder_ticket("127.0.0.3");
    const uint64_t a2 = hostorder_ticket("hostA"), a3 = hostorder_ticket("HOSTA"), a4 = hostorder_ticket("hostA");
    EXPECT_EQ(hostorder_open("hosta"), 4);
    EXPECT_TRUE(hostorder_wait(b1, 0));
    EXPECT_TRUE(hostorder_wait(a1, 0));
    EXPECT_FALSE(hostorder_wait(a3, 0));

    std::mutex lock;
    std::vector<uint64_t> sent;
    std::atomic<int> waiting{0};
    std::vector<std::thread> threads;
    // Started latest first: only the tickets order them.
    for (uint64_t t : {a4, a3}) {
        threads.emplace_back([&, t] {
            waiting++;
            ASSERT_TRUE(hostorder_wait(t, 20000));
            std::lock_guard<std::mutex> g(lock);
            sent.push_back(t);
            hostorder_end(t);
        });
    }
    while (waiting.load() < 2)
        std::this_thread::yield();
    hostorder_end(b1);
    hostorder_end(a2); // given up before its turn
    EXPECT_FALSE(hostorder_wait(a4, 0));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_TRUE(sent.empty());
    }
    hostorder_end(a1);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(sent, (std::vector<uint64_t>{a3, a4}));
    EXPECT_EQ(hostorder_open(nullptr), 0);
    hostorder_end(a1); // ended twice: nothing
    EXPECT_TRUE(hostorder_wait(a1, 0));
}
