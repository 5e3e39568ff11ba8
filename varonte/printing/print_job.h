// The print job record: header of every spool file and unit of the print-server job list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum JobState : uint8_t {
    JOB_QUEUED = 0,
    JOB_PRINTING = 1,
    JOB_WAITING = 2,
    JOB_RETRY = 3,
    JOB_SKIPPED = 4,
    JOB_HELD = 5,
    JOB_ERROR = 6,
    JOB_SENDING = 7,
    JOB_SHOWN_AS_SLOT_130 = 8, // no writer; the queue shows message slot 130
    JOB_SPOOLER_HELD = 9,
    JOB_SPOOLER_PRINTING = 10,
    JOB_SPOOLER_STOPPED = 11,
    JOB_SPOOLER_CANCELLED = 12,
    JOB_SPOOLER_COMPLETED = 14,
    JOB_SPOOLER_OTHER = 15,
};

enum { JOB_RECORD_SIZE = 1248, JOB_MARK = 'I' };

// The caption template both printing programs start with.
inline constexpr char PRT_DEFAULT_CAPTION[] = "$n printed using Varonte III";

// In memory with the record's own layout; read and written field by field.
struct PrintJobRecord {
    uint8_t mark;               // 'I': u16 fields little-endian
    uint8_t state;              // JobState
    char job_name[80];          // "machine:document"
    char status[80];
    char printer[80];
    uint8_t paper_index;
    char driver[80];
    char model[40];
    char profile[41];
    uint16_t dpi;               // 0 means 300
    uint8_t page_count;         // 0 one image; n >= 2 page images
    uint8_t current_page;
    uint8_t copies;
    uint8_t current_copy;
    char image_path[256];
    char output_file[256];
    char key[16];
    char raster_host[20];
    char machine[64];
    char user[64];
    uint8_t tiles_across;
    uint8_t tiles_down;
    uint8_t tile_hspace;        // mm
    uint8_t tile_vspace;
    uint8_t chip_width;         // mm; 0 no chips
    uint8_t chip_height;
    uint8_t chip_over_tile;
    uint8_t chip_text;
    uint8_t tile_colourway[38];
    char caption[100];
    uint16_t paper_width;       // mm
    uint16_t paper_height;
    int16_t size_width;         // mm, or 0
    int16_t size_height;        // mm, or the size mode when size_width is 0
    int16_t tile_area_width;
    int16_t tile_area_height;
    uint8_t delete_images;
    uint8_t reserved1;
    uint8_t host_slot;          // client's copy only
    uint8_t reserved2;
};
static_assert(sizeof(PrintJobRecord) == JOB_RECORD_SIZE, "PrintJobRecord is 1248 bytes");

// Offsets of the u16 fields that the byte-order rule swaps.
inline constexpr int job_record_u16_offsets[7] = {404, 1232, 1234, 1236, 1238, 1240, 1242};

// Reads a record from n bytes; 0 when n is short of a record (not a job). A foreign mark is
// swapped and becomes 'I'; every text is cut to its width.
int job_record_read(const uint8_t *p, size_t n, PrintJobRecord *out);
// Writes the record in native little-endian order with mark 'I'.
void job_record_write(const PrintJobRecord *in, uint8_t out[JOB_RECORD_SIZE]);
// The byte-order rule on raw bytes: with a mark other than 'I', swaps the seven u16 fields
// and sets the mark; a record marked 'I' is left alone.
void job_record_swap(uint8_t rec[JOB_RECORD_SIZE]);
// A cleared record as every writer starts it: mark 'I', state 0, zero elsewhere.
void job_record_clear(PrintJobRecord *r);

// Page p of a job of several pages: "#%02d" inserted before the file name's last '.', or
// appended when the file name has none. 1 on success, 0 when out is too small.
int job_page_name(const char *image_path, int page, char *out, size_t size);

enum JobScan { JOB_SCAN_TAKE, JOB_SCAN_PASS, JOB_SCAN_BLOCK };
// What the print daemon does with a job in this state while scanning its printer's spool.
JobScan job_scan_action(int state);
// Whether clients offer holding or releasing the job; never for spooler entries ('*' keys).
bool job_can_hold(const PrintJobRecord *r);
bool job_can_release(const PrintJobRecord *r);
void job_hold(PrintJobRecord *r);
void job_release(PrintJobRecord *r); // back to queued with an empty status
// The spool file of a job key, "<folder>/<key>.spl"; "" for a key that is not 15 digits.
std::string job_spool_path(const char *spool_folder, const char *key);
// A spooler entry's key ("*%d-%d").
bool job_is_spooler_entry(const PrintJobRecord *r);
// The job's name as queues show it: without the document's extension. Names are
// "machine:document", and a dotted machine name keeps its dots.
std::string job_display_name(const PrintJobRecord *r);
// The machine as jobs name it: the host name without a ".local" suffix (a name that only
// holds ".local" further in, "desk.localdomain", stays whole).
std::string job_machine_name(const char *host);
// The job's machine (job_machine_name of host) and its name "machine:document", cut to
// their fields: one rule for the record, its queue lines and the stream's job name.
void job_set_origin(PrintJobRecord *r, const char *host, const char *document);
