// Output job files as the daemon reads them: a ".vto" record of arbitrary bytes run against a
// small layered design (layers of 3, 2 and 3 tones), with its paths held inside a scratch home
// and screen files in its Rasters folder: "fine.efx" (tiled), "turn.efx" (rotated),
// "random.efx", and version 4 files "old.efx" (parameters, rotated) and "old_matrix.efx" (a
// stored matrix, big-endian). The input's first two bytes place the rest anywhere in the
// record's entries and settings (little-endian offset). Spread radii are kept below 8: a wide
// one costs time and reaches nothing more.
#include "fuzz/fuzz_scratch.h"
#include "vt-outputd/outd.h"

#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

std::string home, design, out_folder;

void put_screen(const std::string &path, ScreenRecord r)
{
    if (ScreenRecord *screen = screen_make(&r, nullptr)) {
        screen_write(path.c_str(), screen);
        screen_free(screen);
    }
}

// A version 4 screen file: its 32-bit words in either byte order, a stored matrix after them.
void put_v4_screen(const std::string &path, uint32_t old_type, double angle, bool big,
                   const std::vector<uint8_t> &matrix, int side)
{
    std::vector<uint8_t> b(8 + 568, 0);
    auto u32 = [&](size_t at, uint32_t v) { put_u32(&b[8 + at], v, big); };
    memcpy(b.data(), big ? "URRP" : "PRRU", 4);
    put_u16(&b[4], 4, big);
    u32(0, 256);
    for (int i = 0; i < 256; i++)
        b[8 + 4 + size_t(i)] = uint8_t(i);
    u32(516, old_type);
    u32(524, uint32_t(int32_t(angle * 1000)));
    u32(532, 30000);
    u32(536, 100);
    u32(544, 20000);
    u32(548, uint32_t(side));
    u32(552, uint32_t(side));
    u32(560, 256);
    b.insert(b.end(), matrix.begin(), matrix.end());
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
}

void setup()
{
    home = fuzz_scratch_home("outd_job");
    sys_special_folder(SYS_FOLDER_COMMON_DATA);
    out_folder = home + "/out";
    sys_mkdir(out_folder.c_str());
    design = home + "/d.dzn";
    UfxHandle o = UFX_Open(design.c_str(), "w,dzn");
    UfxImageInfo *in = o->info;
    in->width = 9;
    in->height = 5;
    in->x_res = in->y_res = 10;
    in->repeat_mode = 1;
    in->step_x = 2;
    in->colors = 4;
    in->palette = static_cast<uint8_t *>(UFX_Alloc(16));
    in->layer_count = 3;
    in->layers = static_cast<UfxLayer *>(UFX_Alloc(3 * sizeof(UfxLayer)));
    for (int j = 0; j < 3; j++) {
        in->layers[j].tones = j == 2 ? 2 : 3;
        in->layers[j].levels[1] = j == 2 ? 255 : 120;
        in->layers[j].levels[2] = 255;
    }
    in->combos = static_cast<uint8_t *>(UFX_Alloc(12));
    const uint8_t combos[12] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 1};
    memcpy(in->combos, combos, 12);
    UFX_WriteInfo(o);
    for (int y = 0; y < 5; y++) {
        uint16_t row[9];
        for (int x = 0; x < 9; x++)
            row[x] = uint16_t((x * y + x) % 4);
        UFX_WriteIndexLine(o, row);
    }
    UFX_Close(o);
    // The screen of the halftone stage, small enough for a fast run.
    std::string rasters = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)";
    sys_mkdir(sys_special_folder(SYS_FOLDER_DOCUMENTS));
    sys_mkdir(rasters.c_str());
    rasters += "/Rasters";
    sys_mkdir(rasters.c_str());
    if (ScreenRecord *screen = screen_make_default()) {
        screen_write((rasters + "/fine.efx").c_str(), screen);
        screen_free(screen);
    }
    ScreenRecord r{};
    r.ruling = 30.0;
    r.resolution_x = r.resolution_y = 20.0;
    r.size = 100;
    r.levels = 256;
    r.supercell_factor = 1;
    r.type = SCREEN_DOT45_SQUARE;
    r.angle = 30.0;
    put_screen(rasters + "/turn.efx", r);
    r.type = SCREEN_RANDOM;
    r.angle = 0.0;
    put_screen(rasters + "/random.efx", r);
    put_v4_screen(rasters + "/old.efx", 3, 15.0, false, {}, 0);
    std::vector<uint8_t> matrix(36);
    for (size_t i = 0; i < matrix.size(); i++)
        matrix[i] = uint8_t(i * 7 % 36 * 7);
    put_v4_screen(rasters + "/old_matrix.efx", 7, 0.0, true, matrix, 6);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (home.empty())
        setup();
    // A working job with every layer enabled, its entries and settings changed by the input.
    OutputJobRecord r{};
    strcpy(r.output_ext, "dzn");
    r.spread_kernel = 1;
    r.spread_end_percent = 100;
    for (int p = 0; p < 3; p++)
        r.entries[p].enabled = 1;
    uint8_t bytes[OUTJOB_RECORD_SIZE];
    outjob_record_write(&r, bytes);
    const size_t room = OUTJOB_RECORD_SIZE - 201;
    size_t at = size >= 2 ? size_t(data[0] | data[1] << 8) : 0;
    for (size_t i = 2; i < size; i++)
        bytes[201 + (at + i - 2) % room] ^= data[i];
    outjob_record_read(bytes, &r);
    r.state = OUTJOB_WAITING;
    // Paths stay inside the scratch home; the large sizes the daemon refuses or bounds.
    snprintf(r.image_path, sizeof r.image_path, "%s", design.c_str());
    snprintf(r.output_folder, sizeof r.output_folder, "%s", out_folder.c_str());
    for (OutputEntry &e : r.entries)
        for (uint8_t &radius : e.spread)
            radius %= 8;
    if (r.out_width > 64 || r.out_height > 64) {
        r.out_width %= 65;
        r.out_height %= 65;
    }
    outjob_record_write(&r, bytes);
    std::string spool = outjob_spool_folder();
    sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte").c_str());
    sys_mkdir(spool.c_str());
    std::string job = spool + "/00000000.vto";
    FILE *f = fopen(job.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(bytes, 1, sizeof bytes, f);
    fclose(f);
    outd_run();
    unlink(job.c_str());
    return 0;
}
