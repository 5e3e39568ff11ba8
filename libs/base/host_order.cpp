// Requests to one print host in the order they were made.
#include "libs/base/host_order.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex order_lock;
std::condition_variable order_moved;
std::map<uint64_t, std::string> open_tickets; // in the order they were taken
uint64_t last_ticket = 0;

bool same_host(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool turn_locked(uint64_t ticket)
{
    auto it = open_tickets.find(ticket);
    if (it == open_tickets.end())
        return true;
    for (auto k = open_tickets.begin(); k != it; ++k)
        if (same_host(k->second, it->second))
            return false;
    return true;
}

} // namespace

uint64_t hostorder_ticket(const char *host)
{
    std::lock_guard<std::mutex> g(order_lock);
    uint64_t t = ++last_ticket;
    open_tickets.emplace(t, host ? host : "");
    return t;
}

bool hostorder_wait(uint64_t ticket, int ms)
{
    std::unique_lock<std::mutex> g(order_lock);
    auto turn = [ticket] { return turn_locked(ticket); };
    if (ms < 0) {
        order_moved.wait(g, turn);
        return true;
    }
    return order_moved.wait_for(g, std::chrono::milliseconds(ms), turn);
}

void hostorder_end(uint64_t ticket)
{
    {
        std::lock_guard<std::mutex> g(order_lock);
        if (open_tickets.erase(ticket) == 0)
            return;
    }
    order_moved.notify_all();
}

int hostorder_open(const char *host)
{
    std::lock_guard<std::mutex> g(order_lock);
    int n = 0;
    for (const auto &t : open_tickets)
        n += !host || same_host(t.second, host);
    return n;
}
