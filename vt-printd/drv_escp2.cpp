// Epson ESC/P2: four-colour raster rows (ESC . on most models, ESC i on the large-format
// ones) and a weaving form for the photo models that interleaves the head's passes itself;
// Canon BJC raster rows; and the Canon and IRIS entries that have nothing to print here.
#include "vt-printd/drivers.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <cstring>
#include <string>
#include <vector>

const uint8_t escp2_level_table_b[34] = {18,  1, 21,  2, 38,  0, 42,  3, 60,  4, 69,  5, 81,  4, 89, 5, 93,
                                         4,   97, 3,  114, 0, 118, 3, 122, 4, 135, 5, 139, 4, 143, 3, 255, 0};

namespace {

enum { ROW_DRIVER_FAILED = 10 };

// Plane order of the rows and the ESC r colour codes: cyan, magenta, yellow, black.
const uint8_t colour_code[4] = {0x02, 0x01, 0x04, 0x00};

bool model_is(const char *m) { return strcmp(printd_job.model, m) == 0; }

bool weaving_model() { return model_is("PhotoEX") || model_is("Model 3000") || model_is("Model 5000"); }

// 0: the ESC . form; 1 and 2: the ESC i form of the large-format models.
int model_group()
{
    for (const char *m : {"Model 9000", "Model 9500", "Model 7500", "Model 9600", "Model 7600"})
        if (model_is(m))
            return 1;
    return model_is("Model 10000") ? 2 : 0;
}

void put(std::string &s, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        s += char(uint8_t(b));
}

void put16(std::string &s, long v)
{
    s += char(uint8_t(v));
    s += char(uint8_t(v >> 8));
}

int page_result(int r)
{
    if (r)
        out_discard(); // a failed page keeps no output file
    return r;
}

bool is_page(int command) { return command == DRIVER_PRINT_PAGE || command == DRIVER_PRINT_DOCUMENT_PAGE; }

// The four planes of a device row, black taking the dots all three colours share.
void dither_cmyk(DitherSet &set, int y, const uint8_t *px, int w, uint8_t *planes, int b)
{
    for (int c = 0; c < 4; c++)
        dither_row(set.s[c], y, px + c, w, 4, planes + size_t(c) * size_t(b));
    uint8_t *cy = planes, *m = cy + b, *yl = m + b, *k = yl + b;
    for (int i = 0; i < b; i++) {
        k[i] |= uint8_t(cy[i] & m[i] & yl[i]);
        cy[i] &= uint8_t(~k[i]);
        m[i] &= uint8_t(~k[i]);
        yl[i] &= uint8_t(~k[i]);
    }
}

bool new_states(DitherSet &set, int kind, int w, const uint8_t *levels)
{
    for (DitherState *&d : set.s)
        if (!(d = driver_new_dither(kind, w, levels)))
            return false;
    return true;
}

// The row loop of the four-plane drivers: each device row dithered into its planes, its
// record made by `record` and written; stops early when the job is cancelled.
template <class Record> int cmyk_rows(DitherSet &set, int w, int h, Record record)
{
    int b = (w + 7) / 8;
    std::vector<uint8_t> planes(size_t(b) * 4);
    std::string rec;
    for (int y = 0; y < h; y++) {
        if (printd_receive_row(y))
            return PRINTD_ROW_READ_ERROR;
        dither_cmyk(set, y, printd_row.data(), w, planes.data(), b);
        rec.clear();
        record(rec, y, planes.data());
        if (out_write(rec.data(), rec.size()))
            return PRINTD_ROW_WRITE_ERROR;
        printd_report_progress(nullptr, y, h);
        if (printd_job_cancelled())
            break;
    }
    return 0;
}

int escp2_setup(bool weaving)
{
    driver_size_known = true;
    lpr_control_file_wanted = lpr_pause_after_send = false;
    ras_set_color_mode(RAS_MODE_CMYK_UCR, printd_settings.gamma, printd_settings.contrast,
                       printd_settings.ink_limit);
    if (driver_option(0) != 0 && printd_dpi != 720) {
        // High quality lays the page out at 720 dpi: twice the pixels of a 360 dpi page, or
        // the paper measured again at any other resolution, so the print keeps its size.
        int64_t w = printd_dpi == 360 ? int64_t(printd_page_width) * 2
                                      : int64_t(printd_job.paper_width) * 720 * 10 / 254;
        int64_t h = printd_dpi == 360 ? int64_t(printd_page_height) * 2
                                      : int64_t(printd_job.paper_height) * 720 * 10 / 254;
        if (w <= 0 || h <= 0 || w > PRINTD_MAX_PAGE_PIXELS || h > PRINTD_MAX_PAGE_PIXELS)
            return PRINTD_ROW_PAPER_TOO_SMALL;
        printd_page_width = int(w);
        printd_page_height = int(h);
        printd_dpi = 720;
        printd_fdpi = 720.0f;
    }
    Escp2Weave wv;
    if (weaving && !escp2_weave_params(printd_job.model, printd_dpi, &wv))
        return ROW_DRIVER_FAILED;
    return 0;
}

// ESC @, graphics mode, unit, print direction, then the model's own settings.
std::string escp2_head(int u, int weave)
{
    std::string s;
    put(s, {0x1B, '@', 0x1B, '(', 'G', 1, 0, 1, 0x1B, '(', 'U', 1, 0, u});
    put(s, {0x1B, 'U', driver_option(2) == 0 ? 1 : 0});
    put(s, {0x1B, '(', 'i', 1, 0, weave});
    put(s, {0x1B, '(', 'e', 2, 0, 0, driver_option(3)});
    return s;
}

int print_four(int group)
{
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0 || printd_dpi <= 0)
        return PRINTD_ROW_READ_ERROR;
    int b = (w + 7) / 8, u = 3600 / printd_dpi;
    std::string s = escp2_head(u, driver_option(4) + 1);
    long row_len = 4L * b + 67;
    if (group) {
        int d = 2880 / printd_dpi;
        put(s, {0x1B, '(', 'D', 4, 0, 0x40, 0x0B, d, d});
        row_len = 4L * b + 59;
    }
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;
    if (LPR_StartStream(row_len * h + 3))
        return PRINTD_ROW_WRITE_ERROR;
    DitherSet set;
    if (!new_states(set, driver_option(1) == 0 ? DITHER_VARIABLE : DITHER_FINE, w, escp2_level_table_b))
        return PRINTD_ROW_WRITE_ERROR;
    int r = cmyk_rows(set, w, h, [&](std::string &rec, int y, const uint8_t *planes) {
        put(rec, {0x1B, '(', 'V', 2, 0});
        put16(rec, y);
        for (int c = 0; c < 4; c++) {
            if (group == 0) {
                put(rec, {0x1B, 'r', colour_code[c], 0x1B, '$', 0, 0, 0x1B, '.', 0, u, u, 1});
                put16(rec, w);
            } else {
                put(rec, {0x1B, '$', 0, 0, 0x1B, 'i', colour_code[c], 0, 1});
                put16(rec, b);
                put(rec, {1, 0});
            }
            rec.append(reinterpret_cast<const char *>(&planes[size_t(c) * size_t(b)]), size_t(b));
        }
    });
    if (r)
        return r;
    return out_write("\x0C\x1B@", 3) ? PRINTD_ROW_WRITE_ERROR : 0;
}

int pass_nozzles(const Escp2Weave &w, int p)
{
    return p < w.nozzles ? w.nozzles - ((w.nozzles + 1) / w.step) * p : w.nozzles;
}

int next_pass(const Escp2Weave &w, int p)
{
    if (p < w.nozzles)
        return p < w.step ? p + 1 : p + w.nozzles - w.step;
    return p + w.nozzles;
}

// Rows the page loop runs through: the page, then blank rows until every pass holding a
// page row is complete.
int weave_rows(const Escp2Weave &w, int h) { return h + w.nozzles * w.step + 1; }

// Emits the passes complete after row y; p is the next pass start.
template <class Emit> bool emit_passes(const Escp2Weave &w, int y, int &p, Emit emit)
{
    for (;;) {
        int n = pass_nozzles(w, p);
        if (!(y > w.step * n + p))
            return true;
        if (n >= 1 && !emit(p, n))
            return false;
        p = next_pass(w, p);
    }
}

int print_photo()
{
    int w = raster_width, h = raster_height;
    Escp2Weave wv;
    if (!escp2_weave_params(printd_job.model, printd_dpi, &wv))
        return ROW_DRIVER_FAILED;
    if (w <= 0 || h <= 0)
        return PRINTD_ROW_READ_ERROR;
    int b = (w + 7) / 8, n_max = wv.nozzles;
    std::string s = escp2_head(wv.unit, 0);
    if (printd_dpi != 720)
        put(s, {0x1B, '+', 0x0F});
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;
    std::string band;
    put(band, {0x1B, '.', 0, wv.pitch, wv.unit, n_max});
    put16(band, w);
    // The exact length: the same schedule, counted.
    long passes = escp2_weave_schedule(wv, h, nullptr);
    long pass_len = 7 + 4 * (3 + 4 + long(band.size()) + long(n_max) * b);
    if (LPR_StartStream(passes * pass_len + 3))
        return PRINTD_ROW_WRITE_ERROR;
    DitherSet set;
    if (!new_states(set, driver_option(1) == 0 ? DITHER_FLOYD : DITHER_FINE, w, nullptr))
        return PRINTD_ROW_WRITE_ERROR;

    // Each ring row holds the four plane rows of one raster row.
    size_t ring_row = size_t(b) * 4;
    std::vector<uint8_t> ring(size_t(wv.ring) * ring_row, 0);
    std::string rec;
    auto emit = [&](int p, int n) {
        rec.clear();
        put(rec, {0x1B, '(', 'V', 2, 0});
        put16(rec, p);
        for (int c = 0; c < 4; c++) {
            put(rec, {0x1B, 'r', colour_code[c], 0x1B, '$', 0, 0});
            rec += band;
            for (int k = 0; k < n; k++) {
                const uint8_t *row = &ring[size_t((p + k * wv.step) & (wv.ring - 1)) * ring_row + size_t(c) * b];
                rec.append(reinterpret_cast<const char *>(row), size_t(b));
            }
            rec.append(size_t(n_max - n) * size_t(b), '\0');
        }
        return out_write(rec.data(), rec.size()) == 0;
    };
    int p = 0, rows = weave_rows(wv, h);
    bool cancelled = false;
    for (int y = 0; y < rows; y++) {
        uint8_t *slot = &ring[size_t(y & (wv.ring - 1)) * ring_row];
        if (y < h && !cancelled) {
            if (printd_receive_row(y))
                return PRINTD_ROW_READ_ERROR;
            dither_cmyk(set, y, printd_row.data(), w, slot, b);
            printd_report_progress(nullptr, y, h);
            cancelled = printd_job_cancelled() != 0;
        } else {
            memset(slot, 0, ring_row);
        }
        if (cancelled)
            break;
        if (!emit_passes(wv, y, p, emit))
            return PRINTD_ROW_WRITE_ERROR;
    }
    return out_write("\x0C\x1B@", 3) ? PRINTD_ROW_WRITE_ERROR : 0;
}

int print_bjc()
{
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0)
        return PRINTD_ROW_READ_ERROR;
    int b = (w + 7) / 8;
    static const int quality[3] = {12, 10, 11};
    int q = driver_option(0);
    std::string s;
    put(s, {0x1B, '[', 'K', 2, 0, 0, 0x0F});
    put(s, {0x1B, '(', 'd', 2, 0, printd_dpi >> 8, printd_dpi});
    put(s, {0x1B, '(', 'c', 3, 0, 0x10, quality[q >= 0 && q <= 2 ? q : 0], 0});
    put(s, {0x1B, '(', 'g', 3, 0, printd_page_height / 36, 1, printd_page_width / 36});
    put(s, {0x1B, '(', 'a', 1, 0, 1});
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;
    DitherSet set;
    if (!new_states(set, driver_option(1) == 0 ? DITHER_FLOYD : DITHER_FINE, w, nullptr))
        return PRINTD_ROW_WRITE_ERROR;
    int r = cmyk_rows(set, w, h, [&](std::string &rec, int, const uint8_t *planes) {
        static const char letter[4] = {'C', 'M', 'Y', 'K'};
        for (int c = 0; c < 4; c++) {
            put(rec, {0x1B, '(', 'A'});
            put16(rec, b + 1);
            rec += letter[c];
            rec.append(reinterpret_cast<const char *>(&planes[size_t(c) * size_t(b)]), size_t(b));
            if (c < 3)
                put(rec, {0x0D});
            else
                put(rec, {0x1B, '(', 'e', 2, 0, 0, 1});
        }
    });
    if (r)
        return r;
    return out_write("\x0C", 1) ? PRINTD_ROW_WRITE_ERROR : 0;
}

} // namespace

bool escp2_weave_params(const char *model, int dpi, Escp2Weave *out)
{
    bool photo = strcmp(model, "PhotoEX") == 0;
    Escp2Weave w{};
    w.nozzles = photo ? 15 : 63;
    w.pitch = photo ? 40 : 20;
    w.unit = dpi > 0 ? 3600 / dpi : 0;
    w.step = w.unit ? w.pitch / w.unit : 0;
    // The schedule lays every row under exactly one nozzle only when the step divides N + 1.
    if (w.step == 0 || (w.nozzles + 1) % w.step != 0)
        return false;
    // The ring keeps a pass's first row until the row after its last is in.
    w.ring = 16;
    while (w.ring <= w.nozzles * w.step + 1)
        w.ring *= 2;
    *out = w;
    return true;
}

long escp2_weave_schedule(const Escp2Weave &w, int h, const std::function<void(int y, int p, int n)> &pass)
{
    long count = 0;
    int p = 0, rows = weave_rows(w, h);
    for (int y = 0; y < rows; y++)
        emit_passes(w, y, p, [&](int start, int n) {
            count++;
            if (pass)
                pass(y, start, n);
            return true;
        });
    return count;
}

int ESCP2_Driver(int command)
{
    if (weaving_model())
        return ESCP2_PrintPhoto(command);
    if (command == DRIVER_SETUP)
        return escp2_setup(false);
    return is_page(command) ? page_result(print_four(model_group())) : 0;
}

int ESCP2_PrintPhoto(int command)
{
    if (command == DRIVER_SETUP)
        return escp2_setup(true);
    return is_page(command) ? page_result(print_photo()) : 0;
}

int CanonBJC_Driver(int command)
{
    if (command == DRIVER_SETUP) {
        driver_size_known = lpr_control_file_wanted = lpr_pause_after_send = false;
        ras_set_color_mode(RAS_MODE_CMYK, printd_settings.gamma, printd_settings.contrast, printd_settings.ink_limit);
        return 0;
    }
    return is_page(command) ? page_result(print_bjc()) : 0;
}

// These printers have no data stream on this system: their jobs fail plainly instead of
// being counted as printed.
int CanonBJ_Driver(int) { return PRINTD_ROW_NO_DRIVER; }
int CanonCLC_Driver(int) { return PRINTD_ROW_NO_DRIVER; }
int IrisSmartJet_Driver(int) { return PRINTD_ROW_NO_DRIVER; }
int IrisRealist_Driver(int) { return PRINTD_ROW_NO_DRIVER; }
