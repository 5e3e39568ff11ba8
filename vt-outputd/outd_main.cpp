// The output daemon's job loop: choosing the job, the chain of operations per layer, job
// state and progress, error texts, the coverage report and the images each operation opens.
#include "vt-outputd/outd.h"

#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Puts the finished report in place: the temporary file takes the final name only after flush,
// sync and close have all succeeded, so a report cut short never replaces an earlier one. In any
// other case the temporary file is removed.
void close_report(OutdRun &outd)
{
    if (!outd.report)
        return;
    bool ok = fflush(outd.report) == 0 && fsync(fileno(outd.report)) == 0;
    // fclose stands first in the condition so that the stream is closed even when the flush or
    // sync before it failed.
    ok = fclose(outd.report) == 0 && ok;
    outd.report = nullptr;
    if (ok && rename(outd.report_temp.c_str(), outd.report_final.c_str()) == 0)
        return;
    unlink(outd.report_temp.c_str());
}

// Opens the report under a temporary name beside its final one; close_report renames it. On
// failure outd.report stays null, which makes outd_write_coverage and close_report do nothing.
void open_report(OutdRun &outd)
{
    outd.report_final = std::string(outd.job.output_folder) + "/" + outd.base + "_coverage.txt";
    char *final_path = nullptr, *temp_path = nullptr;
    int fd = file_temp_beside(outd.report_final.c_str(), &final_path, &temp_path);
    if (fd < 0)
        return; // the job goes on without a report
    outd.report_final = final_path;
    outd.report_temp = temp_path;
    free(final_path);
    free(temp_path);
    // umask can be read only by setting it, so it is set to 0 and put straight back. With a mask
    // of 022 the report gets mode 0644, as a file made by a plain open would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    outd.report = fdopen(fd, "w");
    if (!outd.report) {
        close(fd);
        unlink(outd.report_temp.c_str());
    }
}

// A job file this user wrote: a regular file of our own, not a link planted in its place.
bool own_job_file(const std::string &path)
{
    // lstat looks at the link itself, so a symbolic link fails the S_ISREG test even when it
    // points at a regular file of this user.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Fills each enabled layer's row with its operations in the order they must run. At most four of
// the five slots are used, so a null slot ends every chain: step and repeat with a raster but no
// spread gives separate, step_repeat, raster, null. Entry 0 is skipped.
void build_chains(OutdRun &outd)
{
    memset(outd.chain, 0, sizeof outd.chain);
    outd.enabled = 0;
    for (int p = 1; p < OUTJOB_ENTRIES; p++) {
        const OutputEntry &e = outd.job.entries[p];
        if (!e.enabled)
            continue;
        outd.enabled++;
        int n = 0;
        outd.chain[p][n++] = outd_op_separate;
        if (outd.job.flags & OUTJOB_STEP_REPEAT)
            outd.chain[p][n++] = outd_op_step_repeat;
        if (e.spread_on)
            outd.chain[p][n++] = outd_op_spread;
        if (e.raster_on && e.raster_name[0])
            outd.chain[p][n++] = outd_op_raster;
    }
}

void remove_work(OutdRun &outd)
{
    if (outd.work.empty())
        return;
    // rmdir removes only an empty folder, so both images go first; either may be absent already,
    // and unlink then just fails. Clearing the path makes a second call do nothing.
    unlink(outd.source.c_str());
    unlink(outd.dest.c_str());
    rmdir(outd.work.c_str());
    outd.work.clear();
}

// A run that ends without finishing its job (killed, crashed) leaves the job at state 1 and
// names it here; the next run takes it up once more and fails it when it is named again.
std::string retry_marker(OutdRun &outd) { return outd.spool + "/.vt-outputd.retry"; }

void unlock(OutdRun &outd)
{
    if (outd.lock_fd >= 0) {
        unlink(retry_marker(outd).c_str()); // the run ended by itself
        // Closing the descriptor is also what releases the flock taken in outd_run.
        close(outd.lock_fd);
    }
    outd.lock_fd = -1;
}

bool marked_for_retry(OutdRun &outd, const char *name)
{
    char text[300] = {};
    FILE *f = fopen(retry_marker(outd).c_str(), "r");
    if (!f)
        return false;
    // mark_for_retry writes the bare name without a newline, so the first line read must equal the
    // job's file name exactly.
    bool named = fgets(text, sizeof text, f) && strcmp(text, name) == 0;
    fclose(f);
    return named;
}

void mark_for_retry(OutdRun &outd, const char *name)
{
    // Mode "w" empties the file first, so the marker names one job at a time.
    FILE *f = fopen(retry_marker(outd).c_str(), "w");
    if (!f)
        return;
    fputs(name, f);
    fclose(f);
}

// The base name of the job's design, for the names of its outputs.
std::string job_base(OutdRun &outd)
{
    char *path = outd.job.image_path;
    // Changes the job record itself: the design is later opened by this same path, so the
    // backslashes must be turned before outd_run calls prru_open.
    std::replace(path, path + strnlen(path, sizeof outd.job.image_path), '\\', '/');
    const char *name = strrchr(path, '/');
    std::string base = name ? name + 1 : path;
    // Cuts at the first dot, not the last: "art\shirt.v2.dzn" gives "shirt". Without a dot, find
    // returns npos and the whole name stays.
    return base.substr(0, base.find('.'));
}

// Calls f with the name of every entry of a folder but "." and "..".
template <class F> void each_entry(const std::string &folder, F f)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            f(std::string(e->d_name));
    closedir(d);
}

bool starts_with(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The work folders of runs that did not end: with the lock held, no other run uses one.
void clear_stale_work(OutdRun &outd)
{
    each_entry(outd.spool, [&outd](const std::string &name) {
        std::string dir = outd.spool + "/" + name;
        struct stat st;
        if (!starts_with(name, ".outd-") || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        each_entry(dir, [&](const std::string &file) { unlink((dir + "/" + file).c_str()); });
        rmdir(dir.c_str());
    });
}

// The half-written outputs and report of a job whose run did not end: ".<base>_<layer>.<ext>.*.part"
// and ".<base>_coverage.txt.*.part" in its output folder.
void clear_job_parts(OutdRun &outd)
{
    std::string folder(outd.job.output_folder, strnlen(outd.job.output_folder, sizeof outd.job.output_folder));
    if (folder.empty())
        return;
    std::string head = "." + job_base(outd) + "_";
    each_entry(folder, [&](const std::string &name) {
        if (!starts_with(name, head) || !ends_with(name, ".part"))
            return;
        std::string rest = name.substr(head.size());
        // The two digits and dot are the "%02d." of outd_output_name. For base "shirt",
        // ".shirt_03.tif.x.part" leaves "03.tif.x.part" and is removed, while
        // ".shirt_back_03.tif.x.part" leaves "back_03..." and stays, since it belongs to a design
        // named "shirt_back".
        bool layer = rest.size() > 3 && isdigit(uint8_t(rest[0])) && isdigit(uint8_t(rest[1])) && rest[2] == '.';
        if (layer || starts_with(rest, "coverage.txt."))
            unlink((folder + "/" + name).c_str());
    });
}

} // namespace

// Loads the first usable job in name order into outd.job and outd.job_file and returns 1, or 0
// when there is none. The caller must hold the lock, because a job in a running state is taken as
// abandoned. Files that are not our own or are shorter than a record are passed over.
int outd_find_job(OutdRun &outd)
{
    const std::vector<DirItem> list = sys_list_dir(outd.spool.c_str(), "*.vto", SYS_LIST_FILES, SYS_SORT_NAME);
    int found = 0;
    for (size_t i = 0; i < list.size() && !found; i++) {
        std::string path = outd.spool + "/" + list[i].name;
        if (!own_job_file(path))
            continue;
        uint8_t bytes[OUTJOB_RECORD_SIZE];
        if (file_read_prefix(path.c_str(), bytes, sizeof bytes, true) != long(sizeof bytes))
            continue;
        // The lock is held, so no other instance is at work: a job found running was left by
        // a run that did not end.
        bool left = bytes[0] == OUTJOB_RUNNING || bytes[0] == OUTJOB_BUSY;
        if (bytes[0] != OUTJOB_WAITING && !left)
            continue;
        outjob_record_read(bytes, &outd.job);
        outd.job_file = path;
        if (left) {
            // Runs before the retry test, so the leftovers go whether the job is tried again or
            // failed.
            clear_job_parts(outd);
            if (marked_for_retry(outd, list[i].name.c_str())) {
                outd_set_state(outd, OUTJOB_FAILED, msg_text(51));
                continue;
            }
            mark_for_retry(outd, list[i].name.c_str());
        }
        found = 1;
    }
    return found;
}

// Returns 1 when the job file is gone, which callers take as a cancelled job, and 0 otherwise,
// even if the state could not be written. Only the head of the record is rewritten.
int outd_set_state(OutdRun &outd, int state, const char *text)
{
    if (access(outd.job_file.c_str(), F_OK) != 0)
        return 1;
    outd.job.state = uint8_t(state);
    copy_text(outd.job.status_text, sizeof outd.job.status_text, text ? text : "");
    // There is no O_CREAT, so a job file deleted since the access check is not brought back.
    int fd = open(outd.job_file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint8_t bytes[OUTJOB_RECORD_SIZE];
    outjob_record_write(&outd.job, bytes);
    if (pwrite(fd, bytes, OUTJOB_HEAD_SIZE, 0) != OUTJOB_HEAD_SIZE) {
    }
    close(fd);
    return 0;
}

// Writes the progress text when the whole percentage changes and returns 1 when the job was
// cancelled, which tells the operation to stop. Between two percentages the job file is not looked
// at.
int outd_report_progress(OutdRun &outd, const char *name, int row, int rows)
{
    // The last row gives 100: of 201 rows, row 50 gives 5000 / 200 = 25. A single row counts as
    // 100 and avoids dividing by zero; the 64-bit product cannot overflow.
    int percent = rows > 1 ? int(int64_t(row) * 100 / (rows - 1)) : 100;
    if (percent == outd.last_percent)
        return 0;
    char text[400];
    snprintf(text, sizeof text, "%s: %s %d%%", outd.label, name, percent);
    if (outd_set_state(outd, OUTJOB_RUNNING, text) == 1)
        return 1;
    outd.last_percent = percent;
    return 0;
}

const char *outd_error_text(int code)
{
    switch (code) {
    case ENOMEM: return msg_text(198);
    case EACCES: return msg_text(45);
    case ENOENT: return msg_text(46);
    case ENOSPC: return msg_text(47);
    case 3003: return msg_text(48);
    case 3002: return msg_text(49);
    case 3001: return msg_text(50);
    case 3004: return msg_text(247);
    case 3005: return msg_text(690);
    case OUTD_NO_INPUT: return msg_text(690);
    case OUTD_NO_LAYERS: return msg_text(50);
    case OUTD_NO_OUTPUT: return msg_text(140); // "Output file cannot be written"
    default: break;
    }
    const char *s = code > 0 ? strerror(code) : nullptr;
    // The C library answers a number it does not know with "Unknown error N"; such codes, and
    // negative ones not listed above, get the general message instead.
    if (!s || !*s || strncmp(s, "Unknown error", 13) == 0)
        return msg_text(51);
    return s;
}

// Marks the job failed and returns 0, except for codes 0 and 3000, which leave the job's state
// alone and return 1.
int outd_report_error(OutdRun &outd, int code)
{
    if (code == 0 || code == 3000)
        return 1;
    outd_set_state(outd, OUTJOB_FAILED, outd_error_text(code));
    return 0;
}

void outd_write_coverage(OutdRun &outd, int p)
{
    if (!outd.report)
        return;
    const OutputEntry &e = outd.job.entries[p];
    fprintf(outd.report, "%2d, %6.1f,", p, outd.coverage);
    // The design may have more layers than the entry has spread values; the columns past the end
    // are written as 0.
    for (int j = 0; j < outd.layers; j++)
        fprintf(outd.report, "%4d,", j < OUTJOB_ENTRIES ? e.spread[j] : 0);
    fprintf(outd.report, "%s,%s\n", e.raster_name, e.raster_on ? "#" : " ");
}

// Opens the current input and copies its header into outd, and into dest's header if one is given,
// so an operation sets only what it changes. The caller closes the returned file. Null means the
// file or its info tag could not be read, and outd.input is then unchanged.
PrruFile *outd_open_source(OutdRun &outd, UfxHandle dest)
{
    PrruFile *f = prru_open(outd.input.c_str(), "r");
    if (!f)
        return nullptr;
    PrruInfo *info = nullptr;
    if (prru_read_tag(f, PRRU_TAG_INFO, &info) != 1 || !info) {
        prru_close(f);
        return nullptr;
    }
    outd.bits = info->index_bits;
    outd.colours = info->colours;
    outd.width = info->width;
    outd.height = info->height;
    outd.resolution = info->x_resolution;
    outd.repeat_mode = info->repeat_mode;
    outd.repeat_width = info->repeat_width;
    outd.repeat_height = info->repeat_height;
    outd.step_x = info->step_x;
    outd.step_y = info->step_y;
    outd.raw = prru_encoding(info->index_bits, info->marker_variant) != PRRU_ENC_RUNS;
    if (dest) {
        UfxImageInfo *d = dest->info;
        d->width = outd.width;
        d->height = outd.height;
        d->x_res = d->y_res = outd.resolution;
        d->repeat_mode = outd.repeat_mode;
        d->repeat_width = outd.repeat_width;
        d->repeat_height = outd.repeat_height;
        d->step_x = outd.step_x;
        d->step_y = outd.step_y;
    }
    prru_free_tag(&info, PRRU_TAG_INFO, 1);
    // The layer's first operation has now opened the design; the following ones read Source, where
    // outd_finish_op puts the previous result.
    outd.input = outd.source;
    return f;
}

std::string outd_output_name(OutdRun &outd, int p)
{
    char tail[64];
    snprintf(tail, sizeof tail, "_%02d.", p);
    return std::string(outd.job.output_folder) + "/" + outd.base + tail + outd.job.output_ext;
}

bool outd_chain_goes_on(OutdRun &outd)
{
    return outd.slot + 1 < OUTD_CHAIN_SLOTS && outd.chain[outd.p][outd.slot + 1] != nullptr;
}

// An operation with a successor writes to Dest in the work folder; the last one writes the layer's
// output file with the job's format settings. The answer depends on outd.slot, so it holds only
// while that operation is the current one.
UfxHandle outd_open_dest(OutdRun &outd)
{
    if (outd_chain_goes_on(outd))
        return UFX_Open(outd.dest.c_str(), "w,dzn");
    UfxHandle h = UFX_Open(outd_output_name(outd, outd.p).c_str(), "w");
    if (h) {
        h->info->format_id = outd.job.out_opt1;
        h->info->format_option = outd.job.out_opt2;
    }
    return h;
}

// The output is opened before the input, so a non-null out means that the input was the one that
// failed.
int outd_open_failure(UfxHandle out) { return out ? OUTD_NO_INPUT : OUTD_NO_OUTPUT; }

void outd_finish_op(OutdRun &outd, int error)
{
    // For the first operation Source does not exist yet and the design was the input, so the
    // design itself is not touched.
    unlink(outd.source.c_str());
    if (error == 0 && outd_chain_goes_on(outd))
        rename(outd.dest.c_str(), outd.source.c_str());
}

// Picks the index width for n colours and gives dest a grey palette. Returns the width, or -1 when
// the palette cannot be allocated.
int outd_set_index_palette(OutdRun &outd, int n, const uint8_t *tones, UfxHandle dest)
{
    int b = 6;
    // Finds the smallest width from 6 up whose lower b - 1 bits can number n colours. 32 colours
    // give b = 6, mask 31 and runs up to 1024 pixels; 33 give b = 7, mask 63 and runs up to 512.
    while ((1 << (b - 1)) < n)
        b++;
    outd.out_bits = b;
    outd.out_mask = uint16_t((1 << (b - 1)) - 1);
    outd.out_longest = uint16_t((0xFFFF >> b) + 1);
    UfxImageInfo *d = dest->info;
    d->colors = n;
    d->index_bits = b;
    d->palette = static_cast<uint8_t *>(UFX_Alloc(size_t(4) * size_t(n)));
    if (!d->palette)
        return -1;
    for (int i = 0; i < n; i++) {
        // Tones count ink, so they are inverted into greys: tone 0 becomes 255 (white) and 255
        // becomes 0. Callers that hold greys must invert them first, as the two-colour raster
        // does.
        uint8_t g = uint8_t(255 - tones[i]);
        d->palette[4 * i + 1] = d->palette[4 * i + 2] = d->palette[4 * i + 3] = g;
    }
    d->screen_option = outd.screen_option;
    d->dot_size = outd.dot_size;
    return b;
}

// Takes the lock, picks a job, runs every enabled layer's chain and cleans up. It ends early when
// another instance holds the lock, no job waits or the design does not open; a job that fails
// later still ends as done, so a successor follows.
int outd_run()
{
    OutdRun outd{};
    // No percentage equals -1, so the first progress report is written even at 0%.
    outd.last_percent = -1;

    outd.spool = outjob_spool_folder();
    sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte").c_str());
    sys_mkdir(outd.spool.c_str());
    // One instance at a time: the lock is held for the whole run, so two daemons never share
    // a job.
    std::string lock = outd.spool + "/.vt-outputd.lock";
    outd.lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // LOCK_NB makes a second instance end at once instead of queueing behind the first.
    if (outd.lock_fd < 0 || flock(outd.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        unlock(outd);
        return OUTD_END_EARLY;
    }
    clear_stale_work(outd);
    if (!outd_find_job(outd)) {
        unlock(outd);
        return OUTD_END_EARLY;
    }
    // Written before the work starts, so that a run killed from here on leaves a state by which
    // outd_find_job recognises it.
    outd_set_state(outd, OUTJOB_RUNNING, "");

    outd.base = job_base(outd);
    const char *path = outd.job.image_path;
    PrruFile *design = prru_open(path, "r");
    if (!design) {
        outd_report_error(outd, errno ? errno : -1);
        unlock(outd);
        return OUTD_END_EARLY;
    }
    outd.layers = std::max(0, prru_tag_count(design, PRRU_TAG_LAYERS));
    prru_close(design);

    int error = 0;
    std::string work_template = outd.spool + "/.outd-XXXXXX";
    // mkdtemp writes the folder's real name over the X's, so it needs a writable copy ending in a
    // zero byte.
    std::vector<char> work(work_template.begin(), work_template.end());
    work.push_back(0);
    if (!outjob_ext_valid(outd.job.output_ext))
        error = EINVAL; // the extension names the output files
    else if (!mkdtemp(work.data()))
        error = errno;
    else {
        outd.work = work.data();
        outd.source = outd.work + "/Source";
        outd.dest = outd.work + "/Dest";
    }

    if (!error) {
        if (outd.job.flags & OUTJOB_COVERAGE)
            open_report(outd);
        build_chains(outd);
        int r = std::min(outd.layers, int(OUTJOB_ENTRIES));
        // With 5 layers this runs 1 to 4. A disabled layer still gets its report line, with a
        // coverage of 0.
        for (outd.p = 1; outd.p < r; outd.p++) {
            const OutputEntry &e = outd.job.entries[outd.p];
            outd.coverage = 0.0;
            if (!e.enabled) {
                outd_write_coverage(outd, outd.p);
                continue;
            }
            outd.ordinal++;
            snprintf(outd.label, sizeof outd.label, "%s %d (%d/%d)", msg_text(197), outd.p, outd.ordinal,
                     outd.enabled);
            // Each layer starts again from the design, since the previous layer's chain left the
            // input pointing at Source.
            outd.input = outd.job.image_path;
            for (outd.slot = 0; outd.slot < OUTD_CHAIN_SLOTS && outd.chain[outd.p][outd.slot]; outd.slot++) {
                error = outd.chain[outd.p][outd.slot](outd);
                if (error || access(outd.job_file.c_str(), F_OK) != 0)
                    break;
            }
            outd_write_coverage(outd, outd.p);
            // The break above leaves only the slot loop, so the test is repeated to stop the
            // layers too. A missing job file means cancelled: error stays 0 and the job is not
            // marked failed.
            if (error || access(outd.job_file.c_str(), F_OK) != 0)
                break;
        }
    }
    if (error)
        outd_report_error(outd, error);
    else
        unlink(outd.job_file.c_str());
    close_report(outd);
    remove_work(outd);
    // Released last, because the next holder of the lock deletes every work folder it finds in the
    // spool.
    unlock(outd);
    return OUTD_END_DONE;
}

int outd_main(int, char **)
{
    msg_load();
    // By now outd_run has released the lock; a successor started earlier would find it held and
    // end at once. The line of successors stops at a run that ends early, such as one that finds
    // no job.
    if (outd_run() == OUTD_END_DONE) {
        std::string self = sys_program_path("vt-outputd");
        sys_spawn(self.c_str(), static_cast<const char *const *>(nullptr));
    }
    return 0;
}
