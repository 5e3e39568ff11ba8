// The workstation's print and output settings on arbitrary bytes; the first byte picks the
// reader: 0 the print page layout kept in the preference block, 1 a design's output
// settings as the output dialog takes them, 2 a job file of the output queue folder, 3 a
// screen file and the same file as a layer's tone set, 4 a typed colour atlas page, 5 a
// curve file taken into the grey test.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/curve.h"
#include "varonte/document/layer.h"
#include "varonte/printing/output_job.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/prefs.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Routes the input after its first byte to one of six readers, and aborts where a result breaks a
// bound its callers rely on. The entry function sets up the scratch home and the Rasters folder on
// the first run, before anything is dispatched, because the file-based cases write there. Those
// cases store the bytes under a fixed name and then read them back through the program's own
// loader. The other cases pass the bytes in memory.
std::string home;

void page_layout(const uint8_t *data, size_t size)
{
    memset(main_prefs, 0, PREFS_SIZE);
    // The block was zeroed first, so a short input leaves zeros behind it instead of the previous
    // run's bytes; the minimum stops a long one at the block's end.
    memcpy(main_prefs + MP_CAPTION_FLAGS, data, std::min(size, size_t(PREFS_SIZE) - size_t(MP_CAPTION_FLAGS)));
    PrintLayout l;
    prt_layout_load(&l);
    if (l.caption_size < 3 || l.caption_size > 8 || strlen(l.caption_template) > CHIP_TEMPLATE_SIZE)
        abort();
    prt_layout_store(&l);
}

void output_settings(const uint8_t *data, size_t size)
{
    static OutputSettings s;
    memset(&s, 0, sizeof s);
    if (size < 1)
        return;
    // The first byte is kept for the layer count, so the settings start at the second; a byte of
    // 200 gives 200 % 64 = 8 layers.
    memcpy(s.bytes, data + 1, std::min(size - 1, sizeof s.bytes));
    int layers = data[0] % 64;
    OutputJobRecord r;
    outjob_settings_to_record(&s, layers, nullptr, &r);
    for (const OutputEntry &e : r.entries) {
        for (uint8_t radius : e.spread)
            if (radius > OUTJOB_MAX_SPREAD)
                abort();
        // strnlen returns the full array size when it finds no zero, so this catches a name left
        // unterminated.
        if (strnlen(e.raster_name, sizeof e.raster_name) >= sizeof e.raster_name)
            abort();
    }
    outjob_record_to_settings(&r, layers, &s);
}

void output_queue(const uint8_t *data, size_t size)
{
    std::string folder = home + "/queue";
    sys_mkdir(folder.c_str());
    std::string job = folder + "/00000001.vto";
    if (!fuzz_write_file(job, data, size))
        return;
    static OutjobQueueEntry table[2];
    int n = outjob_queue_read_from(folder.c_str(), table, 2);
    // The folder holds one job, yet the table has room for two, so an entry counted twice shows up
    // as n = 2. A file shorter than a record must not count as a job.
    if (n < 0 || n > 1 || (n == 1 && size < OUTJOB_RECORD_SIZE))
        abort();
    unlink(job.c_str());
}

void screen_file(const uint8_t *data, size_t size)
{
    std::string rasters = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Rasters";
    if (!fuzz_write_file(rasters + "/fuzz.efx", data, size))
        return;
    efx_load("fuzz.efx");
    efx_set_current(nullptr);
    uint8_t values[256], levels[256];
    // Even a file that cannot be read as a screen has to yield from 1 to 256 tones, the capacity
    // of both arrays.
    int n = layer_parse_tone_spec("fuzz.efx", values, levels);
    if (n < 1 || n > 256)
        abort();
}

void grey_test_curve(const uint8_t *data, size_t size)
{
    std::string path = home + "/grey.crv";
    if (!fuzz_write_file(path, data, size))
        return;
    uint8_t table[256], inverse[256];
    // The table is inverted only after a successful load, as it is uninitialised until then.
    if (crv_load_table(path.c_str(), table))
        efx_invert_table(table, inverse);
}

void atlas_page(const uint8_t *data, size_t size)
{
    // The input has no terminator; the string copy adds one, and a zero byte inside ends the text
    // early.
    std::string text(reinterpret_cast<const char *>(data), size);
    int page = 0, sub = 0, step = 50;
    prt_atlas_parse(text.c_str(), &page, &sub, &step);
    if (sub < 0 || sub >= 136 || step < 20 || step > 500 || step % 5)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (home.empty()) {
        home = fuzz_scratch_home("print_settings");
        std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
        sys_mkdir((docs + "/(Varonte)").c_str());
        sys_mkdir((docs + "/(Varonte)/Rasters").c_str());
    }
    if (size < 1)
        return 0;
    // A first byte of 8 gives 8 % 6 = 2, the queue reader.
    switch (data[0] % 6) {
    case 0: page_layout(data + 1, size - 1); break;
    case 1: output_settings(data + 1, size - 1); break;
    case 2: output_queue(data + 1, size - 1); break;
    case 3: screen_file(data + 1, size - 1); break;
    case 4: atlas_page(data + 1, size - 1); break;
    default: grey_test_curve(data + 1, size - 1); break;
    }
    return 0;
}
