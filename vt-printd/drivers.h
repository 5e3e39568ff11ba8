// Raster printer drivers: HP-RTL (with PJL and HP-GL/2 set-up), Encad RTL and HP-PCL5.
#pragma once
#include "vt-printd/driver.h"
#include "vt-printd/dither.h"
#include "varonte/printing/printer_list.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

int HPRTL_Driver(int command);
int ENRTL_Driver(int command);
int HPPCL5_Driver(int command);
int RTL_Print5000(int command);
int RTL_PrintGeneric(int command);

// Level table A of variable diffusion: (upper input level, noise bits) pairs.
extern const uint8_t rtl_level_table_a[22];

// The profile's dithering and quality options as the drivers read them (signed 16-bit).
int driver_option(int index);
// A dither state of a driver's dithering option; a missing fine matrix falls back to the
// 16 x 16 matrix so that the page still prints. Null for an unknown kind.
DitherState *driver_new_dither(int kind, int width, const uint8_t *levels);
// The end sequence of the RTL drivers.
extern const char rtl_end_sequence[];

// Epson ESC/P2 (four-colour ESC . and ESC i forms, and the weaving form), Canon BJC, and
// the entries that print nothing on this system (Canon BJ and CLC, IRIS).
int ESCP2_Driver(int command);
int ESCP2_PrintPhoto(int command);
int CanonBJ_Driver(int command);
int CanonBJC_Driver(int command);
int CanonCLC_Driver(int command);
int IrisSmartJet_Driver(int command);
int IrisRealist_Driver(int command);
// Level table B of variable diffusion: (upper input level, noise bits) pairs.
extern const uint8_t escp2_level_table_b[34];
// The weaving schedule: nozzles n, step s (rows between nozzles) and the ring of r rows.
struct Escp2Weave {
    int nozzles, pitch, unit, step, ring;
};
// The weaving geometry of a model at a resolution; false when the resolution gives a unit
// or a step of 0.
bool escp2_weave_params(const char *model, int dpi, Escp2Weave *out);
// Runs the pass schedule of a page of h rows: pass(y, p, n) for every pass as it completes
// after row y was filled (n < 1: an empty pass). The number of passes with nozzles.
long escp2_weave_schedule(const Escp2Weave &w, int h, const std::function<void(int y, int p, int n)> &pass);

// The PostScript family over one sample writer.
int PostScript_Driver(int command);
int ColorPass_Driver(int command);
int TekPhaser_Driver(int command);
enum {
    PS_END = 1,
    PS_RUNLENGTH = 2,
    PS_HEX = 4,
    PS_ASCII85 = 8,
    PS_FIXED85 = 16,
};
// Where encoded bytes go: 0 written, non-zero failed.
typedef int (*PsSinkWrite)(void *ctx, const void *data, size_t n);
struct PsSink {
    PsSinkWrite write;
    void *ctx;
    long count = 0; // bytes passed to write
};
// Encodes count bytes by the flags into a sink; count 0 writes the text unchanged. 0 or 4.
int ps_write_to(PsSink *sink, const void *data, size_t count, int flags);
// The same to the output channel.
int PS_WriteData(const void *data, size_t count, int flags);
// RunLength coding (PostScript RunLengthDecode); the coded length, the end byte counted
// only when end is set. dst holds at least 2 x count + 1 bytes.
size_t PS_RunLength(const uint8_t *src, uint8_t *dst, size_t count, bool end);
// The printer's job-server password for the TekPhaser prolog: the first line of
// "JobServerPassword" in its printer folder, else "0".
std::string ps_job_server_password();
// A text as the body of a PostScript string: ( ) \ and bytes outside 32-126 escaped.
std::string ps_string_body(const char *text);

// The page as an image file; system printing through the spooler.
int ImageFile_Driver(int command);
int MacOSX_Driver(int command);
int Windows_Driver(int command);
// Printing-system options from the lines "name=value" of a system printer's ".cfg";
// lines that are not such a pair are skipped.
std::vector<std::pair<std::string, std::string>> sys_print_options(const uint8_t *data, size_t n);
// The media name of a paper entry for the printing system.
std::string sys_print_media(const PaperSize &paper);
