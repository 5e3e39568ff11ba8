// A name server made slow for tests, through net_host_resolve's seam: each lookup of a name
// sleeps, is counted on the thread that installed it or on the others, and is answered from
// a table ("localhost" is 127.0.0.1; any other name has no address), never by a real server.
// The table may change between lookups: a host that moves, a name that resolves only later.
// A name may be held: its lookups wait until it is let go (a name server that answers late).
#pragma once
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <string>
#include <thread>

class SlowResolver {
public:
    explicit SlowResolver(int ms, std::map<std::string, std::string> names = {})
    {
        State &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.ms = ms;
        s.names = std::move(names);
        s.names.emplace("localhost", "127.0.0.1");
        s.owner = std::this_thread::get_id();
        s.here = s.elsewhere = 0;
        net_set_resolve_hook(hook);
    }
    // A lookup thread that outlives the test still gets no answer from a real server.
    ~SlowResolver()
    {
        net_set_resolve_hook(no_names);
        State &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.held.clear();
        s.let_go.notify_all();
    }
    // Lookups of the name wait from now on until it is let go, at most a minute; they answer
    // from the table as it is then.
    void hold(const std::string &name)
    {
        State &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.held.insert(name);
    }
    void let_go(const std::string &name)
    {
        State &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.held.erase(name);
        s.let_go.notify_all();
    }
    // Lets a name go as it ends: a check that fails on the way leaves no lookup waiting on it
    // while what was made after it ends.
    struct LetGoAtEnd {
        SlowResolver &resolver;
        std::string name;
        ~LetGoAtEnd() { resolver.let_go(name); }
    };
    int waiting() const { return state().waiting.load(); } // lookups waiting on a held name
    // The address a name resolves to from now on; an empty one takes the name out.
    void answer(const std::string &name, const std::string &address) { answer({{name, address}}); }
    // Several names at once, as a name server's table changes whole: no lookup sees half of it.
    void answer(const std::map<std::string, std::string> &changes)
    {
        State &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto &[name, address] : changes)
            if (address.empty())
                s.names.erase(name);
            else
                s.names[name] = address;
    }
    int here() const { return state().here.load(); }           // on the installing thread
    int elsewhere() const { return state().elsewhere.load(); } // on any other thread

private:
    struct State {
        std::mutex lock; // guards ms, names, owner and held
        int ms = 0;
        std::map<std::string, std::string> names;
        std::thread::id owner;
        std::set<std::string> held;
        std::condition_variable let_go;
        std::atomic<int> here{0}, elsewhere{0}, waiting{0};
    };
    // Never destroyed: a lookup thread may still be in the hook when the program ends.
    static State &state()
    {
        static State &s = *new State;
        return s;
    }
    static int no_names(const char *, NetHostAddresses *) { return 1; }
    static int hook(const char *host, NetHostAddresses *out)
    {
        State &s = state();
        std::map<std::string, std::string> names;
        int ms;
        std::thread::id owner;
        {
            std::lock_guard<std::mutex> g(s.lock);
            names = s.names;
            ms = s.ms;
            owner = s.owner;
        }
        (std::this_thread::get_id() == owner ? s.here : s.elsewhere).fetch_add(1);
        sys_sleep(ms);
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (s.held.count(host)) {
                s.waiting.fetch_add(1);
                s.let_go.wait_for(g, std::chrono::seconds(60), [&] { return !s.held.count(host); });
                s.waiting.fetch_sub(1);
                names = s.names;
            }
        }
        for (const auto &[name, address] : names) {
            in_addr a;
            if (strcasecmp(name.c_str(), host) == 0 && inet_pton(AF_INET, address.c_str(), &a) == 1)
                out->address[out->count++] = a.s_addr;
        }
        return 1;
    }
};
