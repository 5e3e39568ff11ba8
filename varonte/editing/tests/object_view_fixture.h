// Floating objects made by the display and tool tests: an object file and its record.
#pragma once
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/editing/object.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include <string>
#include <unistd.h>
#include <vector>

// Builds small indexed images in temporary files and enters them in obj_table, with pixel values a
// test can recompute: stripes(60, 27) is (20 + 13) % 4 = 1. The slot's display and transparent
// pointers lead into the TestObject, so it must outlive the slot's use; obj_count and obj_current
// stay the caller's to set.
inline uint32_t stripes(int x, int y) { return uint32_t((x / 3 + y / 2) % 4); }

// An object file of w x h 8-bit values px(x, y); colour 3 is transparent.
struct TestObject {
    std::string path;
    std::vector<uint32_t> display = std::vector<uint32_t>(256);
    std::vector<uint8_t> transparent = std::vector<uint8_t>(256);
    void make(int slot, int w, int h, int x, int y, uint32_t (*px)(int, int))
    {
        Document hdr{};
        hdr.width = w, hdr.height = h, hdr.colours = 4, hdr.index_bits = 8;
        hdr.x_res = hdr.y_res = 1, hdr.image_mode = MODE_INDEXED;
        hdr.repeat_width = w, hdr.repeat_height = h;
        path = sys_temp_name("area");
        XfOut out;
        ASSERT_EQ(xf_out_open(&out, hdr, path.c_str(), nullptr, 0), 0);
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int r = 0; r < h; r++) {
            for (int c = 0; c < w; c++)
                row[size_t(c)] = px(c, r);
            ASSERT_EQ(xf_out_row(&out, row.data()), 0);
        }
        ASSERT_EQ(xf_out_close(&out, 0), 0);
        // Slot 1, index 2 gives 0x2000C0; the index part reaches at most 0x4000, so no two slots
        // share a colour.
        for (int i = 0; i < 256; i++)
            display[size_t(i)] = 0x100000u * uint32_t(slot + 1) + 0x40u * uint32_t(i + 1);
        std::fill(transparent.begin() + 128, transparent.end(), 1);
        transparent[3] = 1;
        Document &o = obj_table[slot];
        // Replaces the slot's whole record, so the path and obj fields have to be set after it.
        o = hdr;
        snprintf(o.path, sizeof o.path, "%s", path.c_str());
        o.map_fd = -1;
        o.obj.display = display.data();
        o.obj.transparent = transparent.data();
        o.obj.density = o.obj.threshold = o.obj.opacity = 255;
        o.obj.index_offset = -1;
        o.obj.pos_x = x, o.obj.pos_y = y;
    }
    // For an object never made the path is empty and unlink merely fails.
    ~TestObject() { unlink(path.c_str()); }
};
