// The print daemon's roles and its job loop: one page copy of one job per process, with the
// job's counters and state carried in its spool file from one process to the next.
#include "vt-printd/printd.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/fileio.h"
#include "libs/base/printsrv.h"
#include "libs/base/printsrv_allow.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "vt-printd/driver.h"
#include "vt-printd/outchan.h"
#include "vt-printd/raster_stream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

// Serves one printer's queue of *.spl job files: printd_main picks the role, takes the printer's
// lock and repeats printd_daemon_pass until a pass ends the process or asks for a fresh one. A
// pass selects a job, works out its page size, loads the profile settings, lets the driver set up,
// opens the output, prints from the raster connection and counts the copy. Printer, job, row
// buffer and mode flags are globals shared with the driver and raster code, so the order lock,
// printd_daemon_start, passes has to hold. printd_set_job_state writes the job back to its spool
// file, which is how clients and the next process learn of it.
PrinterRecord printd_printers[PRT_MAX_PRINTERS];
const PrinterRecord *printd_printer = nullptr;
char printd_folder_key[PRT_FOLDER_KEY_SIZE];
PrintJobRecord printd_job;
// An empty name also means that there is no current job: printd_set_job_state then changes memory
// only, and printd_job_cancelled returns 0.
char printd_spool_name[256];
int printd_dpi = PRINTD_DEFAULT_DPI;
float printd_fdpi = PRINTD_DEFAULT_DPI;
int printd_page_width, printd_page_height;
std::vector<uint8_t> printd_row;
ProfileSettings printd_settings;
bool copies_by_printer = false;
bool document_mode = false;
int printd_retry_ms = 10000;

namespace {

struct MessageRow {
    uint8_t state;
    int slot;           // message slot, or -1 for a fixed text
    const char *text;
};

enum { MSG_QUEUE_WAITS_STATUS = 1021 };

// The index is the row number that drivers and the raster reader report, so the order must match
// the PRINTD_ROW_ constants: PRINTD_ROW_NO_DRIVER is 12 and lands on "Driver not found".
const MessageRow messages[PRINTD_MESSAGE_ROWS] = {
    {0, -1, ""},   {4, 132, ""}, {4, 133, ""}, {4, 134, ""}, {6, 135, ""},
    {3, 136, ""},  {3, 137, ""}, {6, 138, ""}, {6, 139, ""}, {6, 140, ""},
    {6, 772, ""},  {6, 773, ""}, {6, -1, "Driver not found"}, {6, -1, "Paper size too small"}, {6, 142, ""},
};

// Descriptor whose open file carries the printer's flock, or -1 when no lock is held. Closing it
// gives the lock up.
int lock_fd = -1;
// Last percentage reported for the current job. It starts at -1, a value no row gives, so that the
// first report gets through.
int last_percent = -1;

void retry_wait()
{
    if (printd_retry_ms > 0)
        sys_sleep(printd_retry_ms);
}

// Reads the spool record of the current job. 1 with a whole record marked 'I', 0 when the
// file has gone, -1 when what was read is not a whole record (a write in progress).
int read_spool_record(PrintJobRecord *out)
{
    int fd = open(printd_spool_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint8_t rec[JOB_RECORD_SIZE];
    ssize_t n = pread(fd, rec, sizeof rec, 0);
    close(fd);
    // The mark is checked as well as the length, so a file of the right size that is not in host
    // order counts as not readable yet.
    if (n != JOB_RECORD_SIZE || rec[0] != JOB_MARK)
        return -1;
    job_record_read(rec, sizeof rec, out);
    return 1;
}

bool spool_exists() { return printd_spool_name[0] && access(printd_spool_name, F_OK) == 0; }

// Asks the raster host at the other end of s to delete one page image. A job without numbered
// pages has just its image path, so page is ignored there.
void delete_page(int s, int page)
{
    char path[300];
    if (printd_job.page_count == 0)
        copy_text(path, sizeof path, printd_job.image_path);
    else if (!job_page_name(printd_job.image_path, page, path, sizeof path))
        return;
    printsrv_delete_file(s, path);
}

// Deletes the current page's image, or those of the whole job, on the host that made them. For a
// single page it relies on printd_job.current_page, so it must run before that field moves on to
// the next page.
void delete_pages(bool all)
{
    // The host comes from the job record, so it has to pass the allow-list before a connection is
    // made, here as well as in printd_daemon_pass.
    if (!printd_job.delete_images || !printd_raster_host_allowed(printd_job.raster_host))
        return;
    int s = printsrv_connect(printd_job.raster_host);
    if (s < 0)
        return;
    if (all && printd_job.page_count)
        for (int p = 0; p < printd_job.page_count; p++)
            delete_page(s, p);
    else
        delete_page(s, printd_job.current_page);
    // The pages of a job of several are named after its image, which held their name while
    // they were made: it goes with the last of them.
    if (printd_job.page_count && (all || printd_job.current_page + 1 >= printd_job.page_count))
        printsrv_delete_file(s, printd_job.image_path);
    net_close(s);
}

} // namespace

int printd_message_state(int row) { return messages[printd_message_row(row)].state; }

const char *printd_message_text(int row)
{
    const MessageRow &m = messages[printd_message_row(row)];
    return m.slot < 0 ? m.text : msg_text(m.slot);
}

int printd_message_row(long row) { return row >= 0 && row < PRINTD_MESSAGE_ROWS ? int(row) : 1; }

// The table is cleared first, so a missing or short file leaves it empty. The first record with an
// empty name ends the table for those who walk it.
int printd_load_printers()
{
    memset(printd_printers, 0, sizeof printd_printers);
    FILE *f = fopen(prt_list_path().c_str(), "rb");
    if (!f)
        return 1;
    std::vector<uint8_t> data(PRINTER_LIST_SIZE);
    size_t n = fread(data.data(), 1, data.size(), f);
    fclose(f);
    if (n != data.size())
        return 0;
    // The mark decides the byte order only; a list written without one reads as 'I'.
    if (data[0] == 0)
        data[0] = 'I';
    prt_list_parse(data.data(), data.size(), printd_printers);
    return 1;
}

// Paper sizes are whole millimetres, and the factor 10 / 254 divides by 25.4 without floating
// point. A width of 210 at 300 dpi gives 210 * 300 * 10 / 254 = 2480 pixels. The products are
// 64-bit because a large page would overflow an int before the division.
int printd_job_geometry()
{
    printd_dpi = printd_job.dpi ? int(printd_job.dpi) : int(PRINTD_DEFAULT_DPI);
    printd_fdpi = float(printd_dpi);
    int64_t w = int64_t(printd_job.paper_width) * printd_dpi * 10 / 254;
    int64_t h = int64_t(printd_job.paper_height) * printd_dpi * 10 / 254;
    bool ok = w > 0 && h > 0 && w <= PRINTD_MAX_PAGE_PIXELS && h <= PRINTD_MAX_PAGE_PIXELS;
    // Both sides become 0 if either is out of range, so no half-valid page size is left behind.
    printd_page_width = ok ? int(w) : 0;
    printd_page_height = ok ? int(h) : 0;
    return ok;
}

// A page 2480 pixels wide gets 2480 * 4 + 40 = 9960 bytes, zero-filled. The range check keeps a
// bad width from turning into a huge allocation.
bool printd_size_row_buffer(int page_width)
{
    if (page_width <= 0 || page_width > PRINTD_MAX_PAGE_PIXELS)
        return false;
    printd_row.assign(size_t(page_width) * 4 + 40, 0);
    return true;
}

void printd_job_to_host_order(uint8_t record[JOB_RECORD_SIZE]) { job_record_swap(record); }

// Walks the spool files in name order, which is therefore the order of the queue. Files that
// cannot be opened, are short or belong to another printer are passed over.
int printd_find_job(const char *printer)
{
    const std::vector<DirItem> list = sys_list_dir(".", "*.spl", SYS_LIST_FILES, SYS_SORT_NAME);
    int result = PRINTD_FIND_NONE;
    for (const DirItem &e : list) {
        int fd = open(e.name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        uint8_t rec[JOB_RECORD_SIZE];
        ssize_t n = pread(fd, rec, sizeof rec, 0);
        close(fd);
        if (n != JOB_RECORD_SIZE)
            continue;
        // The bytes are brought to host order before the fields are read, since a job may have
        // been written on a machine of the other byte order.
        printd_job_to_host_order(rec);
        PrintJobRecord job;
        job_record_read(rec, sizeof rec, &job);
        if (strcmp(job.printer, printer) != 0)
            continue;
        // This daemon holds the printer's lock, so a job still marked as printing lost its
        // daemon and is printed again.
        JobScan action = job.state == JOB_PRINTING ? JobScan(JOB_SCAN_TAKE) : job_scan_action(job.state);
        // JOB_SCAN_PASS moves on to the next file. Every other action ends the search, so a job
        // that is neither passed nor taken holds back those behind it, and the result stays
        // PRINTD_FIND_NONE.
        if (action == JOB_SCAN_PASS)
            continue;
        if (action == JOB_SCAN_TAKE) {
            printd_job = job;
            copy_text(printd_spool_name, sizeof printd_spool_name, e.name.c_str());
            // A new selection must report again even if its first percentage equals the last one
            // of the job before.
            last_percent = -1;
            result = PRINTD_FIND_TAKEN;
        }
        break;
    }
    return result;
}

bool printd_profile_name_ok(const char *name)
{
    return printsrv_profile_name(name);
}

// Reads the job's profile settings from the printer's own folder, so printd_daemon_start must have
// set printd_folder_key. The settings are zeroed first, and that is what the three system drivers
// print with.
int printd_load_profile_settings()
{
    memset(&printd_settings, 0, sizeof printd_settings);
    static const char *const system_drivers[] = {"Windows", "MacOSX", "Linux"};
    for (const char *d : system_drivers)
        if (printd_printer && strcmp(printd_printer->driver, d) == 0)
            return 1;
    // The name becomes part of a file path below, so it is checked before the path is built.
    if (!printd_profile_name_ok(printd_job.profile))
        return 0;
    std::string path = prt_gamut_folder() + "/" + printd_folder_key + "/" + printd_job.profile + ".cfg";
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    uint8_t b[PROFILE_SETTINGS_SIZE];
    size_t n = fread(b, 1, sizeof b, f);
    fclose(f);
    return n == sizeof b && profile_settings_read(b, n, &printd_settings);
}

namespace {

const char *failed_status_format()
{
    return msg_format(MSG_QUEUE_WAITS_STATUS, "%s: queue waits; release or delete in the queue");
}

// The characters a failed job's reason has in a status of size bytes: the format's own words,
// without its "%s", take their room first.
size_t failed_reason_room(size_t size)
{
    // The 2 is the length of "%s". The built-in English format has 45 other characters, so a field
    // of 96 bytes would leave 96 - 1 - 45 = 50 for the reason. The comparison comes first because
    // the subtraction is unsigned.
    const size_t words = strlen(failed_status_format()) - 2;
    return size - 1 > words ? size - 1 - words : 0;
}

} // namespace

// Tries the folder with the system's reason, then the folder alone, then the end of the folder
// behind "...". With room for 10 characters the last form keeps the final 7.
std::string printd_folder_failure(const char *folder, int err)
{
    const size_t room = failed_reason_room(sizeof printd_job.status);
    const std::string shown = sys_text_from_utf8(folder);
    const std::string told = shown + ": " + strerror(err);
    if (told.size() <= room)
        return told;
    if (shown.size() <= room)
        return shown;
    // Its end tells one folder from another best.
    return room > 3 ? "..." + shown.substr(shown.size() - (room - 3)) : "";
}

void printd_failed_status(const char *reason, char *out, size_t size)
{
    // A size of 0 has to be turned away here: failed_reason_room computes size - 1, which would
    // wrap to a huge number.
    if (size == 0)
        return;
    const char *format = failed_status_format();
    const size_t room = failed_reason_room(size);
    char cut[sizeof printd_job.status];
    // The extra 1 is for the terminating zero. With no room for a reason the size is 1 and cut
    // becomes an empty string.
    copy_text(cut, std::min(room + 1, sizeof cut), reason);
    snprintf(out, size, format, cut);
}

// Changes printd_job first and then writes the whole record over the spool file, so other fields
// changed in memory, such as the page and copy counters, are saved along with the state. A null
// text keeps the old status, an empty one clears it.
void printd_set_job_state(int state, const char *text)
{
    printd_job.state = uint8_t(state);
    char failed[sizeof printd_job.status];
    // The queue notice is added here, so callers pass the bare reason. An empty text gets no
    // notice.
    if (text && *text && state == JOB_ERROR) {
        printd_failed_status(text, failed, sizeof failed);
        text = failed;
    }
    if (text)
        put_text(reinterpret_cast<uint8_t *>(printd_job.status), sizeof printd_job.status, text);
    if (!printd_spool_name[0])
        return;
    // Opened without creating: a job a client deleted is never brought back.
    int fd = open(printd_spool_name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&printd_job, rec);
    if (pwrite(fd, rec, sizeof rec, 0) != JOB_RECORD_SIZE) {
    }
    close(fd);
}

void printd_set_job_row(int row)
{
    printd_set_job_state(printd_message_state(row), printd_message_text(row));
}

// Writes a status such as "text: 50%" when the percentage changes, so a page of thousands of rows
// causes at most about a hundred writes. Row 50 of 101 gives 50 * 100 / 100 = 50, the last row
// gives 100, and a page of one row goes straight to 100.
void printd_report_progress(const char *text, int row, int rows)
{
    int p = rows > 1 ? int(int64_t(row) * 100 / (rows - 1)) : 100;
    if (p == last_percent)
        return;
    last_percent = p;
    if (!text)
        text = msg_text(out_kind() == 'R' ? 143 : 141);
    char line[96];
    snprintf(line, sizeof line, "%s: %d%%", text, p);
    PrintJobRecord now;
    // The record is read back before it is written, so that a change a client made meanwhile is
    // not overwritten. A missing file ends the report; a record that is not whole leaves the copy
    // in memory in use.
    int r = read_spool_record(&now);
    if (r == 0)
        return;
    if (r > 0)
        printd_job = now;
    // A hold set by a client survives the progress report. Other states are set back to printing.
    printd_set_job_state(printd_job.state == JOB_HELD ? JOB_HELD : JOB_PRINTING, line);
}

// The job counts as cancelled when its spool file has gone while the name is still set. The page
// images on the raster host are then deleted as well, because no later process will know of them.
int printd_job_cancelled()
{
    if (!printd_spool_name[0] || spool_exists())
        return 0;
    ras_delete_page_images();
    return 1;
}

// Keeps ASCII letters and digits and turns the rest into "_", so "Laser 2/A" becomes "Laser_2_A"
// and the result cannot leave the folder. The test for 128 makes the outcome independent of the
// locale. The size must be at least 1.
void printd_lock_name(const char *printer, char *out, size_t size)
{
    size_t i = 0;
    for (; printer[i] && i + 1 < size; i++)
        out[i] = isalnum(uint8_t(printer[i])) && uint8_t(printer[i]) < 128 ? printer[i] : '_';
    out[i] = 0;
}

// The file name is relative, so the working directory must already be the spool folder. flock ties
// the lock to the open file, so a second call for the same printer is refused even in this process
// until the first lock is released.
int printd_lock_printer(const char *name)
{
    if (!name) {
        if (lock_fd >= 0)
            close(lock_fd);
        lock_fd = -1;
        return 1;
    }
    char file[100];
    printd_lock_name(name, file, sizeof file);
    if (!file[0])
        return 0;
    // An advisory lock held for the life of the process: a daemon that dies frees its printer.
    int fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    // LOCK_NB makes a second daemon for the printer give up at once instead of queueing behind the
    // first.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    if (lock_fd >= 0)
        close(lock_fd);
    lock_fd = fd;
    return 1;
}

void ras_delete_page_image() { delete_pages(false); }
void ras_delete_page_images() { delete_pages(true); }

// An absent host and "localhost" stand for 127.0.0.1. Other hosts must be numeric IPv4 or IPv6
// addresses: a host name is refused, as no lookup is done.
bool printd_host_allowed_by(const char *host, const char *settings_text)
{
    int family;
    uint8_t addr[16] = {};
    const char *h = host && *host && strcmp(host, "localhost") != 0 ? host : "127.0.0.1";
    if (inet_pton(AF_INET, h, addr) == 1)
        family = AF_INET;
    else if (inet_pton(AF_INET6, h, addr) == 1)
        family = AF_INET6;
    else
        return false;
    return printsrv_allowed_address(printsrv_allow_from_settings(settings_text), family, addr);
}

bool printd_raster_host_allowed(const char *host)
{
    std::vector<uint8_t> text;
    // A settings file that cannot be read is treated as empty text, so the decision falls to the
    // rules for empty settings. The zero added afterwards ends the string for the parser.
    if (!file_read_all(printsrv_settings_path().c_str(), 1u << 20, &text))
        text.clear();
    text.push_back(0);
    return printd_host_allowed_by(host, reinterpret_cast<const char *>(text.data()));
}

// Expects printd_load_printers to have run and the printer's lock to be held. printd_printer
// points into the table, so the table must not be reloaded while it is in use.
int printd_daemon_start(const char *printer)
{
    printd_spool_name[0] = 0;
    printd_printer = nullptr;
    for (const PrinterRecord &r : printd_printers) {
        if (!r.name[0])
            break;
        if (strcmp(r.name, printer) == 0) {
            printd_printer = &r;
            break;
        }
    }
    if (!printd_printer) {
        printd_lock_printer(nullptr);
        return 0;
    }
    prt_folder_key(printd_printer, printd_folder_key);
    return 1;
}

// Prints one copy of one page, or of the whole document in document mode. PRINTD_PASS_AGAIN has
// the caller select anew in the same process, PRINTD_PASS_RESTART follows a printed copy, and
// PRINTD_PASS_EXIT ends the daemon.
int printd_daemon_pass(int *exit_code)
{
    *exit_code = 0;
    // Cleared ahead of the driver's setup call, so that nothing chosen for an earlier job in this
    // process carries over.
    copies_by_printer = document_mode = false;
    // After PRINTD_PASS_AGAIN the name of the previous job is still set. If that job was deleted
    // in the meantime, its images are removed here, before printd_find_job replaces the record
    // that names them.
    printd_job_cancelled();
    if (printd_find_job(printd_printer->name) != PRINTD_FIND_TAKEN)
        return PRINTD_PASS_EXIT;
    printd_set_job_state(JOB_PRINTING, msg_text(141));
    if (!printd_job_geometry()) {
        printd_set_job_row(PRINTD_ROW_PAPER_TOO_SMALL);
        return PRINTD_PASS_AGAIN;
    }
    DriverEntry driver = driver_find();
    if (!driver) {
        printd_set_job_row(PRINTD_ROW_NO_DRIVER);
        return PRINTD_PASS_AGAIN;
    }
    if (!printd_load_profile_settings()) {
        printd_set_job_state(JOB_ERROR, msg_text(773));
        return PRINTD_PASS_AGAIN;
    }
    int r = driver(DRIVER_SETUP);
    if (r) {
        printd_set_job_row(r);
        return PRINTD_PASS_AGAIN;
    }
    // Taken again after the setup call, so it agrees with printd_dpi as the driver leaves it. The
    // row buffer is sized after the setup for the same reason.
    printd_fdpi = float(printd_dpi);
    if (!printd_size_row_buffer(printd_page_width)) {
        printd_set_job_row(PRINTD_ROW_PAPER_TOO_SMALL);
        return PRINTD_PASS_AGAIN;
    }
    if (out_open()) {
        // A file printer's folder that cannot take the file is named, for the user to mend.
        const int err = errno;
        const std::string why = err && printd_printer->kind == CONN_FILE ? printd_folder_failure(out_folder().c_str(), err)
                                                                          : std::string(msg_text(142));
        printd_set_job_state(JOB_ERROR, why.c_str());
        return PRINTD_PASS_EXIT;
    }
    if (out_lpt_error() == 0) {
        printd_set_job_state(JOB_RETRY, msg_text(136));
        out_discard();
        out_close();
        retry_wait();
        return PRINTD_PASS_AGAIN;
    }
    // The daemon sends the printer's profile and delete requests to the raster host, so it
    // talks only to hosts the print server would let in.
    if (!printd_raster_host_allowed(printd_job.raster_host)) {
        printd_set_job_state(JOB_ERROR, msg_text(193));
        out_discard();
        out_close();
        return PRINTD_PASS_EXIT;
    }
    int passes = document_mode ? std::max<int>(printd_job.page_count, 1) : 1;
    // Kept because document mode advances current_page while printing, and the next copy has to
    // start from the same page.
    int start_page = printd_job.current_page;
    int result = 0;
    for (int pass = 0; pass < passes; pass++) {
        int s = printsrv_connect(printd_job.raster_host);
        if (s < 0) {
            printd_set_job_state(JOB_ERROR, msg_text(193));
            out_discard();
            out_close();
            return PRINTD_PASS_EXIT;
        }
        if (document_mode && pass == 0)
            driver(DRIVER_START_DOCUMENT);
        if (printd_raster_client(s) < 0) {
            raster_width = 0;
            raster_height = PRINTD_ROW_READ_ERROR;
        }
        // A width of 0 marks a failure, and the height then holds the message row instead of a
        // size.
        if (raster_width == 0) {
            // A failure row of 0 would count the page as printed.
            int row = raster_height ? raster_height : PRINTD_ROW_READ_ERROR;
            printd_set_job_row(row);
            out_discard(); // a failed page leaves the earlier output file as it was
            out_close();
            net_close(s);
            retry_wait();
            result = row;
            continue;
        }
        result = driver(document_mode ? DRIVER_PRINT_DOCUMENT_PAGE : DRIVER_PRINT_PAGE);
        net_close(s);
        if (document_mode) {
            // The new page number is saved straight away. printd_report_progress reloads
            // printd_job from the spool file and would otherwise bring the old number back.
            printd_job.current_page++;
            printd_set_job_state(JOB_PRINTING, msg_text(768));
        }
    }
    int kind = out_kind();
    std::string lpr_file = out_path();
    out_close();
    if (document_mode)
        driver(DRIVER_END_DOCUMENT);
    if (kind == 'R') {
        // The collected file goes to the system's queue once it is closed, and not at all when the
        // job was deleted during printing. It is removed in either case.
        if (result == 0 && spool_exists())
            result = LPR_Send(lpr_file.c_str());
        unlink(lpr_file.c_str());
    }
    // Positive results are message rows and set the job's state. A negative one leads to the same
    // pause and retry but leaves the status alone.
    if (result > 0)
        printd_set_job_row(result);
    if (result != 0) {
        retry_wait();
        return PRINTD_PASS_AGAIN;
    }

    PrintJobRecord scratch{};
    // A record caught in the middle of a write is replaced by the copy in memory. If the file has
    // gone, scratch stays zeroed.
    if (read_spool_record(&scratch) < 0)
        scratch = printd_job;
    int copies = printd_job.copies ? printd_job.copies : 1;
    // When the printer makes the copies itself, one pass counts for all of them: for 3 copies the
    // counter is set to 2 and the increment below makes it 3, which completes the page.
    if (copies_by_printer)
        printd_job.current_copy = uint8_t(copies - 1);
    printd_job.current_copy++;
    // A state from JOB_HELD upwards found in the file is kept for the next process; a lower one
    // becomes JOB_QUEUED.
    uint8_t state = scratch.state >= JOB_HELD ? scratch.state : uint8_t(JOB_QUEUED);
    // Copies are counted before pages. With 2 copies of 3 single pages the processes print page 0
    // twice, then page 1 twice, then page 2 twice, and the last one removes the spool file.
    if (printd_job.current_copy >= copies) {
        if (document_mode)
            ras_delete_page_images();
        else
            ras_delete_page_image();
        printd_job.current_page++;
        if (printd_job.current_page >= std::max<int>(printd_job.page_count, 1)) {
            if (spool_exists())
                unlink(printd_spool_name);
            // Finished here: not a job a client deleted, whose images would be asked for.
            printd_spool_name[0] = 0;
        } else {
            printd_job.current_copy = 0;
            printd_set_job_state(state, "");
        }
    } else {
        // The next copy of a document prints all its pages again.
        if (document_mode)
            printd_job.current_page = uint8_t(start_page);
        printd_set_job_state(state, "");
    }
    return PRINTD_PASS_RESTART;
}

namespace {

// On success execv does not return, so coming back to the caller means that the program could not
// be started.
void exec_daemon(const char *printer)
{
    std::string program = sys_program_path("vt-printd");
    // The printer name is one argument of its own; no shell sees it.
    char *const argv[] = {const_cast<char *>("vt-printd"), const_cast<char *>(printer), nullptr};
    execv(program.c_str(), argv);
}

} // namespace

void (*printd_exec_hook)(const char *printer) = exec_daemon;

int printd_main(int argc, char **argv)
{
    if (!printd_load_printers())
        return -1;
    // Without a role the program acts as launcher: it starts a daemon for each configured printer
    // that is not remote, and ends without waiting for them.
    if (argc < 2) {
        std::string program = sys_program_path("vt-printd");
        for (const PrinterRecord &r : printd_printers) {
            if (!r.name[0])
                break;
            if (r.kind != CONN_REMOTE)
                sys_spawn(program.c_str(), r.name, static_cast<const char *>(nullptr));
        }
        return 0;
    }
    std::string spool = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/spool";
    sys_mkdir(spool.c_str());
    // Lock files and spool files are opened by bare name, so this must succeed before the printer
    // is locked or jobs are listed.
    if (chdir(spool.c_str()) != 0)
        return -1;
    const char *role = argv[1];
    // Both roles serve a raster over standard input and output and differ in the form they pass
    // on. They take no printer lock.
    if (strcmp(role, "-l") == 0 || strcmp(role, "-p") == 0) {
        raster_session.in_fd = 0;
        raster_session.out_fd = 1;
        return printd_raster_server(strcmp(role, "-l") == 0 ? RASTER_FORM_HANDOVER : RASTER_FORM_PIPE);
    }
    if (strcmp(role, "-s") == 0)
        return 0;
    if (!printd_lock_printer(role))
        return 0;
    msg_load();
    if (!printd_daemon_start(role))
        return 0;
    for (;;) {
        int code;
        int r = printd_daemon_pass(&code);
        if (r == PRINTD_PASS_EXIT) {
            // Released ahead of the exec because, if that fails, printd_lock_printer below opens
            // the file anew and would be refused by our own earlier lock.
            printd_lock_printer(nullptr);
            return code;
        }
        if (r == PRINTD_PASS_RESTART) {
            printd_lock_printer(nullptr);
            printd_exec_hook(role);
            // The fresh instance could not start: go on in this one, if the printer is
            // still ours.
            if (!printd_lock_printer(role))
                return 0;
        }
    }
}
