/*
 * Checks the fixed byte layout of a print job record and the rules built on it: reading, writing,
 * byte swapping, page file names and job states. The layout test is table-driven: each Field can
 * set one member of a PrintJobRecord and also produce the bytes it should become, so the writer is
 * compared with an independently built image and the reader with the struct it started from. The
 * other tests feed hand-made buffers and case tables to the job functions.
 */
#include "varonte/printing/print_job.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One field of the record: where the layout puts it, how wide it is, and how to set it to a
// value made from a seed so that every field holds something different.
struct Field {
    const char *name;
    size_t offset, width;
    std::function<void(PrintJobRecord &, int seed)> set;
    // Receives a pointer already moved to the field's offset and must write exactly width bytes
    // there.
    std::function<void(uint8_t *expected, int seed)> bytes;
};

// N is deduced from the member array, so a text member whose size differs from the width in the
// layout is reported here by name.
template <size_t N> Field text_field(const char *name, size_t off, char (PrintJobRecord::*m)[N], size_t width)
{
    EXPECT_EQ(N, width) << name;
    return {name, off, width,
            [m](PrintJobRecord &r, int seed) {
                // Fills all but the last byte with one letter, so a cut or shifted text shows up.
                // Seed 2 gives 79 times 'C' and a terminator for an 80-byte field.
                memset(r.*m, 'A' + seed % 26, N - 1);
                (r.*m)[N - 1] = 0;
            },
            [](uint8_t *e, int seed) {
                memset(e, 'A' + seed % 26, N - 1);
                e[N - 1] = 0;
            }};
}

Field u8_field(const char *name, size_t off, uint8_t PrintJobRecord::*m)
{
    return {name, off, 1, [m](PrintJobRecord &r, int seed) { r.*m = uint8_t(seed); },
            [](uint8_t *e, int seed) { e[0] = uint8_t(seed); }};
}

template <class T> Field u16_field(const char *name, size_t off, T PrintJobRecord::*m)
{
    // Low byte is the seed, high byte is 0x81, so the two bytes differ and a wrong byte order
    // cannot pass. For dpi the seed is 9: the value 0x8109 must be stored as 09 81, low byte
    // first. This holds only while seeds stay below 256.
    return {name, off, 2, [m](PrintJobRecord &r, int seed) { r.*m = T(0x8100 + seed); },
            [](uint8_t *e, int seed) {
                e[0] = uint8_t(seed);
                e[1] = 0x81;
            }};
}

std::vector<Field> job_fields()
{
    using R = PrintJobRecord;
    // Offsets are written out by hand rather than taken from the struct, so they state the stored
    // format itself. Byte 0, the mark, has no entry. The position in this list decides a field's
    // seed.
    return {
        u8_field("state", 1, &R::state),
        text_field("job name", 2, &R::job_name, 80),
        text_field("status", 82, &R::status, 80),
        text_field("printer", 162, &R::printer, 80),
        u8_field("paper index", 242, &R::paper_index),
        text_field("driver", 243, &R::driver, 80),
        text_field("model", 323, &R::model, 40),
        text_field("profile", 363, &R::profile, 41),
        u16_field("dpi", 404, &R::dpi),
        u8_field("page count", 406, &R::page_count),
        u8_field("current page", 407, &R::current_page),
        u8_field("copies", 408, &R::copies),
        u8_field("current copy", 409, &R::current_copy),
        text_field("image path", 410, &R::image_path, 256),
        text_field("output file", 666, &R::output_file, 256),
        text_field("key", 922, &R::key, 16),
        text_field("raster host", 938, &R::raster_host, 20),
        text_field("machine", 958, &R::machine, 64),
        text_field("user", 1022, &R::user, 64),
        u8_field("tiles across", 1086, &R::tiles_across),
        u8_field("tiles down", 1087, &R::tiles_down),
        u8_field("h spacing", 1088, &R::tile_hspace),
        u8_field("v spacing", 1089, &R::tile_vspace),
        u8_field("chip width", 1090, &R::chip_width),
        u8_field("chip height", 1091, &R::chip_height),
        u8_field("chip placement", 1092, &R::chip_over_tile),
        u8_field("chip text", 1093, &R::chip_text),
        {"colourways", 1094, 38,
         [](R &r, int seed) {
             // Each entry gets its own value (28 to 65 with this table's seed of 28), so entries
             // stored in the wrong order are noticed.
             for (int i = 0; i < 38; i++)
                 r.tile_colourway[i] = uint8_t(seed + i);
         },
         [](uint8_t *e, int seed) {
             for (int i = 0; i < 38; i++)
                 e[i] = uint8_t(seed + i);
         }},
        text_field("caption", 1132, &R::caption, 100),
        u16_field("paper width", 1232, &R::paper_width),
        u16_field("paper height", 1234, &R::paper_height),
        u16_field("size width", 1236, &R::size_width),
        u16_field("size height", 1238, &R::size_height),
        u16_field("tile area width", 1240, &R::tile_area_width),
        u16_field("tile area height", 1242, &R::tile_area_height),
        u8_field("delete images", 1244, &R::delete_images),
        u8_field("reserved 1245", 1245, &R::reserved1),
        u8_field("host slot", 1246, &R::host_slot),
        u8_field("reserved 1247", 1247, &R::reserved2),
    };
}

} // namespace

// Sets every field in the table, proves that the table covers the record without gaps or overlaps,
// then checks the written bytes and the way back.
TEST(PrintJobRecord, EveryFieldAtItsOffset)
{
    std::vector<Field> fields = job_fields();
    PrintJobRecord r;
    job_record_clear(&r);
    uint8_t expected[JOB_RECORD_SIZE] = {'I'};
    // Maps each byte to the index of the field that claimed it, with -1 for unclaimed. The mark at
    // byte 0 gets 999, which is no field's index.
    std::vector<int> owner(JOB_RECORD_SIZE, -1);
    owner[0] = 999;
    for (size_t i = 0; i < fields.size(); i++) {
        const Field &f = fields[i];
        SCOPED_TRACE(f.name);
        for (size_t b = f.offset; b < f.offset + f.width; b++) {
            ASSERT_LT(b, size_t(JOB_RECORD_SIZE));
            EXPECT_EQ(owner[b], -1) << "overlap at " << b;
            owner[b] = int(i);
        }
        // Seeds start at 1, so apart from text terminators no expected byte is zero, and a field
        // the writer leaves at zero fails.
        f.set(r, int(i) + 1);
        f.bytes(expected + f.offset, int(i) + 1);
    }
    for (size_t b = 0; b < owner.size(); b++)
        EXPECT_NE(owner[b], -1) << "no field covers byte " << b;

    uint8_t out[JOB_RECORD_SIZE];
    job_record_write(&r, out);
    // Compared field by field instead of in one memcmp, so that a failure names the field.
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(0, memcmp(out + f.offset, expected + f.offset, f.width));
    }
    EXPECT_EQ(out[0], 'I');

    PrintJobRecord back;
    ASSERT_EQ(job_record_read(out, sizeof out, &back), 1);
    // Covers the whole struct, so the mark and any member not listed in the table must survive the
    // round trip too.
    EXPECT_EQ(0, memcmp(&back, &r, sizeof r));
}

TEST(PrintJobRecord, ReaderBoundsAndSwaps)
{
    uint8_t raw[JOB_RECORD_SIZE + 10];
    memset(raw, 'x', sizeof raw); // every text unterminated
    PrintJobRecord r;
    // One byte short is refused, while the next call accepts 10 bytes more than a record.
    EXPECT_EQ(job_record_read(raw, JOB_RECORD_SIZE - 1, &r), 0); // short: not a job
    ASSERT_EQ(job_record_read(raw, sizeof raw, &r), 1);
    // The reader ends each text inside its own array: 80 bytes without a terminator come back as
    // 79 characters.
    EXPECT_EQ(strlen(r.job_name), 79u);
    EXPECT_EQ(strlen(r.key), 15u);
    EXPECT_EQ(strlen(r.caption), 99u);

    // A spooler entry (mark 0) with its u16 fields in the other order.
    uint8_t rec[JOB_RECORD_SIZE] = {};
    for (int o : job_record_u16_offsets) {
        // High byte first: 01 2C is 300. Read low byte first it would be 0x2C01, or 11265.
        rec[o] = 0x01;
        rec[o + 1] = 0x2C;
    }
    rec[1] = JOB_SPOOLER_PRINTING;
    ASSERT_EQ(job_record_read(rec, sizeof rec, &r), 1);
    // The reader reports the mark as 'I' although the input held 0.
    EXPECT_EQ(r.mark, 'I');
    EXPECT_EQ(r.dpi, 300);
    EXPECT_EQ(r.paper_height, 300);
    EXPECT_EQ(r.tile_area_height, 300);

    uint8_t swapped[JOB_RECORD_SIZE];
    memcpy(swapped, rec, sizeof rec);
    job_record_swap(swapped);
    // The swap also sets the mark, which is what makes a second swap of the same record do
    // nothing.
    EXPECT_EQ(swapped[0], 'I');
    for (int b = 1; b < JOB_RECORD_SIZE; b++) {
        bool in_u16 = false;
        for (int o : job_record_u16_offsets)
            in_u16 |= b == o || b == o + 1;
        // The u16 fields start at even offsets (404, 1232 and so on), so after the swap the even
        // byte holds the low half, 0x2C, and the odd one 0x01.
        if (in_u16)
            EXPECT_EQ(swapped[b], b % 2 ? 0x01 : 0x2C) << b;
        else
            EXPECT_EQ(swapped[b], rec[b]) << b;
    }
    // A record marked 'I' is left as it is.
    uint8_t again[JOB_RECORD_SIZE];
    memcpy(again, swapped, sizeof again);
    job_record_swap(again);
    EXPECT_EQ(0, memcmp(again, swapped, sizeof again));
}

TEST(PrintJobRecord, PageNames)
{
    struct Case { const char *path; int page; const char *name; };
    // The number goes before the last dot of the file name, or at the end if there is none, padded
    // to two digits but not cut to them: 3 gives #03, 120 gives #120.
    const Case cases[] = {
        {"C:/t/.ab12.prntemp", 0, "C:/t/.ab12#00.prntemp"},
        {"C:/t/.ab12.prntemp", 1, "C:/t/.ab12#01.prntemp"},
        {"/tmp/page", 3, "/tmp/page#03"},
        {"/tmp/v1.2/page", 4, "/tmp/v1.2/page#04"},     // a dot in a folder name is not the extension's
        {"D:\\a.b\\page", 5, "D:\\a.b\\page#05"},
        {"/tmp/x.tar.gz", 12, "/tmp/x.tar#12.gz"},
        {"/tmp/x.tif", 120, "/tmp/x#120.tif"},
    };
    char out[300];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(job_page_name(c.path, c.page, out, sizeof out), 1);
        EXPECT_STREQ(out, c.name);
    }
    char small[8];
    // The result needs 14 bytes with its terminator. When it does not fit, the call returns 0 and
    // leaves an empty string, not a shortened name.
    EXPECT_EQ(job_page_name("/tmp/x.tif", 1, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST(PrintJobRecord, StateRules)
{
    // state: daemon's scan, hold offered, release offered (for spool jobs).
    struct Case { int state; JobScan scan; bool hold, release; };
    // States up to 4 can be held and those from 5 can be released, never both. The 200 row shows
    // that an out-of-range state blocks the scan and can still be released.
    const Case cases[] = {
        {0, JOB_SCAN_TAKE, true, false},   {1, JOB_SCAN_BLOCK, true, false}, {2, JOB_SCAN_TAKE, true, false},
        {3, JOB_SCAN_TAKE, true, false},   {4, JOB_SCAN_PASS, true, false},  {5, JOB_SCAN_BLOCK, false, true},
        {6, JOB_SCAN_BLOCK, false, true},  {7, JOB_SCAN_PASS, false, true},  {8, JOB_SCAN_BLOCK, false, true},
        {9, JOB_SCAN_BLOCK, false, true},  {12, JOB_SCAN_BLOCK, false, true}, {13, JOB_SCAN_BLOCK, false, true},
        {15, JOB_SCAN_BLOCK, false, true}, {200, JOB_SCAN_BLOCK, false, true},
    };
    PrintJobRecord r;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        job_record_clear(&r);
        r.state = uint8_t(c.state);
        strcpy(r.key, "176543210000042");
        EXPECT_EQ(job_scan_action(c.state), c.scan);
        EXPECT_EQ(job_can_hold(&r), c.hold);
        EXPECT_EQ(job_can_release(&r), c.release);
        // Hold and release depend on the key as well as the state: with this key neither is
        // offered in any of the states above.
        strcpy(r.key, "*1-7");
        EXPECT_FALSE(job_can_hold(&r));
        EXPECT_FALSE(job_can_release(&r));
    }

    EXPECT_EQ(job_spool_path("/spool", "176543210000042"), "/spool/176543210000042.spl");
    EXPECT_EQ(job_spool_path("/spool", "*1-7"), "");
    // Has 15 characters, just like the accepted key, so length alone does not make a key valid. A
    // refused key gives an empty path.
    EXPECT_EQ(job_spool_path("/spool", "../../../../x/y"), "");

    job_record_clear(&r);
    r.state = JOB_ERROR;
    strcpy(r.status, "Printer not ready");
    // Releasing a failed job queues it again and wipes the old error text.
    job_release(&r);
    EXPECT_EQ(r.state, JOB_QUEUED);
    EXPECT_STREQ(r.status, "");
    r.state = JOB_RETRY;
    job_hold(&r);
    EXPECT_EQ(r.state, JOB_HELD);
}
