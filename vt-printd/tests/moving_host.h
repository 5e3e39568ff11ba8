// Print hosts that move: servers of the build that stop and start again on another loopback
// address, with Remote printers named by host name, jobs and profiles of their own. Shared by
// the tests of both programs' host slots.
#pragma once
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

inline PrinterRecord remote_printer(const char *name, const char *device)
{
    PrinterRecord r = make_printer(name, CONN_REMOTE, "HP-RTL");
    copy_text(r.device, sizeof r.device, device);
    return r;
}

// A job of the given key and name in a host's spool.
inline void seed_named_job(const PrintHostHome &h, const char *key, const char *name)
{
    PrintJobRecord j = make_job("Alpha 1", "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    write_job(h.spool + "/" + key + ".spl", j);
}

// A print host whose server can be stopped and started again, on another address too.
struct MovingHost {
    PrintHostHome home;
    std::unique_ptr<PrintHostDaemon> netd;
    int port;
    MovingHost(const char *address, int port) : home(address, port), port(port) {}
    void start(const char *address)
    {
        netd.reset();
        ASSERT_TRUE(write_print_host_settings(home.varonte, port, address));
        netd = std::make_unique<PrintHostDaemon>(home);
        ASSERT_TRUE(print_host_serving(address));
    }
    // Offers each printer one profile, named tag: which host a profile came from shows.
    void offer_profile(const char *tag, std::initializer_list<const PrinterRecord *> printers)
    {
        for (const PrinterRecord *p : printers) {
            char key[PRT_FOLDER_KEY_SIZE];
            prt_folder_key(p, key);
            std::string folder = home.varonte + "/gamut/" + key;
            ASSERT_TRUE(write_plain_profile(folder));
            ASSERT_EQ(rename((folder + "/Plain.cfg").c_str(), (folder + "/" + tag + ".cfg").c_str()), 0);
        }
    }
};
