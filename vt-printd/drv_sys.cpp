// "Windows" and "MacOSX": printers of the machine's printing system. All pages of a job
// go as one PostScript document to the system queue that the printer's device text names,
// with the media of the job's paper entry and the options of the profile's ".cfg" lines.
#include "vt-printd/drivers.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "platform/spooler/spooler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints a job as one PostScript document through the system spooler. Setup, start, pages and end
// arrive as separate commands and share one global document state, while a single-page command
// runs start, page and end in one go. Rows become RGB hex text that gathers in a buffer and goes
// to the spooler in large chunks. The first page failure is remembered, so later pages report the
// same row and the document is ended as dropped. Options come from the profile's text, with the
// media and, for one driver, the copies set on top.
enum {
    ROW_SETTINGS = 11,
    DOC_CHUNK = 65536,
    CFG_MAX = 1 << 20,
    OPTION_NAME_MAX = 64,
    OPTION_VALUE_MAX = 1024,
    OPTIONS_MAX = 200,
};

struct Document {
    int job = -1;          // the system's job, -1 when none is open
    bool failed = false;   // the start failed: its pages give its row (fault), else 11
    bool drop = false;     // a page failed or the job has gone: nothing is printed
    int fault = 0;         // the row of the first page that failed; later pages give it too
    // Counts the pages begun; it numbers each page comment and gives the total in the trailer.
    int pages = 0;
    std::string buffer;
};
// There is one document at a time, and start_document replaces this state completely.
Document doc;

bool flush(bool all)
{
    // Without all, less than 65536 bytes stay buffered; with all, a single byte is enough to
    // write. An empty buffer counts as success and causes no spooler call.
    if (doc.buffer.size() < (all ? 1u : size_t(DOC_CHUNK)))
        return true;
    bool ok = spooler_doc_write(doc.job, doc.buffer.data(), doc.buffer.size()) == 0;
    // Cleared after a failed write as well, so the data is not tried again and the caller has to
    // give up the document.
    doc.buffer.clear();
    return ok;
}

int doc_write(void *, const void *data, size_t n)
{
    doc.buffer.append(static_cast<const char *>(data), n);
    return flush(false) ? 0 : 1;
}

// Changes the first option with this name or appends a new one, so values set later replace those
// from the profile.
void set_option(std::vector<SpoolerOption> &opts, const char *name, const std::string &value)
{
    for (SpoolerOption &o : opts)
        if (o.name == name) {
            o.value = value;
            return;
        }
    opts.push_back({name, value});
}

int start_document(bool mac)
{
    doc = Document{};
    // Counts as failed until the spooler has accepted the job. Each early return below then makes
    // the pages fail too, and end_document has nothing to close.
    doc.failed = true;
    if (!printd_printer || printd_job.paper_index >= PRT_MAX_PAPERS)
        return ROW_SETTINGS;
    const PaperSize &paper = printd_printer->papers[printd_job.paper_index];
    // The profile name becomes part of a file path, so it is checked before the path is built.
    if (!paper.name[0] || !printd_profile_name_ok(printd_job.profile))
        return ROW_SETTINGS;
    std::string cfg = prt_gamut_folder() + "/" + printd_folder_key + "/" + printd_job.profile + ".cfg";
    std::vector<uint8_t> text;
    if (!file_read_all(cfg.c_str(), CFG_MAX, &text))
        return ROW_SETTINGS;
    std::vector<SpoolerOption> opts;
    for (auto &o : sys_print_options(text.data(), text.size()))
        opts.push_back({o.first, o.second});
    // Set after the profile's options, so the job's paper wins over a media line in the file.
    set_option(opts, "media", sys_print_media(paper));
    // Only this driver leaves copies to the system; a count of 0 is sent as 1.
    if (mac)
        set_option(opts, "copies", std::to_string(printd_job.copies ? printd_job.copies : 1));
    char title[LPR_JOB_NAME_MAX + 1];
    // The device text may fill its array without a closing zero, so its length is bounded by the
    // array size.
    std::string queue(printd_printer->device, strnlen(printd_printer->device, sizeof printd_printer->device));
    lpr_clean_text(title, LPR_JOB_NAME_MAX, printd_job.job_name);
    doc.job = spooler_doc_start(queue.c_str(), title, opts);
    if (doc.job < 0) {
        doc.fault = PRINTD_ROW_NO_CONNECTION; // the pages say it too
        return doc.fault;
    }
    // From here a system job is open, and end_document closes it only if this flag is clear.
    doc.failed = false;
    std::string head = "%!PS-Adobe-3.0\n%%Creator: vt-printd\n%%Pages: (atend)\n%%EndComments\n";
    return doc_write(nullptr, head.data(), head.size()) ? PRINTD_ROW_WRITE_ERROR : 0;
}

// One page: the raster at the top left of the job's paper, drawn at the job's resolution;
// the system scales it to the device.
int page_fault(int row)
{
    // Marks the whole document as dropped, because its pages share one system job and cannot be
    // withdrawn one by one.
    doc.drop = true;
    doc.fault = row;
    return row;
}

int print_page()
{
    if (doc.failed)
        return doc.fault ? doc.fault : ROW_SETTINGS;
    if (doc.drop)
        return doc.fault;
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0 || printd_dpi <= 0) {
        return page_fault(PRINTD_ROW_READ_ERROR);
    }
    // Pixels per PostScript point: at 300 dpi f is about 4.17, so 3000 pixels cover 720 points.
    // Paper goes from millimetres to points, 210 becoming 595.28.
    double f = printd_dpi / 72.0;
    double pw = printd_job.paper_width * 72 / 25.4, ph = printd_job.paper_height * 72 / 25.4;
    doc.pages++;
    char s[512];
    // PostScript measures from the bottom left, so the image is moved up by ph - h / f: on paper
    // 841.89 points high, a 720-point image starts at 121.89. The matrix with -h and h puts the
    // first row at the top. picstr holds one row of 3 * w bytes.
    snprintf(s, sizeof s,
             "%%%%Page: %d %d\n<< /PageSize [%.2f %.2f] >> setpagedevice\ngsave\n/picstr %d string def\n"
             "%.2f %.2f translate\n%.4f %.4f scale\n%d %d 8 [%d 0 0 %d 0 %d]\n"
             "{ currentfile picstr readhexstring pop }\nfalse 3\ncolorimage\n",
             doc.pages, doc.pages, pw, ph, 3 * w, 0.0, ph - h / f, w / f, h / f, w, h, w, -h, h);
    PsSink sink{doc_write, nullptr};
    if (ps_write_to(&sink, s, 0, 0)) {
        return page_fault(PRINTD_ROW_WRITE_ERROR);
    }
    std::vector<uint8_t> rgb(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        if (printd_receive_row(y)) {
            return page_fault(PRINTD_ROW_READ_ERROR);
        }
        const uint8_t *px = printd_row.data();
        for (int x = 0; x < w; x++)
            memcpy(&rgb[size_t(x) * 3], px + size_t(x) * 4, 3);
        // The page's image procedure uses readhexstring, so the rows must be sent as hex digits
        // and not as raw bytes.
        if (ps_write_to(&sink, rgb.data(), rgb.size(), PS_HEX))
            return page_fault(PRINTD_ROW_WRITE_ERROR);
        printd_report_progress(msg_text(768), y, h);
        if (printd_job_cancelled()) {
            // Cancelling is not a fault: fault stays 0, so later pages return 0 without drawing
            // and the document ends as dropped.
            doc.drop = true;
            return 0;
        }
    }
    if (ps_write_to(&sink, "grestore\nshowpage\n", 0, 0))
        return page_fault(PRINTD_ROW_WRITE_ERROR);
    return 0;
}

int end_document()
{
    // Nothing is open here, and the start has already reported its own error, so this returns 0.
    if (doc.failed || doc.job < 0)
        return 0;
    if (!doc.drop) {
        char tail[64];
        snprintf(tail, sizeof tail, "%%%%Trailer\n%%%%Pages: %d\n%%%%EOF\n", doc.pages);
        doc.buffer += tail;
        // A failure in this last write sets drop, so the job is ended as dropped just below.
        if (!flush(true))
            page_fault(PRINTD_ROW_WRITE_ERROR);
    }
    doc.buffer.clear();
    int r = spooler_doc_end(doc.job, doc.drop ? 1 : 0);
    // Marks the job as closed, so a second end command does nothing.
    doc.job = -1;
    if (doc.fault)
        return doc.fault;
    // A failed end matters only for a document that was meant to print.
    return r == 0 || doc.drop ? 0 : ROW_SETTINGS;
}

int system_driver(int command, bool mac)
{
    switch (command) {
    case DRIVER_SETUP:
        driver_size_known = lpr_control_file_wanted = lpr_pause_after_send = false;
        // Rows are requested as RGB with fixed values, not with the gamma, contrast and ink limit
        // of the job.
        ras_set_color_mode(RAS_MODE_RGBK, 100, 100, 0);
        document_mode = true;
        copies_by_printer = mac;
        return 0;
    case DRIVER_START_DOCUMENT: return start_document(mac);
    case DRIVER_PRINT_DOCUMENT_PAGE: return print_page();
    case DRIVER_END_DOCUMENT: return end_document();
    case DRIVER_PRINT_PAGE: {
        int r = start_document(mac);
        if (r == 0)
            r = print_page();
        // Runs even after a failed start or page, so an open job is closed. The earlier error is
        // the one returned.
        int e = end_document();
        return r ? r : e;
    }
    default: return 0;
    }
}

bool name_char(char c)
{
    // Only ASCII ranges are compared, so the locale has no effect. Spaces, slashes and '=' are
    // refused.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

// Reads one name=value pair per line, so "copies=2" gives copies and 2. Lines that do not qualify
// are skipped without an error, and reading stops after 200 accepted options.
std::vector<std::pair<std::string, std::string>> sys_print_options(const uint8_t *data, size_t n)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < n && out.size() < OPTIONS_MAX) {
        size_t end = i;
        while (end < n && data[end] != '\n')
            end++;
        std::string line(reinterpret_cast<const char *>(data + i), end - i);
        i = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first '=' splits the line, so a value may contain more of them or be empty. An empty
        // name is refused.
        size_t eq = line.find('=');
        if (eq == 0 || eq == std::string::npos || eq > OPTION_NAME_MAX || line.size() - eq - 1 > OPTION_VALUE_MAX)
            continue;
        bool ok = true;
        for (size_t k = 0; k < eq && ok; k++)
            ok = name_char(line[k]);
        for (size_t k = eq + 1; k < line.size() && ok; k++)
            ok = uint8_t(line[k]) >= 0x20 && uint8_t(line[k]) != 0x7F;
        if (ok)
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::string sys_print_media(const PaperSize &paper)
{
    // The field need not end in a zero byte.
    std::string name(paper.name, strnlen(paper.name, sizeof paper.name));
    // A name made only of name_char characters is passed on as it stands. An empty name, or one
    // with a space, gets a name built from its size.
    bool plain = !name.empty();
    for (char c : name)
        plain = plain && name_char(c);
    if (plain)
        return name;
    // A paper of the printer's own list: the self-describing name of its size.
    double w = paper.phys_width ? paper.phys_width / 10.0 : paper.width;
    double h = paper.phys_height ? paper.phys_height / 10.0 : paper.height;
    char t[64];
    snprintf(t, sizeof t, "custom_vt_%gx%gmm", w, h);
    return t;
}

int Windows_Driver(int command) { return system_driver(command, false); }

int MacOSX_Driver(int command) { return system_driver(command, true); }
