// The print of the stripes design (6 x 3 pixels at 10 px/mm, colourway "Night") on the HP-RTL
// plotter "Plotter A" of a print host that writes files, and the stream the host writes.
#pragma once
#include "libs/base/bytes.h"
#include "libs/base/printsrv.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"
#include "vt-printd/tests/printd_fixtures.h"

#include <cstring>
#include <string>

inline PrinterRecord stripes_plotter(char kind, const std::string &device)
{
    PrinterRecord r = make_printer("Plotter A", kind, "HP-RTL");
    r.dpi = 254;
    copy_text(r.device, sizeof r.device, device.c_str());
    copy_text(r.papers[0].name, sizeof r.papers[0].name, "A4");
    r.papers[0].width = 210;
    r.papers[0].height = 297;
    return r;
}

inline TestImage stripes_image()
{
    TestImage t;
    t.width = 6;
    t.height = 3;
    t.res = 10;
    t.palette = {0x000000, 0xFFFFFF};
    t.ways = {{"Night", {0x102030, 0x405060}, {}}};
    t.pixel = [](int x, int) { return uint32_t(x % 2); };
    return t;
}

// The page image, 6 x 3 pixels of the design's first colourway at 254 dpi, as the plotter's
// HP-RTL stream on A4 (11880 x 8400 plotter units): the inks of (10, 20, 30) and (40, 50, 60)
// through the square matrix make a dot everywhere but pixel 3 (yellow on rows 1 and 2, magenta
// on row 2).
inline std::string stripes_golden_stream()
{
    char host[64];
    net_host_name(host);
    std::string golden = std::string("\033%-12345X@PJL JOB NAME = \"") + job_machine_name(host) +
                         ":stripes.dzn\"\n@PJL SET PALETTESOURCE = SOFTWARE\n"
                         "@PJL SET RENDERMODE = COLOR\n@PJL SET COLORSPACE = DEVICERGB\n"
                         "@PJL SET COLORSPACE = DEVICE\n@PJL SET RENDERINTENT = COLORIMETRIC\n"
                         "@PJL SET PRINTAREA = INKEDAREA\n@PJL SET RESOLUTION = 254\n"
                         "\033%1BBP5,1;INSC;PS 11880,8400;IW;QL0;\033%1A\033&a1N\033*v6W" +
                         std::string("\x00\x00\x03\x08\x08\x08", 6) +
                         "\033*v0a255b255c4I\033*v255a0b255c2I\033*v255a255b0c1I\033*v255a0b0c3I"
                         "\033*v0a255b0c5I\033*v0a0b255c6I\033*v0a0b0c7I\033*v255a255b255c0I"
                         "\033*r6S\033*t254R\033*b0M\033*r1A";
    const uint8_t full = 0xFC, gap3 = 0xEC;
    const uint8_t rows[3][3] = {{full, full, full}, {gap3, full, full}, {gap3, gap3, full}}; // Y, M, C
    for (const auto &r : rows)
        for (int p = 0; p < 3; p++)
            golden += std::string(p < 2 ? "\033*b1V" : "\033*b1W") + char(r[p]);
    golden += "\033*rC\033%1BPG;\033%-12345X@PJL EOJ\r\n";
    return golden;
}
