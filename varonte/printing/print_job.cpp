// Print job record: layout, byte-order rule, page names and state rules.
#include "varonte/printing/print_job.h"
#include "libs/base/bytes.h"
#include "libs/base/printsrv.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// One pass over every field, shared by the reader and the writer so their offsets cannot drift.
template <class Rec, class Io>
void job_fields(Rec *r, Io &&io)
{
    // The numbers are byte offsets into the 1248-byte record, and each text runs to the width of
    // its array: job_name at 2 is 80 wide, so status starts at 82. Rec is const when writing and
    // plain when reading. A field missing from this list would be neither read nor written.
    io.u8(0, r->mark);
    io.u8(1, r->state);
    io.text(2, r->job_name);
    io.text(82, r->status);
    io.text(162, r->printer);
    io.u8(242, r->paper_index);
    io.text(243, r->driver);
    io.text(323, r->model);
    io.text(363, r->profile);
    io.u16(404, r->dpi);
    io.u8(406, r->page_count);
    io.u8(407, r->current_page);
    io.u8(408, r->copies);
    io.u8(409, r->current_copy);
    io.text(410, r->image_path);
    io.text(666, r->output_file);
    io.text(922, r->key);
    io.text(938, r->raster_host);
    io.text(958, r->machine);
    io.text(1022, r->user);
    io.u8(1086, r->tiles_across);
    io.u8(1087, r->tiles_down);
    io.u8(1088, r->tile_hspace);
    io.u8(1089, r->tile_vspace);
    io.u8(1090, r->chip_width);
    io.u8(1091, r->chip_height);
    io.u8(1092, r->chip_over_tile);
    io.u8(1093, r->chip_text);
    io.bytes(1094, r->tile_colourway);
    io.text(1132, r->caption);
    io.u16(1232, r->paper_width);
    io.u16(1234, r->paper_height);
    io.i16(1236, r->size_width);
    io.i16(1238, r->size_height);
    io.i16(1240, r->tile_area_width);
    io.i16(1242, r->tile_area_height);
    io.u8(1244, r->delete_images);
    io.u8(1245, r->reserved1);
    io.u8(1246, r->host_slot);
    io.u8(1247, r->reserved2);
}

// Fills a field from the bytes at its offset. big selects the byte order of the 16-bit fields and
// leaves single bytes and texts unaffected.
struct Reader {
    const uint8_t *p;
    bool big;
    void u8(size_t o, uint8_t &v) { v = p[o]; }
    void u16(size_t o, uint16_t &v) { v = get_u16(p + o, big); }
    void i16(size_t o, int16_t &v) { v = int16_t(get_u16(p + o, big)); }
    template <size_t N> void text(size_t o, char (&t)[N]) { get_text(p + o, N, t); }
    template <size_t N> void bytes(size_t o, uint8_t (&b)[N]) { memcpy(b, p + o, N); }
};

// Mirror of Reader, with no byte-order choice: 16-bit fields go out little-endian, which is why
// job_record_write forces the mark afterwards.
struct Writer {
    uint8_t *p;
    void u8(size_t o, uint8_t v) { p[o] = v; }
    void u16(size_t o, uint16_t v) { put_u16le(p + o, v); }
    void i16(size_t o, int16_t v) { put_u16le(p + o, uint16_t(v)); }
    template <size_t N> void text(size_t o, const char (&t)[N]) { put_text(p + o, N, t); }
    template <size_t N> void bytes(size_t o, const uint8_t (&b)[N]) { memcpy(p + o, b, N); }
};

} // namespace

int job_record_read(const uint8_t *p, size_t n, PrintJobRecord *out)
{
    // A refused record leaves out untouched.
    if (!p || n < JOB_RECORD_SIZE)
        return 0;
    // Records from little-endian writers carry 'I'; spooler entries carry 0 and other
    // machines their own mark: their u16 fields are read the other way round.
    job_fields(out, Reader{p, p[0] != JOB_MARK});
    // job_fields has just copied the foreign mark into out. The values are in native form now, so
    // the mark has to say so.
    out->mark = JOB_MARK;
    return 1;
}

void job_record_write(const PrintJobRecord *in, uint8_t out[JOB_RECORD_SIZE])
{
    job_fields(in, Writer{out});
    out[0] = JOB_MARK;
}

void job_record_swap(uint8_t rec[JOB_RECORD_SIZE])
{
    // This test makes a second call harmless: the first one sets the mark, so the fields are not
    // swapped back.
    if (rec[0] == JOB_MARK)
        return;
    // For example, a dpi stored as 01 2C is read as 300 and stored again as 2C 01.
    for (int o : job_record_u16_offsets)
        put_u16le(rec + o, get_u16be(rec + o));
    rec[0] = JOB_MARK;
}

void job_record_clear(PrintJobRecord *r)
{
    memset(r, 0, sizeof *r);
    r->mark = JOB_MARK;
}

int job_page_name(const char *image_path, int page, char *out, size_t size)
{
    char suffix[16];
    // The width is a minimum: page 3 gives "#03", page 100 gives "#100".
    snprintf(suffix, sizeof suffix, "#%02d", page);
    // Only a '.' of the file name counts; one in a folder name must not take the suffix.
    const char *name = image_path;
    for (const char *c = image_path; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    const char *dot = strrchr(name, '.');
    // head is everything before the extension, folders included. For "/a.b/page.tif" and page 2 it
    // is 9, so need is 9 + 3 + 4 + 1 = 17 for "/a.b/page#02.tif" and its terminator.
    size_t head = dot ? size_t(dot - image_path) : strlen(image_path);
    const char *tail = dot ? dot : "";
    size_t need = head + strlen(suffix) + strlen(tail) + 1;
    if (need > size) {
        // With size 0 there is no byte to write even the terminator to.
        if (size)
            out[0] = 0;
        return 0;
    }
    memcpy(out, image_path, head);
    // memcpy left no terminator, so the suffix goes to a fixed position; strcpy then ends the
    // string for strcat to extend.
    strcpy(out + head, suffix);
    strcat(out, tail);
    return 1;
}

JobScan job_scan_action(int state)
{
    switch (state) {
    case JOB_QUEUED:
    case JOB_WAITING:
    case JOB_RETRY:
        return JOB_SCAN_TAKE;
    case JOB_SKIPPED:
    case JOB_SENDING:
        return JOB_SCAN_PASS;
    // Printing, held, error and the spooler states end up here, as does a number outside the enum.
    default:
        return JOB_SCAN_BLOCK;
    }
}

std::string job_spool_path(const char *spool_folder, const char *key)
{
    // The check comes first because the key goes into a path and exactly 15 characters of it are
    // copied below.
    if (!printsrv_key_valid(key, sizeof(PrintJobRecord::key)))
        return "";
    return std::string(spool_folder) + "/" + std::string(key, 15) + ".spl";
}

bool job_is_spooler_entry(const PrintJobRecord *r)
{
    return r->key[0] == '*';
}

std::string job_display_name(const PrintJobRecord *r)
{
    // strnlen keeps the read inside the field even when the text fills it without a terminator.
    std::string name(r->job_name, strnlen(r->job_name, sizeof r->job_name));
    const size_t colon = name.find(':');
    const size_t dot = name.rfind('.');
    // "desk.lan:photo.tif" becomes "desk.lan:photo", while "desk.lan:photo" stays whole because
    // its last dot stands before the colon.
    if (dot != std::string::npos && (colon == std::string::npos || dot > colon))
        name.resize(dot);
    return name;
}

std::string job_machine_name(const char *host)
{
    std::string s(host ? host : "");
    const std::string_view suffix = ".local";
    // The size must be greater, not equal, so a host named just ".local" is not cut to nothing.
    if (s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
        s.resize(s.size() - suffix.size());
    return s;
}

void job_set_origin(PrintJobRecord *r, const char *host, const char *document)
{
    const std::string machine = job_machine_name(host);
    copy_text(r->machine, sizeof r->machine, machine.c_str());
    // A null document leaves "machine:". Longer names are cut to 79 characters and a terminator.
    snprintf(r->job_name, sizeof r->job_name, "%s:%s", machine.c_str(), document ? document : "");
}

bool job_can_hold(const PrintJobRecord *r)
{
    // A job that is already printing (state 1) can be held too.
    return !job_is_spooler_entry(r) && r->state <= JOB_SKIPPED;
}

bool job_can_release(const PrintJobRecord *r)
{
    return !job_is_spooler_entry(r) && r->state >= JOB_HELD;
}

void job_hold(PrintJobRecord *r)
{
    r->state = JOB_HELD;
}

void job_release(PrintJobRecord *r)
{
    r->state = JOB_QUEUED;
    memset(r->status, 0, sizeof r->status);
}
