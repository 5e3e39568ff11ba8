// A name server made slow for tests, through net_host_resolve's seam: each lookup of a name
// sleeps, is counted on the thread that installed it or on the others, and is answered from
// a table ("localhost" is 127.0.0.1; any other name has no address), never by a real server.
#pragma once
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <strings.h>
#include <string>
#include <thread>

class SlowResolver {
public:
    explicit SlowResolver(int ms, std::map<std::string, std::string> names = {})
    {
        State &s = state();
        s.ms = ms;
        s.names = std::move(names);
        s.names.emplace("localhost", "127.0.0.1");
        s.owner = std::this_thread::get_id();
        s.here = s.elsewhere = 0;
        net_set_resolve_hook(hook);
    }
    ~SlowResolver() { net_set_resolve_hook(nullptr); }
    int here() const { return state().here.load(); }           // on the installing thread
    int elsewhere() const { return state().elsewhere.load(); } // on any other thread

private:
    struct State {
        int ms = 0;
        std::map<std::string, std::string> names;
        std::thread::id owner;
        std::atomic<int> here{0}, elsewhere{0};
    };
    // Never destroyed: a lookup thread may still be in the hook when the program ends.
    static State &state()
    {
        static State &s = *new State;
        return s;
    }
    static int hook(const char *host, NetHostAddresses *out)
    {
        State &s = state();
        (std::this_thread::get_id() == s.owner ? s.here : s.elsewhere).fetch_add(1);
        sys_sleep(s.ms);
        for (const auto &[name, address] : s.names) {
            in_addr a;
            if (strcasecmp(name.c_str(), host) == 0 && inet_pton(AF_INET, address.c_str(), &a) == 1)
                out->address[out->count++] = a.s_addr;
        }
        return 1;
    }
};
