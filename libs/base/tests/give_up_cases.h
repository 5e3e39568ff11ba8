// What the give-up tests of both programs share: the moments a print is given up or lost at,
// what a host's spool folder and printer hold afterwards, and the texts the user may be told.
#pragma once
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <string>
#include <vector>

// The moment a print is given up (Cancel, or the program quitting), or what goes wrong on its
// way. The gate in front of the host holds its replies from a chosen request on:
enum GiveUpFault {
    BEFORE_UPLOAD,     // given up while the new key's reply is held
    AFTER_UPLOAD,      // while the held upload's reply is held
    CANCEL_UNANSWERED, // as that, the withdrawal's reply held too
    AFTER_RELEASE,     // the release answered, the host's job list then held
    PRINTING,          // the release's reply held until the host's printer took the job
    UNCONFIRMED,       // not given up, the upload's reply held
    LOST,              // not given up, the connection cut at the upload: the host never sees it
    QUIT_HOST_STOPPED, // the program quits while the upload's reply is held, and no reply comes
    QUIT_SETTLING,     // it quits while an unconfirmed upload is being settled
};
inline const char *give_up_fault_name(GiveUpFault f)
{
    static const char *const names[] = {"before the upload", "after the upload", "withdrawal unanswered",
                                        "after the release", "the job printing", "unconfirmed", "lost on its way",
                                        "quit, host stopped", "quit while settling"};
    return names[f];
}

// The client's reply time-out in these tests: a held reply is held for good, so the path a print
// takes is chosen by which replies the gate holds and when it lets them go, never by the clock.
// A case whose path needs a wait for a host that never answers to end has the gate end the held
// request's connection unanswered (ReplyGate::hang_up), which the client meets as that wait's
// end; every other request waits as long as its reply takes.
enum { REPLY_HELD_FOR_GOOD_MS = 3600 * 1000 };
inline void give_up_reply_ms(int ms) { net_set_timeouts(0, ms); }
// Whether a case's upload is to go unanswered (the withdrawal's goes unanswered from the give-up
// on).
inline bool upload_runs_out(GiveUpFault f) { return f == UNCONFIRMED || f == QUIT_SETTLING; }

// A host's printer kept busy, as by a long job, through its lock file: a job released to it
// waits in its queue, not begun, until the lock goes.
struct BusyPrinter {
    int fd = -1;
    explicit BusyPrinter(const std::string &lock_file)
    {
        fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~BusyPrinter()
    {
        if (fd >= 0)
            close(fd);
    }
    bool busy() const { return fd >= 0; }
};

// The states of the spool files ("*.spl") in a folder: a job record's byte 1.
inline std::vector<int> spooled_states(const std::string &folder)
{
    std::vector<int> states;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".spl") != 0 || name[0] == '.')
            continue;
        int state = -1;
        if (FILE *f = fopen((folder + "/" + name).c_str(), "rb")) {
            unsigned char head[2];
            if (fread(head, 1, 2, f) == 2)
                state = head[1];
            fclose(f);
        }
        states.push_back(state);
    }
    if (d)
        closedir(d);
    return states;
}

inline size_t files_in(const std::string &folder)
{
    size_t n = 0;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n;
}

// Whether a spool folder holds a job its printer took (printing, or failed on the way).
inline bool printer_took_a_job(const std::string &folder)
{
    const std::vector<int> states = spooled_states(folder);
    return std::any_of(states.begin(), states.end(), [](int s) { return s != 0 && s != 5; });
}

// The texts a print to host may end with, and those the user was told.
struct GiveUpTold {
    std::string unconfirmed, may_print, held, lost, may_have_printed, no_answer;
    std::vector<std::string> told;
    explicit GiveUpTold(const char *host)
        : unconfirmed(job_submit_unconfirmed_text(host)), may_print(job_submit_not_withdrawn_text(host)),
          held(job_submit_held_text(host)), lost(job_submit_lost_text(host)),
          may_have_printed(job_submit_may_have_printed_text(host))
    {
        char text[200];
        snprintf(text, sizeof text, msg_format(816, "%s"), host);
        no_answer = text;
    }
    // Takes in a box's text when it is one of them (shows(text) answers whether the box shows it).
    template <typename Shows> bool read(Shows shows)
    {
        for (const std::string *t : {&unconfirmed, &may_print, &held, &lost, &may_have_printed, &no_answer})
            if (shows(t->c_str())) {
                told.push_back(*t);
                return true;
            }
        return false;
    }
    bool was(const std::string &text) const { return std::find(told.begin(), told.end(), text) != told.end(); }
};
