// vt-imgexport as a script meets it: run the program, read its output, its files and exit code.
#include "imgexport/imgexport.h"
#include "libs/base/sys.h"
#include "platform/ufx/tests/ufx_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Result {
    int code;
    std::string out;
};

// Runs the built program with args, which leave out the program's name, and waits for it to end.
// The output goes to stdout.txt inside dir and is truncated on each run, so that file is part of
// what a test finds when it lists the folder.
Result run(const TempDir &dir, std::vector<std::string> args)
{
    std::string log = dir / "stdout.txt";
    int fd = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    // These pointers refer to the strings in args, which must stay unchanged until the program has
    // been started.
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    SysSpawnOptions o;
    o.stdout_fd = fd;
    intptr_t pid = sys_spawn_opts(IMGEXPORT_BIN, argv.data(), &o);
    // The descriptor was needed only to start the program; the output is read back by name after
    // the wait.
    close(fd);
    int code = sys_process_wait(pid, 60000);
    std::vector<uint8_t> bytes = read_bytes(log);
    return {code, std::string(bytes.begin(), bytes.end())};
}

std::string text_of(const std::string &path)
{
    std::vector<uint8_t> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

UfxColorEntry colour(uint8_t r, uint8_t g, uint8_t b, const char *name)
{
    UfxColorEntry e{};
    e.r = r;
    e.g = g;
    e.b = b;
    snprintf(e.name, sizeof e.name, "%s", name);
    return e;
}

// A 4-colour design with two layers and one colourway; names hold XML's special characters.
void write_design(const std::string &path, int w, int h)
{
    // The ASSERT macros return from this helper alone, not from the test that called it; the test
    // goes on with the failure recorded.
    UfxHandle o = UFX_Open(path.c_str(), "w,dzn");
    ASSERT_TRUE(o);
    UfxImageInfo &in = *o->info;
    in.width = w;
    in.height = h;
    // Only one value of each pair is set, so the XML must show "20,0" and "5,0" rather than drop
    // the elements.
    in.repeat_width = 20;
    in.step_x = 5;
    in.x_res = in.y_res = 300 / 25.4;
    in.colors = 4;
    in.palette = test_palette(4);
    in.layer_count = 2;
    in.layers = static_cast<UfxLayer *>(UFX_Alloc(2 * sizeof(UfxLayer)));
    for (int j = 0; j < 2; j++) {
        UfxLayer &l = in.layers[j];
        snprintf(l.name, sizeof l.name, "%s", j ? "Blue & <Navy>" : "Fabric");
        l.tones = int16_t(2 + j);
        l.b = uint8_t(j * 255);
        // Spreads the tones evenly over 0 to 255: two tones give 0 and 255, three give 0, 127 and
        // 255. Entries past the last tone are 0.
        for (int t = 0; t < 256; t++)
            l.levels[t] = l.values[t] = uint8_t(t < l.tones ? t * 255 / (l.tones - 1) : 0);
        // One tone for each of the four palette colours: 0, 1, 0, 1 in the first layer and 0, 1,
        // 2, 0 in the second.
        l.tone_bytes = static_cast<uint8_t *>(UFX_Alloc(4));
        for (int i = 0; i < 4; i++)
            l.tone_bytes[i] = uint8_t(i % l.tones);
    }
    in.colorway_count = 1;
    in.colorways = static_cast<UfxColorway *>(UFX_Alloc(sizeof(UfxColorway)));
    // Written in Windows-1252 on purpose: the XML test expects these two bytes as the UTF-8 forms
    // of an e with acute accent and the euro sign.
    snprintf(in.colorways[0].name, 256, "Caf\xe9 \x80");
    // Two entries, one for each layer. The first has no name, which lets the XML test see its Name
    // element left out.
    in.colorways[0].entries = static_cast<UfxColorEntry *>(UFX_Alloc(2 * sizeof(UfxColorEntry)));
    in.colorways[0].entries[0] = colour(250, 250, 240, "");
    in.colorways[0].entries[1] = colour(10, 20, 130, "AB12\"");
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        // Diagonal stripes that use all four colours once the image is wide enough.
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint16_t((x + y) % 4);
        ASSERT_EQ(UFX_WriteIndexLine(o, row.data()), 0);
    }
    ASSERT_EQ(UFX_Close(o), 0);
}

} // namespace

// Follows the unscaled copy, the scaled copy and the case where scaling leaves nothing. The TIFF
// to PNG copy has to match pixel for pixel, which works because both files are lossless.
TEST(Imgexport, CopiesAndScales)
{
    TempDir dir;
    std::string src = dir / "photo.tif";
    std::vector<uint8_t> px = test_rgb(40, 20);
    ASSERT_EQ(ufx_write_rgb(src, "w", 40, 20, px), 0);

    Result r = run(dir, {src, dir / "copy.png"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    int w = 0, h = 0;
    EXPECT_EQ(max_difference(ufx_read_rgb(dir / "copy.png", &w, &h), px), 0);

    // A 40 x 20 image into a 10 x 10 box: f = 4, every fourth pixel of every fourth row.
    r = run(dir, {"-s10x10", src, dir / "small.png"});
    EXPECT_EQ(r.code, 0);
    std::vector<uint8_t> small = ufx_read_rgb(dir / "small.png", &w, &h);
    ASSERT_EQ(w, 10);
    ASSERT_EQ(h, 5);
    // With f = 4, output pixel (x, y) has to be source pixel (4x, 4y) exactly; a blended value
    // would fail here.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(memcmp(&small[(size_t(y) * 10 + x) * 3], &px[(size_t(y * 4) * 40 + x * 4) * 3], 3), 0);

    // A malformed size copies without scaling; an unknown switch is reported and passed over.
    r = run(dir, {"-sbig", "-q", src, dir / "same.png"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Unknown switch -q\n");
    ufx_read_rgb(dir / "same.png", &w, &h);
    EXPECT_EQ(w, 40);

    // The height decides: f = 100 / 10 = 10, and a width of 5 / 10 is cut to 0.
    std::string tall = dir / "tall.tif";
    ASSERT_EQ(ufx_write_rgb(tall, "w", 5, 100, test_rgb(5, 100)), 0);
    r = run(dir, {"-s10x10", tall, dir / "null.png"});
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.out, "Image scaled to null size\n");
}

// 256 is the largest palette copied as indexes and 300 lies beyond it. The first copy must report
// 256 colours and the second 0, as an RGB image, yet both must show the same pixels as their
// source.
TEST(Imgexport, IndexedCopiesKeepSmallPalettes)
{
    TempDir dir;
    for (int n : {256, 300}) {
        SCOPED_TRACE(n);
        std::string src = dir / ("d" + std::to_string(n) + ".dzn");
        ASSERT_EQ(ufx_write_indexed(src, "w,dzn", 30, 4, test_indices(30, 4, n), n), 0);
        std::string out = dir / ("o" + std::to_string(n) + ".tif");
        EXPECT_EQ(run(dir, {src, out}).code, 0);
        UfxHandle in = UFX_Open(out.c_str(), "r");
        ASSERT_TRUE(in);
        EXPECT_EQ(in->info->colors, n <= 256 ? n : 0);
        UFX_Close(in);
        EXPECT_EQ(max_difference(ufx_read_rgb(out), ufx_read_rgb(src)), 0);
    }
}

TEST(Imgexport, ColourwayAndSideFiles)
{
    TempDir dir;
    std::string src = dir / "ab_7.dzn";
    write_design(src, 8, 3);
    Result r = run(dir, {"-v1", "-t", src, dir / "cw.tif"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<uint8_t> own = ufx_read_rgb(src), cw = ufx_read_rgb(dir / "cw.tif");
    ASSERT_EQ(cw.size(), own.size());
    // Choosing the colourway has to change the pixels, otherwise the switch had no effect.
    EXPECT_NE(own, cw);
    UfxHandle info = UFX_Open(src.c_str(), "i"); // the side file tells the header written
    ASSERT_TRUE(info);
    char res[64];
    snprintf(res, sizeof res, "%f", info->info->x_res);
    UFX_Close(info);
    // Only the first digits are fixed here; the side file is compared with the value read back
    // from the input, since storing it in the file may round it.
    EXPECT_EQ(std::string(res, 7), "11.8110");
    EXPECT_EQ(text_of(dir / "cw.txt"), "8,3\r\n" + std::string(res) + "\r\n5,0\r\n");

    EXPECT_EQ(run(dir, {"-T", src, dir / "k2.tif"}).code, 0);
    // The first record reads as "1", the id "000ab-07" from the name ab_7, width "00008" and
    // height "00003". The second carries 11.8110 as 00118110, the third the steps 5 and 0.
    EXPECT_EQ(text_of(dir / "k2.txt"), "1000ab-070000800003\r\n2000ab-0700118110  \r\n3000ab-070000500000\r\n");

    // Scaled into a box (8 x 3 into 4 x 4: 4 x 1), the copy's header holds its size alone:
    // the side file tells no resolution and no steps.
    r = run(dir, {"-s4x4", "-t", src, dir / "box.tif"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(text_of(dir / "box.txt"), "4,1\r\n0.000000\r\n0,0\r\n");
    EXPECT_EQ(run(dir, {"-s4x4", "-T", src, dir / "box2.tif"}).code, 0);
    EXPECT_EQ(text_of(dir / "box2.txt"), "1000ab-070000400001\r\n2000ab-0700000000  \r\n3000ab-070000000000\r\n");

    char lines[256];
    // The dot in the folder name must not cut the path, and a name without a separator gets "00"
    // as its second part.
    imgexport_kind2_lines("/x/y.z/plain.tif", 1200, 800, 300 / 25.4, 1, 2, lines, sizeof lines);
    EXPECT_STREQ(lines, "1plain-000120000800\r\n2plain-0000118110  \r\n3plain-000000100002\r\n");
    // Backslashes separate folders too, and parts longer than their columns are not shortened. The
    // 18 characters compared are the record digit, the 14 of the id and the first three of the
    // width.
    imgexport_kind2_lines("C:\\d\\longname-12345.tif", 1, 1, 0, 0, 0, lines, sizeof lines);
    EXPECT_EQ(std::string(lines).substr(0, 18), "1longname-12345000");
}

TEST(Imgexport, DescribesImagesAsXml)
{
    TempDir dir;
    std::string src = dir / "design.dzn";
    write_design(src, 8, 3);
    Result r = run(dir, {"-x", src, dir / "info.out"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::string xml = text_of(dir / "info.xml");
    // NumberOfColors is missing although the design has four colours, because it has layers. The
    // markup characters in the names must come out escaped and the Windows-1252 bytes as UTF-8.
    const char *expect =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ImageInfo>\r\n  <Name>design.dzn</Name>\r\n"
        "  <Size>8,3</Size>\r\n  <Repeat>20,0</Repeat>\r\n  <Step>5,0</Step>\r\n"
        "  <NumberOfLayers>2</NumberOfLayers>\r\n  <NumberOfColorways>1</NumberOfColorways>\r\n"
        "  <LayerList>\r\n    <Layer>\r\n      <Name>Fabric</Name>\r\n      <Levels>2</Levels>\r\n"
        "      <RGBcolor>0,0,0</RGBcolor>\r\n    </Layer>\r\n    <Layer>\r\n"
        "      <Name>Blue &amp; &lt;Navy&gt;</Name>\r\n      <Levels>3</Levels>\r\n"
        "      <RGBcolor>0,0,255</RGBcolor>\r\n    </Layer>\r\n  </LayerList>\r\n"
        "  <ColorwaysList>\r\n    <Colorway>\r\n      <Name>Caf\xc3\xa9 \xe2\x82\xac</Name>\r\n"
        "      <Color>\r\n        <RGBcolor>250,250,240</RGBcolor>\r\n      </Color>\r\n"
        "      <Color>\r\n        <Name>AB12&quot;</Name>\r\n        <RGBcolor>10,20,130</RGBcolor>\r\n"
        "      </Color>\r\n    </Colorway>\r\n  </ColorwaysList>\r\n</ImageInfo>\r\n";
    EXPECT_EQ(xml, expect);
    // The comparison above fixes the text; this checks on its own that the result is well-formed
    // XML. It needs xmllint on the machine, as a missing command also gives a non-zero status.
    std::string cmd = "xmllint --noout '" + (dir / "info.xml") + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);

    // Without layers and colourways: the colour count.
    std::string plain = dir / "plain.dzn";
    ASSERT_EQ(ufx_write_indexed(plain, "w,dzn", 6, 2, test_indices(6, 2, 3), 3), 0);
    EXPECT_EQ(run(dir, {"-x", plain, dir / "plain"}).code, 0);
    xml = text_of(dir / "plain.xml");
    // The closing tag directly after the colour count also shows that no layer or colourway list
    // was written. The output name had no extension here, so ".xml" was appended.
    EXPECT_NE(xml.find("  <NumberOfColors>3</NumberOfColors>\r\n</ImageInfo>"), std::string::npos) << xml;
}

// The expected 255 is main's return value of -1 as the system hands it on, cut to eight bits. The
// other codes are the ImgexportResult values.
TEST(Imgexport, FailuresAreReported)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *out;
    } cases[] = {
        {{}, 255, "Not enough parameters\n"},
        {{"only-one"}, 255, "Not enough parameters\n"},
        {{"-t", "only-input"}, 255, "Not enough parameters\n"},
        {{dir / "missing.tif", dir / "o.png"}, 1, "Cannot open input file\n"},
        {{"-x", dir / "missing.tif", dir / "o"}, 1, "Cannot open input file\n"},
    };
    for (const Case &c : cases) {
        Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
    }
    std::string src = dir / "in.tif";
    ASSERT_EQ(ufx_write_rgb(src, "w", 4, 4, test_rgb(4, 4)), 0);
    // The input is good here, so the missing folder alone leads to code 2.
    Result r = run(dir, {src, dir / "no/such/folder/o.png"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Cannot open output file\n");
    // Starts like a TIFF but ends after ten bytes, so it must be refused on opening. The input is
    // opened before the output, which is why o.png must not exist afterwards.
    write_bytes(dir / "bad.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF});
    r = run(dir, {dir / "bad.tif", dir / "o.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(file_exists(dir / "o.png"));
}

// An export that fails half-way, whatever the output format, leaves the file it would
// replace as it was (contents and mode) and nothing else behind.
TEST(Imgexport, FailedExportKeepsTheTarget)
{
    TempDir dir;
    // A PNG of noise cut short: its header reads, its later rows do not.
    const int w = 64, h = 64;
    // Noise hardly compresses, so cutting a third off the file surely removes image rows. The
    // fixed seed makes every run produce the same bytes.
    std::vector<uint8_t> noise(size_t(w) * h * 3);
    uint32_t seed = 1;
    for (uint8_t &b : noise)
        b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    std::string full = dir / "full.png", broken = dir / "broken.png";
    ASSERT_EQ(ufx_write_rgb(full, "w", w, h, noise), 0);
    std::vector<uint8_t> bytes = read_bytes(full);
    bytes.resize(bytes.size() * 2 / 3);
    write_bytes(broken, bytes);
    // Removed so that the count of files at the end holds only what the exports leave.
    ASSERT_EQ(unlink(full.c_str()), 0);

    for (const char *name : {"out.png", "out.tif", "out.dzn"}) {
        SCOPED_TRACE(name);
        std::string out = dir / name;
        ASSERT_EQ(ufx_write_rgb(out, "w", 4, 3, test_rgb(4, 3)), 0);
        // An unusual mode, so that a target replaced by a newly made file would be noticed even if
        // its contents matched.
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        std::vector<uint8_t> before = read_bytes(out);
        // -t asks for a side file as well; it is written only after the image is finished, so a
        // failed read must not produce one.
        Result r = run(dir, {"-t", broken, out});
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.out, "Read failed\n");
        EXPECT_EQ(read_bytes(out), before);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    int entries = 0;
    DIR *d = opendir(dir.path.c_str());
    while (dirent *e = readdir(d))
        entries += e->d_name[0] != '.';
    closedir(d);
    // An out.txt left by one of the runs would raise the count to six.
    EXPECT_EQ(entries, 5);  // broken.png, the three outputs, stdout.txt
}

// RGB rows into a design: the exact colours become its palette.
TEST(Imgexport, DesignOutputsTakeRgbRows)
{
    TempDir dir;
    std::string design = dir / "a.dzn", photo = dir / "photo.tif", many = dir / "many.dzn";
    write_design(design, 8, 4);
    ASSERT_EQ(ufx_write_rgb(photo, "w", 40, 20, test_rgb(40, 20)), 0);
    ASSERT_EQ(ufx_write_indexed(many, "w,dzn", 30, 4, test_indices(30, 4, 300), 300), 0);
    // The three ways to RGB rows: a scaled design, a source without a palette and a palette of
    // more than 256 colours. The first is enlarged, with f = 0.5 turning 8 x 4 into 16 x 8.
    struct Case {
        std::vector<std::string> args;
        std::string src, out;
        int w, h;
    } cases[] = {
        {{"-s16x16"}, design, dir / "b.dzn", 16, 8},
        {{}, photo, dir / "photo.dzn", 40, 20},
        {{}, many, dir / "many2.dzn", 30, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = c.args;
        args.push_back(c.src);
        args.push_back(c.out);
        Result r = run(dir, args);
        ASSERT_EQ(r.code, 0) << r.out;
        int w = 0, h = 0;
        std::vector<uint8_t> got = ufx_read_rgb(c.out, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Only unscaled copies can be compared with their source directly, as the scaled one has
        // another size.
        if (c.args.empty()) {
            EXPECT_EQ(got, ufx_read_rgb(c.src));
        }
    }
    UfxHandle in = UFX_Open((dir / "photo.dzn").c_str(), "r");
    ASSERT_TRUE(in);
    std::vector<uint8_t> px = test_rgb(40, 20);
    // Each pixel is packed into one 24-bit number, so the size of the set is the number of
    // different colours that the palette must hold.
    std::set<uint32_t> distinct;
    for (size_t i = 0; i < px.size(); i += 3)
        distinct.insert(uint32_t(px[i]) << 16 | uint32_t(px[i + 1]) << 8 | px[i + 2]);
    EXPECT_EQ(in->info->colors, int(distinct.size()));
    UFX_Close(in);
}

TEST(Imgexport, ArgumentsAndNamesUsersGive)
{
    TempDir dir;
    std::string design = dir / "d.dzn", photo = dir / "p.tif";
    write_design(design, 8, 3);
    ASSERT_EQ(ufx_write_rgb(photo, "w", 4, 4, test_rgb(4, 4)), 0);
    // The side path of folder.png is folder.txt. A folder in that place makes SideFile::open
    // refuse it, which the -t case below expects as code 3.
    mkdir((dir / "folder.txt").c_str(), 0755);
    // The design has one colourway and the photo none, so -v2 and -v1 each ask for one too many.
    // The lone "-" is reported, but the copy still goes ahead and ends with 0.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"-v2", design, dir / "o.png"}, 8, "No colourway 2 in the input file\n"},
        {{"-v1", photo, dir / "o.png"}, 8, "No colourway 1 in the input file\n"},
        {{"-", photo, dir / "o.png"}, 0, "Unknown switch -\n"},
        {{"-t", photo, dir / "folder.png"}, 3, "Cannot open log file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
    }

    // A UTF-8 file name is written as it is; bytes that are not UTF-8 are Windows-1252.
    std::string named = dir / "Caf\xc3\xa9 \xe2\x82\xac \xe9.dzn";
    write_design(named, 4, 2);
    ASSERT_EQ(run(dir, {"-x", named, dir / "n"}).code, 0);
    std::string xml = text_of(dir / "n.xml");
    EXPECT_NE(xml.find("<Name>Caf\xc3\xa9 \xe2\x82\xac \xc3\xa9.dzn</Name>"), std::string::npos) << xml;
}
