// Client of the print-server protocol: one call per command over a greeted connection.
#include "libs/base/printsrv.h"
#include "libs/base/bytes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr bool host_big = std::endian::native == std::endian::big;

// Waits for a non-blocking connect; true when it completed.
bool finish_connect(int s, int timeout_ms)
{
    pollfd p{s, POLLOUT, 0};
    int r;
    do
        r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

int send_header(int s, int code)
{
    uint8_t h[4];
    printsrv_header_make(h, code);
    return net_send_all(s, h, 4) == 4 ? 0 : -1;
}

// A text field of the request: the text up to its NUL, cut to width - 1, zero-filled.
int send_text_field(int s, const char *text, size_t width)
{
    uint8_t field[PRINTSRV_PATH_SIZE];
    put_text(field, width, text);
    return net_send_all(s, field, width) == int(width) ? 0 : -1;
}

// Replies of bounded size are in whole by the deadline their request set (net_reply_deadline).
int recv_u32(int s, uint32_t *v, int64_t by)
{
    uint8_t b[4];
    if (net_recv_by(s, b, 4, by) != 4)
        return -1;
    *v = get_u32(b, host_big);
    return 0;
}

int recv_byte(int s, int64_t by)
{
    uint8_t b;
    return net_recv_by(s, &b, 1, by) == 1 ? b : -1;
}

// A yes-or-no reply: 1 or 0. Any other byte is not this request's answer: the connection is out
// of step and the request counts as unanswered (-1).
int recv_yes_no(int s, int64_t by)
{
    const int b = recv_byte(s, by);
    return b == 0 || b == 1 ? b : -1;
}

long get_file_list(int s, int code, uint8_t *first, uint8_t *buffer, size_t capacity)
{
    int64_t by = net_reply_deadline();
    *first = 0;
    if (send_header(s, code) != 0)
        return -1;
    int mark = recv_byte(s, by);
    if (mark < 0)
        return -1;
    *first = uint8_t(mark);
    if (mark == 0)
        return 0;
    uint32_t len;
    if (recv_u32(s, &len, by) != 0 || len > capacity)
        return -1;
    if (len && net_recv_by(s, buffer, len, by) != int(len))
        return -1;
    return long(len);
}

} // namespace

int printsrv_retry_ms = 1000;

int printsrv_retry_pause_ms(int strikes)
{
    const int doublings = std::clamp(strikes - 1, 0, 5);
    return printsrv_retry_ms << doublings;
}

int printsrv_connect(const char *host)
{
    return printsrv_connect_port(host, printsrv_port());
}

int printsrv_connect_port(const char *host, int port)
{
    net_startup();
    if (!host || !*host)
        host = "localhost";
    // Through the resolver, so an address text or "localhost" asks no name server.
    NetHostAddresses to_host;
    net_host_resolve(host, &to_host);
    if (to_host.count == 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = to_host.address[0];
    to.sin_port = htons(uint16_t(port));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -3;
    int connect_ms;
    net_get_timeouts(&connect_ms, nullptr);
    int r = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (r != 0 && (errno != EINPROGRESS || !finish_connect(s, connect_ms))) {
        net_close(s);
        return -4;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    net_apply_reply_timeout(s);

    int64_t by = net_reply_deadline();
    uint8_t hello[4];
    printsrv_hello_bytes(hello);
    if (net_send_all(s, hello, 4) != 4) {
        net_close(s);
        return -4;
    }
    int answer = recv_byte(s, by);
    if (answer < 0) {
        net_close(s);
        return -4;
    }
    if (answer == 0) {
        net_close(s);
        return -5;
    }
    return s;
}

long printsrv_get_job_list(int s, uint8_t *buffer, size_t capacity)
{
    int64_t by = net_reply_deadline();
    if (send_header(s, PRINTSRV_JOB_LIST) != 0)
        return -1;
    uint32_t n;
    if (recv_u32(s, &n, by) != 0)
        return -1;
    // Only whole records, and never more than the caller has room for.
    if (n > capacity || n % PRINTSRV_JOB_SIZE != 0)
        return -1;
    if (n && net_recv_by(s, buffer, n, by) != int(n))
        return -1;
    return long(n);
}

long printsrv_get_printer_list(int s, uint8_t *first, uint8_t *buffer, size_t capacity)
{
    return get_file_list(s, PRINTSRV_PRINTER_LIST, first, buffer, capacity);
}

long printsrv_get_scanner_list(int s, uint8_t *first, uint8_t *buffer, size_t capacity)
{
    return get_file_list(s, PRINTSRV_SCANNER_LIST, first, buffer, capacity);
}

int printsrv_put_spool_file(int s, const char *key, const uint8_t *data, uint32_t length)
{
    int64_t by = net_reply_deadline();
    uint8_t len[4];
    put_u32(len, length, host_big);
    if (send_header(s, PRINTSRV_PUT_SPOOL) != 0 || send_text_field(s, key, PRINTSRV_KEY_SIZE) != 0 ||
        net_send_all(s, len, 4) != 4 || (length && net_send_all(s, data, length) != int(length)))
        return -1;
    return recv_yes_no(s, by);
}

int printsrv_get_gamut(int s, const char *folder, const char *name, const char *local_path)
{
    int64_t by = net_reply_deadline();
    if (send_header(s, PRINTSRV_GET_GAMUT) != 0 || send_text_field(s, folder, PRINTSRV_FOLDER_SIZE) != 0 ||
        send_text_field(s, name, PRINTSRV_PROFILE_SIZE) != 0)
        return -1;
    uint32_t mtime, size;
    if (recv_u32(s, &mtime, by) != 0 || recv_u32(s, &size, by) != 0)
        return -1;
    if (size == 0)
        return 0;
    // The body is a long transfer: it may take its time, but not trickle.
    NetFlow flow;
    net_flow_start(&flow, size);

    // The body goes to a temporary file beside the target, which a failed transfer never replaces.
    std::string tmp = std::string(local_path) + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    int result = fd < 0 ? 1 : 0;
    uint8_t chunk[PRINTSRV_GAMUT_CHUNK];
    uint32_t left = size;
    while (left) {
        size_t n = left < sizeof chunk ? left : sizeof chunk;
        if (net_recv_flow(s, chunk, n, &flow) != int(n))
            break;
        left -= uint32_t(n);
        if (fd >= 0 && result == 0) {
            size_t done = 0;
            while (done < n) {
                ssize_t w = write(fd, chunk + done, n - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    result = 1;
                    break;
                }
                done += size_t(w);
            }
        }
    }
    if (fd >= 0) {
        if (close(fd) != 0)
            result = 1;
        if (left || result != 0) {
            unlink(tmp.c_str());
        } else {
            fchmodat(AT_FDCWD, tmp.c_str(), 0644, 0);
            if (rename(tmp.c_str(), local_path) != 0) {
                unlink(tmp.c_str());
                result = 1;
            }
        }
    }
    if (left)
        return -1;
    if (result == 0)
        sys_set_file_time(local_path, time_t(mtime), time_t(mtime));
    return result;
}

int printsrv_new_job_id(int s, char key[16])
{
    int64_t by = net_reply_deadline();
    if (send_header(s, PRINTSRV_NEW_JOB_ID) != 0 || net_recv_by(s, key, PRINTSRV_KEY_SIZE, by) != PRINTSRV_KEY_SIZE)
        return -1;
    key[PRINTSRV_KEY_SIZE - 1] = 0;
    return 1;
}

int printsrv_cancel_job(int s, const char *key)
{
    int64_t by = net_reply_deadline();
    if (send_header(s, PRINTSRV_CANCEL) != 0 || send_text_field(s, key, PRINTSRV_KEY_SIZE) != 0)
        return -1;
    return recv_yes_no(s, by);
}

namespace {

// The first record of a job list on s that matches, into *rec: PRINTSRV_LISTED,
// PRINTSRV_NOT_LISTED, PRINTSRV_LIST_CUT as printsrv_find_job tells them, or -1.
int find_listed(int s, std::vector<uint8_t> *list, const std::function<bool(const uint8_t *rec)> &matches,
                uint8_t **rec)
{
    list->assign(size_t(PRINTSRV_LIST_JOBS) * PRINTSRV_JOB_SIZE, 0);
    *rec = nullptr;
    const long n = printsrv_get_job_list(s, list->data(), list->size());
    if (n < 0)
        return -1;
    for (long at = 0; at + PRINTSRV_JOB_SIZE <= n; at += PRINTSRV_JOB_SIZE)
        if (matches(list->data() + at)) {
            *rec = list->data() + at;
            return PRINTSRV_LISTED;
        }
    return n / PRINTSRV_JOB_SIZE >= PRINTSRV_LIST_JOBS ? PRINTSRV_LIST_CUT : PRINTSRV_NOT_LISTED;
}

} // namespace

int printsrv_find_job(int s, const char *key, std::vector<uint8_t> *list, uint8_t **rec)
{
    return find_listed(
        s, list,
        [key](const uint8_t *r) {
            return strncmp(reinterpret_cast<const char *>(r + PRINTSRV_KEY_OFFSET), key, PRINTSRV_KEY_SIZE) == 0;
        },
        rec);
}

bool printsrv_job_gone(int s, const char *key)
{
    std::vector<uint8_t> list;
    uint8_t *rec;
    return printsrv_find_job(s, key, &list, &rec) == PRINTSRV_NOT_LISTED;
}

namespace {

// A record's text field as a string, ended by its NUL or by the field's end.
std::string record_text(const uint8_t *rec, int offset, size_t width)
{
    const char *p = reinterpret_cast<const char *>(rec + offset);
    return std::string(p, strnlen(p, width));
}

// The job id of a spooler key "*<index>-<id>": what follows its first '-' (the whole key
// when it has none).
std::string spooler_id(const std::string &key)
{
    const size_t dash = key.find('-');
    return dash == std::string::npos ? key : key.substr(dash + 1);
}

// The spooler job of printer with the id of key as a job list on s shows it: its key there
// into out. PRINTSRV_LISTED, PRINTSRV_NOT_LISTED or PRINTSRV_LIST_CUT as printsrv_find_job
// gives them, or -1.
int find_spooler_job(int s, const char *key, const char *printer, char out[PRINTSRV_KEY_SIZE])
{
    const std::string id = spooler_id(key);
    std::vector<uint8_t> list;
    uint8_t *rec;
    const int found = find_listed(
        s, &list,
        [&](const uint8_t *r) {
            const std::string listed = record_text(r, PRINTSRV_KEY_OFFSET, PRINTSRV_KEY_SIZE);
            return printer && listed[0] == '*' && spooler_id(listed) == id &&
                   record_text(r, PRINTSRV_PRINTER_OFFSET, PRINTSRV_PRINTER_SIZE) == printer;
        },
        &rec);
    if (found == PRINTSRV_LISTED)
        copy_text(out, PRINTSRV_KEY_SIZE, record_text(rec, PRINTSRV_KEY_OFFSET, PRINTSRV_KEY_SIZE).c_str());
    return found;
}

} // namespace

int printsrv_cancel_job_gone(int s, const char *key, const char *printer)
{
    char now[PRINTSRV_KEY_SIZE];
    copy_text(now, sizeof now, key);
    if (key[0] == '*') {
        const int found = find_spooler_job(s, key, printer, now);
        if (found != PRINTSRV_LISTED)
            return found < 0 ? -1 : found == PRINTSRV_NOT_LISTED ? 1 : 0;
    }
    const int r = printsrv_cancel_job(s, now);
    if (r != 0)
        return r;
    std::vector<uint8_t> list;
    uint8_t *rec;
    const int found = printsrv_find_job(s, now, &list, &rec);
    return found < 0 ? -1 : found == PRINTSRV_NOT_LISTED ? 1 : 0;
}

int printsrv_cancel_job_asking_again(int s, const char *key, const char *printer, int *again)
{
    *again = -1;
    // Where s reached the host, read while it is connected.
    uint32_t address = 0;
    int port = 0;
    const bool placed = net_socket_peer(s, &address, &port) == 1;
    int r = printsrv_cancel_job_gone(s, key, printer);
    if (r >= 0 || !placed || !net_peer_closed(s))
        return r;
    char text[20];
    net_address_text(address, text);
    *again = printsrv_connect_port(text, port);
    return *again >= 0 ? printsrv_cancel_job_gone(*again, key, printer) : -1;
}

int printsrv_delete_file(int s, const char *path)
{
    // A longer path is refused whole: cut, it could name another file.
    if (strlen(path) >= PRINTSRV_PATH_SIZE)
        return -1;
    int64_t by = net_reply_deadline();
    if (send_header(s, PRINTSRV_DELETE_FILE) != 0 || send_text_field(s, path, PRINTSRV_PATH_SIZE) != 0)
        return -1;
    return recv_yes_no(s, by);
}

int printsrv_get_profile_list(int s, const char *key, DirEntry *list, int capacity)
{
    int64_t by = net_reply_deadline();
    if (send_header(s, PRINTSRV_PROFILE_LIST) != 0 || send_text_field(s, key, PRINTSRV_LIST_KEY_SIZE) != 0)
        return -1;
    uint32_t count;
    if (recv_u32(s, &count, by) != 0 || capacity < 0 || count > uint32_t(capacity))
        return -1;
    // The caller's list changes only once the whole reply is in.
    std::vector<uint8_t> raw(size_t(count) * PRINTSRV_DIR_ENTRY_SIZE);
    if (count && net_recv_by(s, raw.data(), raw.size(), by) != int(raw.size()))
        return -1;
    for (uint32_t i = 0; i < count; i++)
        dir_entry_read(raw.data() + size_t(i) * PRINTSRV_DIR_ENTRY_SIZE, &list[i], host_big);
    return int(count);
}
