// The printer manager's readers of outside input: the "PrintDialogPrefs" file, the page
// layout from its values and typed sizes, and job lists from print servers with their
// queue lines.
#include "libs/base/bytes.h"
#include "printmanager/printmgr.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrintDialogPrefs p;
    prefs_read(data, size, &p);
    uint8_t back[PREFS_SIZE];
    prefs_write(&p, back);

    // Bytes after the settings record: image and layout values, then a job list.
    const uint8_t *rest = size > PREFS_SIZE ? data + PREFS_SIZE : nullptr;
    size_t left = rest ? size - PREFS_SIZE : 0;
    if (left >= 24) {
        PmImageInfo img;
        img.loaded = true;
        img.width = get_i32le(rest);
        img.height = get_i32le(rest + 4);
        img.res = double(get_u16le(rest + 8)) / 16;
        PmLayout l;
        l.across = rest[10];
        l.down = rest[11];
        l.paper_w = get_i16le(rest + 12);
        l.paper_h = get_i16le(rest + 14);
        l.custom_w = get_i16le(rest + 16);
        l.custom_h = get_i16le(rest + 18);
        l.area_w = get_i16le(rest + 20);
        l.area_h = get_i16le(rest + 22);
        p.size_mode = rest[10] % 3;
        PmGeometry g;
        printmgr_layout(p, img, l, rest[11] * 4, 1 + rest[12] * 8, 1 + rest[13] * 8, &g);
        rest += 24;
        left -= 24;
    }
    static std::vector<PrintJobRecord> table(PM_MAX_JOBS);
    int n = printmgr_append_jobs(rest, left, 1, table.data(), 0, PM_MAX_JOBS);
    for (int i = 0; i < n; i++) {
        printmgr_queue_text(table[size_t(i)], true, "held", "waiting");
        printmgr_buttons(&table[size_t(i)], true, 1);
    }
    return 0;
}
