/*
 * Checks the printer list from its bytes up: the packed record and profile layouts, the driver and
 * template tables, the file names given to a remote printer's output, and the list file's load,
 * save and merge with the system's printers. The plain tests work on buffers and tables alone.
 * Those on the PrinterList fixture share the global prt_list and prt_current: they fill the list,
 * save it, load it again, and compare both memory and the files under VARONTE_HOME. The home and
 * the fake printing system must be in place before a load or save, since these read and write real
 * files and ask the system for its printers.
 */
#include "varonte/printing/printer_list.h"
#include "varonte/printing/host_output.h"
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "platform/spooler/spooler_fake.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A fresh VARONTE_HOME, an empty printer list and the fake printing system for each test.
class PrinterList : public ::testing::Test {
protected:
    TempDir home;
    SpoolerFake fake;
    const SpoolerDriver *old_driver = nullptr;
    // The folder cache is cleared after the variable is set, so that the next folder lookup starts
    // from this test's home and not from one remembered earlier. The list and the current index
    // are globals that outlive a fixture, so they are emptied by hand.
    void SetUp() override
    {
        setenv("VARONTE_HOME", home.path.c_str(), 1);
        sys_folder_cache_clear();
        old_driver = spooler_fake_install(&fake);
        memset(prt_list, 0, sizeof prt_list);
        prt_current = 0;
    }
    // The earlier driver goes back while fake still exists: the fixture's members are destroyed
    // only after TearDown, and a driver left installed would then lead to a dead object.
    void TearDown() override
    {
        spooler_set_driver(old_driver);
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
};

PrinterRecord printer(const char *name, const char *driver, const char *model, char kind, const char *device = "")
{
    PrinterRecord r;
    // Zeroing the whole record leaves papers, second, profile and hidden empty and gives the later
    // memcmp of whole records no stray bytes to trip over. An empty first paper name also means a
    // record without papers.
    memset(&r, 0, sizeof r);
    copy_text(r.name, sizeof r.name, name);
    copy_text(r.driver, sizeof r.driver, driver);
    copy_text(r.model, sizeof r.model, model);
    r.kind = kind;
    copy_text(r.device, sizeof r.device, device);
    r.dpi = 300;
    return r;
}

// A system printer complete enough to be merged; the tests then take away or replace one part at a
// time. A paper is its name, code, physical width and height, then printable width and height: A4
// arrives in the list with code 9, phys_width 2100 and width 203. The four settings bytes turn up
// later as the text of Default.cfg.
SpoolerFakePrinter sys_printer(const char *name, std::vector<SpoolerResolution> res = {{600, 600}},
                               const char *server = "", const char *part = "")
{
    SpoolerFakePrinter p;
    p.info = {name, server, part};
    p.resolutions = std::move(res);
    p.papers = {{"A4", 9, 2100, 2970, 203, 289}, {"Letter", 1, 2159, 2794, 208, 271}};
    p.settings = {'o', 'p', 't', 's'};
    return p;
}

bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

int count_files(const std::string &dir, const char *pattern)
{
    return int(sys_list_dir(dir.c_str(), pattern, SYS_LIST_DOTNAMES, 2).size());
}

// Takes the first n records as they stand and does not stop at an empty name, so callers pass the
// count from prt_list_count.
std::vector<std::string> names(int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; i++)
        v.push_back(prt_list[i].name);
    return v;
}

} // namespace

TEST(PrinterRecordLayout, EveryFieldAtItsOffset)
{
    PrinterRecord r = printer("N", "D", "M", 'N', "host");
    r.dpi = 0x1234;
    // Each field has its own thousand and each paper its own index, so a swapped pair of fields or
    // a neighbour's entry shows: paper 149 holds 1149, 2149, 3149, 4149 and 5149.
    for (int i = 0; i < PRT_MAX_PAPERS; i++) {
        snprintf(r.papers[i].name, 40, "P%d", i);
        r.papers[i].width = uint16_t(1000 + i);
        r.papers[i].height = uint16_t(2000 + i);
        r.papers[i].code = uint16_t(3000 + i);
        r.papers[i].phys_width = uint16_t(4000 + i);
        r.papers[i].phys_height = uint16_t(5000 + i);
    }
    copy_text(r.second, sizeof r.second, "queue");
    r.paper_index = 7;
    copy_text(r.profile, sizeof r.profile, "Fine");
    r.hidden = 1;
    static uint8_t out[PRINTER_RECORD_SIZE];
    // The buffer starts as 0xEE so that a byte the writer skips fails the checks for zero below
    // instead of passing by luck.
    memset(out, 0xEE, sizeof out);
    printer_record_write(&r, out);

    EXPECT_STREQ(reinterpret_cast<char *>(out), "N");
    EXPECT_STREQ(reinterpret_cast<char *>(out + 80), "D");
    EXPECT_STREQ(reinterpret_cast<char *>(out + 160), "M");
    EXPECT_EQ(get_u16le(out + 200), 0x1234);
    // The first, second and last entries pin both the start and the stride of the table. Entry 149
    // begins at 202 + 56 * 149 = 8546 and ends at 8602, just where the kind byte stands.
    for (int i : {0, 1, 149}) {
        SCOPED_TRACE(i);
        const uint8_t *p = out + 202 + 56 * i;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p)), "P" + std::to_string(i));
        EXPECT_EQ(get_u16le(p + 40), 1000 + i);
        EXPECT_EQ(get_u16le(p + 42), 2000 + i);
        EXPECT_EQ(get_u16le(p + 44), 3000 + i);
        EXPECT_EQ(get_u16le(p + 46), 4000 + i);
        EXPECT_EQ(get_u16le(p + 48), 5000 + i);
        // An entry's fields end at byte 50 of its 56; the six left over must be written as zeros.
        for (int b = 50; b < 56; b++)
            EXPECT_EQ(p[b], 0);
    }
    EXPECT_EQ(out[8602], 'N');
    EXPECT_STREQ(reinterpret_cast<char *>(out + 8603), "host");
    EXPECT_STREQ(reinterpret_cast<char *>(out + 8643), "queue");
    EXPECT_EQ(out[8684], 7);
    EXPECT_STREQ(reinterpret_cast<char *>(out + 8685), "Fine");
    EXPECT_EQ(out[8725], 1);
    for (int b = 8726; b < PRINTER_RECORD_SIZE; b++)
        EXPECT_EQ(out[b], 0) << b;
    // Every byte is written: a buffer of other contents gives the same bytes.
    static uint8_t again[PRINTER_RECORD_SIZE];
    memset(again, 0x11, sizeof again);
    printer_record_write(&r, again);
    EXPECT_EQ(0, memcmp(out, again, sizeof out));

    static PrinterRecord back;
    printer_record_read(out, &back);
    // Reading must undo writing for the whole record, all 150 papers included, not just for the
    // entries sampled above.
    EXPECT_EQ(0, memcmp(&back, &r, sizeof r));
}

TEST(PrinterRecordLayout, ProfileSettings)
{
    ProfileSettings s = {"High quality, Fine dithering", 220, 150, 100, {2, 3, 0, 0, 0}};
    // The last option gets two different bytes, so that both its place, 46 + 2 * 12 = 70, and its
    // byte order can be seen.
    s.options[12] = 0x0102;
    uint8_t out[PROFILE_SETTINGS_SIZE];
    memset(out, 0xEE, sizeof out);
    profile_settings_write(&s, out);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "High quality, Fine dithering");
    EXPECT_EQ(out[39], 0);
    EXPECT_EQ(get_u16le(out + 40), 220);
    EXPECT_EQ(get_u16le(out + 42), 150);
    EXPECT_EQ(get_u16le(out + 44), 100);
    EXPECT_EQ(get_u16le(out + 46), 2);
    EXPECT_EQ(get_u16le(out + 48), 3);
    EXPECT_EQ(get_u16le(out + 70), 0x0102);

    ProfileSettings back;
    // The last option takes bytes 70 and 71, so a buffer of 71 bytes is one short and is refused.
    EXPECT_EQ(profile_settings_read(out, 71, &back), 0);
    ASSERT_EQ(profile_settings_read(out, sizeof out, &back), 1);
    EXPECT_EQ(0, memcmp(&back, &s, sizeof s));
    // From a peer of the other byte order every u16 from +40 is swapped.
    ASSERT_EQ(profile_settings_read(out, sizeof out, &back, true), 1);
    // 220 is 0x00DC and comes back as 0xDC00, which is 56320. The caller has to say that the
    // peer's order differs; nothing in the 72 bytes tells it.
    EXPECT_EQ(back.gamma, bytes_swap16(220));
    EXPECT_EQ(back.options[1], bytes_swap16(3));
    EXPECT_EQ(back.options[12], 0x0201);
}

TEST(PrinterRecordLayout, FolderKey)
{
    // The key is name, comma, driver, dash, model. Letters, digits, spaces, dots, plus signs and
    // the three kinds of brackets stay; slashes, colons, control characters, accented bytes and
    // the other signs shown each become one underscore. The separators are there even when the
    // parts are empty, so a printer named \"..\" gives \"..,-\" and not a step up to the parent
    // folder.
    struct Case { const char *name, *driver, *model, *key; };
    const Case cases[] = {
        {"My Printer/2", "Epson ESC/P2", "Model 9600", "My Printer_2,Epson ESC_P2-Model 9600"},
        {"A (b) {c} [d]", "x+y", "1.5", "A (b) {c} [d],x+y-1.5"},
        {"a\tb\x01", "c:d", "", "a_b_,c_d-"},
        {"Caf\xe9", "\\\\srv", "~!@#$%^&*=", "Caf_,__srv-__________"},
        {"..", "", "", "..,-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        PrinterRecord r = printer(c.name, c.driver, c.model, 'P');
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&r, key);
        EXPECT_STREQ(key, c.key);
    }
}

TEST(PrinterTables, DriversAndPresets)
{
    // Except for Epson ESC/P2, MacOSX and Windows, the preset count is quality times dithering,
    // with an empty list counting as one choice: HP-RTL has 3 * 4 = 12, HP-PCL5 1 * 3 = 3,
    // PostScript 1.
    struct Row { const char *name; int mask, dpi, models, quality, dithering, presets; };
    const Row rows[PRT_DRIVER_COUNT] = {
        {"PostScript", 6, 300, 4, 0, 0, 1},   {"HP-RTL", 6, 300, 3, 3, 4, 12},   {"HP-PCL5", 6, 300, 2, 0, 3, 3},
        {"EN-RTL", 6, 300, 0, 3, 4, 12},      {"Epson ESC/P2", 6, 360, 7, 2, 2, 8}, {"Canon BJ", 0, 400, 0, 0, 0, 1},
        {"Canon BJC", 6, 360, 0, 3, 2, 6},    {"Canon CLC", 0, 400, 0, 0, 0, 1}, {"ColorPass", 6, 400, 2, 0, 0, 1},
        {"TekPhaser", 4, 300, 0, 2, 0, 2},    {"IRIS SmartJet", 0, 300, 0, 4, 0, 4},
        {"IRIS Realist", 0, 300, 0, 3, 0, 3}, {"Image File", 1, 300, 4, 0, 0, 1}, {"MacOSX", 0, 300, 0, 0, 0, 0},
        {"Windows", 0, 300, 0, 0, 0, 0},
    };
    // A list ends at a null pointer, at an empty string or at the array's full length, whichever
    // comes first, so a completely filled list needs no end mark.
    auto count = [](const char *const *list, int max) {
        int n = 0;
        while (n < max && list[n] && *list[n])
            n++;
        return n;
    };
    for (int i = 0; i < PRT_DRIVER_COUNT; i++) {
        const PrinterDriverDesc &d = prt_driver_table[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(d.name, rows[i].name);
        EXPECT_EQ(d.port_mask, rows[i].mask);
        EXPECT_EQ(d.dpi, rows[i].dpi);
        EXPECT_EQ(count(d.models, 20), rows[i].models);
        EXPECT_EQ(count(d.quality, 10), rows[i].quality);
        EXPECT_EQ(count(d.dithering, 6), rows[i].dithering);
        EXPECT_EQ(prt_driver_preset_count(&d), rows[i].presets);
        // The lookup gives the table's own row, not a copy, so the addresses can be compared.
        EXPECT_EQ(prt_driver_find(rows[i].name), &d);
    }
    // A name matches only as a whole: one that merely begins with a known driver's name finds
    // nothing.
    EXPECT_EQ(prt_driver_find("HP-RTL2"), nullptr);

    const PrinterDriverDesc *epson = prt_driver_find("Epson ESC/P2");
    EXPECT_STREQ(epson->microweave[3], "FOL2");
    EXPECT_STREQ(epson->dot_size[3], "NormalX2");
    EXPECT_STREQ(epson->print_mode[1], "Bidirection");
    const ProfileSettings &fine = epson->presets[6];
    EXPECT_STREQ(fine.name, "720 dpi, Fine dithering, Special paper");
    EXPECT_EQ(fine.gamma, 260);
    EXPECT_EQ(fine.contrast, 150);
    EXPECT_EQ(fine.ink_limit, 67);
    EXPECT_EQ(fine.options[0], 1);
    EXPECT_EQ(fine.options[1], 1);
    EXPECT_EQ(fine.options[2], 0);
    EXPECT_EQ(fine.options[3], 1);

    // Dithering outer, quality inner.
    const char *hp[12] = {
        "Draft, Square matrix",   "Standard quality, Square matrix",   "High quality, Square matrix",
        "Draft, Error diffusion", "Standard quality, Error diffusion", "High quality, Error diffusion",
        "Draft, HW dithering",    "Standard quality, HW dithering",    "High quality, HW dithering",
        "Draft, Fine dithering",  "Standard quality, Fine dithering",  "High quality, Fine dithering",
    };
    const PrinterDriverDesc *rtl = prt_driver_find("HP-RTL");
    for (int i = 0; i < 12; i++) {
        const ProfileSettings &p = rtl->presets[i];
        SCOPED_TRACE(hp[i]);
        EXPECT_STREQ(p.name, hp[i]);
        // The first three presets, those with the square matrix, have gamma 170; the other nine
        // have 220.
        EXPECT_EQ(p.gamma, i < 3 ? 170 : 220);
        EXPECT_EQ(p.contrast, 150);
        EXPECT_EQ(p.ink_limit, 100);
        // The index is 3 * dithering + quality. Preset 7 gives 7 % 3 = 1 and 7 / 3 = 2, which is
        // \"Standard quality, HW dithering\".
        EXPECT_EQ(p.options[0], i % 3);
        EXPECT_EQ(p.options[1], i / 3);
        for (int o = 2; o < 13; o++)
            EXPECT_EQ(p.options[o], 0);
    }
    // With three qualities each, index 4 is quality 1 with dithering 1 in both EN-RTL and Canon
    // BJC, though their words for these differ.
    EXPECT_STREQ(prt_driver_find("EN-RTL")->presets[4].name, "Photo, Error diffusion");
    EXPECT_STREQ(prt_driver_find("Canon BJC")->presets[4].name, "Standard, Fine dithering");
    EXPECT_EQ(prt_driver_find("HP-PCL5")->presets[2].gamma, 170);
}

TEST(PrinterTables, ModelTemplates)
{
    const PrinterRecord *t = prt_model_templates();
    // The order is checked by name because the checks further down reach single templates by their
    // index, such as 7 for the Encad and 14 for the Epson 9800.
    const char *order[PRT_MODEL_TEMPLATE_COUNT] = {
        "Generic File Output", "Generic PostScript", "Canon BJC-4000", "Canon BJC-4550", "Canon CLC-700",
        "Canon CLC-900", "Canon CLC-1130", "Encad NovaJet 850", "Epson Stylus Pro XL", "Epson Stylus 3000",
        "Epson Stylus Pro 5000", "Epson Stylus Pro 7500", "Epson Stylus Pro 9500", "Epson Stylus Pro 9600",
        "Epson Stylus Pro 9800", "HP DesignJet 650C", "HP DesignJet 750C", "HP DesignJet 2000",
        "HP DesignJet 3000", "HP DesignJet 5000", "HP DesignJet 500", "HP LaserJet 5", "Tektronix Phaser600",
    };
    for (int i = 0; i < PRT_MODEL_TEMPLATE_COUNT; i++) {
        EXPECT_STREQ(t[i].name, order[i]);
        EXPECT_NE(prt_driver_find(t[i].driver), nullptr) << order[i];
        // A template describes a model and not yet a printer: it has no connection kind, no chosen
        // profile, and is not hidden.
        EXPECT_EQ(t[i].kind, 0);
        EXPECT_EQ(t[i].profile[0], 0);
        EXPECT_EQ(t[i].hidden, 0);
    }
    const PrinterRecord &encad = t[7];
    EXPECT_STREQ(encad.driver, "EN-RTL");
    EXPECT_EQ(encad.dpi, 600);
    EXPECT_STREQ(encad.papers[0].name, "A0+");
    EXPECT_EQ(encad.papers[0].height, 1350);
    EXPECT_STREQ(encad.papers[4].name, "Roll 60\" (1500)");
    EXPECT_EQ(encad.papers[4].width, 1500);
    EXPECT_EQ(encad.papers[4].height, 3500);
    // Five papers are filled in, and the empty name at index 5 marks the end of the table.
    EXPECT_EQ(encad.papers[5].name[0], 0);
    EXPECT_STREQ(t[9].papers[3].name, "A2");
    EXPECT_EQ(t[9].papers[3].height, 577);
    EXPECT_STREQ(t[14].model, "Model 9600");
    EXPECT_STREQ(t[14].papers[2].name, "Roll 44\" (1110)");
    // 254 dots per inch are exactly 10 per millimetre, at 25.4 mm to the inch.
    EXPECT_EQ(t[0].dpi, 254);
    EXPECT_STREQ(t[0].model, "tif");
    EXPECT_EQ(t[21].papers[0].width, 203);
    EXPECT_EQ(t[21].papers[0].height, 287);
}

TEST(PrinterRecordLayout, ForeignListSwapsResolutionAndPapers)
{
    static uint8_t img[PRINTER_LIST_SIZE];
    memset(img, 0, sizeof img);
    // The first byte tells the byte order of the numbers after it: 'M' for high byte first, as
    // written here, and 'I' for the order this program saves in. The records follow from byte 1.
    img[0] = 'M';
    uint8_t *p0 = img + 1;
    strcpy(reinterpret_cast<char *>(p0), "Big");
    put_u16be(p0 + 200, 720);
    strcpy(reinterpret_cast<char *>(p0 + 202), "A4");
    put_u16be(p0 + 202 + 40, 210);
    put_u16be(p0 + 202 + 42, 297);
    // After the first empty paper name nothing is swapped.
    put_u16be(p0 + 202 + 2 * 56 + 40, 500);
    // A second printer whose 150 papers all have names and unterminated texts.
    uint8_t *p1 = img + 1 + PRINTER_RECORD_SIZE;
    // All 80 bytes of the name are filled, with no room left for an end; the paper names below
    // fill their 40 bytes in the same way.
    memset(p1, 'z', 80);
    for (int i = 0; i < PRT_MAX_PAPERS; i++) {
        memset(p1 + 202 + 56 * i, 'q', 40);
        put_u16be(p1 + 202 + 56 * i + 40, uint16_t(i + 1));
    }
    static PrinterRecord list[PRT_MAX_PRINTERS];
    // The size has to be the whole list's: one byte less is refused before any printer is taken
    // from it.
    EXPECT_EQ(prt_list_parse(img, sizeof img - 1, list), -1);
    ASSERT_EQ(prt_list_parse(img, sizeof img, list), 2);
    EXPECT_EQ(list[0].dpi, 720);
    EXPECT_EQ(list[0].papers[0].width, 210);
    EXPECT_EQ(list[0].papers[0].height, 297);
    // This entry lies beyond the empty name of entry 1, so its bytes stay as they came: 500,
    // stored as 01 F4, reads as 0xF401, or 62465.
    EXPECT_EQ(list[0].papers[2].width, get_u16le(p0 + 202 + 2 * 56 + 40));
    // The last byte of a full text gives way to the end mark: 80 bytes become 79 characters, and a
    // paper name's 40 become 39.
    EXPECT_EQ(strlen(list[1].name), 79u);
    EXPECT_EQ(strlen(list[1].papers[149].name), 39u);
    // With no empty name to stop at, the swap has to run through the last entry and end there.
    EXPECT_EQ(list[1].papers[149].width, 150);
    // A list of the right size but with neither mark is refused, since its byte order is unknown.
    img[0] = 0;
    EXPECT_EQ(prt_list_parse(img, sizeof img, list), -1);
}

TEST(RemoteOutput, FilePrintersNameTheirFileInsideTheHostsFolder)
{
    struct Case {
        const char *driver, *model, *document, *want;
    };
    // The document gives the part after its last slash or backslash, cut at the first dot:
    // \"/d/rose.v2.dzn\" becomes \"rose\". Where nothing is left, as with \".hidden\", \"..\" or
    // \"/d/\", the name is \"print\". The model becomes the extension only for the Image File
    // driver and only if it is short and plain; an empty one, one with dots, slashes or spaces, or
    // one of nine characters gives \"prn\".
    const Case cases[] = {
        {"Image File", "tif", "/d/rose.v2.dzn", "/out/rose.tif"},
        {"Image File", "jpeg", "Color Chart", "/out/Color Chart.jpeg"},
        {"Image File", "", "rose.dzn", "/out/rose.prn"},
        {"Image File", "../../x", "rose.dzn", "/out/rose.prn"},
        {"Image File", "tif/..", "rose.dzn", "/out/rose.prn"},
        {"Image File", "a b", "rose.dzn", "/out/rose.prn"},
        {"Image File", "ninechars", "rose.dzn", "/out/rose.prn"},
        {"HP-RTL", "tif", "rose.dzn", "/out/rose.prn"},
        {"Image File", "png", "c:\\designs\\rose.dzn", "/out/rose.png"},
        {"Image File", "png", "/d/.hidden", "/out/print.png"},
        {"Image File", "png", "..", "/out/print.png"},
        {"Image File", "png", "/d/", "/out/print.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.document);
        PrinterRecord p = printer("Files", c.driver, "", CONN_REMOTE);
        // The copy stops at the field's size, and the record was zeroed before, so a model shorter
        // than the field still ends properly.
        memcpy(p.model, c.model, std::min(strlen(c.model), sizeof p.model));
        EXPECT_EQ(prt_remote_output_name(&p, "/out", c.document), c.want);
    }
    // A model filling its field without an end is read to the field's end.
    PrinterRecord p = printer("Files", "Image File", "", CONN_REMOTE);
    memset(p.model, 'x', sizeof p.model);
    EXPECT_EQ(prt_remote_output_name(&p, "/out", "rose"), "/out/rose.prn");
}

// What a host's printer list (command 2's reply) says of the file a remote printer's job writes:
// the same-named printer's folder, or why none can be named.
TEST(RemoteOutput, TheHostsListNamesTheFileOrSaysWhyNot)
{
    // The name is 255 - 39 - 1 - 4 = 211 characters, so that folder, slash, name and \".tif\" come
    // to exactly 255. One more character in the document's name gives the case that is too long.
    const std::string folder = "/" + std::string(38, 'f'), name(255 - 39 - 1 - 4, 'n'); // 39: as long as can be
    const PrinterRecord file_printer = printer("Files", "Image File", "tif", CONN_FILE, "/out");
    const PrinterRecord long_folder = printer("Files", "Image File", "tif", CONN_FILE, folder.c_str());
    // A folder of 39 characters of text is 77 bytes on disk: a path of 218 characters, 256 bytes.
    const std::string accented = "/" + std::string(38, '\xE9');
    const PrinterRecord accented_folder = printer("Files", "Image File", "tif", CONN_FILE, accented.c_str());
    struct Case {
        const char *what;
        std::vector<PrinterRecord> hosts; // the host's list; none: the host has no list
        std::string document;
        int want;
        std::string file;
    };
    const Case cases[] = {
        {"file printer", {printer("Other", "HP-RTL", "", CONN_LPR), file_printer}, "/d/rose.v2.dzn", HOST_OUTPUT_FILE,
         "/out/rose.tif"},
        {"a path that just fits", {long_folder}, name + ".dzn", HOST_OUTPUT_FILE, folder + "/" + name + ".tif"},
        // The host's record holds the folder's text; its disk, and so the job, the UTF-8 name.
        {"a folder typed with accented letters",
         {printer("Files", "Image File", "tif", CONN_FILE, "/D\xE9signs-\xE9\xE0\xFC")}, "rose.dzn", HOST_OUTPUT_FILE,
         "/D\xC3\xA9signs-\xC3\xA9\xC3\xA0\xC3\xBC/rose.tif"},
        {"a path one over", {long_folder}, name + "x.dzn", HOST_OUTPUT_TOO_LONG, ""},
        {"a path one byte over on the host's disk", {accented_folder}, std::string(255 - 77 - 1 - 4 + 1, 'n') + ".dzn",
         HOST_OUTPUT_TOO_LONG, ""},
        {"not a file printer", {printer("Files", "Image File", "tif", CONN_LPR, "lpr1")}, "rose.dzn", HOST_OUTPUT_NONE,
         ""},
        {"no folder", {printer("Files", "Image File", "tif", CONN_FILE)}, "rose.dzn", HOST_OUTPUT_NO_FOLDER, ""},
        {"another host's printer there", {printer("Files", "Image File", "tif", CONN_REMOTE, "printhost")}, "rose.dzn",
         HOST_OUTPUT_ELSEWHERE, ""},
        {"another name", {printer("files", "Image File", "tif", CONN_FILE, "/out")}, "rose.dzn",
         HOST_OUTPUT_NO_PRINTER, ""},
        {"no list", {}, "rose.dzn", HOST_OUTPUT_NO_PRINTER, ""},
    };
    const PrinterRecord here = printer("Files", "Image File", "tif", CONN_REMOTE, "printhost");
    std::vector<uint8_t> list(PRINTER_LIST_SIZE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer serves all the cases, so it is emptied each time: the first case writes two
        // printers and the second only one, and the first case's image printer would otherwise
        // still follow it.
        std::fill(list.begin(), list.end(), 0);
        list[0] = 'I';
        for (size_t i = 0; i < c.hosts.size(); i++)
            printer_record_write(&c.hosts[i], list.data() + 1 + i * PRINTER_RECORD_SIZE);
        // The 256 bytes hold the longest path of 255 and its end. The old text shows that an
        // outcome without a file also empties the buffer rather than leaving it untouched.
        char out[256] = "stale";
        // A host without a list is passed as size 0, although the buffer does hold a marked, empty
        // list. Both ways the answer is that the printer is not there.
        EXPECT_EQ(prt_host_output_of_list(list.data(), c.hosts.empty() ? 0 : list.size(), &here, c.document.c_str(),
                                          out, sizeof out),
                  c.want);
        EXPECT_EQ(out, c.file);
    }
    // The user reads which it was, and of which host (and printer, where it is the printer's).
    std::vector<std::string> told;
    // HOST_OUTPUT_TOO_LONG has to stay last: the check after the loop looks at told.back() for the
    // limit of 255 bytes.
    for (int o : {HOST_OUTPUT_NO_ANSWER, HOST_OUTPUT_NO_PRINTER, HOST_OUTPUT_NO_FOLDER, HOST_OUTPUT_ELSEWHERE,
                  HOST_OUTPUT_TOO_LONG}) {
        told.push_back(prt_host_output_text(o, &here));
        EXPECT_NE(told.back().find("printhost"), std::string::npos) << told.back();
        if (o == HOST_OUTPUT_NO_PRINTER || o == HOST_OUTPUT_NO_FOLDER || o == HOST_OUTPUT_ELSEWHERE) {
            EXPECT_NE(told.back().find("Files"), std::string::npos) << told.back();
        }
    }
    // The limit is on the path's bytes on the host's disk, where an accented letter takes two.
    EXPECT_NE(told.back().find("over 255 bytes"), std::string::npos) << told.back();
    std::sort(told.begin(), told.end());
    // Once sorted, equal texts would be neighbours, so unique finding nothing to drop proves that
    // no two outcomes are told in the same words.
    EXPECT_EQ(std::unique(told.begin(), told.end()), told.end());
    EXPECT_EQ(prt_host_output_text(HOST_OUTPUT_NONE, &here), "");
    // A job the host refused for its file printer: the words name that printer's folder on
    // that host, as typed there, as what to check.
    const std::string refused = prt_host_refused_text(&here, "/D\xC3\xA9signs-\xC3\xA9\xC3\xA0\xC3\xBC/rose.tif");
    // The file name is cut off and the UTF-8 path turned back into the record's single-byte
    // letters: C3 A9 becomes E9.
    EXPECT_EQ(refused, "Host printhost refused the job: check folder /D\xE9signs-\xE9\xE0\xFC of printer Files");
    EXPECT_EQ(prt_host_refused_text(&here, ""), prt_host_refused_text(&file_printer, "/out/rose.tif"))
        << "a job that names no file on the host, or a printer of this machine: the plain refusal";
}

TEST_F(PrinterList, MissingShortAndUnmarkedFiles)
{
    // A missing file is no error: the load starts an empty list and writes it at once, a full-size
    // file with the 'I' mark and zeros after it.
    EXPECT_EQ(prt_list_load(), PRT_LOAD_NEW);
    EXPECT_EQ(prt_list_count(prt_list), 0);
    std::string saved = read_file(prt_list_path());
    ASSERT_EQ(saved.size(), size_t(PRINTER_LIST_SIZE));
    EXPECT_EQ(saved[0], 'I');
    EXPECT_EQ(saved.find_first_not_of('\0', 1), std::string::npos);

    struct Case { const char *name; std::string content; };
    std::string unmarked(PRINTER_LIST_SIZE, '\0');
    unmarked[1] = 'X';
    // Each case breaks one rule and keeps the other: the first has the mark but not the size, the
    // second the size but not the mark. Either fault alone must be enough to refuse the file.
    const Case cases[] = {
        {"short", "I" + std::string(1000, 'a')},
        {"unmarked", unmarked},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home.file("data/Varonte/PrinterList", c.content);
        EXPECT_EQ(prt_list_load(), PRT_LOAD_DAMAGED);
        // The copy has a single name, so the second case's file replaces the one kept from the
        // first.
        EXPECT_EQ(prt_list_count(prt_list), 0);
        // The damaged list is kept for the user; the new one is whole.
        EXPECT_EQ(read_file(prt_list_path() + ".damaged"), c.content);
        EXPECT_EQ(read_file(prt_list_path()).size(), size_t(PRINTER_LIST_SIZE));
    }
}

TEST_F(PrinterList, SaveAndLoadRoundTrip)
{
    prt_list[0] = printer("Plotter", "HP-RTL", "Standard", 'N', "10.0.0.5");
    copy_text(prt_list[0].second, sizeof prt_list[0].second, "raw");
    prt_list[1] = printer("Remote", "Epson ESC/P2", "Model 9600", 'H', "printhost");
    prt_list[3] = printer("Orphan", "PostScript", "", 'P'); // after an empty slot: not a printer
    prt_current = 2;
    ASSERT_EQ(prt_list_save(), 1);
    EXPECT_EQ(count_files(home.path + "/data/Varonte", "PrinterList.??????"), 0); // no temporary left

    // Memory is emptied first, so that what the checks find can only have come from the file.
    memset(prt_list, 0, sizeof prt_list);
    ASSERT_EQ(prt_list_load(), PRT_LOAD_OK);
    EXPECT_EQ(prt_list_count(prt_list), 2);
    EXPECT_STREQ(prt_list[0].name, "Plotter");
    EXPECT_STREQ(prt_list[0].second, "raw");
    EXPECT_STREQ(prt_list[1].device, "printhost");
    EXPECT_EQ(prt_list[3].name[0], 0);
    EXPECT_EQ(prt_current, 0); // not below the count of 2

    std::string saved = read_file(prt_list_path());
    ASSERT_EQ(saved.size(), size_t(PRINTER_LIST_SIZE));
    // From the end of the second record the file is zeros: the printer in slot 3 was not written,
    // because the list ends at its first empty name.
    EXPECT_EQ(saved.find_first_not_of('\0', 1 + 2 * PRINTER_RECORD_SIZE), std::string::npos);
}

TEST_F(PrinterList, PresetsWrittenOnceForNewFolders)
{
    prt_list[0] = printer("HP 650C", "HP-RTL", "Standard", 'P');
    prt_list[1] = printer("Remote", "HP-RTL", "Standard", 'H', "printhost");
    ASSERT_EQ(prt_list_save(), 1);

    std::string folder = prt_printer_folder(&prt_list[0]);
    EXPECT_EQ(folder, home.path + "/data/Varonte/gamut/HP 650C,HP-RTL-Standard");
    EXPECT_EQ(count_files(folder, "*"), 12);
    const PrinterDriverDesc *d = prt_driver_find("HP-RTL");
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(d->presets[i].name);
        uint8_t expected[PROFILE_SETTINGS_SIZE];
        profile_settings_write(&d->presets[i], expected);
        // The file is the packed settings and nothing else, so its bytes can be compared with the
        // writer's output directly.
        EXPECT_EQ(read_file(folder + "/" + d->presets[i].name + ".cfg"),
                  std::string(reinterpret_cast<char *>(expected), sizeof expected));
    }
    // Written within a second, the presets still list in table order by their times, as the
    // print server lists a printer's profiles.
    const std::vector<DirItem> listed = sys_list_dir(folder.c_str(), "*.cfg", SYS_LIST_FILES, SYS_SORT_TIME);
    ASSERT_EQ(listed.size(), 12u);
    for (size_t i = 0; i < 12; i++) {
        EXPECT_EQ(listed[i].name, std::string(d->presets[i].name) + ".cfg");
        if (i > 0) {
            // Each preset's time is exactly one second after the one before, so twelve of them
            // span eleven seconds, and a sort by whole seconds has no ties.
            EXPECT_EQ(listed[i].time, listed[i - 1].time + 1) << i;
        }
    }
    ProfileSettings s;
    // This is preset 3 * 2 + 2 = 8, so both of its first two options are 2.
    ASSERT_EQ(prt_profile_settings_load(&prt_list[0], "High quality, HW dithering", &s), 1);
    EXPECT_EQ(s.gamma, 220);
    EXPECT_EQ(s.options[0], 2);
    EXPECT_EQ(s.options[1], 2);
    // A printer reached through another host gets no presets here, and not even an empty folder.
    EXPECT_FALSE(exists(prt_printer_folder(&prt_list[1])));

    // A second save leaves an existing folder alone.
    std::string edited = folder + "/Draft, Square matrix.cfg";
    // One preset is changed and another deleted. It is the folder's presence that decides, not the
    // single files, so the save neither overwrites the first nor brings back the second.
    home.file("data/Varonte/gamut/HP 650C,HP-RTL-Standard/Draft, Square matrix.cfg", "mine");
    unlink((folder + "/Draft, Fine dithering.cfg").c_str());
    ASSERT_EQ(prt_list_save(), 1);
    EXPECT_EQ(read_file(edited), "mine");
    EXPECT_FALSE(exists(folder + "/Draft, Fine dithering.cfg"));
}

TEST_F(PrinterList, ProfileNamesMustBePlain)
{
    prt_list[0] = printer("HP", "HP-RTL", "Standard", 'P');
    ASSERT_EQ(prt_list_save(), 1);
    // A profile's name becomes part of a path, so one with a slash or \"..\" could lead out of the
    // printer's folder. Saving and loading both answer 0 for it.
    ProfileSettings s = {"../../escape", 100, 100, 100, {}};
    EXPECT_EQ(prt_profile_settings_save(&prt_list[0], &s), 0);
    EXPECT_EQ(prt_profile_settings_load(&prt_list[0], "..", &s), 0);
    EXPECT_EQ(prt_profile_blob_save(&prt_list[0], "a/b", {1, 2}), 0);
    // The gamut calls take the name from the record's own profile field and not from an argument,
    // so that field has to pass the same check.
    copy_text(prt_list[0].profile, sizeof prt_list[0].profile, "../x");
    EXPECT_EQ(prt_profile_gamut_load(&prt_list[0]), 0);
    EXPECT_EQ(prt_profile_gamut_save(&prt_list[0], 1), 0);

    copy_text(s.name, sizeof s.name, "Mine");
    s.gamma = 123;
    ASSERT_EQ(prt_profile_settings_save(&prt_list[0], &s), 1);
    ProfileSettings back;
    ASSERT_EQ(prt_profile_settings_load(&prt_list[0], "Mine", &back), 1);
    EXPECT_EQ(back.gamma, 123);
    // A profile file of four bytes cannot fill the 72 of the settings, and the load answers 0
    // instead of giving a partly filled result.
    home.file("data/Varonte/gamut/HP,HP-RTL-Standard/Short.cfg", "tiny");
    EXPECT_EQ(prt_profile_settings_load(&prt_list[0], "Short", &back), 0);
}

// The profiles offered for a printer are named whole, oldest first, under a short home and
// under one as long as the system allows; a name the record cannot hold, or one no profile
// has, is not offered.
TEST_F(PrinterList, ProfilesListedWholeUnderAnyHome)
{
    const PrinterRecord p = printer("HP", "HP-RTL", "Standard", 'P');
    // The two names differ only in their 39th and last character, so a list that cut names even
    // one short would show them as the same. The dots inside them must not be taken for the start
    // of the extension.
    const std::string silk = "Silk 1.5 pass, heavy ink, 720 dpi, v2.5", twin = "Silk 1.5 pass, heavy ink, 720 dpi, v2.6";
    ASSERT_EQ(silk.size(), 39u);
    const struct {
        const char *what;
        std::string home;
    } homes[] = {{"short home", home.path}, {"home of 520 characters", long_folder(home.path, 520)}};
    for (const auto &h : homes) {
        SCOPED_TRACE(h.what);
        setenv("VARONTE_HOME", h.home.c_str(), 1);
        // Without this the second round would still find its folders under the first round's home.
        sys_folder_cache_clear();
        const std::string folder = prt_printer_folder(&p);
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        // The last argument is the file's time; the rising values give the order that the list
        // must come back in.
        write_file(folder + "/Default.cfg", "", 1000);
        write_file(folder + "/" + silk + ".cfg", "", 2000);
        write_file(folder + "/" + twin + ".cfg", "", 3000);
        write_file(folder + "/" + silk + "0.cfg", "", 4000); // one character more than the record holds
        for (const char *other : {"new\nline", "back\\slash", "star*"}) // named as no profile is
            write_file(folder + "/" + other + ".cfg", "", 5000);
        EXPECT_EQ(prt_profile_names(&p), (std::vector<std::string>{"Default", silk, twin}));
    }
    setenv("VARONTE_HOME", home.path.c_str(), 1);
    sys_folder_cache_clear();
}

TEST_F(PrinterList, MergeWithSystemPrinters)
{
    // On file: a system printer that is gone, one that stays under a new name, and two others.
    prt_list[0] = printer("Plotter", "HP-RTL", "Standard", 'N', "10.0.0.5");
    prt_list[1] = printer("Gone", "Windows", "", 'W', "gone-queue");
    prt_list[2] = printer("Old name", "Windows", "", 'W', "office");
    prt_list[3] = printer("Mac", "MacOSX", "", 'X', "mac");
    ASSERT_EQ(prt_list_save(), 1);

    fake.printers = {
        sys_printer("office"),
        sys_printer("photo", {{720, 720}, {1440, 720}}),
        sys_printer("proof", {{600, 300}, {300, 300}}),
        sys_printer("nosettings"),
        sys_printer("\\\\srv\\wide", {}, "\\\\srv", "wide"),
    };
    // Without settings bytes a system printer is left out of the merge, so \"nosettings\" must not
    // appear among the names.
    fake.printers[3].settings.clear();
    fake.printers[4].device_dpi = 1200;
    // 200 papers with names too long for the field test both limits at once: the length of the
    // table and the length of a text.
    fake.printers[2].papers.clear();
    for (int i = 0; i < 200; i++)
        fake.printers[2].papers.push_back({"Paper with a very long name beyond forty characters " + std::to_string(i),
                                           i, 100, 200, 10, 20});

    ASSERT_EQ(prt_list_load(), PRT_LOAD_OK);
    // A system printer is known by its device and not its name: \"Old name\" has device
    // \"office\", keeps its place and takes the system's name. \"Gone\" is dropped, while \"Mac\"
    // stays although the system does not report it. New system printers follow those already
    // known, and the user's own \"Plotter\" moves from first to last.
    EXPECT_EQ(names(prt_list_count(prt_list)),
              (std::vector<std::string>{"office", "Mac", "photo", "proof", "wide on srv", "Plotter"}));

    const PrinterRecord &photo = prt_list[2];
    EXPECT_EQ(photo.kind, 'W');
    EXPECT_STREQ(photo.driver, "Windows");
    EXPECT_STREQ(photo.device, "photo");
    // The dpi is not simply the first resolution offered: this printer offers 720 by 720 and 1440
    // by 720 and is entered at 360.
    EXPECT_EQ(photo.dpi, 360);
    EXPECT_STREQ(photo.papers[0].name, "A4");
    EXPECT_EQ(photo.papers[0].code, 9);
    EXPECT_EQ(photo.papers[0].phys_width, 2100);
    EXPECT_EQ(photo.papers[0].width, 203);
    EXPECT_EQ(photo.papers[1].height, 271);
    EXPECT_EQ(photo.papers[2].name[0], 0);
    // The system's settings for a new printer are stored byte for byte as its profile \"Default\".
    EXPECT_EQ(read_file(prt_printer_folder(&photo) + "/Default.cfg"), "opts");

    const PrinterRecord &proof = prt_list[3];
    EXPECT_EQ(proof.dpi, 300);
    EXPECT_EQ(strlen(proof.papers[148].name), 39u);
    EXPECT_EQ(proof.papers[149].name[0], 0); // one entry always ends the table
    EXPECT_EQ(prt_list[4].dpi, 600);         // no resolution list: the device's, halved
    // The shown name is made of the share and the server without its backslashes, \"wide on srv\",
    // while the device keeps the full name the system knows it by, which a later merge needs to
    // match it.
    EXPECT_STREQ(prt_list[4].device, "\\\\srv\\wide");

    // Saved as merged; a printer without settings never entered.
    static PrinterRecord again[PRT_MAX_PRINTERS];
    std::string file = read_file(prt_list_path());
    EXPECT_EQ(prt_list_parse(reinterpret_cast<const uint8_t *>(file.data()), file.size(), again), 6);
}

TEST_F(PrinterList, MergeKeepsSixtyFourAtMost)
{
    for (int i = 0; i < 60; i++)
        prt_list[i] = printer(("P" + std::to_string(i)).c_str(), "PostScript", "", 'F', "/tmp");
    ASSERT_EQ(prt_list_save(), 1);
    for (int i = 0; i < 70; i++)
        fake.printers.push_back(sys_printer(("S" + std::to_string(i)).c_str()));
    ASSERT_EQ(prt_list_load(), PRT_LOAD_OK);
    // The user's 60 printers all keep their places and the system's get what is left, 64 - 60 = 4.
    // These are S0 to S3, put in front, so P0 stands at index 4.
    EXPECT_EQ(prt_list_count(prt_list), 64);
    EXPECT_STREQ(prt_list[0].name, "S0");
    EXPECT_STREQ(prt_list[3].name, "S3");
    EXPECT_STREQ(prt_list[4].name, "P0");
}

TEST_F(PrinterList, UnansweringPrintingSystemKeepsSystemPrinters)
{
    prt_list[0] = printer("office", "Windows", "", 'W', "office");
    ASSERT_EQ(prt_list_save(), 1);
    SpoolerDriver broken = fake.driver;
    // A result of -1 means that the system gave no answer, which is not the same as having no
    // printers. Taken for an empty list, it would drop \"office\" the way the merge above drops
    // \"Gone\".
    broken.printers = [](void *, std::vector<SpoolerPrinter> *) { return -1; };
    spooler_set_driver(&broken);
    ASSERT_EQ(prt_list_load(), PRT_LOAD_OK);
    EXPECT_EQ(prt_list_count(prt_list), 1);
}
