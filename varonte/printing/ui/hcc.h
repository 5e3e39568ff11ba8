// Client of the print-head controller ("HCC") of the drop-watcher station: command blocks on
// the control port, line uploads of the controller's bitstream and firmware, temperature,
// voltage offset, waveforms, firing, and one packet per image column on the data port. The
// connect and job threads run beside the user-interface thread, which reads the shared state.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    HCC_CONTROL_PORT = 50001,
    HCC_DATA_PORT = 50000,
    HCC_BLOCK_BYTES = 64,
    HCC_WAVEFORM_BYTES = 224,
    HCC_ROWS = 2558,
    HCC_PACKET_BYTES = 692,
    HCC_PACKET_DATA = 28, // first byte of a packet's tones
    HCC_STATUS_MAX = 80,
    HCC_NAME_MAX = 80,
    HCC_LINE_MAX = 119,   // characters of a line piece
    HCC_UPDATE_LIMIT = 2, // updates one connection attempt may run; a further request fails
};

// Command codes.
enum {
    HCC_GET_INFO = 1,
    HCC_READ_TEMPERATURE = 3,
    HCC_SET_TEMPERATURE = 4,
    HCC_SET_VOLTAGE_OFFSET = 6,
    HCC_LOAD_WAVEFORM = 7,
    HCC_JOB_HEADER = 9,
    HCC_PREPARE_JOB = 13,
    HCC_FIRMWARE_START = 14,
    HCC_BITSTREAM_VERSION = 15,
    HCC_FIRMWARE_END = 37,
    HCC_BITSTREAM_START = 42,
    HCC_BITSTREAM_END = 43,
    HCC_FIRE = 98,
};

// `hcc_state` values.
enum { HCC_FAILED_COMMAND = -1, HCC_IDLE = 0, HCC_CONNECTING = 1, HCC_READY = 2, HCC_BUSY = 3, HCC_FIRING = 4 };

// Result of a command whose block or reply did not pass whole: never a reply value.
constexpr int32_t HCC_NO_REPLY = INT32_MIN;

// The command block and its reply: sixteen little-endian 32-bit words.
struct HccCommand {
    int32_t word[16];
};
static_assert(sizeof(HccCommand) == HCC_BLOCK_BYTES);

void hcc_command_write(const HccCommand *in, uint8_t out[HCC_BLOCK_BYTES]);
void hcc_command_read(const uint8_t in[HCC_BLOCK_BYTES], HccCommand *out);
// Bytes 28..30 of a block (the low three bytes of word 7).
void hcc_set_drop_sizes(HccCommand *c, const uint8_t drops[3]);

struct HccMode {
    const char *text;
    int value;
    uint8_t drops[3];
};
extern const HccMode HCC_MODES[3];

// Blocks of the commands that carry more than one argument.
HccCommand hcc_job_header(int width, int mode_index);
HccCommand hcc_fire_block(int start, int frequency, int mode_index);

// Shared connection state.
extern std::atomic<int> hcc_state;
extern std::atomic<int> hcc_job_loaded;
extern std::atomic<int> hcc_frequency;  // 10000 at start
extern std::atomic<int> hcc_mode_index; // 0..2
extern std::atomic<int> hcc_setpoint;
extern std::atomic<double> hcc_voltage_offset;
extern std::atomic<double> hcc_temperature;

// Status text, at most HCC_STATUS_MAX characters (longer texts are cut).
void hcc_set_status(const char *format, ...) __attribute__((format(printf, 1, 2)));
void hcc_status(char out[HCC_STATUS_MAX + 1]);
void hcc_set_waveform_name(const char *name);
void hcc_waveform_name(char out[HCC_NAME_MAX + 1]);

// The waits of the connect retry and the updates go through this clock, so tests can run
// them at once.
struct HccClock {
    int64_t (*now_ms)();
    void (*sleep_ms)(int ms);
};
extern HccClock hcc_clock;

// Settings "HCCAddress" (IPv4), "HCCControlPort" and "HCCDataPort".
void hcc_address(char out[64]);
int hcc_port(int which_default);

// "<program folder>/DropWatcher" and a file in it; empty when size cannot hold it.
void hcc_folder(char *out, size_t size);
void hcc_file(const char *name, char *out, size_t size);

// Socket connected to the controller's address and port, or -1 (status text set).
int hcc_connect(int port);
// n, or 0 when the connection fails or closes first; a receive also when its n bytes are not
// all in within the reply time-out.
int hcc_send_all(int socket, const void *buffer, int n);
int hcc_recv_all(int socket, void *buffer, int n);
// Sends the block on the control socket and reads the reply: reply word 0, or HCC_NO_REPLY.
int32_t hcc_command(const HccCommand &command, HccCommand *reply = nullptr);
int32_t hcc_command(int code, int32_t word1 = 0);
void hcc_close_sockets();

// The next piece of a text file: at most HCC_LINE_MAX characters, CR and LF dropped; its
// length, or -1 at the end of the file.
int hcc_read_piece(FILE *f, char out[HCC_LINE_MAX + 1]);
// Sum over the packets of a piece: 1 + its bytes + CR + LF.
uint32_t hcc_piece_checksum(const char *text, int n);

int hcc_upload_bitstream(int version);
int hcc_upload_firmware();
int32_t hcc_set_voltage_offset(double value);
int32_t hcc_set_temperature(int value);
double hcc_get_temperature();
// Result of the second reply; HCC_NO_REPLY when the file is short, missing or a transfer fails.
int32_t hcc_send_waveform(const char *path);
// 1 when sent; on failure "Start/Stop Firing failed!" and state -1.
int hcc_fire(int start);

// Tones of an image job: HCC_ROWS rows of `width` 2-bit tones, row-major.
struct HccJob {
    int width;
    int mode_index;
    uint8_t *tones;
};
// The packet of column x into out[HCC_PACKET_BYTES].
void hcc_pack_column(const uint8_t *tones, int width, int x, uint8_t out[HCC_PACKET_BYTES]);
// Percent of column x of width, 100 for a one-column image.
int hcc_percent(int x, int width);

// Thread bodies; the job thread takes a heap HccJob (tones from malloc) and frees it.
void hcc_connect_thread(void *);
void hcc_send_job_thread(void *job);
