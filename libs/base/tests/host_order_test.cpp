// Requests to one print host in the order they were made.
#include "libs/base/host_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A turn ends with its owner on whatever path it goes: a request that never started, one handed
// on to the thread that sends it, one replaced. Its holder's ticket ends once, the later one's
// turn comes.
TEST(HostOrder, ATurnEndsWithItsOwner)
{
    {
        HostTurn never_started("hostT");
        EXPECT_EQ(hostorder_open("hostT"), 1);
    }
    EXPECT_EQ(hostorder_open("hostT"), 0);
    HostTurn asked("hostT");
    HostTurn later("hostT");
    EXPECT_FALSE(hostorder_wait(later.ticket(), 0));
    std::thread sender([t = std::move(asked)]() mutable { HostTurn mine = std::move(t); });
    sender.join();
    EXPECT_FALSE(asked.taken());
    EXPECT_TRUE(hostorder_wait(later.ticket(), 0));
    later = HostTurn("hostT");
    EXPECT_EQ(hostorder_open("hostT"), 1);
    later.end();
    later.end();
    EXPECT_EQ(hostorder_open("hostT"), 0);
}

// A wait for a turn goes on while the requests ahead keep ending, each within the bound, however
// long they take in all; it gives up once the one ahead holds its turn past the bound.
TEST(HostOrder, AWaitForATurnIsBoundedByEachRequestAhead)
{
    std::vector<HostTurn> ahead;
    for (int i = 0; i < 4; i++)
        ahead.emplace_back("hostW");
    HostTurn mine("hostW");
    // Taken before the ender starts its pauses: the wait lasts at least all four.
    const auto start = std::chrono::steady_clock::now();
    std::thread ender([&] {
        for (HostTurn &t : ahead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            t.end();
        }
    });
    EXPECT_TRUE(hostorder_wait_turn(mine.ticket(), 2000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    ender.join();
    mine.end();

    HostTurn stuck("hostW"), next("hostW");
    EXPECT_FALSE(hostorder_wait_turn(next.ticket(), 300));
    stuck.end();
    EXPECT_TRUE(hostorder_wait_turn(next.ticket(), 0));
}
