// Output channels in their first form: a file for 'F' printers and nothing for printers that
// print through the system. Parallel ports and LPR come with the printer drivers.
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "libs/base/bytes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A file printer writes only into the folder its configuration names: the job's output
// path came over the network.
bool output_allowed(const char *out)
{
    const char *slash = strrchr(out, '/');
    if (!slash || !slash[1] || !printd_printer->device[0])
        return false;
    std::string folder(out, size_t(slash - out));
    char a[PATH_MAX], b[PATH_MAX];
    return realpath(folder.empty() ? "/" : folder.c_str(), a) && realpath(printd_printer->device, b) &&
           strcmp(a, b) == 0;
}

int kind = 0;
int fd = -1;
bool open_state = false;
std::string path;
}

int out_open()
{
    out_close();
    path.clear();
    char c = printd_printer ? printd_printer->kind : 0;
    if (c == CONN_FILE) {
        char name[300];
        if (printd_job.page_count && !job_page_name(printd_job.output_file, printd_job.current_page, name, sizeof name))
            return 1;
        if (!printd_job.page_count)
            copy_text(name, sizeof name, printd_job.output_file);
        if (!output_allowed(name))
            return 1;
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return 1;
        path = name;
        kind = 'F';
    } else if (c == CONN_PARALLEL || c == CONN_LPR) {
        return 1;
    } else {
        kind = 0;
    }
    open_state = true;
    return 0;
}

int out_lpt_error() { return 1; }

int out_write(const void *data, size_t n)
{
    if (n == 0)
        n = strlen(static_cast<const char *>(data));
    if (!open_state)
        return 1;
    if (kind != 'F')
        return 0;
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 1;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

void out_close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    kind = 0;
    open_state = false;
}

void out_flush() {}

int LPR_Send(const char *) { return 1; }

int out_kind() { return kind; }

const char *out_path() { return path.c_str(); }
