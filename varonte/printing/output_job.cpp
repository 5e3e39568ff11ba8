// Output job files and the "-sep" command-line job.
#include "varonte/printing/output_job.h"

#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Unpacks one 140-byte entry: four single bytes, 48 radii from 4, 48 reserved bytes from 52 and
// the screen name from 100. The cap applies on reading, so a stored radius of 200 arrives as 125.
void get_entry(const uint8_t *p, OutputEntry *e)
{
    e->enabled = p[0];
    e->raster_on = p[1];
    e->reserved0 = p[2];
    e->spread_on = p[3];
    // Radii past the dialog's limit would cost the spread about their fourth power in time.
    for (int j = 0; j < 48; j++)
        e->spread[j] = std::min(p[4 + j], uint8_t(OUTJOB_MAX_SPREAD));
    memcpy(e->reserved1, p + 52, 48);
    get_text(p + 100, 40, e->raster_name);
}

// Mirrors get_entry offset for offset, so the two must change together. Radii go out uncapped; the
// reserved bytes go back as they were read.
void put_entry(const OutputEntry *e, uint8_t *p)
{
    p[0] = e->enabled;
    p[1] = e->raster_on;
    p[2] = e->reserved0;
    p[3] = e->spread_on;
    memcpy(p + 4, e->spread, 48);
    memcpy(p + 52, e->reserved1, 48);
    put_text(p + 100, 40, e->raster_name);
}

// "00000042.vto": 42; -1 for any other name.
int job_number(const char *name)
{
    size_t n = strlen(name);
    // The length test comes first, so name + 8 is known to lie inside the string. The extension
    // matches in any letter case.
    if (n != 12 || strcasecmp(name + 8, ".vto") != 0)
        return -1;
    int v = 0;
    for (int i = 0; i < 8; i++) {
        if (!isdigit(static_cast<unsigned char>(name[i])))
            return -1;
        v = v * 10 + (name[i] - '0');
    }
    // Eight digits reach at most 99999999, which fits an int.
    return v;
}

// The file name of a path: after the last '/', or when there is none after the last '\'.
const char *path_file_name(const char *path)
{
    // A '/' wins over any '\': "a\b/c.tif" gives "c.tif", and "C:\art\flag.tif" gives "flag.tif".
    // A path ending in its separator gives an empty name.
    const char *s = strrchr(path, '/');
    if (s)
        return s + 1;
    s = strrchr(path, '\\');
    return s ? s + 1 : path;
}

} // namespace

void outjob_record_read(const uint8_t p[OUTJOB_RECORD_SIZE], OutputJobRecord *r)
{
    memset(r, 0, sizeof *r);
    r->state = p[0];
    get_text(p + 1, 100, r->status_text);
    get_text(p + 101, 100, r->base_name);
    // 48 entries of 140 bytes from 201 end at 201 + 6720 = 6921, just where the image path starts.
    for (int i = 0; i < OUTJOB_ENTRIES; i++)
        get_entry(p + 201 + 140 * i, &r->entries[i]);
    get_text(p + 6921, 300, r->image_path);
    get_text(p + 7221, 291, r->output_folder);
    r->out_width = get_i32le(p + 7512);
    r->out_height = get_i32le(p + 7516);
    r->reserved0 = p[7520];
    r->flags = p[7521];
    r->spread_end_percent = p[7522];
    r->spread_kernel = p[7523];
    get_text(p + 7524, 39, r->output_ext);
    r->min_ink = p[7563];
    r->out_opt1 = p[7564];
    r->out_opt2 = p[7565];
    r->reserved1[0] = p[7566];
    r->reserved1[1] = p[7567];
}

void outjob_record_write(const OutputJobRecord *r, uint8_t p[OUTJOB_RECORD_SIZE])
{
    // The buffer may come in uninitialised, as from outjob_submit_to, so it is zeroed before the
    // fields go in.
    memset(p, 0, OUTJOB_RECORD_SIZE);
    p[0] = r->state;
    put_text(p + 1, 100, r->status_text);
    put_text(p + 101, 100, r->base_name);
    for (int i = 0; i < OUTJOB_ENTRIES; i++)
        put_entry(&r->entries[i], p + 201 + 140 * i);
    put_text(p + 6921, 300, r->image_path);
    put_text(p + 7221, 291, r->output_folder);
    put_u32le(p + 7512, uint32_t(r->out_width));
    put_u32le(p + 7516, uint32_t(r->out_height));
    p[7520] = r->reserved0;
    p[7521] = r->flags;
    p[7522] = r->spread_end_percent;
    p[7523] = r->spread_kernel;
    put_text(p + 7524, 39, r->output_ext);
    p[7563] = r->min_ink;
    p[7564] = r->out_opt1;
    p[7565] = r->out_opt2;
    p[7566] = r->reserved1[0];
    p[7567] = r->reserved1[1];
}

std::string outjob_spool_folder()
{
    return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/spool";
}

int outjob_next_number(const char *spool_folder)
{
    // Stray names do not count, so they can never make a job overwrite another.
    int highest = -1;
    // A stray name yields -1 and leaves the maximum alone. An empty folder gives 0; jobs 3 and 7
    // give 8, as gaps are not filled.
    for (const DirItem &e : sys_list_dir(spool_folder, "*.vto", SYS_LIST_FILES, SYS_SORT_NAME))
        highest = std::max(highest, job_number(e.name.c_str()));
    return highest + 1;
}

int outjob_submit_to(const char *spool_folder, const OutputJobRecord *record, bool start_daemon)
{
    uint8_t bytes[OUTJOB_RECORD_SIZE];
    outjob_record_write(record, bytes);
    // The result is not checked: the folder usually exists already, and if it is missing mkstemp
    // below fails and reports it.
    sys_mkdir(spool_folder);

    // The whole record goes to a hidden name first (the daemon lists no dot-names), then
    // is published under its number, which never replaces a file: two submitters that
    // picked the same number cannot overwrite each other.
    // Room for any folder the system takes and the name: one it cannot take it refuses itself.
    char temp[PATH_MAX + 32];
    snprintf(temp, sizeof temp, "%s/.vto.%d.XXXXXX", spool_folder, int(getpid()));
    int fd = mkstemp(temp);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, bytes, sizeof bytes);
    int saved = errno;
    // The data must be on disk before the file gets its number, or a crash could leave a numbered
    // job with incomplete contents.
    if (n != ssize_t(sizeof bytes) || fsync(fd) != 0) {
        close(fd);
        unlink(temp);
        // A short write sets no errno, so ENOSPC is reported for it; a failed write keeps its own
        // error, saved before close and unlink could change it.
        errno = n < 0 ? saved : ENOSPC;
        return -1;
    }
    fchmod(fd, 0600);
    close(fd);

    int rc = -1;
    // The number is counted afresh on each try. If two submitters both see 41 as the highest, both
    // try 42; the loser gets EEXIST, counts again and takes 43. Any other error ends the loop at
    // once.
    for (int tries = 0; tries < 1000; tries++) {
        char path[PATH_MAX + 32];
        snprintf(path, sizeof path, "%s/%08d.vto", spool_folder, outjob_next_number(spool_folder));
        if (file_publish_new(temp, path) == 0) {
            rc = 0;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (rc != 0) {
        saved = errno;
        unlink(temp);
        errno = saved;
        return -1;
    }
    // The job is already published here, so a daemon that fails to start gives a separate positive
    // code, not -1, and the job file stays.
    if (start_daemon &&
        sys_process_reap(sys_spawn(outjob_daemon_path().c_str(), static_cast<const char *const *>(nullptr))) <= 0)
        return OUTJOB_DAEMON_NOT_STARTED; // errno says why; the job waits for the next start
    return 0;
}

std::string outjob_daemon_path() { return sys_program_path("vt-outputd"); }

int outjob_submit(const OutputJobRecord *record)
{
    // Makes the parent folder first; outjob_submit_to makes the spool folder inside it.
    sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte").c_str());
    return outjob_submit_to(outjob_spool_folder().c_str(), record, true);
}

bool outjob_ext_valid(const char *ext)
{
    size_t n = strlen(ext);
    if (n < 1 || n > 8)
        return false;
    // Dots and slashes fail here, so the extension cannot change the folder of an output file:
    // "tif" passes, ".tif" and "a/b" do not. The cast matters because isalnum is undefined for
    // negative char values.
    for (size_t i = 0; i < n; i++)
        if (!isalnum(static_cast<unsigned char>(ext[i])))
            return false;
    return true;
}

int outjob_from_args_code(int argc, char **argv, int first)
{
    if (first >= argc || !argv[first] || !argv[first][0]) {
        fprintf(stderr, "-sep: no image named; the form is: Varonte -sep <image> [<output type>]\n");
        return -1;
    }
    const char *image = argv[first];
    // Only a missing type becomes "tif"; one given as an empty string is refused below.
    const char *ext = first + 1 < argc && argv[first + 1] ? argv[first + 1] : "tif";
    // The extension becomes part of output file names.
    if (!outjob_ext_valid(ext)) {
        fprintf(stderr, "-sep: the output type \"%s\" is not a file extension\n", ext);
        return -1;
    }
    // The field also holds the closing NUL, so 299 characters is the longest path. A shortened
    // path would name a different file, hence the refusal.
    if (strlen(image) >= sizeof(OutputJobRecord::image_path)) {
        fprintf(stderr, "-sep: the image path is too long\n");
        return -1;
    }
    const char *docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    if (strlen(docs) >= sizeof(OutputJobRecord::output_folder)) {
        fprintf(stderr, "-sep: the path of the documents folder is too long for an output job: %s\n", docs);
        return -1;
    }
    UfxHandle h = UFX_Open(image, "i");
    if (!h) {
        // The library says nothing of why: a file it cannot reach, or one it cannot read.
        const char *why = access(image, R_OK) != 0 ? strerror(errno) : "not an image file of a known type";
        fprintf(stderr, "-sep: %s cannot be opened: %s\n", image, why);
        return -1;
    }
    // The count is copied out before UFX_Close, since info is reached through the handle.
    int layers = h->info->layer_count;
    UFX_Close(h);
    if (layers <= 0) {
        fprintf(stderr, "-sep: %s has no layers to separate (Image > Image mode > Layers makes them)\n", image);
        return -2;
    }
    // A job has 48 entries, so an image of 60 layers gets its first 48 enabled.
    layers = std::min(layers, int(OUTJOB_ENTRIES));

    // Zeroing leaves the state at OUTJOB_WAITING and every entry past the image's layers disabled.
    OutputJobRecord r{};
    copy_text(r.base_name, sizeof r.base_name, path_file_name(image));
    copy_text(r.image_path, sizeof r.image_path, image);
    copy_text(r.output_ext, sizeof r.output_ext, ext);
    copy_text(r.output_folder, sizeof r.output_folder, docs);
    r.spread_kernel = 1;
    r.spread_end_percent = 100;
    for (int i = 0; i < layers; i++)
        r.entries[i].enabled = 1;
    int rc = outjob_submit(&r);
    if (rc < 0) {
        fprintf(stderr, "-sep: the output job was not written: %s\n", strerror(errno));
        return -1;
    }
    if (rc == OUTJOB_DAEMON_NOT_STARTED) {
        // Saved first, because building the path strings for the message may change errno.
        const char *why = strerror(errno);
        fprintf(stderr, "-sep: the output job waits in %s: %s cannot be started: %s\n", outjob_spool_folder().c_str(),
                outjob_daemon_path().c_str(), why);
    }
    return 0;
}

void outjob_from_args(int argc, char **argv, int first)
{
    // The shell sees only the low eight bits: -1 becomes 255 and -2 becomes 254.
    exit(outjob_from_args_code(argc, argv, first));
}

void outjob_settings_to_record(const OutputSettings *settings, int layers, const LayerRecord *layer_records,
                               OutputJobRecord *r)
{
    // Clears the whole record, so the paths, output size and extension are left for the caller to
    // fill in after this call.
    memset(r, 0, sizeof *r);
    layers = std::clamp(layers, 0, int(OUTJOB_ENTRIES));
    for (int i = 0; i < layers; i++)
        r->entries[i].enabled = 1;
    if (!settings) {
        r->spread_kernel = 1;
        r->spread_end_percent = 100;
        if (layer_records)
            for (int i = 0; i < layers; i++)
                copy_text(r->entries[i].raster_name, sizeof r->entries[i].raster_name, layer_records[i].tone_set);
        return;
    }
    const uint8_t *s = settings->bytes;
    // Rows are 108 bytes each, and 6912 is 64 x 108, so these four bytes follow room for 64 rows,
    // though at most 48 are used.
    r->min_ink = s[6912];
    if (s[6913])
        r->flags |= OUTJOB_STEP_REPEAT;
    r->spread_end_percent = s[6914];
    r->spread_kernel = s[6915];
    // Starts at 1: entry 0, the ground, is enabled but takes no radii or screen from the settings.
    for (int i = 1; i < layers; i++) {
        const uint8_t *row = s + 108 * i;
        OutputEntry &e = r->entries[i];
        for (int j = 0; j < layers; j++)
            e.spread[j] = std::min(row[j], uint8_t(OUTJOB_MAX_SPREAD));
        get_text(row + 64, 40, e.raster_name);
        e.raster_on = row[104];
    }
}

// Writes only rows 1 to layers - 1 and the four bytes from 6912; all other settings bytes keep
// what the caller had there.
void outjob_record_to_settings(const OutputJobRecord *r, int layers, OutputSettings *settings)
{
    layers = std::clamp(layers, 0, int(OUTJOB_ENTRIES));
    uint8_t *s = settings->bytes;
    for (int i = 1; i < layers; i++) {
        uint8_t *row = s + 108 * i;
        const OutputEntry &e = r->entries[i];
        // The clamp to 48 keeps this copy inside e.spread and short of the screen name at row +
        // 64.
        memcpy(row, e.spread, size_t(layers));
        put_text(row + 64, 40, e.raster_name);
        row[104] = e.raster_on;
    }
    s[6912] = r->min_ink;
    // Only the step-and-repeat bit has a place in the settings: flags of 3 store 1 here and come
    // back as 2, without OUTJOB_COVERAGE.
    s[6913] = (r->flags & OUTJOB_STEP_REPEAT) ? 1 : 0;
    s[6914] = r->spread_end_percent;
    s[6915] = r->spread_kernel;
}
