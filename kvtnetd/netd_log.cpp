// The debug log of "-debug": each line "KVTnetd: <text>" to stderr, and to a file named after
// the start time in the current folder, there followed by an empty line.
#include "kvtnetd/netd.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

const char *const source = "KVTnetd";
std::atomic<bool> enabled{false};
std::mutex lock; // lines of different connections do not interleave
FILE *file = nullptr;
bool opened = false;

} // namespace

std::string netd_log_file_name(const char *src, const struct tm *t)
{
    char name[128];
    snprintf(name, sizeof name, "%s-S%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d", src, (t->tm_year + 1900 - 2000) % 100,
             t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return name;
}

void netd_log_enable(bool on)
{
    enabled = on;
}

bool netd_log_enabled()
{
    return enabled;
}

void netd_log(const char *format, ...)
{
    if (!enabled)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(lock);
    if (!opened) {
        opened = true;
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        file = fopen(netd_log_file_name(source, &t).c_str(), "we");
    }
    fprintf(stderr, "%s: %s\n", source, text);
    if (file) {
        fprintf(file, "%s: %s\n\n", source, text);
        fflush(file);
    }
}

void netd_log_close()
{
    if (!enabled)
        return;
    netd_log("Closing log...");
    std::lock_guard<std::mutex> g(lock);
    if (file)
        fclose(file);
    file = nullptr;
    opened = false;
}
