// The printer manager's records and rules without a window: the settings file, the page
// layout, the job record, the queue lines and buttons, and the field pairings.
#include "libs/base/bytes.h"
#include "printmanager/printmgr.h"
#include "varonte/printing/print_flow.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Turns prefs into their stored form, so tests compare two sets byte by byte through prefs_write;
// a member that is not stored does not take part in the comparison.
std::vector<uint8_t> prefs_bytes(const PrintDialogPrefs &p)
{
    std::vector<uint8_t> b(PREFS_SIZE);
    prefs_write(&p, b.data());
    return b;
}

// res is in pixels per mm: image(500, 300, 10) measures 50 x 30 mm. Left at 0 it stands for an
// image without a resolution, which the layout takes as 300 dpi.
PmImageInfo image(int w, int h, double res = 0)
{
    PmImageInfo i;
    i.loaded = true;
    i.width = w;
    i.height = h;
    i.res = res;
    return i;
}

PrintDialogPrefs defaults()
{
    PrintDialogPrefs p;
    prefs_defaults(&p);
    return p;
}

} // namespace

// Pins the settings file in both directions: the bytes written for known values, then the same
// bytes read back and written again. A moved offset fails here, because old files would then load
// wrongly.
TEST(Prefs, StoredBytesFollowTheLayout)
{
    PrintDialogPrefs p = defaults();
    p.win_x = -20;
    p.win_w = 900;
    p.tile_gap_y = 7;
    p.chip_h = 12;
    p.copies = 3;
    p.size_mode = 1;
    p.printer_index = 4;
    p.caption_on = 1;
    p.raster_preview = 1;
    copy_text(p.open_folder, sizeof p.open_folder, "/home/anna/designs");
    std::vector<uint8_t> b = prefs_bytes(p);
    // The record written from the offsets.
    std::vector<uint8_t> want(PREFS_SIZE, 0);
    // 750 is 0x02EE, stored low byte first. LoadRules changes byte 0 to 0xEF, which makes 751, and
    // the whole record is then refused.
    put_u16le(&want[0], 750);
    // Negative positions are kept as 16-bit two's complement: -20 is 0xFFEC, stored as EC FF.
    put_u16le(&want[2], uint16_t(-20));
    // This value, like 389, 2 and 20 below, was not set above, so the test also holds
    // prefs_defaults to it.
    put_u16le(&want[4], 300);
    put_u16le(&want[6], 900);
    put_u16le(&want[8], 389);
    put_u16le(&want[10], 2);
    put_u16le(&want[12], 7);
    put_u16le(&want[14], 20);
    put_u16le(&want[16], 12);
    want[18] = 3;
    want[19] = 1;
    want[20] = 4;
    memcpy(&want[21], PRT_DEFAULT_CAPTION, strlen(PRT_DEFAULT_CAPTION));
    want[123] = 1;
    want[126] = 1;
    want[128] = 1;
    memcpy(&want[129], "/home/anna/designs", 18);
    // The expected record starts as zeros, so this also demands that bytes not named above, such
    // as the rest of each text field, are written as 0.
    EXPECT_EQ(b, want);

    PrintDialogPrefs back;
    prefs_read(b.data(), b.size(), &back);
    EXPECT_EQ(prefs_bytes(back), want);
}

// Two kinds of repair are checked: a record of the wrong length or version is dropped whole for
// the defaults, while a single bad field is replaced alone.
TEST(Prefs, LoadRules)
{
    const std::vector<uint8_t> good = prefs_bytes(defaults());
    const std::vector<uint8_t> want_defaults = good;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int copies, size_mode;
        // When true, every stored byte must match the defaults; when false, only copies and
        // size_mode are compared.
        bool defaults;
    };
    // Works on a copy of the good record, so each case differs from it in exactly one byte.
    auto with = [&](int at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[size_t(at)] = v;
        return b;
    };
    // 100 bytes still include a valid version at the front, so only a check of the length can
    // reject this record.
    std::vector<uint8_t> shorter(good.begin(), good.begin() + 100);
    const Case cases[] = {
        {"missing", {}, 1, 0, true},
        {"short", shorter, 1, 0, true},
        {"other version", with(0, 0xEF), 1, 0, true},
        {"copies 0", with(18, 0), 1, 0, false},
        {"custom size", with(19, 2), 1, 0, false},
        {"fit", with(19, 1), 1, 1, false},
        {"mode out of range", with(19, 9), 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrintDialogPrefs p;
        // For the "missing" case the vector is empty and data() may be null, so prefs_read has to
        // look at the size before it reads a byte.
        prefs_read(c.bytes.data(), c.bytes.size(), &p);
        EXPECT_EQ(p.copies, c.copies);
        EXPECT_EQ(p.size_mode, c.size_mode);
        if (c.defaults) {
            EXPECT_EQ(prefs_bytes(p), want_defaults);
        }
    }
}

TEST(Prefs, UnterminatedTextsEndInsideTheirFields)
{
    std::vector<uint8_t> b = prefs_bytes(defaults());
    // The caption field is 100 bytes and the folder field 45. Filled to the brim they have no NUL,
    // so the reader gives up the last byte of each: 99 and 44 characters remain.
    memset(&b[21], 'c', 100);
    memset(&b[129], 'f', 45);
    put_u16le(&b[6], uint16_t(-500));
    PrintDialogPrefs p;
    prefs_read(b.data(), b.size(), &p);
    EXPECT_EQ(strlen(p.caption), 99u);
    EXPECT_EQ(strlen(p.open_folder), 44u);
    EXPECT_EQ(p.win_w, -500); // the window takes at least 772
}

// p and l carry over from one block to the next, so each block builds on the settings before it;
// reordering the blocks changes the expected numbers.
TEST(Layout, PageAndTileExamples)
{
    PmLayout l;
    PmGeometry g;
    // Roll 610 mm wide, no image: shown 610 x 862.
    l.paper_w = 610;
    printmgr_layout(defaults(), PmImageInfo{}, l, 300, 259, 341, &g);
    EXPECT_FALSE(g.hidden);
    EXPECT_FALSE(g.image);
    EXPECT_EQ(g.pw, 610);
    EXPECT_EQ(g.ph, 862);

    // Fit on A4, 2 x 1 tiles, 2 mm gap, no chips: 104 mm per tile.
    PrintDialogPrefs p = defaults();
    // Two tiles share the width left after the gap: (210 - 2) / 2 = 104. The image is square, so
    // its height is 104 too, and the pitch is 104 + 2 = 106.
    p.size_mode = SIZE_FIT;
    l.paper_w = 210;
    l.paper_h = 297;
    l.across = 2;
    printmgr_layout(p, image(1000, 1000), l, 300, 210, 297, &g);
    EXPECT_EQ(g.print_w, 104);
    EXPECT_EQ(g.print_h, 104);
    EXPECT_FALSE(g.clip_x);
    // The drawing area is 210 x 297 for paper of 210 x 297 mm, hence one unit per mm.
    EXPECT_DOUBLE_EQ(g.sx, 1.0);
    EXPECT_EQ(g.pitch_x, 106);

    // Chips beside widen the pitch by their width; inside they do not.
    p.size_mode = SIZE_OWN;
    p.chips_on = 1;
    PmImageInfo small = image(500, 300, 10); // 50 x 30 mm
    printmgr_layout(p, small, l, 300, 210, 297, &g);
    EXPECT_EQ(g.cs, 20);
    EXPECT_EQ(g.pitch_x, 50 + 20 + 2);
    p.chips_inside = 1;
    printmgr_layout(p, small, l, 300, 210, 297, &g);
    EXPECT_EQ(g.pitch_x, 50 + 2);

    // The caption adds 4 mm per row.
    p.caption_on = 1;
    l.down = 2;
    printmgr_layout(p, small, l, 300, 210, 297, &g);
    EXPECT_EQ(g.ch, 4);
    EXPECT_EQ(g.pitch_y, 30 + 4 + 2);
}

TEST(Layout, ClippingRollsAndGuards)
{
    PrintDialogPrefs p = defaults();
    PmLayout l;
    PmGeometry g;
    l.paper_w = 210;
    l.paper_h = 297;
    // Wider than the paper: narrower tiles, clipped on the right.
    l.across = 2;
    // 1500 pixels at 10 per mm are 150 mm, but a tile has only 104. print_w keeps the full 150 and
    // tile_w holds the part that shows; the 10 mm height fits, so only x is clipped.
    printmgr_layout(p, image(1500, 100, 10), l, 300, 420, 594, &g);
    EXPECT_EQ(g.print_w, 150);
    EXPECT_EQ(g.tile_w, (210 - 2) / 2);
    EXPECT_TRUE(g.clip_x);
    EXPECT_FALSE(g.clip_y);

    // A roll is as long as the layout.
    l = PmLayout{};
    l.paper_w = 610;
    l.down = 3;
    printmgr_layout(p, image(1000, 500, 10), l, 300, 300, 300, &g);
    // Three tiles of 50 mm with two gaps of 2 mm between them give 154 mm; no gap is counted after
    // the last tile.
    EXPECT_EQ(g.ph, 50 * 3 + 2 * 2);
    EXPECT_FALSE(g.clip_y);

    // Resolution 0 and printer dpi 0: 300 dpi.
    l = PmLayout{};
    l.paper_w = 210;
    l.paper_h = 297;
    // At 300 dpi, 300 pixels are 25.4 mm and 600 are 50.8 mm. The results 25 and 51 show rounding
    // to the nearest mm, not truncation.
    printmgr_layout(p, image(300, 600, 0), l, 0, 210, 297, &g);
    EXPECT_EQ(g.print_w, 25);
    EXPECT_EQ(g.print_h, 51);

    // The tile area overrides when both sides are set.
    l.area_w = 40;
    l.area_h = 60;
    printmgr_layout(p, image(300, 600, 0), l, 0, 210, 297, &g);
    EXPECT_EQ(g.tile_w, 40);
    EXPECT_EQ(g.tile_h, 60);
    EXPECT_EQ(g.print_w, 25);

    // Nothing divides by zero: no paper, no area, an empty image, a custom size of 0.
    struct Guard {
        const char *what;
        int paper_w, wp, hp;
        PmImageInfo img;
        int mode;
        bool hidden, laid_out;
    };
    // hidden means that not even the page can be drawn. An image with a zero side still shows the
    // page without a picture, while a custom size of 0 is laid out all the same.
    const Guard guards[] = {
        {"no paper", 0, 200, 200, image(10, 10, 1), SIZE_OWN, true, false},
        {"no area", 210, 0, 0, image(10, 10, 1), SIZE_OWN, true, false},
        {"zero width", 210, 200, 200, image(0, 10, 1), SIZE_FIT, false, false},
        {"zero height", 210, 200, 200, image(10, 0, 1), SIZE_FIT, false, false},
        {"custom 0", 210, 200, 200, image(10, 10, 1), SIZE_CUSTOM, false, true},
    };
    for (const Guard &c : guards) {
        SCOPED_TRACE(c.what);
        PmLayout gl;
        gl.paper_w = c.paper_w;
        p.size_mode = uint8_t(c.mode);
        // g still holds the previous call's result, so the layout must set hidden and image even
        // when it gives up early; otherwise a case would see the values of the one before.
        printmgr_layout(p, c.img, gl, 0, c.wp, c.hp, &g);
        EXPECT_EQ(g.hidden, c.hidden);
        EXPECT_EQ(g.image, c.laid_out);
    }

    // A huge image at a tiny resolution (both from the file) on a roll of 6 x 6 tiles stays in range.
    p.size_mode = SIZE_OWN;
    PmLayout roll;
    roll.paper_w = 1000;
    roll.across = roll.down = 6;
    // 2000000000 pixels at 1e-9 per mm would be 2e18 mm, far beyond an int. Each side is held to
    // 1048576, so six rows with five 2 mm gaps come to 6291466, which fits.
    printmgr_layout(p, image(2000000000, 2000000000, 1e-9), roll, 0, 300, 300, &g);
    EXPECT_TRUE(g.image);
    EXPECT_EQ(g.print_h, 1048576);
    EXPECT_TRUE(g.clip_x);
}

TEST(Layout, TileGridAndTileClicks)
{
    PmLayout l;
    // Colourways count from 1 and 0 marks an empty tile. Six tiles with four colourways get 1 to
    // 4, and the last two stay empty.
    printmgr_tiles_chosen(&l, 3, 2, 4);
    EXPECT_EQ(l.across, 3);
    EXPECT_EQ(l.down, 2);
    EXPECT_EQ(std::vector<int>(l.tile_cw, l.tile_cw + 7), (std::vector<int>{1, 2, 3, 4, 0, 0, 0}));
    // Without colourways each of the four tiles gets 1, so the layout still prints the design
    // everywhere.
    printmgr_tiles_chosen(&l, 2, 2, 0);
    EXPECT_EQ(std::vector<int>(l.tile_cw, l.tile_cw + 5), (std::vector<int>{1, 1, 1, 1, 0}));

    // Fewer than two colourways: a 1 x 1 layout ignores clicks, others toggle.
    PmLayout one;
    // The result is the tile's new value, 0 or 1, when it toggles; -1 means nothing to do and -2
    // asks the caller to open the list.
    EXPECT_EQ(printmgr_tile_click(one, 0, 1), -1);
    EXPECT_EQ(printmgr_tile_click(l, 1, 0), 0);
    // The test stores the 0 itself, so that the next click on the same tile turns it back on.
    l.tile_cw[1] = 0;
    EXPECT_EQ(printmgr_tile_click(l, 1, 0), 1);
    EXPECT_EQ(printmgr_tile_click(l, 1, 2), -2); // the colourway list
    EXPECT_EQ(printmgr_tile_click(l, 9, 0), -1); // not a tile
}

TEST(Fields, PairsAspectAndNumbers)
{
    int w = 0, h = 0;
    // The first pointer is the field just typed, the second its partner. An empty partner takes
    // the same value, a filled one keeps its own, as h stays 200 when w becomes 150, and 0 clears
    // both.
    printmgr_pair(200, &w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);
    printmgr_pair(150, &w, &h);
    EXPECT_EQ(h, 200);
    printmgr_pair(0, &h, &w);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    // The typed side is scaled by the image's proportions: 100 * 200 / 400 = 50. An image width of
    // 0 must give 0 and not a division by zero.
    EXPECT_EQ(printmgr_aspect(100, 400, 200), 50);
    EXPECT_EQ(printmgr_aspect(100, 0, 200), 0); // no image yet

    struct Case {
        const char *text;
        int want;
    };
    // The long number is past the range of a 32-bit int, so it has to be limited to 255 without
    // wrapping on the way; a negative number ends at the lower bound.
    const Case cases[] = {{"12", 12}, {" 7", 7}, {"abc", 0}, {"-5", 0}, {"99999999999", 255}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(printmgr_field_number(c.text, 0, 255), c.want) << c.text;
}

TEST(Queue, ButtonsByState)
{
    struct Case {
        const char *what;
        int state;
        const char *key;
        bool hold, release;
    };
    // Hold and release exclude each other: states 0, 3 and 4 can be held, 5 and 6 released. The
    // spooler's own entries, with keys starting with an asterisk, offer neither but can still be
    // deleted.
    const Case cases[] = {
        {"queued", 0, "000000000100001", true, false},
        {"retrying", 3, "000000000100001", true, false},
        {"skipped", 4, "000000000100001", true, false},
        {"held", 5, "000000000100001", false, true},
        {"error", 6, "000000000100001", false, true},
        {"spooler held", 9, "*3-17", false, false},
        {"spooler printing", 10, "*3-18", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrintJobRecord j;
        job_record_clear(&j);
        j.state = uint8_t(c.state);
        copy_text(j.key, sizeof j.key, c.key);
        PmButtons b = printmgr_buttons(&j, true, 1);
        EXPECT_EQ(b.hold, c.hold);
        EXPECT_EQ(b.release, c.release);
        EXPECT_TRUE(b.del);
        EXPECT_TRUE(b.print);
    }
    // Without a job the three job buttons are off. Print is off here because the last argument is
    // 0 despite the true flag, and below because the flag is false despite the 3.
    PmButtons none = printmgr_buttons(nullptr, true, 0);
    EXPECT_FALSE(none.print || none.hold || none.release || none.del);
    EXPECT_FALSE(printmgr_buttons(nullptr, false, 3).print);
}

// A job's name is "machine:document" with the machine's own name: only the document's
// extension goes, in both programs' queues alike.
TEST(Queue, NamesOfDottedMachinesKeepTheirDots)
{
    struct Case {
        const char *name, *shown;
    } cases[] = {
        {"studio.lan:roses.png", "studio.lan:roses"},
        {"studio.lan:lilies.tif", "studio.lan:lilies"},
        {"ws7.corp.example:rose.v2.dzn", "ws7.corp.example:rose.v2"},
        {"studio.lan:plain", "studio.lan:plain"},
        {"studio:roses.dzn", "studio:roses"},
        {"notes.txt", "notes"},
    };
    // The cut is at the last dot after the colon: "rose.v2.dzn" loses only ".dzn", and
    // "studio.lan:plain" loses nothing, its one dot being in the machine's name. Without a colon
    // the whole text is the document.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrintJobRecord j;
        job_record_clear(&j);
        copy_text(j.job_name, sizeof j.job_name, c.name);
        copy_text(j.raster_host, sizeof j.raster_host, "10.0.0.1");
        j.copies = 1;
        EXPECT_EQ(printmgr_queue_text(j, false, "Held", "Waiting"), std::string(c.shown) + " - Waiting");
        char line[200];
        prt_queue_line(&j, "10.0.0.1", line, sizeof line);
        EXPECT_STREQ(line, c.shown);
    }
}

// Both programs name their machine alike: only a ".local" at the end goes.
TEST(Queue, MachineNamesLoseOnlyATrailingLocal)
{
    // The suffix is matched at the very end and cut once, so "desk.localdomain" stays. A bare
    // ".local" stays too, since cutting it would leave no name.
    const struct {
        const char *host, *machine;
    } cases[] = {
        {"studio.local", "studio"},
        {"desk.localdomain", "desk.localdomain"},
        {"studio.lan", "studio.lan"},
        {"ws.local.example.local", "ws.local.example"},
        {".local", ".local"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(job_machine_name(c.host), c.machine);
    }
}

TEST(Queue, LineTextsAndColours)
{
    PrintJobRecord j;
    job_record_clear(&j);
    copy_text(j.job_name, sizeof j.job_name, "studio:roses.dzn");
    copy_text(j.printer, sizeof j.printer, "Plotter A");
    j.copies = 1;
    EXPECT_EQ(printmgr_queue_text(j, true, "Held", "Waiting"), "studio:roses on Plotter A - Waiting");
    j.state = JOB_HELD;
    EXPECT_EQ(printmgr_queue_text(j, false, "Held", "Waiting"), "studio:roses - Held");
    // Page and copy count from 0 in the record and from 1 on screen: page 1 shows as #2, and copy
    // 2 of 4 as (3/4).
    j.page_count = 3;
    j.current_page = 1;
    j.copies = 4;
    j.current_copy = 2;
    // The state is still JOB_HELD here, so this shows that a status text takes the place of the
    // state's word.
    copy_text(j.status, sizeof j.status, "Printing row 10");
    EXPECT_EQ(printmgr_queue_text(j, false, "Held", "Waiting"), "studio:roses #2 (3/4) - Printing row 10");

    const uint32_t want[16] = {0xFFFFFF, 0xFFFFFF, 0xFFFF00, 0xFFFF00, 0xFF0000, 0xFFFFFF, 0xFF0000, 0xFFFFFF,
                               0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    for (int s = 0; s < 16; s++)
        EXPECT_EQ(printmgr_queue_colour(s), want[s]) << s;
}

TEST(Queue, JobListsAreBoundedToTheTable)
{
    // Three records from slot 0, two from slot 1; texts without their NUL; one foreign mark.
    std::vector<uint8_t> three(3 * JOB_RECORD_SIZE, 'x'), two(2 * JOB_RECORD_SIZE, 'y');
    for (int i = 0; i < 3; i++) {
        three[size_t(i) * JOB_RECORD_SIZE] = 'I';
        three[size_t(i) * JOB_RECORD_SIZE + 1] = 0;
    }
    for (int i = 0; i < 2; i++)
        two[size_t(i) * JOB_RECORD_SIZE] = 'M';
    std::vector<PrintJobRecord> table(PM_MAX_JOBS);
    // Each call returns the new total, which is the next call's starting index, so the second
    // host's jobs follow the first's.
    int n = printmgr_append_jobs(three.data(), three.size(), 0, table.data(), 0, PM_MAX_JOBS);
    // The length claims 100 bytes beyond two whole records. That is less than a record, so it must
    // be ignored and not read: the vector ends before it.
    n = printmgr_append_jobs(two.data(), two.size() + 100, 1, table.data(), n, PM_MAX_JOBS);
    ASSERT_EQ(n, 5);
    const int slots[5] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(table[size_t(i)].host_slot, slots[i]);
        // strnlen gives the full field size when it finds no NUL, so a smaller result proves that
        // the text ends inside its field.
        EXPECT_LT(strnlen(table[size_t(i)].job_name, sizeof table[0].job_name), sizeof table[0].job_name);
        EXPECT_LT(strnlen(table[size_t(i)].key, sizeof table[0].key), sizeof table[0].key);
    }
    // 300 records meet a table of 256.
    std::vector<uint8_t> many(300 * size_t(JOB_RECORD_SIZE), 0);
    for (int i = 0; i < 300; i++)
        many[size_t(i) * JOB_RECORD_SIZE] = 'I';
    // The table already holds 5 jobs, so 251 of the 300 fit and the rest are dropped; writing on
    // would run past the vector.
    EXPECT_EQ(printmgr_append_jobs(many.data(), many.size(), 2, table.data(), n, PM_MAX_JOBS), PM_MAX_JOBS);
}

// ---- the job record ----

namespace {

// A complete, valid job to start from. Each test changes the members it is about and calls bytes()
// again, which builds a new record from their current values.
struct RecordFixture {
    PrintDialogPrefs p = defaults();
    PrinterRecord printer{};
    // 11.811 pixels per mm is 300 dpi, the value the record falls back on when the printer has
    // none.
    PmImageInfo img = image(1000, 500, 11.811);
    PmLayout l;
    PmIdentity id{};
    RecordFixture()
    {
        copy_text(printer.name, sizeof printer.name, "Plotter A");
        copy_text(printer.driver, sizeof printer.driver, "HP-RTL");
        copy_text(printer.model, sizeof printer.model, "DesignJet 5000");
        copy_text(printer.profile, sizeof printer.profile, "Silk");
        printer.kind = CONN_FILE;
        printer.dpi = 600;
        printer.paper_index = 3;
        copy_text(id.host, sizeof id.host, "studio.local");
        copy_text(id.user, sizeof id.user, "anna");
        l.last_pw = 610;
        l.last_ph = 900;
    }
    std::vector<uint8_t> bytes(const char *path = "/designs/roses.v2.dzn", const char *out = "/out/roses.prn")
    {
        PrintJobRecord r;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(printmgr_fill_record(p, printer, img, l, path, out, id, "10.0.0.7", &r), 0);
        std::vector<uint8_t> b(JOB_RECORD_SIZE);
        job_record_write(&r, b.data());
        return b;
    }
};

// Reads a text field of fixed width, stopping at the NUL or at the field's end, so a field without
// a NUL cannot lead into the next one.
std::string text_at(const std::vector<uint8_t> &b, size_t at, size_t width)
{
    return std::string(reinterpret_cast<const char *>(&b[at]), strnlen(reinterpret_cast<const char *>(&b[at]), width));
}

} // namespace

TEST(JobRecord, FieldsAtTheirOffsets)
{
    RecordFixture f;
    f.p.copies = 2;
    f.p.chips_on = 1;
    f.p.chip_w = 25;
    f.p.chip_h = 9;
    f.p.chips_inside = 1;
    f.p.chip_labels = 1;
    f.p.caption_on = 1;
    f.l.across = 2;
    f.l.down = 1;
    f.l.tile_cw[1] = 3;
    f.l.area_w = 40;
    f.l.area_h = 50;
    std::vector<uint8_t> b = f.bytes();
    // Starting from zeros makes the final comparison cover the whole record: a value written to an
    // offset not listed here fails the test.
    std::vector<uint8_t> want(JOB_RECORD_SIZE, 0);
    auto text = [&](size_t at, const char *s) { memcpy(&want[at], s, strlen(s)); };
    want[0] = 'I';
    text(2, "studio:roses.v2.dzn");
    text(162, "Plotter A");
    want[242] = 3;
    text(243, "HP-RTL");
    text(323, "DesignJet 5000");
    text(363, "Silk");
    put_u16le(&want[404], 600);
    want[408] = 2;
    text(410, "/designs/roses.v2.dzn");
    text(666, "/out/roses.prn");
    text(938, "10.0.0.7");
    text(958, "studio");
    text(1022, "anna");
    want[1086] = 2;
    want[1087] = 1;
    want[1088] = 2;
    want[1089] = 2;
    // The chip's width and height take one byte each, unlike the paper and area sizes further
    // down, which take two.
    want[1090] = 25;
    want[1091] = 9;
    want[1092] = 1;
    want[1093] = 1;
    want[1094] = 1;
    want[1095] = 3;
    text(1132, PRT_DEFAULT_CAPTION);
    put_u16le(&want[1232], 610);
    put_u16le(&want[1234], 900);
    put_u16le(&want[1238], 0);
    put_u16le(&want[1240], 40);
    put_u16le(&want[1242], 50);
    EXPECT_EQ(b, want);
}

TEST(JobRecord, Rules)
{
    {
        SCOPED_TRACE("1 x 1 sends no spacing, 2 x 1 does");
        RecordFixture f;
        f.p.tile_gap_x = 5;
        f.p.tile_gap_y = 6;
        std::vector<uint8_t> b = f.bytes();
        // With a single tile there is nothing to space, so the gaps are sent as 0 although the
        // prefs hold 5 and 6.
        EXPECT_EQ(b[1088], 0);
        EXPECT_EQ(b[1089], 0);
        f.l.across = 2;
        b = f.bytes();
        EXPECT_EQ(b[1088], 5);
        EXPECT_EQ(b[1089], 6);
    }
    {
        SCOPED_TRACE("size modes");
        RecordFixture f;
        f.p.size_mode = SIZE_FIT;
        f.l.custom_w = 300;
        f.l.custom_h = 150;
        std::vector<uint8_t> b = f.bytes();
        // The two size words also carry the mode: 0 and 1 mean fit, 0 and 0 the image's own size,
        // and otherwise they are the custom width and height. The 300 x 150 set above must not
        // leak into a fit job.
        EXPECT_EQ(get_u16le(&b[1236]), 0);
        EXPECT_EQ(get_u16le(&b[1238]), 1);
        f.p.size_mode = SIZE_CUSTOM;
        b = f.bytes();
        EXPECT_EQ(get_u16le(&b[1236]), 300);
        EXPECT_EQ(get_u16le(&b[1238]), 150);
    }
    {
        SCOPED_TRACE("printer at 0 dpi takes the image's");
        RecordFixture f;
        f.printer.dpi = 0;
        // 11.811 * 25.4 is 299.9994, so the conversion has to round; truncating would send 299.
        EXPECT_EQ(get_u16le(&f.bytes()[404]), 300);
    }
    {
        SCOPED_TRACE("host names keep .local only inside");
        RecordFixture f;
        copy_text(f.id.host, sizeof f.id.host, "print.localnet");
        // The backslash path checks that the job's name starts after the last separator of either
        // kind.
        std::vector<uint8_t> b = f.bytes("C:\\designs\\roses.dzn");
        EXPECT_EQ(text_at(b, 2, 80), "print.localnet:roses.dzn");
        EXPECT_EQ(text_at(b, 958, 64), "print.localnet");
    }
    {
        SCOPED_TRACE("a file named in UTF-8 on disk: its path as the disk has it, the job's name as text");
        RecordFixture f;
        // C3 A9 is one accented letter in UTF-8 and becomes the single byte E9 in the job's name.
        // The path keeps its bytes, since a converted one would no longer name the file on disk.
        const char *path = "/designs/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn";
        std::vector<uint8_t> b = f.bytes(path);
        EXPECT_EQ(text_at(b, 2, 80), "studio:Ros\xE9 d'\xE9t\xE9.dzn");
        EXPECT_EQ(text_at(b, 410, 256), path);
    }
    {
        SCOPED_TRACE("only file printers carry the output file");
        RecordFixture f;
        // bytes() still passes an output path, so the empty field comes from the printer's kind
        // alone.
        f.printer.kind = CONN_LPR;
        EXPECT_EQ(text_at(f.bytes(), 666, 256), "");
    }
    {
        SCOPED_TRACE("a path that does not fit is refused, a long name is cut");
        RecordFixture f;
        PrintJobRecord r;
        // 255 characters and a NUL just fill the 256-byte path field, so one more is refused: a
        // cut path would name another file. The job's name is only for show and is cut to 79
        // characters and a NUL.
        std::string long_path = "/" + std::string(254, 'a');
        EXPECT_EQ(printmgr_fill_record(f.p, f.printer, f.img, f.l, long_path.c_str(), "", f.id, "h", &r), 0);
        EXPECT_EQ(text_at(f.bytes(long_path.c_str()), 2, 80).size(), 79u);
        long_path += "b";
        EXPECT_EQ(printmgr_fill_record(f.p, f.printer, f.img, f.l, long_path.c_str(), "", f.id, "h", &r), -1);
        EXPECT_EQ(printmgr_fill_record(f.p, f.printer, f.img, f.l, "/a.tif", long_path.c_str(), f.id, "h", &r), -1);
        // An empty output path was accepted above, even for a file printer; an empty image path is
        // not.
        EXPECT_EQ(printmgr_fill_record(f.p, f.printer, f.img, f.l, "", "", f.id, "h", &r), -1);
    }
}
