// Output channels: parallel port, file, LPR streaming and LPR temporary file, and the LPR
// dialogue with its job counter and transfer log.
#include "vt-printd/lpr.h"
#include "vt-printd/printd.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/lp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Carries a driver's bytes to a parallel port, a file or an LPR server through one channel whose
// state the functions here share. out_open picks the route and sets kind, out_write follows it,
// and out_close completes or drops the page. An LPR driver that announces its length gets a
// connection at once: its bytes are held until LPR_StartStream has sent the queue, control file
// and size, then flow straight through. Other LPR output goes into a temporary file, which
// LPR_Send transfers once the channel is closed.
bool driver_size_known = false;
bool lpr_control_file_wanted = false;
bool lpr_pause_after_send = false;
int lpr_port = 0;
int lpr_pause_ms = 20000;
int lpr_refused_wait_ms = 5000;
int lpr_backoff_unit_ms = 1000;
int lpr_reply_timeout_ms = 60000;
int (*lpr_sleep)(int ms) = sys_sleep;
const char *out_lpt_format = "/dev/lp%d";

namespace {

// 'R' is an LPR temporary file, 'B' an LPR connection whose bytes are still held, 'D' the same
// connection once the size is announced. With open_state set, 0 means a system printer, whose
// bytes out_write drops.
int kind = 0;
int fd = -1;     // port or file
int sock = -1;
bool open_state = false;
std::string path;
std::string temp_path;   // 'F': where the page is written until it is complete
bool discarded = false;  // the page failed: its output is not kept
// Filled only in state 'B': the size subcommand has to reach the server before the first data
// byte.
std::vector<uint8_t> held;

bool job_exists() { return printd_job_cancelled() == 0; }

// Resets the caller's variable, so a repeated close cannot hit a number the system has since given
// to another file.
void close_fd(int &f)
{
    if (f >= 0)
        close(f);
    f = -1;
}

// Loops because one call may take only part of the data. A send that exceeds the socket's timeout
// fails with an errno other than EINTR and so ends the loop with false.
bool write_all(int f, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return. The
        // comparison works only when the connection was stored in sock before the first write.
        ssize_t w = f == sock ? send(f, p, n, MSG_NOSIGNAL) : write(f, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// One reply byte; -1 when the server closed, failed or stalled.
int read_reply(int s)
{
    uint8_t b;
    for (;;) {
        ssize_t r = recv(s, &b, 1, 0);
        if (r == 1)
            return b;
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

const char *lpr_host() { return printd_printer ? printd_printer->device : ""; }

// Spaces go too, since a space would end the queue name within the subcommand line. A name with
// nothing left becomes "AUTO".
void lpr_queue(char *out, size_t size)
{
    char q[sizeof printd_printer->second + 1] = "";
    if (printd_printer)
        lpr_clean_text(q, sizeof q - 1, printd_printer->second, " ");
    copy_text(out, size, q[0] ? q : "AUTO");
}

// The first usable source wins. An environment value outside 1-65535, or one that is no number, is
// passed over in favour of the service entry.
int lpd_port()
{
    if (lpr_port > 0)
        return lpr_port;
    if (const char *env = getenv("VARONTE_LPD_PORT")) {
        long v = strtol(env, nullptr, 10);
        if (v > 0 && v < 65536)
            return int(v);
    }
    servent *s = getservbyname("printer", "tcp");
    // The service entry holds the port in network byte order.
    return s ? ntohs(uint16_t(s->s_port)) : 515;
}

// The addresses of the LPR host; null when it cannot be resolved.
addrinfo *resolve_host()
{
    const char *host = lpr_host();
    // An empty host counts as unresolved, without asking the resolver. The caller frees a list
    // that is returned.
    if (!host[0])
        return nullptr;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::string port = std::to_string(lpd_port());
    if (getaddrinfo(host, port.c_str(), &hints, &res) != 0)
        return nullptr;
    return res;
}

int new_socket(const addrinfo *a)
{
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0)
        return -1;
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. The receive
    // limit is what lets read_reply return -1 on a stalled server; on Linux the send limit bounds
    // connect as well.
    timeval tv{lpr_reply_timeout_ms / 1000, (lpr_reply_timeout_ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return s;
}

// The streaming connection: a refusing server is asked again every 5 s while the job exists.
int open_stream()
{
    addrinfo *res = resolve_host();
    if (!res)
        return 1;
    int result = 1;
    for (;;) {
        // Each attempt takes a fresh socket, as one whose connect failed cannot be relied on for
        // another try.
        int s = new_socket(res);
        if (s < 0)
            break;
        if (connect(s, res->ai_addr, res->ai_addrlen) == 0) {
            sock = s;
            result = 0;
            break;
        }
        // Saved first, because close may change errno.
        int e = errno;
        close(s);
        // Only a refusal is worth waiting for; an unreachable host, a timeout or a cancelled job
        // ends the loop with result 1.
        if (e != ECONNREFUSED || !job_exists())
            break;
        printd_set_job_state(JOB_PRINTING, msg_text(616));
        lpr_sleep(lpr_refused_wait_ms);
    }
    freeaddrinfo(res);
    return result;
}

bool safe_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The file lies in the working directory. Host characters other than letters, digits, '.' and '-'
// become '_', so "ps 1/a" gives "ps_1_a" and a slash cannot lead into another folder.
int open_temp()
{
    // Host, time and process: daemons of two printers of one host never share a file.
    std::string host;
    for (const char *p = lpr_host(); *p && host.size() < LPR_HOST_MAX; p++)
        host += safe_name_char(*p) ? *p : '_';
    char name[128];
    snprintf(name, sizeof name, "%s_%X_%d", host.c_str(), unsigned(time(nullptr)), int(getpid()));
    // O_EXCL makes an existing file of that name a failure instead of overwriting it.
    fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    path = name;
    sys_file_written(path.c_str());
    return 0;
}

// The folder an 'F' printer writes into: its device text, else "<common data>/Varonte/output".
std::string output_folder()
{
    if (printd_printer && printd_printer->device[0] == '/')
        return sys_stored_path(printd_printer->device, sizeof printd_printer->device);
    std::string folder = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/output";
    sys_mkdir(folder.c_str());
    return folder;
}

int open_file()
{
    // A name refused is no fault of the folder: errno tells only what the folder said.
    auto refuse = [] {
        errno = 0;
        return 1;
    };
    char name[300];
    if (printd_job.page_count) {
        if (!job_page_name(printd_job.output_file, printd_job.current_page, name, sizeof name))
            return refuse();
    } else {
        // Without a page count the job's file name is used as it stands; otherwise each page gets
        // a name of its own from job_page_name.
        copy_text(name, sizeof name, printd_job.output_file);
    }
    // The name comes from the network: a bare name goes into the printer's folder, a path
    // must lie in that folder, and a link there is never followed.
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    if (!base[0] || strcmp(base, ".") == 0 || strcmp(base, "..") == 0)
        return refuse();
    for (const char *p = base; *p; p++)
        if (uint8_t(*p) < 0x20)
            return refuse();
    std::string folder = output_folder();
    if (base != name) {
        // The part before the last separator: "/out/a.ps" gives "/out", and "/a.ps" gives an empty
        // text that stands for the root. Both folders are compared after realpath, so links and
        // ".." in either spelling do not matter.
        std::string dir(name, size_t(base - name - 1));
        char a[PATH_MAX], b[PATH_MAX];
        if (!realpath(dir.empty() ? "/" : dir.c_str(), a) || !realpath(folder.c_str(), b) || strcmp(a, b) != 0)
            return refuse();
    }
    // Written under a temporary name and renamed when the page is complete, so that a
    // program watching the folder never takes half a page and a failed page leaves the
    // previous file alone.
    std::string full = folder + "/" + base;
    struct stat st;
    // A link passes this test because the later rename replaces the link itself and leaves its
    // target untouched.
    if (lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return refuse(); // a device, folder or pipe of that name is never replaced
    // Relies on fd being -1, which out_close has seen to. Only a name already taken leads to the
    // next number; any other error stops at once and leaves errno for the caller.
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char tmp[64];
        snprintf(tmp, sizeof tmp, "/.vt-printd-%d-%d.tmp", int(getpid()), attempt);
        temp_path = folder + tmp;
        fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return 1;
    path = full;
    return 0;
}

int open_port()
{
    // The port is either the byte 1-9 or the digit '1'-'9'. Both 3 and '3' give 3, hence
    // "/dev/lp2" with the default format; '0' stays 48 and is rejected.
    int n = uint8_t(printd_printer->device[0]);
    if (n >= '1' && n <= '9')
        n -= '0';
    if (n < 1 || n > 9)
        return 1;
    char dev[64];
    snprintf(dev, sizeof dev, out_lpt_format, n - 1);
    fd = open(dev, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    // Exclusive: a second daemon or spooler on the port fails instead of mixing output.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close_fd(fd);
        return 1;
    }
    path = dev;
    return 0;
}

} // namespace

std::string out_folder() { return output_folder(); }

int out_open()
{
    // Finishes a channel still open, which may rename its page into place. This must come before
    // the resets below, because out_close reads discarded, path and temp_path.
    out_close();
    path.clear();
    temp_path.clear();
    discarded = false;
    held.clear();
    // A write to a broken connection or pipe then returns an error instead of ending the daemon.
    signal(SIGPIPE, SIG_IGN);
    char c = printd_printer ? printd_printer->kind : 0;
    int r;
    switch (c) {
    case CONN_PARALLEL: r = open_port(); break;
    case CONN_FILE: r = open_file(); break;
    case CONN_LPR:
        // With a known size the data can go straight to the server, as the protocol wants the
        // length ahead of the data. Otherwise the size is known only when the temporary file is
        // complete.
        if (driver_size_known) {
            r = open_stream();
            c = 'B';
        } else {
            r = open_temp();
            c = 'R';
        }
        break;
    case CONN_SYSTEM:
    case CONN_MACOSX:
    case CONN_LINUX:
        // These printers print through the system; only its drivers print there, any other
        // would write into nothing and report the page printed.
        r = strcmp(printd_job.driver, "Windows") == 0 || strcmp(printd_job.driver, "MacOSX") == 0 ? 0 : 1;
        c = 0;
        break;
    default:
        // Command pipes, raw sockets and the rest have no channel here: failing keeps the
        // job from being reported printed when nothing was sent.
        r = 1;
        break;
    }
    if (r) {
        // When open_file failed, both descriptors are already -1, so nothing is closed here and
        // errno still tells the reason.
        close_fd(fd);
        close_fd(sock);
        return 1;
    }
    kind = c;
    open_state = true;
    return 0;
}

// Returns 1 when there is nothing to report, including when no port is open, and 0 only when both
// queries show an error.
int out_lpt_error()
{
    if (kind != 'P' || fd < 0)
        return 1;
    // Linux keeps no error latch to clear: the status is asked twice, as a clear-and-query.
    for (int attempt = 0; attempt < 2; attempt++) {
        int status = 0;
        if (ioctl(fd, LPGETSTATUS, &status) != 0)
            return 1; // not a printer port: nothing to report
        // LP_PERRORP is active low, so a cleared bit means an error; LP_POUTPA is set when the
        // paper is out.
        bool error = !(status & LP_PERRORP) || (status & LP_POUTPA);
        if (!error)
            return 1;
    }
    return 0;
}

int out_write(const void *data, size_t n)
{
    // A length of 0 means text, so data must then end in a zero byte; an empty binary block cannot
    // be passed this way.
    if (n == 0)
        n = strlen(static_cast<const char *>(data));
    if (!open_state)
        return 1;
    switch (kind) {
    case 0: return 0;
    case 'B': {
        // A block is taken whole or not at all: with 32000 bytes held, 800 more would make 32800,
        // above 32768, and the call fails with held unchanged.
        if (held.size() + n > OUT_HELD_MAX)
            return 1;
        const uint8_t *p = static_cast<const uint8_t *>(data);
        held.insert(held.end(), p, p + n);
        return 0;
    }
    case 'D': return write_all(sock, data, n) ? 0 : 1;
    default: return write_all(fd, data, n) ? 0 : 1;
    }
}

// The page's fate is settled here, so out_discard has to be called earlier. A channel still in 'B'
// just loses its held bytes and its connection. path is kept until the next out_open, so out_path
// can still name the temporary file for LPR_Send.
void out_close()
{
    if (open_state) {
        switch (kind) {
        case 'F':
            close_fd(fd);
            // The rename is tried only for a page that is wanted; whichever condition fails, the
            // temporary file is removed and the previous output stays.
            if (discarded || !job_exists() || rename(temp_path.c_str(), path.c_str()) != 0)
                unlink(temp_path.c_str());
            break;
        case 'R':
            close_fd(fd);
            // A good file stays on disk for LPR_Send, which removes it after the transfer.
            if ((discarded || !job_exists()) && !path.empty())
                unlink(path.c_str());
            break;
        case 'D':
            // Without the closing byte the server drops a page that failed or was cancelled.
            if (!discarded && job_exists()) {
                printd_set_job_state(JOB_PRINTING, msg_text(141));
                uint8_t zero = 0;
                if (write_all(sock, &zero, 1))
                    read_reply(sock);
            }
            break;
        default: break;
        }
    }
    close_fd(fd);
    close_fd(sock);
    held.clear();
    kind = 0;
    open_state = false;
}

void out_flush() {}

// Only sets the mark that out_close reads; the next out_open clears it.
void out_discard() { discarded = true; }

int out_kind() { return kind; }

const char *out_path() { return path.c_str(); }

// max leaves out the ending zero byte, so out needs max + 1 bytes. Only kept characters count
// towards it: "a b/c" with drop " /" gives "abc". Bytes from 0x80 up pass unchanged.
void lpr_clean_text(char *out, size_t max, const char *in, const char *drop)
{
    size_t n = 0;
    for (const char *p = in; *p && n < max; p++) {
        uint8_t c = uint8_t(*p);
        if (c < 0x20 || c == 0x7F || strchr(drop, *p))
            continue;
        out[n++] = *p;
    }
    out[n] = 0;
}

// A missing, unreadable or out-of-range counter counts as 100, so the first number handed out is
// 101; after 999 comes 100. The number is returned even when it could not be stored.
int lpr_next_job_number()
{
    const char *name = ".vt-print_job_count";
    int n = 100;
    int f = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f >= 0) {
        char text[32] = "";
        ssize_t r = read(f, text, sizeof text - 1);
        close(f);
        if (r > 0) {
            text[r] = 0;
            long v = 0;
            if (sscanf(text, "%ld", &v) == 1 && v >= 100 && v <= 999)
                n = int(v);
        }
    }
    n++;
    if (n > 999)
        n = 100;
    // Written beside the counter and renamed over it, so a reader never finds a half-written
    // number.
    std::string tmp = std::string(name) + "." + std::to_string(getpid());
    f = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f >= 0) {
        std::string text = std::to_string(n);
        bool ok = write_all(f, text.data(), text.size());
        close(f);
        if (!ok || rename(tmp.c_str(), name) != 0)
            unlink(tmp.c_str());
    }
    return n;
}

// Each call uses up a job number. For number 101, host "alpha" and job "Label" the data name is
// "dfA101alpha" and the control file has 56 bytes; with the 16-byte line "\00256 cfA101alpha\n"
// and the zero byte, 73 is returned.
int LPR_ControlFile(char *buffer, char *data_name)
{
    int number = lpr_next_job_number();
    char raw_host[65] = "";
    gethostname(raw_host, 64);
    raw_host[64] = 0;
    char host[32], job[LPR_JOB_NAME_MAX + 1];
    lpr_clean_text(host, 31, raw_host, " /"); // RFC 1179 allows 31 characters of host
    lpr_clean_text(job, LPR_JOB_NAME_MAX, printd_job.job_name);
    snprintf(data_name, LPR_DATA_NAME_MAX, "dfA%03d%s", number % 1000, host);
    char control[LPR_CONTROL_MAX];
    // With a 79-character job name and 31 characters of host this comes to 282 bytes, so the
    // limits above keep it within the buffer. The count cl leaves out the zero byte, as the
    // subcommand must.
    int cl = snprintf(control, sizeof control, "J%s\nCA\nH%s\nP%s\nN%s\nf%s\nU%s\n", job, host, "USER", job,
                      data_name, data_name);
    int n = snprintf(buffer, LPR_CONTROL_MAX, "\002%d cfA%03d%s\n%s", cl, number % 1000, host, control);
    buffer[n] = 0;
    return n + 1;
}

namespace {

bool send_text(int s, const char *text) { return write_all(s, text, strlen(text)); }

// Sends the control file as RFC 1179 has it: the subcommand line, its reply, then the file
// with its zero byte and the second reply.
bool send_control_file(int s, const char *buffer, int length)
{
    const char *nl = static_cast<const char *>(memchr(buffer, '\n', size_t(length)));
    if (!nl)
        return false;
    // The line feed belongs to the subcommand: the 73 bytes of the example in LPR_ControlFile go
    // out as 16 and then 57, zero byte included.
    size_t head = size_t(nl - buffer) + 1;
    return write_all(s, buffer, head) && read_reply(s) == 0 && write_all(s, buffer + head, size_t(length) - head) &&
           read_reply(s) == 0;
}

} // namespace

// Moves the channel from 'B' to 'D'; on any other channel it does nothing and returns 0, so a
// driver may call it whatever the printer. After a failure the state stays 'B', and out_close then
// sends no closing byte.
int LPR_StartStream(long n)
{
    if (kind != 'B')
        return 0;
    char queue[48], line[96], control[LPR_CONTROL_MAX], data_name[LPR_DATA_NAME_MAX];
    lpr_queue(queue, sizeof queue);
    snprintf(line, sizeof line, "\002%s\n", queue);
    if (!send_text(sock, line) || read_reply(sock) != 0)
        return PRINTD_ROW_WRITE_ERROR;
    // Needed even when no control file is wanted, because it also makes the data file's name.
    int cl = LPR_ControlFile(control, data_name);
    if (lpr_control_file_wanted && !send_control_file(sock, control, cl))
        return PRINTD_ROW_WRITE_ERROR;
    // The size covers what was written before the call: 200 bytes held and n = 50000 announce
    // 50200. The driver has to write exactly n more, since the server counts by this number.
    snprintf(line, sizeof line, "\003%ld %s\n", long(held.size()) + n, data_name);
    if (!send_text(sock, line) || read_reply(sock) != 0)
        return PRINTD_ROW_WRITE_ERROR;
    if (!held.empty() && !write_all(sock, held.data(), held.size()))
        return PRINTD_ROW_WRITE_ERROR;
    held.clear();
    // Set only after the held bytes are out, so that later writes follow them in order.
    kind = 'D';
    return 0;
}

namespace {

FILE *lpr_log = nullptr;

// Goes to standard output and, while LPR_Send has it open, to the log file. Both are flushed at
// each line, so a stalled transfer shows how far it came.
void log_line(const char *text)
{
    char stamp[16];
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%T", &local);
    printf("%s %s\n", stamp, text);
    fflush(stdout);
    if (lpr_log) {
        fprintf(lpr_log, "%s %s\n", stamp, text);
        fflush(lpr_log);
    }
}

// One step of the dialogue: send, read the reply, check it, each logged.
bool dialogue_step(int s, const char *what, const char *data, size_t n)
{
    std::string w(what);
    if (!write_all(s, data, n))
        return false;
    log_line((w + ": write ok!").c_str());
    int r = read_reply(s);
    if (r < 0)
        return false;
    log_line((w + ": read ok!").c_str());
    if (r != 0)
        return false;
    log_line((w + ": status ok!").c_str());
    return true;
}

// Takes over fd and sock, so the channel must be closed beforehand. Its returns after connecting
// leave both for LPR_Send to close.
int lpr_transfer(const char *file)
{
    addrinfo *res = resolve_host();
    if (!res) {
        printd_set_job_state(JOB_ERROR, "Unknown host");
        return 1;
    }
    printd_set_job_state(JOB_PRINTING, msg_text(130));
    int wait_units = 1;
    int s = -1;
    for (;;) {
        log_line("Opening socket");
        s = new_socket(res);
        if (s < 0) {
            freeaddrinfo(res);
            printd_set_job_state(JOB_ERROR, "Connection fault");
            return 1;
        }
        log_line("Connect...");
        if (connect(s, res->ai_addr, res->ai_addrlen) == 0)
            break;
        int e = errno;
        close(s);
        s = -1;
        if (e == ECONNREFUSED && job_exists()) {
            lpr_sleep(wait_units * lpr_backoff_unit_ms);
            // Doubles up to 8: with the default unit the waits are 1, 2, 4, 8 and then 8 s again.
            wait_units = std::min(wait_units * 2, 8);
            continue;
        }
        freeaddrinfo(res);
        if (e == ECONNREFUSED)
            return 0; // the job has gone
        printd_set_job_state(JOB_ERROR, "Connection fault");
        return 1;
    }
    freeaddrinfo(res);
    // Stored before the first write, so that write_all uses send for this socket.
    sock = s;
    log_line("Connect OK");
    struct stat st;
    long size = stat(file, &st) == 0 ? long(st.st_size) : 0;
    char queue[48], line[96], control[LPR_CONTROL_MAX], data_name[LPR_DATA_NAME_MAX];
    lpr_queue(queue, sizeof queue);
    snprintf(line, sizeof line, "\002%s\n", queue);
    log_line("Requesting for que...");
    if (!dialogue_step(s, "Requesting for que", line, strlen(line)))
        return PRINTD_ROW_WRITE_ERROR;
    int cl = LPR_ControlFile(control, data_name);
    if (lpr_control_file_wanted) {
        log_line("Sending control file...");
        const char *nl = static_cast<const char *>(memchr(control, '\n', size_t(cl)));
        size_t head = size_t(nl - control) + 1;
        if (!dialogue_step(s, "Sending control file", control, head) ||
            !dialogue_step(s, "Sending control file", control + head, size_t(cl) - head))
            return PRINTD_ROW_WRITE_ERROR;
    }
    snprintf(line, sizeof line, "\003%ld %s\n", size, data_name);
    char text[64];
    snprintf(text, sizeof text, " %s %ld", "Sending file size...", size);
    log_line(text);
    if (!dialogue_step(s, "Sending file size", line, strlen(line)))
        return PRINTD_ROW_WRITE_ERROR;
    fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return PRINTD_ROW_WRITE_ERROR;
    printd_set_job_state(JOB_SENDING, msg_text(144));
    log_line("Sending data file...");
    std::vector<char> chunk(LPR_CHUNK);
    long sent = 0;
    int shown = -1;
    while (sent < size) {
        // size is above 0 inside the loop, so the division holds for an empty file too. 16384 of
        // 65536 bytes sent gives 25; the state is set only when the figure changes.
        int percent = int(sent * 100 / size);
        if (percent != shown) {
            snprintf(text, sizeof text, "%s: %d %%", msg_text(144), percent);
            printd_set_job_state(JOB_SENDING, text);
            shown = percent;
        }
        // A cancelled job is no error: the return skips the closing byte, and LPR_Send drops the
        // connection and the file.
        if (!job_exists())
            return 0;
        ssize_t r = read(fd, chunk.data(), chunk.size());
        // An end of file here means fewer bytes than announced, so the transfer fails.
        if (r <= 0)
            return PRINTD_ROW_WRITE_ERROR;
        if (!write_all(s, chunk.data(), size_t(r)))
            return PRINTD_ROW_WRITE_ERROR;
        sent += r;
    }
    log_line("Data file sent...");
    close_fd(fd);
    unlink(file);
    printd_set_job_state(JOB_SENDING, msg_text(141));
    log_line("Waiting ACK...");
    uint8_t zero = 0;
    if (!write_all(s, &zero, 1))
        return PRINTD_ROW_WRITE_ERROR;
    log_line("Waiting ACK: write ok!");
    int ack = read_reply(s);
    if (ack < 0)
        return PRINTD_ROW_WRITE_ERROR;
    log_line("Waiting ACK: read ok!");
    // All data has gone out by now, so a refusing status is logged but the transfer still counts
    // as done; only a missing reply fails it.
    if (ack != 0)
        log_line("Waiting ACK: status failed (ignored)");
    return 0;
}

} // namespace

int LPR_Send(const char *file)
{
    if (!lpr_log) {
        // Opened by descriptor because fopen has no standard way to refuse a link. If it fails,
        // the lines go to standard output only.
        int f = open(".vtlpr.log", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f >= 0)
            lpr_log = fdopen(f, "a");
    }
    signal(SIGPIPE, SIG_IGN);
    int result = lpr_transfer(file);
    close_fd(fd);
    close_fd(sock);
    // Removes the file whatever the result, so a failed transfer cannot be repeated from it. After
    // a full transfer lpr_transfer has already removed it, and this call finds nothing.
    unlink(file);
    log_line("LPR_Send end");
    if (lpr_log) {
        fclose(lpr_log);
        lpr_log = nullptr;
    }
    // The pause follows failed transfers as well, and begins only when the connection and the log
    // are closed.
    if (lpr_pause_after_send)
        lpr_sleep(lpr_pause_ms);
    return result;
}
