// Requests to one print host in the order they were made.
#include "libs/base/host_order.h"

#include <strings.h>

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

bool turn_locked(uint64_t ticket)
{
    auto &open = order().open;
    auto it = open.find(ticket);
    if (it == open.end())
        return true;
    for (auto k = open.begin(); k != it; ++k)
        if (same_host(k->second, it->second))
            return false;
    return true;
}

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
    auto turn = [ticket] { return turn_locked(ticket); };
    if (ms < 0) {
        o.moved.wait(g, turn);
        return true;
    }
    return o.moved.wait_for(g, std::chrono::milliseconds(ms), turn);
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

int hostorder_open(const char *host)
{
    Order &o = order();
    std::lock_guard<std::mutex> g(o.lock);
    int n = 0;
    for (const auto &t : o.open)
        n += !host || same_host(t.second, host);
    return n;
}
