/*
 * Checks the text and record building around a print job: how a queued job is shown, how a job
 * record is filled from a printer, and how a caption template is expanded. The tests build their
 * input by hand, call one function at a time and compare the result with a literal, mostly from
 * tables of cases. Several inputs are longer than the field or buffer that receives them, to pin
 * down where text is cut.
 */
#include "varonte/printing/print_flow.h"
#include "libs/base/tests/host_named.h"

#include <gtest/gtest.h>
#include <string>

#include <cstring>

namespace {

// Page and copy are counted from 0 here, while the queue line shows them from 1. The machine is
// the same for every job, so whether it appears depends on the raster host alone.
PrintJobRecord job(const char *name, int pages, int page, int copies, int copy, const char *raster)
{
    PrintJobRecord j;
    job_record_clear(&j);
    strcpy(j.job_name, name);
    j.page_count = uint8_t(pages);
    j.current_page = uint8_t(page);
    j.copies = uint8_t(copies);
    j.current_copy = uint8_t(copy);
    strcpy(j.raster_host, raster);
    strcpy(j.machine, "WS7");
    return j;
}

TEST(PrintQueueTexts, LineColourAndStatus)
{
    // Copy 1 of 3 shows as (2/3), and [WS7] appears only where the raster host differs from the
    // host passed in. A single copy or a page count of 0 adds nothing. Only the last extension is
    // dropped, and a dot before the colon belongs to the machine name, so "ws7.corp:plain" stays
    // whole.
    struct Case {
        PrintJobRecord j;
        const char *line;
    } cases[] = {
        {job("design.dzn", 0, 0, 3, 1, "10.0.0.7"), "design (2/3) [WS7]"},
        {job("studio:rose.dzn", 3, 1, 1, 0, "10.0.0.1"), "studio:rose #2"},
        {job("ws7.corp:rose.v2.dzn", 0, 0, 1, 0, "10.0.0.1"), "ws7.corp:rose.v2"},
        {job("ws7.corp:plain", 0, 0, 1, 0, "10.0.0.1"), "ws7.corp:plain"},
    };
    for (const Case &c : cases) {
        char out[200];
        prt_queue_line(&c.j, "10.0.0.1", out, sizeof out);
        EXPECT_STREQ(out, c.line);
    }
    // An unterminated name stays within its field.
    PrintJobRecord full = job("x", 0, 0, 1, 0, "10.0.0.1");
    memset(full.job_name, 'a', sizeof full.job_name);
    char out[200];
    prt_queue_line(&full, "10.0.0.1", out, sizeof out);
    EXPECT_EQ(strlen(out), sizeof full.job_name);

    const uint32_t red = 0xff0000, yellow = 0xffff00, white = 0xffffff;
    // Indexed by job state. A state beyond the table, such as 200 below, gets white.
    const uint32_t colours[16] = {white, white, yellow, yellow, red, white, red, white,
                                  white, yellow, white, yellow, yellow, yellow, white, white};
    for (int s = 0; s < 16; s++)
        EXPECT_EQ(prt_queue_colour(s), colours[s]) << s;
    EXPECT_EQ(prt_queue_colour(200), white);

    int slot;
    PrintJobRecord j = job("a", 0, 0, 1, 0, "x");
    j.state = JOB_HELD;
    prt_queue_status(&j, out, sizeof out, &slot);
    EXPECT_EQ(slot, 131);
    j.state = JOB_QUEUED;
    prt_queue_status(&j, out, sizeof out, &slot);
    EXPECT_EQ(slot, 130);
    strcpy(j.status, "paper out");
    prt_queue_status(&j, out, sizeof out, &slot);
    // Slot 0 means the text came from the job's own status, which here replaces the standard text
    // of a queued job.
    EXPECT_EQ(slot, 0);
    EXPECT_STREQ(out, "paper out");
    // The status still reads "paper out", yet slot 141 is expected: this state takes precedence
    // over the job's own text.
    j.state = JOB_SPOOLER_PRINTING;
    prt_queue_status(&j, out, sizeof out, &slot);
    EXPECT_EQ(slot, 141);
}

TEST(PrintJobFill, FieldsRollPaperAndNameCut)
{
    PrinterRecord p{};
    strcpy(p.name, "P1");
    strcpy(p.driver, "HP-RTL");
    strcpy(p.model, "5000");
    p.dpi = 300;
    // Selects the second paper, so a fill that always took the first would fail. That paper's
    // height stays 0, which makes it a roll.
    p.paper_index = 1;
    strcpy(p.papers[1].name, "Roll 914");
    p.papers[1].width = 914;
    PrintJobRecord j;
    std::string long_name(300, 'd');
    prt_job_fill(&j, &p, "Plain", 300, long_name.c_str());
    EXPECT_EQ(j.mark, 'I');
    EXPECT_STREQ(j.printer, "P1");
    EXPECT_STREQ(j.profile, "Plain");
    EXPECT_EQ(j.paper_index, 1);
    EXPECT_EQ(j.dpi, 300);
    EXPECT_EQ(j.paper_width, 914);
    // A roll has no height of its own, so it is derived from the width in the A-format ratio: 914
    // * 297 / 210 is 1292 in integer arithmetic.
    EXPECT_EQ(j.paper_height, 914 * 297 / 210);
    // 300 copies are limited to the field's maximum; plain truncation to a byte would give 44.
    EXPECT_EQ(j.copies, 255);
    EXPECT_EQ(j.tile_colourway[0], 1);
    EXPECT_EQ(j.delete_images, 1);
    EXPECT_EQ(j.job_name[sizeof j.job_name - 1], 0);
    // The colon after the machine name survives the cut, so the overlong design name is what loses
    // characters.
    EXPECT_NE(strchr(j.job_name, ':'), nullptr);
    // The job's name and its machine name the machine alike, whatever the machine is named.
    const struct {
        // The ".local" ending is dropped but "localhost.localdomain" is kept, so cutting at the
        // first dot would be wrong.
        const char *host, *machine;
    } hosts[] = {{"studio.local", "studio"}, {"localhost.localdomain", "localhost.localdomain"}, {"ws7", "ws7"}};
    for (const auto &h : hosts) {
        SCOPED_TRACE(h.host);
        HostNamed named(h.host);
        prt_job_fill(&j, &p, "Plain", 1, "check.dzn");
        EXPECT_STREQ(j.machine, h.machine);
        EXPECT_EQ(std::string(j.job_name), std::string(h.machine) + ":check.dzn");
        // A design not yet saved is named as its page file is.
        prt_job_fill(&j, &p, "Plain", 1, "");
        EXPECT_EQ(std::string(j.job_name), std::string(h.machine) + ":print");
    }
}

TEST(PrintCaption, TemplateCodes)
{
    CaptionInfo info{};
    info.design_path = "C:/d/rose.dzn";
    info.printer = "P1";
    info.colours = 12;
    info.ppmm = 10;
    info.width = 1005, info.height = 2000;
    info.repeat_width = 500, info.repeat_height = 0;
    struct tm t {};
    // Years count from 1900 and months from 0, so this is 7 March 2026. With tm_isdst at -1,
    // mktime works out daylight saving itself, and the expected 09:05 is local time in any zone.
    t.tm_year = 126, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_isdst = -1;
    info.now = mktime(&t);
    // An unknown code such as $x and a lone $ at the end expand to nothing. Bracketed parts of a
    // colourway go, nested ones included, but the spaces around them stay, hence the double
    // spaces. Sizes are pixels divided by ppmm: 1005 / 10 shows as 100.
    struct Case {
        const char *tmpl, *colourway, *out;
    } cases[] = {
        {"$n $x$p", nullptr, "rose P1"},
        {"$v|", "Spring (new) (old)", "Spring  |"},
        {"$v", "Blue)", "Blue"},
        {"$v", "a (b (c) d) e", "a  e"},
        {"[$v]", nullptr, "[]"},
        {"$c $r $s $e", nullptr, "12 10.00 100,200 50,0"},
        {"$d.$m.$y $t", nullptr, "07.03.2026 09:05"},
        {"end$", nullptr, "end"},
    };
    char out[512];
    for (const Case &c : cases) {
        info.colourway = c.colourway;
        prt_caption_expand(c.tmpl, &info, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.tmpl;
    }
    // The design's name as the disk has it (UTF-8) shows as text.
    info.design_path = "/d/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn";
    prt_caption_expand("[$n]", &info, out, sizeof out);
    // The two-byte UTF-8 sequence C3 A9 becomes the single byte E9.
    EXPECT_STREQ(out, "[Ros\xE9 d'\xE9t\xE9]");
    std::string name(255, 'n');
    info.design_path = name.c_str();
    prt_caption_expand("$n $n $n", &info, out, sizeof out);
    // Three names of 255 and two spaces make 767 characters, cut to the 511 that fit before the
    // terminator.
    EXPECT_EQ(strlen(out), 511u);
}

} // namespace
