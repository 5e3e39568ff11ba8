// The head controller's client. Commands on the control socket are serialised by one lock,
// so the panel's temperature reads never interleave with a thread's block; every transfer is
// checked, and a failed one is reported as such, never as the reply buffer's old content.
#include "varonte/printing/ui/hcc.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <climits>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Talks to a print-head controller over two TCP connections: 64-byte command blocks and their
// replies on the control socket, image columns on the data socket. hcc_connect_thread has to
// succeed first, as it opens both sockets, runs the updates the controller asks for and then sets
// hcc_state to HCC_READY; hcc_send_job_thread can then send an image. Plain commands pass through
// exchange, while line uploads and waveforms do their own transfers under the same command_lock.
// Status text and waveform name sit behind text_lock; sockets, readings and state are atomics
// shared between the threads.
const HccMode HCC_MODES[3] = {
    {"20KHz/4,7,12 pl", 10, {1, 2, 3}},
    {"20KHz/7,12,18 pl", 10, {1, 2, 3}},
    {"30KHz/4,7,12 pl", 40, {2, 3, 4}},
};

std::atomic<int> hcc_state{HCC_IDLE};
std::atomic<int> hcc_job_loaded{0};
std::atomic<int> hcc_frequency{10000};
std::atomic<int> hcc_mode_index{0};
std::atomic<int> hcc_setpoint{32};
std::atomic<double> hcc_voltage_offset{0.0};
std::atomic<double> hcc_temperature{0.0};

namespace {

std::mutex text_lock;    // status text and waveform name
std::mutex command_lock; // one command block at a time on the control socket
char status_text[HCC_STATUS_MAX + 1];
char waveform_name[HCC_NAME_MAX + 1];
// -1 stands for no connection; the send and receive helpers refuse it, so a command without a
// connection simply fails.
std::atomic<int> control_socket{-1};
std::atomic<int> data_socket{-1};

int64_t steady_ms()
{
    using namespace std::chrono;
    // The steady clock ignores changes of the wall time, so the connect time limit can neither
    // stretch nor shrink.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void steady_sleep(int ms) { sys_sleep(ms); }

void close_socket(std::atomic<int> &s)
{
    // Swapping in -1 first means that of two closers only one gets the descriptor, and a number
    // the system has reused is not closed twice.
    int fd = s.exchange(-1);
    if (fd >= 0)
        net_close(fd);
}

// An index out of range takes the nearest mode: -1 gives entry 0 and 7 gives entry 2.
const HccMode &mode_of(int index) { return HCC_MODES[std::clamp(index, 0, 2)]; }

} // namespace

HccClock hcc_clock = {steady_ms, steady_sleep};

void hcc_command_write(const HccCommand *in, uint8_t out[HCC_BLOCK_BYTES])
{
    for (int i = 0; i < 16; i++)
        put_u32le(out + 4 * i, uint32_t(in->word[i]));
}

void hcc_command_read(const uint8_t in[HCC_BLOCK_BYTES], HccCommand *out)
{
    for (int i = 0; i < 16; i++)
        out->word[i] = get_i32le(in + 4 * i);
}

void hcc_set_drop_sizes(HccCommand *c, const uint8_t drops[3])
{
    // The top byte of word 7 is kept. Drops {1, 2, 3} give 0x030201, which leaves as bytes 1, 2, 3
    // because the block is little-endian.
    c->word[7] = int32_t(uint32_t(c->word[7]) & 0xFF000000u) | drops[0] | drops[1] << 8 | drops[2] << 16;
}

HccCommand hcc_job_header(int width, int mode_index)
{
    const HccMode &m = mode_of(mode_index);
    HccCommand c = {};
    c.word[0] = HCC_JOB_HEADER;
    c.word[1] = width;
    c.word[2] = 600;
    c.word[3] = 2;
    c.word[4] = m.value;
    c.word[5] = 2;
    c.word[6] = 1;
    hcc_set_drop_sizes(&c, m.drops);
    return c;
}

HccCommand hcc_fire_block(int start, int frequency, int mode_index)
{
    const HccMode &m = mode_of(mode_index);
    HccCommand c = {};
    c.word[0] = HCC_FIRE;
    c.word[1] = 1;
    // A stop is the same block with frequency 0.
    c.word[2] = start ? frequency : 0;
    c.word[3] = m.value;
    hcc_set_drop_sizes(&c, m.drops);
    return c;
}

void hcc_set_status(const char *format, ...)
{
    // Formatting is done in a local buffer before the lock is taken, so readers wait only for the
    // short copy.
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t n = strnlen(text, HCC_STATUS_MAX);
    std::lock_guard<std::mutex> hold(text_lock);
    memcpy(status_text, text, n);
    status_text[n] = 0;
}

void hcc_status(char out[HCC_STATUS_MAX + 1])
{
    std::lock_guard<std::mutex> hold(text_lock);
    // Copies the whole array with its terminator, so the caller's buffer must hold HCC_STATUS_MAX
    // + 1 bytes however short the text is.
    memcpy(out, status_text, sizeof status_text);
}

void hcc_set_waveform_name(const char *name)
{
    std::lock_guard<std::mutex> hold(text_lock);
    snprintf(waveform_name, sizeof waveform_name, "%s", name ? name : "");
}

void hcc_waveform_name(char out[HCC_NAME_MAX + 1])
{
    std::lock_guard<std::mutex> hold(text_lock);
    memcpy(out, waveform_name, sizeof waveform_name);
}

void hcc_address(char out[64])
{
    if (!reg_get_string("HCCAddress", out, 64) || !out[0])
        snprintf(out, 64, "%s", "127.0.0.1");
}

int hcc_port(int which_default)
{
    const char *name = which_default == HCC_DATA_PORT ? "HCCDataPort" : "HCCControlPort";
    uint32_t v = 0;
    // A missing setting, 0 or anything above 65535 falls back to the default, so the cast to
    // uint16_t in hcc_connect cuts nothing off.
    if (reg_get_dword(name, &v) && v > 0 && v < 65536)
        return int(v);
    return which_default;
}

void hcc_folder(char *out, size_t size)
{
    const char *program = sys_special_folder(SYS_FOLDER_PROGRAM);
    // snprintf returns the length it wanted to write, so a result of size or more means the path
    // was cut; a negative error result becomes huge as size_t and is caught too.
    if (size_t(snprintf(out, size, "%s/DropWatcher", program ? program : ".")) >= size)
        out[0] = 0; // cut, it would name another file
}

void hcc_file(const char *name, char *out, size_t size)
{
    char folder[PATH_MAX];
    hcc_folder(folder, sizeof folder);
    // An empty folder has to stop here, or the name would be looked up in the root directory.
    if (!folder[0] || size_t(snprintf(out, size, "%s/%s", folder, name)) >= size)
        out[0] = 0;
}

int hcc_connect(int port)
{
    char host[64];
    hcc_address(host);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // Only a dotted IPv4 address passes; a host name is not resolved and ends with EINVAL.
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        hcc_set_status("Can't connect: %d", EINVAL);
        return -1;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        hcc_set_status("Can't open socket: %d", errno);
        return -1;
    }
    int connect_ms = 0, reply_ms = 0;
    net_get_timeouts(&connect_ms, &reply_ms);
    int flags = fcntl(s, F_GETFL, 0);
    // Non-blocking for the connect only, so that poll can limit the wait to connect_ms instead of
    // the system's own, much longer limit.
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int r = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int err = r == 0 ? 0 : errno;
    if (r != 0 && err == EINPROGRESS) {
        pollfd p = {s, POLLOUT, 0};
        int k = poll(&p, 1, connect_ms);
        socklen_t len = sizeof err;
        // poll also reports a refused connection as ready, so the real outcome has to be fetched
        // with SO_ERROR.
        if (k <= 0)
            err = k == 0 ? ETIMEDOUT : errno;
        else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
    }
    if (err) {
        net_close(s);
        hcc_set_status("Can't connect: %d", err);
        return -1;
    }
    // Back to the original flags, because the transfers that follow expect a blocking socket.
    fcntl(s, F_SETFL, flags);
    net_apply_reply_timeout(s);
    return s;
}

int hcc_send_all(int socket, const void *buffer, int n)
{
    // All or nothing: a partial send counts as 0, so callers need only compare the result with n.
    return socket >= 0 && n >= 0 && net_send_all(socket, buffer, size_t(n)) == n ? n : 0;
}

int hcc_recv_all(int socket, void *buffer, int n)
{
    // Every reply is a block or an echo of a few dozen bytes: in whole within the reply
    // time-out, so a controller that trickles holds the command lock no longer than a silent one.
    return socket >= 0 && n >= 0 && net_recv_by(socket, buffer, size_t(n), net_reply_deadline()) == n ? n : 0;
}

namespace {

// Block out, reply in, under the command lock; the reply word 0 or HCC_NO_REPLY. `sent`
// tells whether the block itself passed.
int32_t exchange(const HccCommand &c, HccCommand *reply, bool *sent)
{
    uint8_t out[HCC_BLOCK_BYTES], in[HCC_BLOCK_BYTES];
    hcc_command_write(&c, out);
    // Held from the send to the end of the receive; otherwise another thread's block could slip in
    // and each would read the other's reply.
    std::lock_guard<std::mutex> hold(command_lock);
    int s = control_socket.load();
    *sent = hcc_send_all(s, out, HCC_BLOCK_BYTES) == HCC_BLOCK_BYTES;
    if (!*sent || hcc_recv_all(s, in, HCC_BLOCK_BYTES) != HCC_BLOCK_BYTES)
        return HCC_NO_REPLY;
    HccCommand r;
    hcc_command_read(in, &r);
    // The caller's reply is written only after a whole exchange, so on HCC_NO_REPLY it keeps what
    // it held before.
    if (reply)
        *reply = r;
    return r.word[0];
}

} // namespace

int32_t hcc_command(const HccCommand &command, HccCommand *reply)
{
    bool sent;
    return exchange(command, reply, &sent);
}

int32_t hcc_command(int code, int32_t word1)
{
    HccCommand c = {};
    c.word[0] = code;
    c.word[1] = word1;
    return hcc_command(c);
}

void hcc_close_sockets()
{
    close_socket(control_socket);
    close_socket(data_socket);
}

int hcc_read_piece(FILE *f, char out[HCC_LINE_MAX + 1])
{
    int n = 0, c = 0;
    // A longer line is split: 150 characters come back as pieces of 119 and 31. A line of exactly
    // 119 is followed by an empty piece, since its line end is still unread.
    while (n < HCC_LINE_MAX) {
        c = getc(f);
        if (c == EOF || c == '\n')
            break;
        if (c == '\r') {
            // CR LF counts as one line end. A lone CR is dropped, and the character after it is
            // pushed back to be read as text.
            int next = getc(f);
            if (next == '\n') {
                c = '\n';
                break;
            }
            if (next != EOF)
                ungetc(next, f);
            continue;
        }
        out[n++] = char(c);
    }
    out[n] = 0;
    // An empty line returns 0 and only the end of the file returns -1, so loops must test for a
    // negative result, not for 0.
    return n == 0 && c == EOF ? -1 : n;
}

uint32_t hcc_piece_checksum(const char *text, int n)
{
    // 1 is the packet's leading byte and 23 is CR plus LF (13 + 10). An empty piece gives 24, and
    // "A" gives 24 + 65 = 89.
    uint32_t sum = 1 + 23;
    for (int i = 0; i < n; i++)
        sum += uint8_t(text[i]);
    return sum;
}

namespace {

FILE *open_in_folder(const char *name)
{
    char path[PATH_MAX];
    hcc_file(name, path, sizeof path);
    return fopen(path, "rb");
}

// Leaves the file at its end, so it must be rewound before the upload. It counts with the same
// reader that upload_lines uses, which keeps the announced count equal to the packets sent.
int count_pieces(FILE *f)
{
    char piece[HCC_LINE_MAX + 1];
    int n = 0;
    while (hcc_read_piece(f, piece) >= 0)
        n++;
    return n;
}

enum { UPLOAD_DONE = 1, UPLOAD_FAILED = 0, UPLOAD_REFUSED = -1 }; // refused: first echo byte 0xFF

// Sends `count` pieces from f as 0x01 + text + CR LF packets, each echoed back.
int upload_lines(FILE *f, int count, bool progress, uint32_t *checksum)
{
    char piece[HCC_LINE_MAX + 1];
    // Room for the longest piece plus the leading byte, CR and LF.
    uint8_t packet[HCC_LINE_MAX + 3], echo[HCC_LINE_MAX + 3];
    int last_percent = -1;
    *checksum = 0;
    for (int i = 0; i < count; i++) {
        int n = hcc_read_piece(f, piece);
        if (n < 0)
            return UPLOAD_FAILED; // the file changed under the upload
        packet[0] = 1;
        memcpy(packet + 1, piece, size_t(n));
        packet[n + 1] = '\r';
        packet[n + 2] = '\n';
        int len = n + 3;
        // Taken anew for each line, so a temperature read can pass between two lines but not
        // between a line and its echo. The status update below takes text_lock while this lock is
        // held, so code holding text_lock must not wait for command_lock.
        std::lock_guard<std::mutex> hold(command_lock);
        int s = control_socket.load();
        if (hcc_send_all(s, packet, len) != len || hcc_recv_all(s, echo, len) != len)
            return UPLOAD_FAILED;
        // The first echo byte carries the verdict and is tested before the comparison, which
        // therefore starts at byte 1.
        if (echo[0] == 0xFF)
            return UPLOAD_REFUSED;
        if (memcmp(echo + 1, packet + 1, size_t(len - 1)) != 0)
            return UPLOAD_FAILED;
        *checksum += hcc_piece_checksum(piece, n);
        // Counts the lines before this one, so 250 lines end at 249 * 100 / 250 = 99%. With a
        // count of 0 the loop never runs and nothing is divided by 0.
        int percent = i * 100 / count;
        if (progress && percent != last_percent) {
            last_percent = percent;
            hcc_set_status("Uploading bitstream %d%%...", percent);
        }
    }
    return UPLOAD_DONE;
}

} // namespace

int hcc_upload_bitstream(int version)
{
    // For these two versions no upload is tried; -1 makes hcc_connect_thread go on to the
    // firmware, as any result but 1 does.
    if (version == 112514000 || version == 112514005)
        return -1;
    FILE *f = open_in_folder("dw_bitstream.mcs");
    if (!f) {
        hcc_set_status("Can't open HCC firmware file!");
        return -1;
    }
    char header[HCC_LINE_MAX + 1];
    int count = hcc_read_piece(f, header) >= 0 ? count_pieces(f) : 0;
    rewind(f);
    hcc_read_piece(f, header);
    hcc_set_status("Uploading bitstream...");
    HccCommand start = {};
    start.word[0] = HCC_BITSTREAM_START;
    start.word[3] = count;
    // HCC_NO_REPLY differs from 1 as well, so a failed transfer takes this path too.
    if (hcc_command(start) != 1) {
        fclose(f);
        hcc_set_status("Bitstream upload failed!");
        return 0;
    }
    uint32_t sum = 0;
    int r = upload_lines(f, count, true, &sum);
    fclose(f);
    if (r != UPLOAD_DONE) {
        // After a refusal the last progress text stays in place.
        if (r == UPLOAD_FAILED)
            hcc_set_status("Bitstream upload failed!");
        return 0;
    }
    int32_t end = hcc_command(HCC_BITSTREAM_END, int32_t(sum));
    if (end == HCC_NO_REPLY) {
        hcc_set_status("Bitstream upload failed!");
        return 0;
    }
    if (end != 0) {
        hcc_clock.sleep_ms(20000);
        hcc_set_status("Bitstream uploaded. Restarting...");
    }
    return end == 1;
}

int hcc_upload_firmware()
{
    FILE *f = open_in_folder("dw_firmware.srec");
    if (!f) {
        hcc_set_status("Can't open HCC firmware file!");
        return 0;
    }
    char first[HCC_LINE_MAX + 1];
    // The first line is only a check here; unlike in the bitstream upload it is also counted and
    // sent, hence the rewinds.
    if (hcc_read_piece(f, first) < 0 || first[0] != 'S') {
        fclose(f);
        return 0;
    }
    hcc_set_status("Uploading firmware...");
    rewind(f);
    int count = count_pieces(f);
    rewind(f);
    if (hcc_command(HCC_FIRMWARE_START, count) != 1) {
        fclose(f);
        return 0;
    }
    uint32_t sum = 0;
    int r = upload_lines(f, count, false, &sum);
    fclose(f);
    if (r != UPLOAD_DONE) {
        hcc_set_status("Firmware upload failed!");
        return 0;
    }
    hcc_set_status("Firmware uploaded. Rebooting...");
    int32_t end = hcc_command(HCC_FIRMWARE_END, int32_t(sum));
    if (end == HCC_NO_REPLY)
        return 0;
    // The control socket is dropped before the wait, and hcc_connect_thread opens a new one in its
    // next round.
    if (end != 0) {
        close_socket(control_socket);
        hcc_clock.sleep_ms(4000);
    }
    return end == 1;
}

int32_t hcc_set_voltage_offset(double value)
{
    // Sent in tenths, cut towards zero: 1.5 goes out as 15 and 1.29 as 12. A failed transfer
    // returns 0, the same as a reply of 0.
    int32_t r = hcc_command(HCC_SET_VOLTAGE_OFFSET, int32_t(value * 10));
    return r == HCC_NO_REPLY ? 0 : r;
}

int32_t hcc_set_temperature(int value)
{
    // Stored before the command, so it holds the requested value even when the transfer fails.
    hcc_setpoint = value;
    // Sent in hundredths, so 32 goes out as 3200; the 64-bit product avoids signed overflow for
    // large values.
    int32_t r = hcc_command(HCC_SET_TEMPERATURE, int32_t(int64_t(value) * 100));
    return r == HCC_NO_REPLY ? 0 : r;
}

double hcc_get_temperature()
{
    int32_t r = hcc_command(HCC_READ_TEMPERATURE);
    // The reply is in hundredths: 3215 reads as 32.15. A failed read gives 0.0, not an error.
    return r == HCC_NO_REPLY ? 0.0 : r / 100.0;
}

int32_t hcc_send_waveform(const char *path)
{
    uint8_t wave[HCC_WAVEFORM_BYTES];
    // A shorter file would send bytes that are not the waveform.
    if (!path || file_read_prefix(path, wave, sizeof wave) != HCC_WAVEFORM_BYTES)
        return HCC_NO_REPLY;
    int32_t second;
    {
        HccCommand c = {}, reply;
        c.word[0] = HCC_LOAD_WAVEFORM;
        c.word[1] = HCC_WAVEFORM_BYTES;
        uint8_t out[HCC_BLOCK_BYTES], in[HCC_BLOCK_BYTES];
        hcc_command_write(&c, out);
        // One lock covers the block, its reply, the waveform bytes and the second reply. exchange
        // would release it after the first reply, and another command could then land where the
        // controller expects waveform data.
        std::lock_guard<std::mutex> hold(command_lock);
        int s = control_socket.load();
        if (hcc_send_all(s, out, HCC_BLOCK_BYTES) != HCC_BLOCK_BYTES || hcc_recv_all(s, in, HCC_BLOCK_BYTES) != HCC_BLOCK_BYTES ||
            hcc_send_all(s, wave, HCC_WAVEFORM_BYTES) != HCC_WAVEFORM_BYTES || hcc_recv_all(s, in, HCC_BLOCK_BYTES) != HCC_BLOCK_BYTES)
            return HCC_NO_REPLY;
        hcc_command_read(in, &reply);
        second = reply.word[0];
    }
    // Keeps only the file name. A slash is looked for only when the path has no backslash.
    const char *name = strrchr(path, '\\');
    if (!name)
        name = strrchr(path, '/');
    name = name ? name + 1 : path;
    char stored[HCC_NAME_MAX + 1];
    // Cut to HCC_NAME_MAX first, so the name in memory and the one in the lastwf file are the
    // same.
    snprintf(stored, sizeof stored, "%s", name);
    hcc_set_waveform_name(stored);
    char folder[PATH_MAX], lastwf[PATH_MAX];
    hcc_folder(folder, sizeof folder);
    sys_mkdir(folder);
    hcc_file("lastwf", lastwf, sizeof lastwf);
    file_write_atomic(lastwf, stored, strlen(stored) + 1);
    return second;
}

int hcc_fire(int start)
{
    HccCommand c = hcc_fire_block(start, hcc_frequency.load(), hcc_mode_index.load());
    if (hcc_command(c) == HCC_NO_REPLY) {
        hcc_set_status("Start/Stop Firing failed!");
        // This state is not above 0, so hcc_connect_thread may start again from it.
        hcc_state = HCC_FAILED_COMMAND;
        return 0;
    }
    return 1;
}

void hcc_pack_column(const uint8_t *tones, int width, int x, uint8_t out[HCC_PACKET_BYTES])
{
    // The bytes ahead of the tones and those after them go out as zeros: the tones fill 640 bytes
    // from offset 28, up to 668 of 692.
    memset(out, 0, HCC_PACKET_BYTES);
    const size_t w = size_t(width);
    const uint8_t *p = tones + size_t(x);
    uint8_t *o = out + HCC_PACKET_DATA;
    int row = 0;
    // Walks down one column, four rows to a byte with the topmost row in the high bits: tones 3,
    // 0, 1, 2 give 0xC6. The loop stops after 2556 rows, or 639 bytes, because two rows cannot
    // fill a group. x must be below width.
    for (; row + 4 <= HCC_ROWS; row += 4, p += 4 * w)
        *o++ = uint8_t((p[0] & 3) << 6 | (p[w] & 3) << 4 | (p[2 * w] & 3) << 2 | (p[3 * w] & 3));
    // Rows 2556 and 2557 in the low four bits of the last byte.
    *o = uint8_t((p[0] & 3) << 2 | (p[w] & 3));
}

// The last column counts as 100: width 5 gives 0, 25, 50, 75, 100. A width of 1 would divide by 0,
// hence the special case.
int hcc_percent(int x, int width) { return width > 1 ? int(int64_t(x) * 100 / (width - 1)) : 100; }

void hcc_connect_thread(void *)
{
    for (int s = hcc_state.load();;) {
        if (s > 0)
            return;
        // Of several threads started together only one moves the state to HCC_CONNECTING. A failed
        // exchange reloads s, so the test above sees the new state and the others return.
        if (hcc_state.compare_exchange_weak(s, HCC_CONNECTING))
            break;
    }
    // Counted across reconnects, as every update leads to a new round of the loop.
    int updates = 0;
    for (;;) {
        hcc_state = HCC_CONNECTING;
        hcc_set_status("Initializing...");
        close_socket(control_socket);
        int64_t begin = hcc_clock.now_ms();
        int s;
        while ((s = hcc_connect(hcc_port(HCC_CONTROL_PORT))) < 0) {
            // Checked after each failed attempt, so at least one is made and the last may end
            // somewhat later than 30 seconds.
            if (hcc_clock.now_ms() - begin >= 30000) {
                hcc_set_status("Cannot connect to HCC ControlPort!");
                goto failed;
            }
            hcc_clock.sleep_ms(3000);
        }
        control_socket = s;
        hcc_set_status("Connected to HCC...");
        int32_t version = hcc_command(HCC_BITSTREAM_VERSION);
        if (version == HCC_NO_REPLY)
            goto failed;
        HccCommand info = {}, reply = {};
        info.word[0] = HCC_GET_INFO;
        bool sent;
        // Uses exchange rather than hcc_command because the status text tells a failed write from
        // a failed read.
        if (exchange(info, &reply, &sent) == HCC_NO_REPLY) {
            hcc_set_status(sent ? "HCC_GET_INFO read failed!" : "HCC_GET_INFO write failed!");
            goto failed;
        }
        // Zero in word 2 is taken as a request for an update. The first two requests are served
        // and a third ends the attempt.
        if (reply.word[2] == 0) {
            // A controller that keeps asking for an update that cannot be done ends here.
            if (++updates > HCC_UPDATE_LIMIT)
                goto failed;
            // Firmware is tried only when the bitstream upload does not return 1. The pause
            // applies when neither succeeded; the uploads wait by themselves after an accepted end
            // command.
            if (hcc_upload_bitstream(version) != 1 && hcc_upload_firmware() != 1)
                hcc_clock.sleep_ms(3000);
            continue;
        }
        int d = hcc_connect(hcc_port(HCC_DATA_PORT));
        if (d < 0) {
            hcc_set_status("Cannot connect to HCC DataPort!");
            goto failed;
        }
        data_socket = d;
        uint8_t raw[HCC_BLOCK_BYTES];
        hcc_command_write(&reply, raw);
        // Byte 12 is the low byte of reply word 3, read as signed tenths: 0xF6 is -10 and gives
        // -1.0.
        hcc_voltage_offset = int8_t(raw[12]) / 10.0;
        hcc_temperature = hcc_get_temperature();
        hcc_set_status("Initialization done.");
        // Set last, so a thread that sees HCC_READY finds the sockets and readings already in
        // place.
        hcc_state = HCC_READY;
        return;
    }
failed:
    hcc_state = HCC_BUSY;
    hcc_close_sockets();
    hcc_set_status("Initialization failed!");
}

void hcc_send_job_thread(void *arg)
{
    HccJob *job = static_cast<HccJob *>(arg);
    const int width = job->width;
    // The header goes out only after the prepare command got a reply; only the transfers are
    // checked here, not the reply values.
    bool ok = hcc_command(HCC_PREPARE_JOB, 1) != HCC_NO_REPLY && hcc_command(hcc_job_header(width, job->mode_index)) != HCC_NO_REPLY;
    if (!ok) {
        hcc_set_status("SendJob failed!");
    } else {
        uint8_t packet[HCC_PACKET_BYTES];
        // -1 matches no percentage, so the first column already shows 0%; after that the text
        // changes only when the number does.
        int last = -1;
        int s = data_socket.load();
        for (int x = 0; x < width && ok; x++) {
            hcc_pack_column(job->tones, width, x, packet);
            // A column that does not pass leaves the controller with a partial image.
            if (hcc_send_all(s, packet, HCC_PACKET_BYTES) != HCC_PACKET_BYTES) {
                hcc_set_status("Image upload failed!");
                ok = false;
                break;
            }
            int percent = hcc_percent(x, width);
            if (percent != last) {
                last = percent;
                hcc_set_status("Uploading image: %d%%...", percent);
            }
        }
        if (ok) {
            hcc_set_status("Processing image...");
            uint8_t reply[HCC_BLOCK_BYTES];
            // The controller answers on the data socket once it has the columns. The block only
            // has to arrive whole; its words are not looked at.
            if (hcc_recv_all(s, reply, HCC_BLOCK_BYTES) != HCC_BLOCK_BYTES) {
                hcc_set_status("Image upload failed!");
                ok = false;
            }
        }
    }
    // Reached on success and failure alike, since this thread owns the job. The tones come from
    // malloc and the job from new, so each needs its own kind of release.
    free(job->tones);
    delete job;
    if (ok) {
        // Written before the state, so a thread waiting for the state to change finds the matching
        // flag.
        hcc_job_loaded = 1;
        hcc_state = HCC_READY;
    } else {
        hcc_job_loaded = 0;
        hcc_state = HCC_FAILED_COMMAND;
    }
}
