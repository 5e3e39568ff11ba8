// Fixtures of the print daemon's tests: a private VARONTE_HOME with its spool folder, printer
// lists and spool files written from their record layouts, and test images written through
// the image-file library.
#pragma once
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"
#include "vt-printd/printd.h"
#include "platform/ufx/ufx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// Builds a throwaway world for each test and the files the daemon reads in it. TempHome has to
// come first: it points VARONTE_HOME at a new folder and moves the process into the spool folder,
// both process-wide, so two of them can't overlap. make_printer and make_job fill records in
// memory with defaults, which the tests adjust and pass to write_printer_list and write_job;
// read_job brings a job back after a pass. write_image separately turns a TestImage into a file,
// going through header, lines and close in that order.
struct TempHome {
    std::string path, spool, old_cwd;
    TempHome()
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/vt-printd-XXXXXX";
        path = mkdtemp(tmpl);
        setenv("VARONTE_HOME", path.c_str(), 1);
        // The cache is cleared after setenv and before the next lookup, or a folder found under an
        // earlier home could be used again.
        sys_folder_cache_clear();
        spool = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/spool";
        std::string cmd = "mkdir -p '" + spool + "'";
        if (system(cmd.c_str()) != 0) {
        }
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (chdir(spool.c_str()) != 0) {
        }
        // The working directory is already the spool folder here, so VARONTE_BIN has to be an
        // absolute path.
        const char *bin = getenv("VARONTE_BIN");
        msg_load_from(bin ? bin : ".");
    }
    ~TempHome()
    {
        // Leaves the spool folder before the tree is removed, so the process isn't left in a
        // deleted directory.
        if (chdir(old_cwd.c_str()) != 0) {
        }
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
        // Variable and cache go together: the next lookup must not lead to the deleted home.
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
    std::string varonte() const { return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte"; }
};

// Fields not set here stay zero. The device is one of them, so a test that prints to a file fills
// it in itself.
inline PrinterRecord make_printer(const char *name, char kind = CONN_FILE, const char *driver = "HP-RTL")
{
    PrinterRecord r{};
    copy_text(r.name, sizeof r.name, name);
    copy_text(r.driver, sizeof r.driver, driver);
    copy_text(r.model, sizeof r.model, "Model");
    r.dpi = 300;
    r.kind = kind;
    return r;
}

// The profile "Plain" (gamma 100) in a printer folder, made with its parents.
inline bool write_plain_profile(const std::string &folder)
{
    if (system(("mkdir -p '" + folder + "'").c_str()) != 0)
        return false;
    ProfileSettings s{};
    copy_text(s.name, sizeof s.name, "Plain");
    s.gamma = 100;
    uint8_t cfg[PROFILE_SETTINGS_SIZE];
    profile_settings_write(&s, cfg);
    FILE *f = fopen((folder + "/Plain.cfg").c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(cfg, 1, sizeof cfg, f) == sizeof cfg;
    // fclose stands first so that the file is closed even after a short write; its result also
    // covers data that was still buffered.
    return fclose(f) == 0 && ok;
}

inline void write_printer_list(const std::string &path, const std::vector<PrinterRecord> &printers)
{
    // The file has its full size however few printers are given; the slots behind them stay zero.
    // The printers must fit in PRINTER_LIST_SIZE.
    std::vector<uint8_t> data(PRINTER_LIST_SIZE, 0);
    // One byte precedes the records, so record i starts at 1 + i * PRINTER_RECORD_SIZE.
    data[0] = 'I';
    for (size_t i = 0; i < printers.size(); i++)
        printer_record_write(&printers[i], data.data() + 1 + i * PRINTER_RECORD_SIZE);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// The lock file of a host's printer in its spool folder. Held by a test as a printing daemon
// holds it, the printer takes none of the jobs that wait in the spool.
inline std::string printer_lock_file(const std::string &spool, const char *printer)
{
    char name[100];
    printd_lock_name(printer, name, sizeof name);
    return spool + "/" + name;
}

inline PrintJobRecord make_job(const char *printer, const char *image)
{
    PrintJobRecord j;
    job_record_clear(&j);
    copy_text(j.printer, sizeof j.printer, printer);
    copy_text(j.driver, sizeof j.driver, "HP-RTL");
    copy_text(j.profile, sizeof j.profile, "Plain");
    copy_text(j.image_path, sizeof j.image_path, image);
    copy_text(j.raster_host, sizeof j.raster_host, "127.0.0.1");
    // 254 dpi is 10 dots per mm, which makes the 10 mm paper 100 dots each way.
    j.dpi = 254;
    j.paper_width = 10;
    j.paper_height = 10;
    j.copies = 1;
    j.tiles_across = 1;
    j.tiles_down = 1;
    j.tile_colourway[0] = 1;
    j.size_height = 3; // pixel for pixel
    return j;
}

inline void write_job(const std::string &path, const PrintJobRecord &j)
{
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&j, rec);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(rec, 1, sizeof rec, f);
    fclose(f);
}

// False for a missing file as well as for one job_record_read doesn't accept. The byte count is
// passed on, so a truncated record can be told from a whole one.
inline bool read_job(const std::string &path, PrintJobRecord *j)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t rec[JOB_RECORD_SIZE];
    size_t n = fread(rec, 1, sizeof rec, f);
    fclose(f);
    return job_record_read(rec, n, j) == 1;
}

// A test image: RGB when palette is empty, else indexed with optional colourways whose
// entries follow the palette order. pixel(x, y) gives the index, or 0xRRGGBB for RGB.
struct TestImage {
    int width = 4, height = 2;
    double res = 0; // pixels per mm
    int step_x = 0;
    int repeat_w = 0, repeat_h = 0;
    std::vector<uint32_t> palette; // 0xRRGGBB
    struct Way {
        std::string name;
        std::vector<uint32_t> colours;
        std::vector<std::string> codes;
    };
    std::vector<Way> ways;
    std::function<uint32_t(int, int)> pixel = [](int x, int) { return uint32_t(x); };
};

inline bool write_image(const std::string &path, const TestImage &t)
{
    // Indexed images are written as designs (palette and colourways), RGB images as TIFF.
    UfxHandle h = UFX_Open(path.c_str(), t.palette.empty() ? "w,tif" : "w,dzn");
    if (!h)
        return false;
    // The header fields, palette and colourways must be complete before UFX_WriteInfo; the pixel
    // lines follow it.
    UfxImageInfo *in = h->info;
    in->width = t.width;
    in->height = t.height;
    in->x_res = in->y_res = t.res;
    in->step_x = t.step_x;
    in->repeat_width = t.repeat_w;
    in->repeat_height = t.repeat_h;
    in->colors = int32_t(t.palette.size());
    if (!t.palette.empty()) {
        // Four bytes per entry with the colour in bytes 1 to 3: 0xFF8000 is stored as FF, 80, 00
        // from byte 1 on.
        in->palette = static_cast<uint8_t *>(UFX_Alloc(t.palette.size() * 4));
        for (size_t i = 0; i < t.palette.size(); i++) {
            in->palette[i * 4 + 1] = uint8_t(t.palette[i] >> 16);
            in->palette[i * 4 + 2] = uint8_t(t.palette[i] >> 8);
            in->palette[i * 4 + 3] = uint8_t(t.palette[i]);
        }
    }
    in->colorway_count = int32_t(t.ways.size());
    if (!t.ways.empty()) {
        in->colorways = static_cast<UfxColorway *>(UFX_Alloc(t.ways.size() * sizeof(UfxColorway)));
        for (size_t k = 0; k < t.ways.size(); k++) {
            UfxColorway &w = in->colorways[k];
            copy_text(w.name, sizeof w.name, t.ways[k].name.c_str());
            w.count = int32_t(t.ways[k].colours.size());
            w.entries = static_cast<UfxColorEntry *>(UFX_Alloc(size_t(w.count) * sizeof(UfxColorEntry)));
            // A way may have fewer codes than colours; the entries without a code keep an empty
            // name because of this.
            memset(static_cast<void *>(w.entries), 0, size_t(w.count) * sizeof(UfxColorEntry));
            for (int j = 0; j < w.count; j++) {
                uint32_t c = t.ways[k].colours[size_t(j)];
                w.entries[j].r = uint8_t(c >> 16);
                w.entries[j].g = uint8_t(c >> 8);
                w.entries[j].b = uint8_t(c);
                if (size_t(j) < t.ways[k].codes.size())
                    copy_text(w.entries[j].name, sizeof w.entries[j].name, t.ways[k].codes[size_t(j)].c_str());
            }
        }
    }
    bool ok = UFX_WriteInfo(h) == 0;
    // Both line buffers are filled from the same pixel value, and the palette decides which one is
    // written.
    std::vector<uint8_t> rgb(size_t(t.width) * 3);
    std::vector<uint16_t> idx(size_t(t.width));
    for (int y = 0; y < t.height && ok; y++) {
        for (int x = 0; x < t.width; x++) {
            uint32_t v = t.pixel(x, y);
            idx[size_t(x)] = uint16_t(v);
            rgb[size_t(x) * 3] = uint8_t(v >> 16);
            rgb[size_t(x) * 3 + 1] = uint8_t(v >> 8);
            rgb[size_t(x) * 3 + 2] = uint8_t(v);
        }
        ok = (t.palette.empty() ? UFX_WriteRGBLine(h, rgb.data()) : UFX_WriteIndexLine(h, idx.data())) == 0;
    }
    // The handle is closed even when a line failed, and an error from closing fails the whole
    // write.
    return UFX_Close(h) == 0 && ok;
}

// The design the tests print: 6 x 3 pixels at 10 pixels per mm, black and white columns by turns.
inline bool write_stripes(const std::string &path)
{
    TestImage t;
    t.width = 6;
    t.height = 3;
    t.res = 10;
    t.palette = {0x000000, 0xFFFFFF};
    t.pixel = [](int x, int) { return uint32_t(x % 2); };
    return write_image(path, t);
}

// A missing file reads as an empty string. Zero bytes are kept, as each block is appended by its
// length.
inline std::string read_file_bytes(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}
