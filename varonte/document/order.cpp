/*
 * Turns order text files from a polled folder into saved designs, one for each run of lines with
 * the same key. The window's timer calls mount_poll_orders, which passes one file to
 * mount_process_order; that hands its lines to take_record and calls build_design when the key
 * changes or the file ends. Layers gather in the globals mount_layers and mount_count and the
 * composed design in cur_doc, so only one order can be in work at a time. A failure travels up as
 * a return of 1, its text in mount_order_error. Line order matters: a colourway only covers layers
 * named before it.
 */
#include "varonte/document/order.h"
#include "libs/base/cfd.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/mount.h"
#include "varonte/shell/fman.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

char mount_order_error[ORDER_ERROR_MAX];
char mount_order_log[ORDER_LOG_LINES][ORDER_LOG_WIDTH];
int mount_order_settle_ms = 3000;
uint64_t mount_unzip_max_bytes = ORDER_UNZIP_MAX_BYTES;

namespace {

// A format looked up by one of the MSG_ numbers must take the same arguments in the same order as
// the English text beside it, since fail hands it straight to vsnprintf.
enum {
    ID_STATE = 557,
    ID_STEP = 558,
    ID_LOG = 399,
    TIMER_POLL = 85,
    KEY_LEN = 8,
    MAX_COLOURWAYS = 1000,
    MSG_WAITING = 130,
    MSG_PROCESSING = 876,
    MSG_UNPACKING = 877,
    MSG_LOG_ERROR = 878,
    MSG_NO_COLOUR = 879,
    MSG_NO_FOLDER = 880,
    MSG_NO_FILE = 881,
    MSG_NO_LAYERS = 882,
    MSG_TOO_MANY_LAYERS = 883,
    MSG_TOO_MANY_COLOURWAYS = 884,
    MSG_DAMAGED = 885,
    MSG_ENTRY_REFUSED = 886,
    MSG_BAD_LINE = 887,
    MSG_UNZIP_ENTRIES = 900,
    MSG_UNZIP_SIZE = 901,
    MSG_ENTRY_EXISTS = 974,
    MSG_ENTRY_NOT_WRITTEN = 1020,
};

// Null while no window is open: the show_ functions then do nothing, so an order can be processed
// without a window. Setting it to null also ends the event loop.
XwWin *window;
// Set while an order is in work, so that a poll arriving meanwhile returns at once.
bool busy;

// An archive entry's name, a name on disk once unpacked, as the log shows it.
std::string entry_text(const char *name) { return sys_text_from_utf8(name ? name : "").substr(0, 60); }

int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond ORDER_ERROR_MAX - 1 characters is cut. The constant return of 1 lets a caller set
// the text and leave in one statement.
int fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(mount_order_error, sizeof mount_order_error, format, ap);
    va_end(ap);
    return 1;
}

int too_large(const char *code)
{
    return fail(msg_format(MSG_UNZIP_SIZE, "archive %s.zip: too large to unpack"), code);
}

int no_file(const std::string &name) { return fail(msg_format(MSG_NO_FILE, "file %s not found"), name.c_str()); }

int no_folder(const std::string &name)
{
    return fail(msg_format(MSG_NO_FOLDER, "colour folder %s not found"), name.c_str());
}

int too_many_layers(const std::string &key)
{
    return fail(msg_format(MSG_TOO_MANY_LAYERS, "order %s: too many layers"), key.c_str());
}

int too_many_colourways(const std::string &key)
{
    return fail(msg_format(MSG_TOO_MANY_COLOURWAYS, "order %s: too many colourways"), key.c_str());
}

int no_layers(const std::string &order)
{
    return fail(msg_format(MSG_NO_LAYERS, "order %s has no layers"), order.c_str());
}

int damaged(const char *code) { return fail(msg_format(MSG_DAMAGED, "archive %s.zip damaged"), code); }

// An entry the folder could not take (full, read-only, ...): the system's reason.
int not_written(const char *code, const char *name, int err)
{
    return fail(msg_format(MSG_ENTRY_NOT_WRITTEN, "archive %s.zip: %s not written: %s"), code,
                entry_text(name).c_str(), strerror(err));
}

// A line that cannot be read as a record, as far as it was read.
int bad_line(const std::string &line)
{
    return fail(msg_format(MSG_BAD_LINE, "line %s not valid"), line.substr(0, 40).c_str());
}

std::string docs() { return sys_special_folder(SYS_FOLDER_DOCUMENTS); }
std::string inkjet() { return docs() + "/inkjet"; }

bool is_file(const std::string &path)
{
    // stat follows links, so a link to a regular file counts as one; a failed stat reads as no
    // file.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Regular files of a folder whose names begin with prefix, whole names sorted.
std::vector<std::string> list_files(const std::string &folder, const char *prefix)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    // A folder that cannot be opened looks like an empty one, so the poll simply finds nothing to
    // do.
    if (!dir)
        return names;
    while (dirent *e = readdir(dir)) {
        bool match = strncmp(e->d_name, prefix, strlen(prefix)) == 0;
        if (e->d_name[0] != '.' && match && is_file(folder + "/" + e->d_name))
            names.push_back(e->d_name);
    }
    closedir(dir);
    // readdir promises no order. The sort goes by character, not by number: ORD-10 comes before
    // ORD-9.
    std::sort(names.begin(), names.end());
    return names;
}

void show_step(const char *text)
{
    if (window)
        XwSetText(XwFindChild(window, ID_STEP), text);
}

// The characters of a line from column first, at most n of them.
std::string field(const std::string &line, size_t first, size_t n)
{
    // substr throws when the start lies past the end, so a line too short for a field gives an
    // empty string instead.
    return first < line.size() ? line.substr(first, n) : std::string();
}

// Holds one type 4 line until build_design, as the colourway can only be added once the layers are
// composed.
struct Colourway {
    std::string name;
    std::vector<std::string> codes; // one a layer, layer 1 first
};

// Working state of one design (one order key).
struct Design {
    // archive stays empty until a type 3 line has unpacked its zip; it then keeps later layers
    // from unpacking it again and becomes part of the saved file's name.
    std::string key, archive, folder_name;
    // Owned by the design and released with free; null until a type 2 line has been read.
    ColorLibrary *folder = nullptr;
    std::vector<Colourway> colourways;
    double step_x = 0, step_y = 0; // millimetres

    // Leaves key, folder and folder_name alone, so a colour folder read for one key still serves
    // the next. Setting mount_count to 1 drops the mounted layers: slot 0 is not used for an
    // order's files, and the count is one more than the number of layers.
    void reset()
    {
        archive.clear();
        colourways.clear();
        step_x = step_y = 0;
        mount_count = 1;
        mount_common_resolution = 1;
    }
    ~Design() { free(folder); }
};

// The colour of the folder entry named as the number of code (the last such entry).
const ColorEntry *find_colour(const ColorLibrary *lib, const std::string &code)
{
    // Digits only, because atoi below would turn other text into 0 or a part of it.
    if (!lib || code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    char name[16];
    // Going through a number drops leading zeros: code "0042" looks for the entry named "42".
    snprintf(name, sizeof name, "%d", atoi(code.c_str()));
    const ColorEntry *found = nullptr, *e = clib_entries(lib);
    for (int i = 0; i < lib->count; i++)
        if (strncmp(e[i].name, name, sizeof e[i].name) == 0)
            found = &e[i];
    return found;
}

// Composes, colours and saves the design of the current key; 0 or 1 (error text set).
int build_design(Design &s)
{
    // A count of 1 means that no type 3 line mounted a layer.
    if (mount_count < 2)
        return no_layers(s.key);
    if (int err = mount_compose()) {
        const char *why = file_error_text(err);
        if (mount_failed_layer > 0)
            return fail("file %s: %s", strrchr(mount_layers[mount_failed_layer].path, '/') + 1, why ? why : "");
        return fail("%s: %s", s.key.c_str(), why ? why : "");
    }
    Document &d = cur_doc;
    for (const Colourway &c : s.colourways) {
        // Colourways are added after mount_compose, when cur_doc has its layers and the entries of
        // cw can be filled by layer number.
        int k = cw_add();
        if (k < 0)
            return too_many_colourways(s.key);
        Colorway &cw = d.colourways[k];
        snprintf(cw.name, sizeof cw.name, "%s", c.name.c_str());
        // Code i belongs to layer i + 1, as entry 0 is no layer of the order. The bound on
        // cw.count drops codes for layers the composed design does not have.
        for (size_t i = 0; i < c.codes.size() && int(i) + 1 < cw.count; i++) {
            if (c.codes[i].empty())
                continue; // the line ended before this layer
            const ColorEntry *e = find_colour(s.folder, c.codes[i]);
            if (!e)
                return fail(msg_format(MSG_NO_COLOUR, "colour %s not found"), c.codes[i].c_str());
            cw.entries[i + 1] = *e;
            // Lab entries get their r, g and b worked out here, because the layer colours below
            // are taken from those fields.
            if ((e->flags & COLOR_KIND_MASK) == COLOR_KIND_LAB)
                cw_entry_to_rgb(&cw.entries[i + 1]);
        }
    }
    // The first colourway gives the layers their colours. An order without type 4 lines skips this
    // and is saved as composed.
    if (!s.colourways.empty()) {
        const Colorway &first = d.colourways[0];
        for (int i = 1; i < d.layer_count && i < first.count; i++) {
            const ColorEntry &e = first.entries[i];
            layer_set_rgb(i, uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b);
        }
        lut_update(0xE0);
    }
    // Millimetres times resolution, cut to whole pixels and held between 0 and the design's size:
    // at 12 pixels a millimetre a step of 64.5 becomes 774, or the width if that is smaller.
    d.step_x = int32_t(std::clamp(std::trunc(d.x_res * s.step_x), 0.0, double(d.width)));
    d.step_y = int32_t(std::clamp(std::trunc(d.y_res * s.step_y), 0.0, double(d.height)));
    std::string path = docs() + "/" + s.key + "-" + s.archive + ".dzn";
    // Cleared first, so that a save failing without a system reason is reported as EIO and not
    // with the errno of some earlier call.
    errno = 0;
    if (dzn_save(path.c_str(), DZN_SAVE) != 0) {
        const char *why = file_error_text(errno ? errno : EIO);
        return fail("file %s-%s.dzn: %s", s.key.c_str(), s.archive.c_str(), why ? why : "");
    }
    doc_free();
    return 0;
}

// One record of a design; 0 or 1 (error text set).
int take_record(Design &s, const std::string &line, std::vector<std::string> *unpacked)
{
    switch (line[0]) {
    case '1': {
        // Four fields of four digits from column 9: whole millimetres and ten-thousandths for x,
        // then the same for y. "00645000" gives 64 + 5000 / 10000 = 64.5.
        int v[4] = {};
        for (int i = 0; i < 4; i++) {
            std::string f = field(line, 9 + size_t(i) * 4, 4);
            if (f.empty() || !std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return bad_line(line);
            v[i] = atoi(f.c_str());
        }
        s.step_x = v[0] + v[1] / 10000.0;
        s.step_y = v[2] + v[3] / 10000.0;
        return 0;
    }
    case '2': {
        // The name becomes part of a path, so it must be plain before it is used; a slash or dots
        // could lead out of the colour folder.
        std::string name = field(line, 9, ORDER_LINE_MAX);
        if (!mount_order_plain_name(name.c_str()))
            return no_folder(name);
        free(s.folder);
        s.folder = cfd_read((docs() + "/(Varonte)/Colors/" + name + ".cfd").c_str());
        s.folder_name = name;
        if (!s.folder)
            return no_folder(name);
        return 0;
    }
    case '3': {
        // Only the first layer of a design unpacks the archive. The archive's code is the first
        // five characters of that layer's file name: layer 12345678 comes from 12345.zip.
        if (s.archive.empty()) {
            std::string code = field(line, 9, 5);
            if (!mount_order_plain_name(code.c_str()) || !is_file(inkjet() + "/source/" + code + ".zip"))
                return no_file(code + ".zip");
            show_step(msg_text(MSG_UNPACKING));
            // Entries written before a failure are already listed in unpacked, and
            // mount_process_order deletes them.
            if (mount_unzip_order(code.c_str(), unpacked) != 0)
                return 1;
            s.archive = code;
        }
        std::string name = field(line, 9, 8), tone = field(line, 17, 3);
        if (!mount_order_plain_name(name.c_str()))
            return no_file(name);
        // Checked before mounting, so that the order fails with the layer limit as its reason and
        // not with a missing file.
        if (mount_count >= MOUNT_MAX)
            return too_many_layers(s.key);
        // Only files the archive brought are mounted, as only they are deleted afterwards.
        const std::string layer = inkjet() + "/" + name + ".tif";
        if (std::find(unpacked->begin(), unpacked->end(), layer) == unpacked->end())
            return no_file(name);
        int i = mount_add_file(layer.c_str());
        if (i < 0 || mount_read_layer_info(i) != 0)
            return no_file(name);
        MountLayer &m = mount_layers[i];
        m.tones[0] = 0;
        m.curve_path[0] = 0;
        if (mount_order_plain_name(tone.c_str())) {
            snprintf(m.tones, sizeof m.tones, "%s.efx", tone.c_str());
            // The curve is optional and its name joins tone and colour folder, so the type 2 line
            // has to come before the layers for a curve to be found. A path too long for
            // curve_path is passed over rather than cut.
            std::string curve = docs() + "/(Varonte)/" + tone + s.folder_name + ".crv";
            if (!s.folder_name.empty() && access(curve.c_str(), R_OK) == 0 && curve.size() < sizeof m.curve_path)
                snprintf(m.curve_path, sizeof m.curve_path, "%s", curve.c_str());
        } else {
            // No screen: the file's own tones.
            snprintf(m.tones, sizeof m.tones, "#%d", m.colours);
        }
        return 0;
    }
    case '4': {
        if (s.colourways.size() >= MAX_COLOURWAYS)
            return too_many_colourways(s.key);
        // Only layers mounted so far are counted, so type 4 lines belong after the type 3 lines of
        // their key; a layer added later gets no code from this line.
        int layers = mount_count - 1;
        if (layers > ORDER_CW_LAYERS)
            return too_many_layers(s.key);
        Colourway c;
        c.name = field(line, 9, 3);
        // Codes stand four characters apart from column 12, so layer 3 is read at column 20. A
        // code past the end of the line comes out empty, and build_design skips it.
        for (int k = 0; k < layers; k++)
            c.codes.push_back(field(line, 12 + size_t(k) * 4, 4));
        s.colourways.push_back(std::move(c));
        return 0;
    }
    default:
        return 0;
    }
}

void delete_files(std::vector<std::string> *files)
{
    // Errors of unlink are ignored, so a path that is listed twice or already gone does no harm.
    for (const std::string &f : *files)
        unlink(f.c_str());
    files->clear();
}

void log_line(const char *text)
{
    // Moves every line one place down, which drops the oldest, and frees place 0 for the new one.
    // The regions overlap, hence memmove.
    memmove(mount_order_log[1], mount_order_log[0], sizeof mount_order_log[0] * (ORDER_LOG_LINES - 1));
    snprintf(mount_order_log[0], sizeof mount_order_log[0], "%.*s", ORDER_LOG_WIDTH - 1, text);
}

void show_log()
{
    if (!window)
        return;
    // One place more than the log has lines, so that a null pointer ends the list even when the
    // log is full.
    const char *lines[ORDER_LOG_LINES + 1] = {};
    int n = 0;
    for (int i = 0; i < ORDER_LOG_LINES && mount_order_log[i][0]; i++)
        lines[n++] = mount_order_log[i];
    XwSetText(XwFindChild(window, ID_LOG), lines);
}

void show_state(const char *text)
{
    if (window)
        XwSetText(XwFindChild(window, ID_STATE), text);
}

// The state between orders: the print queue's word for a waiting job, as a state.
std::string waiting() { return std::string(msg_text(MSG_WAITING)) + "..."; }

} // namespace

bool mount_order_plain_name(const char *text)
{
    // Neither a dot nor a slash passes, so a plain name can be put into a path without leaving its
    // folder. Null and empty text are refused.
    if (!text || !*text)
        return false;
    for (const char *p = text; *p; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-'))
            return false;
    return true;
}

int mount_unzip_order(const char *code, std::vector<std::string> *unpacked)
{
    std::string folder = inkjet(), archive = folder + "/source/" + code + ".zip";
    int zerr = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!za)
        return damaged(code);
    zip_int64_t n = zip_get_num_entries(za, 0);
    // The sizes the archive announces are checked first, so that nothing is written for
    // an archive that would pass the limit; the bytes really unpacked are counted too.
    uint64_t announced = 0;
    // The loop stops one entry past the limit, enough to know that the archive is refused. Each
    // size is capped at one byte over the limit: a single oversized entry still fails the archive,
    // and with the default limit the sum cannot overflow.
    for (zip_int64_t i = 0; i < n && i <= ORDER_UNZIP_MAX_ENTRIES; i++) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            announced += std::min<uint64_t>(st.size, mount_unzip_max_bytes + 1);
    }
    int rc = 0;
    // Both checks come before the first write, so a refusal here leaves the folder untouched.
    if (n > ORDER_UNZIP_MAX_ENTRIES)
        rc = fail(msg_format(MSG_UNZIP_ENTRIES, "archive %s.zip: more than %d files"), code,
                  int(ORDER_UNZIP_MAX_ENTRIES));
    else if (announced > mount_unzip_max_bytes)
        rc = too_large(code);
    // Counts the bytes of all entries together, as the limit holds for the whole archive.
    uint64_t total = 0;
    std::vector<char> buf(1 << 16);
    for (zip_int64_t i = 0; i < n && rc == 0; i++) {
        // The raw name is the bytes stored in the archive, so the checks below see exactly what is
        // used as the file name.
        const char *name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attr);
        // Archives made on Unix keep the file mode in the upper 16 bits. Links, folders and
        // devices are refused by it; a mode without a file type passes.
        mode_t mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attr >> 16) : 0;
        // Without separators or a leading dot the entry can only land directly in the folder. One
        // refused name fails the whole archive.
        bool plain = name && name[0] && name[0] != '.' && !strchr(name, '/') && !strchr(name, '\\') &&
                     !strchr(name, ':') && strlen(name) < 256;
        if (!plain || ((mode & S_IFMT) != 0 && !S_ISREG(mode))) {
            rc = fail(msg_format(MSG_ENTRY_REFUSED, "archive %s.zip: entry %s not allowed"), code,
                      entry_text(name).c_str());
            break;
        }
        // An order file in an archive is not unpacked: it would replace a waiting order
        // or be taken as a new one.
        if (strncmp(name, "ORD-", 4) == 0)
            continue;
        // The bytes go to a temporary file in the same folder first, so a half-written entry never
        // appears under its final name. The leading dot keeps list_files from seeing it.
        std::string tmp = folder + "/.unzip-XXXXXX";
        int fd = mkstemp(tmp.data());
        if (fd < 0) {
            rc = not_written(code, name, errno);
            break;
        }
        zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        bool ok = zf != nullptr, over = false;
        int write_err = 0;
        while (ok) {
            zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
            // A negative count is a read error and marks the entry as damaged; zero is its normal
            // end.
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            total += uint64_t(got);
            // Tested before the write, so the block that would pass the limit never reaches the
            // disk.
            if (total > mount_unzip_max_bytes) {
                over = true;
                break;
            }
            if ((write_err = file_write_whole(fd, buf.data(), size_t(got))) != 0)
                break;
        }
        // An error that shows only on closing the entry also means damage, unless reading was
        // stopped early for another reason.
        if (zf && zip_fclose(zf) != 0 && !over && !write_err)
            ok = false;
        // Some file systems report a failed write only at close, so its result counts as a write
        // error.
        if (close(fd) != 0 && !write_err)
            write_err = errno;
        // An entry never replaces a file already in the folder (a user's, or an earlier
        // entry of the same name): it is published only under a free name.
        std::string target = folder + "/" + name;
        // The causes are tried in this order because a stop for size or a write error says nothing
        // about the archive's contents. Publishing is reached only by a complete entry.
        if (over)
            rc = too_large(code);
        else if (write_err)
            rc = not_written(code, name, write_err);
        else if (!ok)
            rc = damaged(code);
        else if (file_publish_new(tmp.c_str(), target.c_str()) != 0) {
            // Saved at once, before the calls that build the message can change errno.
            int e = errno;
            rc = e == EEXIST ? fail(msg_format(MSG_ENTRY_EXISTS, "archive %s.zip: %s is already in the folder"), code,
                                    entry_text(name).c_str())
                             : not_written(code, name, e);
        }
        if (rc != 0) {
            unlink(tmp.c_str());
            break;
        }
        // Listed only after publishing, so the caller never deletes a file that was there before.
        unpacked->push_back(target);
    }
    zip_discard(za);
    return rc;
}

int mount_process_order(const char *path)
{
    // Cleared because the return for a file that cannot be opened sets no text; an old message
    // would otherwise be logged.
    mount_order_error[0] = 0;
    std::vector<std::string> unpacked;
    Design s;
    s.reset();
    FILE *f = fopen(path, "rb");
    if (!f)
        return 1;
    int rc = 0;
    bool any = false;
    char buf[ORDER_LINE_MAX + 1];
    // Runs once more after the last line with an empty key. That differs from any key read, so the
    // last design is built by the same test as the others.
    for (;;) {
        std::string line, key;
        bool more = fgets(buf, sizeof buf, f) != nullptr;
        if (more) {
            line = buf;
            size_t cr = line.rfind('\r');
            if (cr != std::string::npos)
                line.erase(cr);
            // Fields are read as words: a blank ends the text, a line feed ends every field.
            size_t blank = line.find_first_of(" \t\n\v\f");
            if (blank != std::string::npos)
                line.erase(blank);
            if (line.empty() || line[0] < '1' || line[0] > '4')
                continue;
            // The key names the saved design, so it must be plain. This also rules out an empty
            // key, which stands for the end of the file.
            key = field(line, 1, KEY_LEN);
            if (!mount_order_plain_name(key.c_str())) {
                rc = bad_line(line);
                break;
            }
        }
        // Lines of one key must stand together: for keys A, B, A three designs are built, as a key
        // that returns starts afresh.
        if (key != s.key && !s.key.empty()) {
            if ((rc = build_design(s)) != 0)
                break;
            // Deleted before the next design starts, because its archive may hold the same names
            // and an entry is refused when its name is taken.
            delete_files(&unpacked);
            s.reset();
        }
        if (!more)
            break;
        s.key = key;
        any = true;
        if ((rc = take_record(s, line, &unpacked)) != 0)
            break;
    }
    fclose(f);
    if (rc == 0 && !any) {
        // No line named a design: the order's code stands for the key.
        const char *base = strrchr(path, '/');
        base = base ? base + 1 : path;
        rc = no_layers(sys_text_from_utf8(strncmp(base, "ORD-", 4) == 0 ? base + 4 : base));
    }
    // After a failure the layers may still be mounted. Paths already in the list are merely
    // unlinked twice.
    for (int i = 1; i < mount_count; i++)
        unpacked.push_back(mount_layers[i].path);
    delete_files(&unpacked);
    mount_count = 1;
    return rc;
}

int mount_poll_orders()
{
    if (busy)
        return 0;
    std::vector<std::string> orders = list_files(inkjet(), "ORD-");
    if (orders.empty())
        return 0;
    busy = true;
    const std::string &name = orders[0];
    const std::string code = sys_text_from_utf8(name.substr(4)); // shown only
    char text[ORDER_LOG_WIDTH + ORDER_ERROR_MAX];
    snprintf(text, sizeof text, msg_format(MSG_PROCESSING, "Processing order %s"), code.c_str());
    show_state(text);
    // Sleeps before the file is opened, to give whoever is writing it time to finish; 0 or less
    // skips the wait.
    if (mount_order_settle_ms > 0)
        sys_sleep(mount_order_settle_ms);
    std::string path = inkjet() + "/" + name;
    int rc = mount_process_order(path.c_str());
    if (rc)
        snprintf(text, sizeof text, msg_format(MSG_LOG_ERROR, "%s error: %s"), code.c_str(), mount_order_error);
    else
        snprintf(text, sizeof text, "%s ok", code.c_str());
    log_line(text);
    // Only the folder depends on the outcome; the file keeps its name.
    std::string target = inkjet() + (rc ? "/errors/" : "/done/") + name;
    // If the move fails the order is deleted, since it would otherwise be found and processed
    // again at every poll.
    if (fman_move_file(path.c_str(), target.c_str()) != 0)
        unlink(path.c_str()); // never taken again
    show_state(waiting().c_str());
    show_log();
    show_step("");
    busy = false;
    return 1;
}

void mount_automounter_proc(int request, intptr_t arg)
{
    switch (request) {
    case 3: {
        std::string d = docs();
        // Without the documents folder no window opens, and the call returns at once.
        if (chdir(d.c_str()) != 0)
            return;
        for (const char *sub : {"/inkjet", "/inkjet/done", "/inkjet/errors", "/inkjet/source"})
            sys_mkdir((d + sub).c_str());
        memset(mount_order_log, 0, sizeof mount_order_log);
        // Used if dpy_screen_size leaves them unset. At 1024 by 768 the window is placed at 524,
        // 518.
        int sw = 1024, sh = 768;
        dpy_screen_size(&sw, &sh);
        window = XwCreateWindow(-250, sw - 500, sh - 250, 450, 155, nullptr);
        XwSetText(window, "Mirelon AutoMounter for Corvalle");
        const uint32_t on = WF_ENABLED | WF_VISIBLE;
        const char *none[] = {nullptr};
        const XwWidgetDesc table[] = {
            {WK_LABEL, "", ID_STATE, 5, 5, 440, 20, on | WF_LEFT, 0, 0, 0, 0, 0},
            {WK_LABEL, "", ID_STEP, 5, 25, 440, 20, on | WF_LEFT, 0, 0, 0, 0, 0},
            {WK_LISTBOX, none, ID_LOG, 5, 50, 440, 100, on, 0, 0, 0, 0, 0},
            {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        };
        XwCreateWidgets(window, table, 0, 0);
        show_state(waiting().c_str());
        XwShowWindow(window, 1);
        XwSetTimer(window, TIMER_POLL, 5000);
        // Request 3 stays in this loop until request 4 has set window to null, whether that came
        // from the close event below or from elsewhere.
        while (window) {
            int t = XwNextEvent(0);
            const XwEvent &e = XwCurrentEvent;
            if (t == EV_TIMER && e.window == window && e.value == TIMER_POLL)
                mount_poll_orders();
            else if (t == EV_KILLWIN && e.window == window)
                mount_automounter_proc(4, 0);
        }
        break;
    }
    case 4:
        if (window) {
            // The timer is stopped before its window goes.
            XwSetTimer(window, TIMER_POLL, 0);
            XwDestroyWindow(window);
            window = nullptr;
        }
        break;
    case 6: show_step(reinterpret_cast<const char *>(arg)); break;
    default: break;
    }
}
