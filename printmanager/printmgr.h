// VarontePrint, the printer manager: prints image files on the configured printers without
// the main program, and shows and steers the print queues of this machine and of every
// remote print host its printers name. Everything runs in toolkit callbacks on one thread:
// replies of the print hosts are read as they come, and each queue action or submission runs
// on a connection and a thread of its own, its end taken in by a timer.
#pragma once
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- settings: "PrintDialogPrefs" ------------------------------------------------

enum { PREFS_SIZE = 174, PREFS_VERSION = 750, PREFS_CAPTION_SIZE = 100, PREFS_FOLDER_SIZE = 45 };

struct PrintDialogPrefs {
    int16_t version;
    int16_t win_x, win_y, win_w, win_h;
    int16_t tile_gap_x, tile_gap_y; // mm
    int16_t chip_w, chip_h;         // mm
    uint8_t copies;
    uint8_t size_mode;              // 0 own resolution, 1 fit to the paper, 2 custom size
    uint8_t printer_index;
    char caption[PREFS_CAPTION_SIZE];
    uint8_t chips_on, chips_inside, caption_on, chip_labels;
    uint8_t opt_job_end_beep, opt_show_printer, opt_popup_39, raster_preview;
    char open_folder[PREFS_FOLDER_SIZE];
};

constexpr int SIZE_OWN = 0, SIZE_FIT = 1, SIZE_CUSTOM = 2;

void prefs_defaults(PrintDialogPrefs *p);
// The stored record from n bytes (short data reads as zeros), then the load rules: another
// version gives the defaults, copies below 1 become 1, a custom size mode becomes 0, texts
// end inside their fields.
void prefs_read(const uint8_t *data, size_t n, PrintDialogPrefs *out);
void prefs_write(const PrintDialogPrefs *in, uint8_t out[PREFS_SIZE]);
std::string prefs_path(); // "<common data>/Varonte/PrintDialogPrefs"

// ---- image information and layout -------------------------------------------------

constexpr int PM_MAX_TILES = 6, PM_TILE_TABLE = 38, PM_MAX_CHIPS = 32;

struct PmImageInfo {
    bool loaded = false;
    int width = 0, height = 0;
    double res = 0;                   // pixels per mm
    bool repeat = false;
    int chip_colours = 0;
    int step_x_mm = 0, step_y_mm = 0;
    int area_w_mm = 0, area_h_mm = 0; // the repeat as tile area (a repeat without vertical step)
    std::vector<std::string> colourways;
    std::vector<uint32_t> chips;      // 0xRRGGBB of the chip colours
};

struct PmLayout {
    int across = 1, down = 1;
    uint8_t tile_cw[PM_TILE_TABLE] = {1};
    int custom_w = 0, custom_h = 0;   // mm
    int area_w = 0, area_h = 0;       // mm, tile area (0 off)
    int paper_w = 0, paper_h = 0;     // the printer's paper; height 0 = roll
    int last_pw = 0, last_ph = 0;     // paper of the last layout, sent with a job
};

// The page laid out in a preview area of wp x hp pixels.
struct PmGeometry {
    bool hidden = true;               // no paper or no area
    bool image = false;               // tiles laid out
    int pw = 0, ph = 0;               // paper in mm (ph laid out for a roll)
    int page_x = 0, page_y = 0, page_w = 0, page_h = 0; // pixels in the preview area
    int print_w = 0, print_h = 0;     // mm of one print
    int tile_w = 0, tile_h = 0;       // mm of one tile
    int cs = 0, ch = 0;               // chip strip width, caption height (mm)
    bool clip_x = false, clip_y = false;
    double sx = 0, sy = 0;            // pixels per mm
    int pitch_x = 0, pitch_y = 0;     // pixels from tile to tile
};

// dpi: the printer's resolution (0 counts as 300).
void printmgr_layout(const PrintDialogPrefs &p, const PmImageInfo &img, const PmLayout &l, int dpi, int wp, int hp,
                     PmGeometry *g);
// Image information of a file through the image-file library; 0 loaded, 1 not.
int printmgr_read_image_info(const char *path, PmImageInfo *out);
// The tile table after the grid chooser picked across x down.
void printmgr_tiles_chosen(PmLayout *l, int across, int down, int colourways);
// A tile click: the new entry, or -1 when the click does nothing (popup needed: -2).
int printmgr_tile_click(const PmLayout &l, int index, int colourways);

// ---- fields ---------------------------------------------------------------------

// Two fields that go together (tile area, chip size): setting one to 0 clears the other, and
// when the other is 0 it takes the same value.
void printmgr_pair(int value, int *self, int *other);
// The other custom side by the image's aspect; 0 without an image.
int printmgr_aspect(int value, int from, int to);
// A typed number: digits with an optional sign; values out of [lo, hi] are clamped; junk is 0.
int printmgr_field_number(const char *text, int lo, int hi);

// ---- queue ----------------------------------------------------------------------

constexpr int PM_PATH_SIZE = 256, PM_MAX_JOBS = 256, PM_MAX_SLOTS = 20, PM_MAX_PROFILES = 50, PM_HOST_SIZE = 64;

// What the buttons offer for a job (null: none selected).
struct PmButtons {
    bool print, hold, release, del;
};
PmButtons printmgr_buttons(const PrintJobRecord *job, bool image_loaded, int profiles);
// The text of a queue line; `held` and `waiting` are the texts of held and other jobs
// without a status.
std::string printmgr_queue_text(const PrintJobRecord &j, bool show_printer, const char *held, const char *waiting);
uint32_t printmgr_queue_colour(int state);

// ---- print-server slots -----------------------------------------------------------

// SLOT_RESOLVING: the host's name is being looked up on a thread of its own.
enum SlotPhase { SLOT_EMPTY, SLOT_CONNECTING, SLOT_GREETING, SLOT_READY, SLOT_RETRY, SLOT_RESOLVING };

struct ServerSlot {
    char host[PM_HOST_SIZE];
    NetHostAddresses addresses{};     // the host, looked up before each new connection; connections go to its address
    int socket = -1;
    int connected = 0;
    SlotPhase phase = SLOT_EMPTY;
    int64_t retry_at = 0;             // ms of the monotonic clock
    int strikes = 0;                  // replies out of step in a row (printsrv_retry_pause_ms)
    int placed = 0;                   // 0 new, 1 addresses in, 2 linked or known to be a host of its own
    int same_as = -1;                 // the earlier slot of the same host (by address): this one never connects
    char local[20] = {};              // this machine's address toward the host, from the connected socket
    bool failed = false;              // a connection or request failed since the host last answered a list
};

// Slots for a printer list: slot 0 this machine when any printer is not 'H', then one per
// distinct 'H' host name (ignoring case), at most PM_MAX_SLOTS. Address texts connect at once;
// names are looked up off the window's thread and connect at a later poll; a slot whose
// connection failed looks its name up again before it connects again. A slot whose host has the
// address of an earlier slot is linked to it (net_same_host) and does not connect; the links are
// made again whenever a lookup changes a slot's addresses.
void printmgr_build_server_slots();
void printmgr_close_slot(int i);     // a failure: the slot connects again later
void printmgr_close_all_slots();
// Advances a slot's connection without waiting; 1 when it became connected now.
int printmgr_slot_check_pending(int i);
// The connected slot of a printer, by the slots' host names and their links; never looks up.
int printmgr_slot_of_printer(const PrinterRecord *r);
// The address by which the printer's print host reaches this machine, as its slot learned it
// when it connected; this machine's address for a local printer and for a host not connected
// yet (a job cannot go there before it is). Never looks up.
void printmgr_raster_host(const PrinterRecord *r, char out[20]);
// Never waits on a host: advances the connections, takes in the replies that have come and
// asks every connected slot for its job list; the replies are taken in as they come
// (printmgr_collect_replies). A host that does not answer keeps its last list and is not asked
// again until its reply is in or its reply time-out closes the slot. The number of jobs in the
// table.
int printmgr_poll_queue();
// The job table from the slots' last lists; the number of jobs.
int printmgr_jobs_from_slots();
// Advances the connections and takes in the replies that have come since, without waiting;
// when a slot connected, a reply finished or a slot failed, the job table is made again (and the
// current printer's profiles shown when they came): then true.
bool printmgr_collect_replies();
// Whether a reply or a connection under way is awaited.
bool printmgr_replies_pending();
// A request that may have changed a slot's queue ended: the slot's list shown from now on is
// one asked after it (a job list in flight is not shown but asked again; the next poll asks a
// slot with none in flight).
void printmgr_queue_changed(int slot);
// Whether the profile list of the current printer came in after it was asked for.
bool printmgr_profiles_arrived();
// How the current printer's print host stands, as the window tells it under the profile; host:
// the host's name as the printer list gives it (this machine's address for a local printer).
enum PmPrinterState { PM_PRINTER_READY, PM_PRINTER_CONNECTING, PM_PRINTER_NO_ANSWER, PM_PRINTER_NO_PROFILES };
PmPrinterState printmgr_printer_state(char host[PM_HOST_SIZE]);
// The profile list of a folder key on a slot, without waiting: a list that came in since it was
// asked is taken; otherwise the host is asked again (the list comes in later; see
// printmgr_profiles_arrived) and the last list read of the key stands meanwhile. The count, -1
// when the slot failed, -2 when no list of the key was read yet.
int printmgr_profile_list(int slot, const char *key, DirEntry *out, int room);
// Copies whole records of a job-list reply into the table after `have` jobs; the new count.
// Records are read field by field (texts end inside their fields); host slot set.
int printmgr_append_jobs(const uint8_t *data, size_t n, int slot, PrintJobRecord *table, int have, int room);

// ---- job submission -----------------------------------------------------------------

struct PmIdentity {
    char host[64];     // this machine's host name
    char address[20];  // its address for local printers
    char user[65];
};
void printmgr_identity(PmIdentity *id);
// Fills a record of the current settings; 0, or -1 when a path does not fit (256 bytes or more)
// or no image is chosen. raster_host: the address by which the print host reaches this machine.
int printmgr_fill_record(const PrintDialogPrefs &p, const PrinterRecord &printer, const PmImageInfo &img,
                         const PmLayout &l, const char *image_path, const char *output_file, const PmIdentity &id,
                         const char *raster_host, PrintJobRecord *out);

// ---- program state ----------------------------------------------------------------------

struct PmState {
    PrintDialogPrefs prefs{};
    PrinterRecord *printers = nullptr; // PRT_MAX_PRINTERS records
    int printer_count = 0;
    PrinterRecord *printer = nullptr;  // current, or null
    char folder_key[PRT_FOLDER_KEY_SIZE] = {};
    DirEntry profiles[PM_MAX_PROFILES] = {};
    int profile_count = 0;
    ServerSlot slots[PM_MAX_SLOTS];
    int slot_count = 0;
    PrintJobRecord *jobs = nullptr;    // PM_MAX_JOBS records
    int job_count = 0;
    // The selected job: its host's slot and its key (hosts started in the same second hand out
    // the same keys).
    char selected[PRINTSRV_KEY_SIZE] = {};
    int selected_slot = -1;
    int first_line = 0;
    PmImageInfo image;
    PmLayout layout;
    char image_path[PM_PATH_SIZE] = {};
    char open_folder[PATH_MAX] = {}; // full folder of the open dialog; the prefs keep it when it fits
    char local_address[20] = {};
    PmIdentity id{};
    uint32_t *preview_pixels = nullptr;
    int preview_w = 0, preview_h = 0;
    PmGeometry geometry;
};

extern PmState pm;

// ---- program (window, preview, actions) -----------------------------------------------------

struct XwWin;
extern XwWin *pm_main_win;
extern XwWin *pm_preview_win;

// The folder of the suite's programs and messages file (tests point it at the build's).
extern std::string pm_program_dir;
std::string printmgr_program_dir();

int printmgr_main(int argc, char **argv);
// Everything before the event loop; 0 when the program is to end at once ("-c").
int printmgr_start(int argc, char **argv);
int printmgr_event(int code);
void printmgr_load_prefs();
void printmgr_save_prefs();
[[noreturn]] void printmgr_quit(int code);
void printmgr_select_printer();
void printmgr_fill_fields();
void printmgr_enable_buttons();
// Hold or release, delete: started on the selected job, each on a connection and a thread of
// its own; 0 when started, -1 when nothing was sent.
int printmgr_toggle_hold();
int printmgr_delete_job();
// Whether a hold, release or delete of the job `key` of slot `slot`'s host is under way; with a
// null key, whether a submission to that host is.
bool printmgr_job_busy(int slot, const char *key);
bool printmgr_requests_running();
// Takes in the requests that ended, telling the user of each host that did not answer or
// refused; true when one ended.
bool printmgr_finish_requests();
// At quit, after printmgr_give_up_submissions: waits for the queue actions under way, at most
// ms (a box with Cancel shows when it takes more than a moment), tells the user of those that
// failed and of those not done; true when none was left undone. Prints being sent are told of
// by printmgr_give_up_submissions alone.
bool printmgr_requests_quit(int ms);
void printmgr_message(const char *text);
const PrintJobRecord *printmgr_selected_job();

int printmgr_preview(int code);
int printmgr_load_image_info();
void printmgr_choose_image();
// The image named by path as the disk names it (UTF-8).
void printmgr_set_image(const char *path);
int printmgr_grid_chooser(int cols, int rows, int cell_w, int cell_h, int *across, int *down);
// Renders the daemon's raster of the current job into the buffer; 1 drawn, 0 no daemon.
int printmgr_render_preview(uint32_t *buffer, int buf_w, int buf_h, int w, int h);

// Builds the current job: with a buffer fills it (no dialog, no submission); without,
// asks for the output file when needed and submits. 0, or -1 when nothing was sent.
int printmgr_build_job(uint8_t *buffer);
// The 'F' printer's output file, chosen in a save dialog that proposes the image's name
// (image: its path as the disk has it) without its extension.
int printmgr_output_file_dialog(const char *image, char *out);
// Starts the submission of a record to the current printer's host (see printmgr_toggle_hold):
// the job goes in held and is released unless the submission is given up meanwhile
// (job_submit_run); a host that did not confirm it is told as such.
int printmgr_submit(uint8_t record[JOB_RECORD_SIZE]);
// The program ends: the submissions still running are given up (a settling is left to its
// host) and waited for at most ms behind the waiting box; the user is told of those their
// hosts may still have.
void printmgr_give_up_submissions(int ms);
// Tells what the settlings of submissions found and the prints given up that their hosts may
// still have (job_submit_notices).
void printmgr_show_notices();

// ---- child process on pipes ----------------------------------------------------------------

struct PipeChild {
    int read_fd = -1;   // the child's standard output
    int write_fd = -1;  // its standard input
    intptr_t pid = -1;
};
// Starts program with the argument vector (null-ended, arguments after the program).
bool pipe_spawn(const char *program, const char *const *argv, PipeChild *out);
size_t pipe_write_all(PipeChild *c, const void *data, size_t n); // n, or 0
size_t pipe_read_all(PipeChild *c, void *data, size_t n);        // n, or 0
void pipe_close_child(PipeChild *c);                              // ends and collects the child
// The raster exchange on a started child: record, box; rows into buffer (stride buf_w),
// clamped to the buffer, the rest white. 1 when a size came back.
int printmgr_raster_exchange(PipeChild *c, const uint8_t record[JOB_RECORD_SIZE], int w, int h, uint32_t *buffer,
                             int buf_w, int buf_h);
