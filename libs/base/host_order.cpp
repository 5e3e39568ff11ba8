// Requests to one print host in the order they were made.
#include "libs/base/host_order.h"

#include "libs/base/printsrv.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace {

// Never destroyed: requests left running when a program exits still end their tickets.
struct Order {
    std::mutex lock;
    std::condition_variable moved;
    std::map<uint64_t, std::string> open; // in the order they were taken
    uint64_t last = 0;
};
Order &order()
{
    static Order *o = new Order;
    return *o;
}

bool same_host(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The open tickets of the ticket's host taken before it; 0 for a ticket unknown or ended.
int ahead_locked(uint64_t ticket)
{
    auto &open = order().open;
    auto it = open.find(ticket);
    if (it == open.end())
        return 0;
    int n = 0;
    for (auto k = open.begin(); k != it; ++k)
        n += same_host(k->second, it->second);
    return n;
}

bool turn_locked(uint64_t ticket) { return ahead_locked(ticket) == 0; }

} // namespace

uint64_t hostorder_ticket(const char *host)
{
    Order &o = order();
    std::lock_guard<std::mutex> g(o.lock);
    uint64_t t = ++o.last;
    o.open.emplace(t, host ? host : "");
    return t;
}

bool hostorder_wait(uint64_t ticket, int ms)
{
    Order &o = order();
    std::unique_lock<std::mutex> g(o.lock);
    return o.moved.wait_for(g, std::chrono::milliseconds(std::max(0, ms)), [ticket] { return turn_locked(ticket); });
}

void hostorder_end(uint64_t ticket)
{
    Order &o = order();
    {
        std::lock_guard<std::mutex> g(o.lock);
        if (o.open.erase(ticket) == 0)
            return;
    }
    o.moved.notify_all();
}

bool hostorder_wait_turn(uint64_t ticket, int each_ms)
{
    Order &o = order();
    std::unique_lock<std::mutex> g(o.lock);
    for (int ahead = ahead_locked(ticket); ahead > 0;) {
        const int before = ahead;
        if (!o.moved.wait_for(g, std::chrono::milliseconds(std::max(0, each_ms)),
                              [&] { return (ahead = ahead_locked(ticket)) < before; }))
            return false;
    }
    return true;
}

int hostorder_hold_ms()
{
    int connect_ms = 0, reply_ms = 0;
    net_get_timeouts(&connect_ms, &reply_ms);
    return connect_ms + 4 * reply_ms;
}

int hostorder_open(const char *host)
{
    Order &o = order();
    std::lock_guard<std::mutex> g(o.lock);
    int n = 0;
    for (const auto &t : o.open)
        n += !host || same_host(t.second, host);
    return n;
}
