// Stands in for the print daemon and the proofing program in kvtnetd's tests.
//   (no argument)  notes its start in "$VARONTE_HOME/printd-starts" and ends
//   PRINTER        notes "start PRINTER" there, notes "overlap" in "printd-overlap" when another
//                  daemon of that printer runs, and runs while "printd-hold" exists (10 s at most)
//   -l             writes "fds:" and its open descriptors, then echoes standard input
//   -add NAME FILE writes NAME and FILE's content to "$VARONTE_HOME/proof-args", exits 7
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void note(const std::string &path, const std::string &line)
{
    if (FILE *f = fopen(path.c_str(), "a")) {
        fputs(line.c_str(), f);
        fclose(f);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *home = getenv("VARONTE_HOME");
    std::string base = home ? home : "/tmp";
    if (argc == 1) {
        FILE *f = fopen((base + "/printd-starts").c_str(), "a");
        if (f) {
            fputs("start\n", f);
            fclose(f);
        }
        return 0;
    }
    if (argv[1][0] != '-') {
        note(base + "/printd-starts", std::string("start ") + argv[1] + "\n");
        std::string running = base + "/running-" + argv[1];
        int fd = open(running.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            note(base + "/printd-overlap", "overlap\n");
            return 0;
        }
        close(fd);
        for (int i = 0; i < 3000 && access((base + "/printd-hold").c_str(), F_OK) == 0; i++)
            usleep(10000);
        unlink(running.c_str());
        return 0;
    }
    if (strcmp(argv[1], "-l") == 0) {
        std::string fds = "fds:";
        DIR *d = opendir("/proc/self/fd");
        int self = d ? dirfd(d) : -1;
        while (dirent *de = d ? readdir(d) : nullptr) {
            if (de->d_name[0] == '.' || atoi(de->d_name) == self)
                continue;
            fds += std::string(de->d_name) + ",";
        }
        if (d)
            closedir(d);
        fds += "\n";
        if (write(1, fds.data(), fds.size()) < 0)
            return 1;
        char buf[4096];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0)
            if (write(1, buf, size_t(n)) != n)
                return 1;
        return 0;
    }
    if (strcmp(argv[1], "-add") == 0 && argc == 4) {
        std::string out = "argc=" + std::to_string(argc) + "\nname=" + argv[2] + "\n";
        if (FILE *in = fopen(argv[3], "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, in)) > 0)
                out.append(buf, n);
            fclose(in);
        }
        if (FILE *f = fopen((base + "/proof-args").c_str(), "w")) {
            fwrite(out.data(), 1, out.size(), f);
            fclose(f);
        }
        return 7;
    }
    return 2;
}
