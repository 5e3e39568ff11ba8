// The AutoMounter's orders, headless in a temporary documents folder: archives and
// colour folders made here become designs; bad orders end in "errors" with their log line.
#include "doc_fixture.h"
#include "libs/base/cfd.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/tests/refuse_links.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/dzn.h"
#include "varonte/document/mount.h"
#include "varonte/document/order.h"
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

std::string docs() { return sys_special_folder(SYS_FOLDER_DOCUMENTS); }
std::string inkjet(const std::string &rest = "") { return docs() + "/inkjet" + rest; }

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The English messages file, or with italian its Italian twin.
void load_messages(bool italian)
{
    std::string path = std::string(VT_MSGS_DIR) + (italian ? "/locales/vt-msgs.it" : "/vt-msgs");
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(msg_parse(f), 0);
    fclose(f);
}

// A bitmap separation of 40 x 30 at 10 pixels per millimetre, inked where ink(x, y).
std::string separation(int seed)
{
    std::string path = std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/sep.tif";
    UfxHandle f = UFX_Open(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    UfxImageInfo &in = *f->info;
    in.width = 40;
    in.height = 30;
    in.x_res = in.y_res = 10;
    in.colors = 2;
    in.palette = static_cast<uint8_t *>(UFX_Alloc(8));
    in.palette[1] = in.palette[2] = in.palette[3] = 255;
    EXPECT_EQ(UFX_WriteInfo(f), 0);
    std::vector<uint16_t> row(40);
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++)
            row[size_t(x)] = uint16_t((x * seed + y) % 3 == 0);
        EXPECT_EQ(UFX_WriteIndexLine(f, row.data()), 0);
    }
    EXPECT_EQ(UFX_Close(f), 0);
    return slurp(path);
}

struct Entry {
    std::string name, data;
    uint32_t unix_mode = 0; // 0: none given
};

void make_zip(const std::string &code, const std::vector<Entry> &entries)
{
    std::string path = inkjet("/source/" + code + ".zip");
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const Entry &e : entries) {
        zip_source_t *src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        ASSERT_GE(i, 0) << e.name;
        if (e.unix_mode)
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

// A colour folder of (name, RGB) entries in the Colors folder.
void make_folder(const std::string &name, const std::vector<std::pair<std::string, uint32_t>> &colours)
{
    std::string folder = docs() + "/(Varonte)";
    sys_mkdir(folder.c_str());
    sys_mkdir((folder + "/Colors").c_str());
    std::vector<uint8_t> block(sizeof(ColorLibrary) + (colours.size() + 1) * sizeof(ColorEntry), 0);
    auto *lib = reinterpret_cast<ColorLibrary *>(block.data());
    lib->columns = 8;
    lib->rows = 8;
    lib->count = uint16_t(colours.size());
    for (size_t i = 0; i < colours.size(); i++) {
        ColorEntry &e = clib_entries(lib)[i];
        snprintf(e.name, sizeof e.name, "%s", colours[i].first.c_str());
        e.r = uint8_t(colours[i].second >> 16);
        e.g = uint8_t(colours[i].second >> 8);
        e.b = uint8_t(colours[i].second);
        e.flags = CE_PRESENT;
    }
    ASSERT_EQ(cfd_write((folder + "/Colors/" + name + ".cfd").c_str(), lib), 0);
}

class Orders : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *sub : {"", "/done", "/errors", "/source"})
            sys_mkdir(inkjet(sub).c_str());
        mount_order_settle_ms = 0;
        memset(mount_order_log, 0, sizeof mount_order_log);
        memset(msg_table, 0, sizeof msg_table); // the texts built in, unless a test loads a language
        make_folder("FOLD", {{"42", 0x204060}, {"7", 0x800000}, {"42", 0x112233}, {"9", 0x00FF00}});
        make_zip("ABCDE", {{"ABCDE001.tif", separation(1)}, {"ABCDE002.tif", separation(2)},
                           {"ABCDE003.tif", separation(5)}, {"readme.txt", "hello"}});
    }
    // Drops an order and polls once; the order's log line.
    std::string run(const std::string &code, const std::string &text)
    {
        spit(inkjet("/ORD-" + code), text);
        EXPECT_EQ(mount_poll_orders(), 1);
        return mount_order_log[0];
    }
};

} // namespace

// An order of two keys: each design gets its own layers, colourways and steps, and reopens.
TEST_F(Orders, TwoKeysBecomeTwoDesigns)
{
    std::string order = "1K0000001000250000001250000\r\n"
                        "2K0000001FOLD\r\n"
                        "3K0000001ABCDE001T01\r\n"
                        "3K0000001ABCDE002T01 comment\r\n"
                        "4K0000001C010042\r\n" // too short for layer 2: left as it is
                        "4K0000001C020007 0009\r\n"
                        "9K0000001 ignored\r\n"
                        "2K0000002FOLD\r\n"
                        "3K0000002ABCDE003T01\r\n"
                        "4K0000002X010009\r\n";
    // The blank after "0007" cuts the line: the second colourway has one code read.
    EXPECT_EQ(run("A1", order), "A1 ok");
    EXPECT_TRUE(fs::exists(inkjet("/done/ORD-A1")));
    EXPECT_FALSE(fs::exists(inkjet("/ORD-A1")));
    EXPECT_FALSE(fs::exists(inkjet("/ABCDE001.tif")));
    EXPECT_FALSE(fs::exists(inkjet("/readme.txt")));
    EXPECT_TRUE(fs::exists(inkjet("/source/ABCDE.zip")));

    dzn_open((docs() + "/K0000001-ABCDE.dzn").c_str(), DZN_OPEN_PATH, 0);
    Document &d = cur_doc;
    ASSERT_EQ(d.layer_count, 3);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.step_x, 25); // 2.5 mm at 10 pixels a millimetre
    EXPECT_EQ(d.step_y, 12); // 1.25 mm
    ASSERT_EQ(d.colourway_count, 2);
    EXPECT_STREQ(d.colourways[0].name, "C01");
    EXPECT_STREQ(d.colourways[1].name, "C02");
    // "0042" is found as "42", the last entry of that name.
    const ColorEntry &e = d.colourways[0].entries[1];
    EXPECT_EQ((std::array<int, 3>{e.r, e.g, e.b}), (std::array<int, 3>{0x11, 0x22, 0x33}));
    EXPECT_EQ(d.layers[1].r, 0x11);
    EXPECT_EQ(d.colourways[1].entries[1].r, 0x80);
    EXPECT_GT(d.colours, 2);

    dzn_open((docs() + "/K0000002-ABCDE.dzn").c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.layer_count, 2);
    ASSERT_EQ(cur_doc.colourway_count, 1);
    EXPECT_EQ(cur_doc.layers[1].g, 0xFF);
    EXPECT_EQ(cur_doc.step_x, 0);
}

// Failed orders go to "errors" with the reason; nothing is written outside the drop folder
// and nothing they unpacked is left in it. An archive of too many files or bytes fails
// before anything is unpacked.
TEST_F(Orders, BadOrdersEndInErrors)
{
    make_zip("SLIPS", {{"SLIPS001.tif", separation(1)}, {"../SLIPS002.tif", separation(2)}});
    make_zip("LINKS", {{"LINKS001.tif", "/etc/passwd", 0120777}});
    spit(inkjet("/source/BROKN.zip"), "PK\3\4 not really a zip");
    std::vector<Entry> files = {{"MANYS001.tif", separation(1)}};
    for (int i = 1; i <= ORDER_UNZIP_MAX_ENTRIES; i++)
        files.push_back({"MANYS-" + std::to_string(i), ""});
    make_zip("MANYS", files);
    make_zip("LARGE", {{"LARGE001.tif", separation(1)}, {"LARGE002.tif", std::string(60000, 'x')}});
    const uint64_t saved_limit = mount_unzip_max_bytes;
    mount_unzip_max_bytes = 50000; // above every other archive here
    // Each reason in English and in Italian: the log line is "<code> error: <reason>".
    struct Case {
        const char *code, *text, *english, *italian;
    } cases[] = {
        {"nozip", "3KEY00001XXXXX001T01\n", "file XXXXX.zip not found", "file XXXXX.zip non trovato"},
        {"nosep", "3KEY00001ABCDE009T01\n", "file ABCDE009 not found", "file ABCDE009 non trovato"},
        {"nofolder", "2KEY00001NOPE\n3KEY00001ABCDE001T01\n", "colour folder NOPE not found",
         "cartella colori NOPE non trovata"},
        {"nocolour", "2KEY00001FOLD\n3KEY00001ABCDE001T01\n4KEY00001C010099\n", "colour 0099 not found",
         "colore 0099 non trovato"},
        {"slip", "3KEY00001SLIPS001T01\n", "archive SLIPS.zip: entry ../SLIPS002.tif not allowed",
         "archivio SLIPS.zip: voce ../SLIPS002.tif non ammessa"},
        {"link", "3KEY00001LINKS001T01\n", "archive LINKS.zip: entry LINKS001.tif not allowed",
         "archivio LINKS.zip: voce LINKS001.tif non ammessa"},
        {"broken", "3KEY00001BROKN001T01\n", "archive BROKN.zip damaged", "archivio BROKN.zip danneggiato"},
        {"key", "3K/000001ABCDE001T01\n", "line 3K/000001ABCDE001T01 not valid",
         "riga 3K/000001ABCDE001T01 non valida"},
        {"dots", "3..\n", "line 3.. not valid", "riga 3.. non valida"},
        {"empty", "", "order @ has no layers", "ordine @ senza livelli"}, // @: the order's code
        {"nolayer", "1KEY000010001000000000000\n", "order KEY00001 has no layers", "ordine KEY00001 senza livelli"},
        {"step", "1KEY00001000x\n3KEY00001ABCDE001T01\n", "line 1KEY00001000x not valid",
         "riga 1KEY00001000x non valida"},
        {"badname", "3KEY00001ABCDE/../T01\n", "file ABCDE/.. not found", "file ABCDE/.. non trovato"},
        {"many", "3KEY00001MANYS001T01\n", "archive MANYS.zip: more than 1024 files",
         "archivio MANYS.zip: pi\xF9 di 1024 file"},
        {"large", "3KEY00001LARGE001T01\n", "archive LARGE.zip: too large to unpack",
         "archivio LARGE.zip: troppo grande da decomprimere"},
    };
    for (bool italian : {false, true}) {
        load_messages(italian);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.code);
            const std::string code = std::string(italian ? "it-" : "en-") + c.code;
            std::string reason = italian ? c.italian : c.english;
            if (size_t at = reason.find('@'); at != std::string::npos)
                reason.replace(at, 1, code);
            EXPECT_EQ(run(code, c.text), code + (italian ? " errore: " : " error: ") + reason);
            EXPECT_TRUE(fs::exists(inkjet("/errors/ORD-" + code)));
            for (const auto &e : fs::directory_iterator(inkjet()))
                EXPECT_TRUE(e.is_directory()) << e.path(); // the order filed, nothing left unpacked
        }
    }
    mount_unzip_max_bytes = saved_limit;
    EXPECT_FALSE(fs::exists(docs() + "/SLIPS002.tif"));
    EXPECT_FALSE(fs::exists(inkjet("/SLIPS001.tif")));
    for (const auto &e : fs::directory_iterator(docs()))
        EXPECT_NE(e.path().filename().string().rfind("KEY00001-", 0), 0u) << e.path();

    // Over 47 layers fail the order.
    std::string many;
    for (int i = 0; i < 48; i++)
        many += "3KEY00001ABCDE001T01\n";
    EXPECT_EQ(run("many", many), "many errore: ordine KEY00001: troppi livelli");
    load_messages(false);
    EXPECT_EQ(run("many", many), "many error: order KEY00001: too many layers");
}

// Names from the disk in the log are text: the order's code from its file's name, an
// archive's entry.
TEST_F(Orders, DiskNamesInTheLogAreText)
{
    make_zip("ACCNT", {{"Ros\xC3\xA9/x.tif", ""}});
    EXPECT_EQ(run("Ros\xC3\xA9", "3KEY00001ACCNT001T01\n"),
              "Ros\xE9 error: archive ACCNT.zip: entry Ros\xE9/x.tif not allowed");
    EXPECT_EQ(run("\xC3\x89t\xC3\xA9", ""), "\xC9t\xE9 error: order \xC9t\xE9 has no layers");
    EXPECT_TRUE(fs::exists(inkjet("/errors/ORD-\xC3\x89t\xC3\xA9")));
}

// The log keeps the newest 100 lines.
TEST_F(Orders, LogKeepsTheNewestHundredLines)
{
    for (int i = 0; i < 101; i++)
        run(std::to_string(1000 + i), "");
    EXPECT_STREQ(mount_order_log[0], "1100 error: order 1100 has no layers");
    EXPECT_STREQ(mount_order_log[99], "1001 error: order 1001 has no layers");
}

// One poll takes one order: a second order waiting, a file of the user's and an archive's
// copy of an order file leave the other files of the drop folder as they were.
TEST_F(Orders, OnlyWhatTheOrderUnpackedIsDeleted)
{
    make_zip("PAIRS", {{"PAIRS001.tif", separation(1)}, {"readme.txt", "notes of the archive"},
                       {"ORD-B.txt", "the archive's copy"}, {"ORD-C.txt", "an order of the archive"}});
    const std::string waiting = "3K0000009PAIRS001T01\r\n";
    spit(inkjet("/ORD-A.txt"), "3K0000008PAIRS001T01\r\n");
    spit(inkjet("/ORD-B.txt"), waiting);
    spit(inkjet("/notes.txt"), "mine");
    ASSERT_EQ(mount_poll_orders(), 1);
    EXPECT_STREQ(mount_order_log[0], "A.txt ok");
    EXPECT_TRUE(fs::exists(inkjet("/done/ORD-A.txt")));
    EXPECT_FALSE(fs::exists(inkjet("/ORD-A.txt")));
    EXPECT_EQ(slurp(inkjet("/ORD-B.txt")), waiting);
    EXPECT_EQ(slurp(inkjet("/notes.txt")), "mine");
    for (const char *gone : {"/PAIRS001.tif", "/readme.txt", "/ORD-C.txt"})
        EXPECT_FALSE(fs::exists(inkjet(gone))) << gone;
    ASSERT_EQ(mount_poll_orders(), 1);
    EXPECT_STREQ(mount_order_log[0], "B.txt ok");
    EXPECT_EQ(slurp(inkjet("/notes.txt")), "mine");
}

namespace {
XwWin *automounter;
char state_seen[XW_TEXT_SIZE], step_seen[XW_TEXT_SIZE];

// After the first poll: what the AutoMounter's labels say, then its window is closed.
int look_and_close(int type)
{
    if (type != EV_TIMER)
        return type;
    XwSetTimer(XwCurrentEvent.window, 999, 0);
    automounter = XwCurrentEvent.window->next; // the window made after this one
    if (!automounter) {
        fprintf(stderr, "test: no AutoMounter window to close\n");
        abort();
    }
    XwGetText(XwFindChild(automounter, 557), state_seen);
    XwGetText(XwFindChild(automounter, 558), step_seen);
    XwPostEvent(automounter, EV_KILLWIN, 0, 0, 0);
    return type;
}
} // namespace

// The window speaks the language of the messages file: its state, and the log it shows.
TEST_F(Orders, WindowTextsComeFromTheMessages)
{
    XwInit("ordertest", "Test", XW_INIT_NOREG);
    load_messages(false);
    spit(inkjet("/ORD-W1"), "3KEY00001ABCDE009T01\n");
    XwWin *watcher = XwCreateWindow(XWS_POPUP, 0, 0, 10, 10, look_and_close);
    XwSetTimer(watcher, 999, 7000); // after the AutoMounter's first poll at 5000 ms
    mount_automounter_proc(3, 0);
    XwDestroyWindow(watcher);
    ASSERT_NE(automounter, nullptr);
    EXPECT_STREQ(state_seen, "Waiting...");
    EXPECT_STREQ(step_seen, "");
    EXPECT_STREQ(mount_order_log[0], "W1 error: file ABCDE009 not found");
    EXPECT_TRUE(fs::exists(inkjet("/errors/ORD-W1")));
}

// A file of the user's in the drop folder with the name of an archive entry or of a layer the
// order names: the order is refused and the file stays as it was; nothing is left unpacked.
// The same where the folder has no hard links (vfat answers EPERM) or no renames that keep
// a file (EINVAL).
TEST_F(Orders, AFileAlreadyInTheFolderIsNeverReplacedNorDeleted)
{
    make_zip("NOTES", {{"NOTES001.tif", separation(1)}, {"notes.txt", "the archive's notes"}});
    make_zip("OTHER", {{"OTHER001.tif", separation(1)}});
    struct Case {
        const char *code, *mine, *text, *english, *italian;
    } cases[] = {
        {"notes", "notes.txt", "3KEY00001NOTES001T01\n", "archive NOTES.zip: notes.txt is already in the folder",
         "archivio NOTES.zip: notes.txt esiste gi\xE0 nella cartella"},
        {"layer", "NOTES001.tif", "3KEY00001NOTES001T01\n", "archive NOTES.zip: NOTES001.tif is already in the folder",
         "archivio NOTES.zip: NOTES001.tif esiste gi\xE0 nella cartella"},
        {"outside", "ABCDE001.tif", "3KEY00001OTHER001T01\n3KEY00001ABCDE001T01\n", "file ABCDE001 not found",
         "file ABCDE001 non trovato"},
    };
    for (int refused : {0, EPERM, EINVAL})
    for (bool italian : {false, true}) {
        SCOPED_TRACE(refused);
        RefuseLinks links(refused);
        load_messages(italian);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.code);
            const std::string mine = std::string("mine: ") + c.code;
            spit(inkjet(std::string("/") + c.mine), mine);
            const std::string code = std::string(italian ? "it-" : "en-") + c.code;
            EXPECT_EQ(run(code, c.text), code + (italian ? " errore: " : " error: ") + (italian ? c.italian : c.english));
            EXPECT_TRUE(fs::exists(inkjet("/errors/ORD-" + code)));
            std::vector<std::string> left;
            for (const auto &e : fs::directory_iterator(inkjet()))
                if (!e.is_directory())
                    left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{c.mine});
            EXPECT_EQ(slurp(inkjet(std::string("/") + c.mine)), mine);
            fs::remove(inkjet(std::string("/") + c.mine));
        }
    }
    load_messages(false);
}

// Where the drop folder has no hard links (vfat, some network shares), orders unpack as
// anywhere else.
TEST_F(Orders, UnpackIntoAFolderWithoutHardLinks)
{
    RefuseLinks links(EPERM);
    EXPECT_EQ(run("A1", "2K0000001FOLD\r\n3K0000001ABCDE001T01\r\n3K0000001ABCDE002T01\r\n"), "A1 ok");
    EXPECT_TRUE(fs::exists(inkjet("/done/ORD-A1")));
    dzn_open((docs() + "/K0000001-ABCDE.dzn").c_str(), DZN_OPEN_PATH, 0);
    EXPECT_EQ(cur_doc.layer_count, 3);
    for (const auto &e : fs::directory_iterator(inkjet()))
        EXPECT_TRUE(e.is_directory()) << e.path();
}

// An entry the folder cannot take (here: past the files' size limit, as on a full disk) is
// reported as not written, with the system's reason, not as a damaged archive.
TEST_F(Orders, AnEntryNotWrittenIsReportedWithTheReason)
{
    make_zip("BIGGR", {{"BIGGR001.tif", separation(1)}, {"BIGGR002.raw", std::string(40000, 'x')}});
    for (bool italian : {false, true}) {
        load_messages(italian);
        const std::string code = italian ? "it" : "en";
        std::string line;
        {
            FileSizeLimit limit(20000);
            line = run(code, "3KEY00001BIGGR001T01\n");
        }
        EXPECT_EQ(line, italian ? "it errore: archivio BIGGR.zip: BIGGR002.raw non scritto: " + std::string(strerror(EFBIG))
                                : "en error: archive BIGGR.zip: BIGGR002.raw not written: " + std::string(strerror(EFBIG)));
        EXPECT_TRUE(fs::exists(inkjet("/errors/ORD-" + code)));
        for (const auto &e : fs::directory_iterator(inkjet()))
            EXPECT_TRUE(e.is_directory()) << e.path();
    }
    load_messages(false);
}
