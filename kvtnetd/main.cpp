// kvtnetd: the print host's command server in the foreground. "-debug" anywhere among the
// arguments writes the log; any other argument alone ends the program at once.
#include "kvtnetd/netd.h"
#include "platform/spooler/spooler.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void on_signal(int)
{
    // Only the request to stop is made here; the actual shutdown runs in main once netd_listen has
    // returned, outside signal context.
    netd_signal_stop();
}

} // namespace

int main(int argc, char **argv)
{
    bool debug = false;
    for (int i = 1; i < argc; i++)
        debug = debug || strcmp(argv[i], "-debug") == 0;
    if (argc > 1 && !debug)
        return 0;
    // Set before the settings and job keys are loaded, so that messages from netd_init, such as an
    // unreadable key mark, reach the log.
    netd_log_enable(debug);

    NetdSettings settings;
    std::string error;
    if (!netd_settings_load(&settings, &error)) {
        fprintf(stderr, "KVTnetd: %s\n", error.c_str());
        return -1;
    }
    if (settings.use_cups)
        spooler_set_driver(spooler_cups_driver());
    if (!netd_init(settings)) {
        fprintf(stderr, "KVTnetd: cannot make the spool folders in %s\n", netd.varonte.c_str());
        return -1;
    }
    // One bound address is enough to go on; only zero ends the program.
    if (netd_listen_open() == 0) {
        const std::string why = netd_listen_failures();
        netd_log("No socket opened");
        fprintf(stderr, "KVTnetd: No socket opened%s%s\n", why.empty() ? "" : ": ", why.c_str());
        return -1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Comes after netd_listen_open because each daemon is given the bound port in its environment.
    netd_start_waiting_daemons();

    netd_listen();
    netd_stop(5000);
    // Last, since connections still ending during netd_stop may log.
    netd_log_close();
    return 0;
}
