// The printing system over the CUPS scheduler: queues, their jobs and capabilities through
// IPP requests. Every call opens the calling thread's connection to the scheduler that the
// client settings name; no scheduler means no printers and no jobs.
#include "platform/spooler/spooler.h"
#include "platform/spooler/spooler_cups.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cups/cups.h>
#include <cups/ipp.h>

namespace {

// "ipp://localhost/printers/<name>"; the scheduler resolves it for its own queues.
void printer_uri(const char *name, char *uri, size_t size)
{
    // The coding flag percent-encodes the name where needed, a space becoming %20; port 0 leaves
    // the port out of the address.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, int(size), "ipp", nullptr, "localhost", 0, "/printers/%s", name);
}

// ippNewRequest puts the charset and language first, as IPP demands, and the printer's address
// follows them. The request is then handed to ask, which uses it up.
ipp_t *printer_request(ipp_op_t op, const char *name)
{
    char uri[HTTP_MAX_URI];
    printer_uri(name, uri, sizeof uri);
    ipp_t *req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    return req;
}

// The scheduler's answer, or null (no scheduler, or it refused).
ipp_t *ask(ipp_t *req, const char *resource)
{
    // cupsDoRequest frees the request whatever the outcome, so callers must not touch req
    // afterwards. They own only the reply.
    ipp_t *resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, resource);
    // Codes up to this one are successes, including those where the scheduler ignored or replaced
    // some attribute; a higher one discards the reply.
    if (resp && ippGetStatusCode(resp) > IPP_STATUS_OK_CONFLICTING) {
        ippDelete(resp);
        return nullptr;
    }
    return resp;
}

// Turns a missing attribute or one without text into "", because a std::string must not be
// assigned a null pointer. The pointer belongs to the reply, so callers copy it before the reply
// is deleted.
const char *text_of(ipp_attribute_t *a)
{
    const char *s = a ? ippGetString(a, 0, nullptr) : nullptr;
    return s ? s : "";
}

// Compares prefixes, so a keyword with a suffix, such as "media-empty-warning", matches
// "media-empty" too. A null attribute has no reasons.
bool has_reason(ipp_attribute_t *a, const char *prefix)
{
    for (int i = 0; a && i < ippGetCount(a); i++) {
        const char *s = ippGetString(a, i, nullptr);
        if (s && strncmp(s, prefix, strlen(prefix)) == 0)
            return true;
    }
    return false;
}

// The state yields at most one bit and the reasons add theirs: a processing job that lacks paper
// gets 0x20 | 0x02 = 0x22. A pending or unknown state adds nothing, and 0 means waiting.
uint32_t job_status(int state, ipp_attribute_t *reasons)
{
    uint32_t st = 0;
    switch (state) {
    case IPP_JSTATE_HELD: st = SPOOLER_JOB_HELD; break;
    case IPP_JSTATE_PROCESSING: st = SPOOLER_JOB_PRINTING; break;
    case IPP_JSTATE_STOPPED: st = SPOOLER_JOB_PAUSED; break;
    case IPP_JSTATE_CANCELED: st = SPOOLER_JOB_DELETING; break;
    case IPP_JSTATE_ABORTED: st = SPOOLER_JOB_ERROR; break;
    case IPP_JSTATE_COMPLETED: st = SPOOLER_JOB_PRINTED; break;
    default: break;
    }
    if (has_reason(reasons, "media-empty") || has_reason(reasons, "media-needed"))
        st |= SPOOLER_JOB_PAPEROUT;
    if (has_reason(reasons, "job-incoming"))
        st |= SPOOLER_JOB_SPOOLING;
    return st;
}

// ---- the scheduler's replies ----

// Dots per inch of value i of a resolution attribute, 0 when no device has it. The library
// hands over the units byte of the reply as it came: it is read as a number, never as the
// enumeration, which holds only the two known units.
int dpi_of(ipp_attribute_t *a, int i, int *y_dpi)
{
    // The memcpy below copies the whole enumeration into an int, which is right only while both
    // have the same size.
    static_assert(sizeof(ipp_res_t) == sizeof(int));
    int y;
    ipp_res_t units;
    int x = ippGetResolution(a, i, &y, &units);
    int code;
    memcpy(&code, &units, sizeof code);
    // An unknown unit zeroes both directions, and the readers treat zero as no resolution.
    if (code != IPP_RES_PER_INCH && code != IPP_RES_PER_CM)
        return *y_dpi = 0;
    *y_dpi = spooler_cups_dpi(y, code == IPP_RES_PER_CM);
    return spooler_cups_dpi(x, code == IPP_RES_PER_CM);
}

int spooler_cups_read_printers(ipp_t *resp, std::vector<SpoolerPrinter> *out)
{
    out->clear();
    for (ipp_attribute_t *a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
        const char *n = ippGetName(a);
        if (ippGetGroupTag(a) == IPP_TAG_PRINTER && n && strcmp(n, "printer-name") == 0) {
            SpoolerPrinter p;
            p.name = text_of(a);
            p.printer = p.name;
            if (!p.name.empty())
                out->push_back(p);
        }
    }
    // Gives a fixed order whatever the scheduler's own; the comparison is by bytes, so "Zeta"
    // comes before "alpha".
    std::sort(out->begin(), out->end(),
              [](const SpoolerPrinter &a, const SpoolerPrinter &b) { return a.name < b.name; });
    return int(out->size());
}

int spooler_cups_read_resolutions(ipp_t *resp, std::vector<SpoolerResolution> *out)
{
    out->clear();
    ipp_attribute_t *a = ippFindAttribute(resp, "printer-resolution-supported", IPP_TAG_RESOLUTION);
    for (int i = 0; a && i < ippGetCount(a); i++) {
        int y;
        int x = dpi_of(a, i, &y);
        // One that no device has is left out.
        if (x && y)
            out->push_back({x, y});
    }
    // No usable resolution counts as no answer, so a caller that gets a positive number has at
    // least one entry.
    return out->empty() ? -1 : int(out->size());
}

int spooler_cups_read_dpi(ipp_t *resp)
{
    ipp_attribute_t *a = ippFindAttribute(resp, "printer-resolution-default", IPP_TAG_RESOLUTION);
    if (!a)
        return -1;
    int y;
    int dpi = dpi_of(a, 0, &y);
    // Only the horizontal value is reported: a default of 600 x 1200 gives 600.
    return dpi > 0 ? dpi : -1;
}

// A reply is one flat run of attributes in which a nameless separator divides one job from the
// next. Fields are gathered into job until an attribute outside the job group closes the record.
// The caller keeps ownership of resp.
int spooler_cups_read_jobs(ipp_t *resp, int max, std::vector<SpoolerJob> *out)
{
    out->clear();
    SpoolerJob job{};
    int state = 0;
    ipp_attribute_t *reasons = nullptr;
    // The status is worked out only here because state and reasons may come in either order. A
    // record without a positive id is dropped, so repeated separators or leading operation
    // attributes add nothing. The reset keeps one job's fields from leaking into the next.
    auto flush = [&] {
        // The limit holds here as well, whatever number of jobs the reply contains.
        if (job.id > 0 && int(out->size()) < max) {
            job.status = job_status(state, reasons);
            out->push_back(job);
        }
        job = SpoolerJob{};
        state = 0;
        reasons = nullptr;
    };
    for (ipp_attribute_t *a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
        const char *n = ippGetName(a);
        if (ippGetGroupTag(a) != IPP_TAG_JOB || !n) {
            flush();
            continue;
        }
        if (strcmp(n, "job-id") == 0)
            job.id = ippGetInteger(a, 0);
        else if (strcmp(n, "job-name") == 0)
            job.document = text_of(a);
        else if (strcmp(n, "job-originating-user-name") == 0)
            job.user = text_of(a);
        else if (strcmp(n, "job-originating-host-name") == 0)
            job.host = text_of(a);
        else if (strcmp(n, "job-state") == 0)
            state = ippGetInteger(a, 0);
        else if (strcmp(n, "job-state-reasons") == 0)
            reasons = a;
        else if (strcmp(n, "job-printer-state-message") == 0)
            job.status_text = text_of(a);
    }
    // The last job may have no separator after it, so it is closed by hand.
    flush();
    return int(out->size());
}

int cups_printers(void *, std::vector<SpoolerPrinter> *out)
{
    out->clear();
    ipp_t *req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char *const wanted[] = {"printer-name"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, wanted);
    ipp_t *resp = ask(req, "/");
    // No answer is reported as zero printers, not as an error; the per-printer queries below
    // return -1 instead.
    if (!resp)
        return 0;
    int n = spooler_cups_read_printers(resp, out);
    ippDelete(resp);
    return n;
}

// Asks for a single attribute, which keeps the reply small. The caller must delete a non-null
// result.
ipp_t *printer_attributes(const char *name, const char *attr)
{
    ipp_t *req = printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attr);
    return ask(req, "/");
}

int cups_resolutions(void *, const char *name, std::vector<SpoolerResolution> *out)
{
    out->clear();
    ipp_t *resp = printer_attributes(name, "printer-resolution-supported");
    if (!resp)
        return -1;
    int n = spooler_cups_read_resolutions(resp, out);
    ippDelete(resp);
    return n;
}

int cups_device_dpi(void *, const char *name)
{
    ipp_t *resp = printer_attributes(name, "printer-resolution-default");
    if (!resp)
        return -1;
    int dpi = spooler_cups_read_dpi(resp);
    ippDelete(resp);
    return dpi;
}

int cups_papers(void *, const char *name, std::vector<SpoolerPaper> *out)
{
    out->clear();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name, nullptr);
    if (!dest)
        return -1;
    cups_dinfo_t *info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (!info) {
        cupsFreeDests(1, dest);
        return -1;
    }
    int n = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < n; i++) {
        cups_size_t size;
        if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            continue;
        // CUPS measures in hundredths of a millimetre.
        SpoolerPaper p;
        p.name = size.media;
        // Numbered by CUPS's own index, so a skipped size leaves a gap and the later codes do not
        // shift.
        p.code = i + 1;
        p.phys_width = (size.width + 5) / 10;
        p.phys_height = (size.length + 5) / 10;
        // Adding half the divisor rounds to the nearest unit. A sheet 21590 wide with margins of
        // 635 gives a physical width of 2159 and a printable one of (20320 + 50) / 100 = 203.
        // Margins wider than the sheet count as 0, not as a negative width.
        p.area_width = (std::max(0, size.width - size.left - size.right) + 50) / 100;
        p.area_height = (std::max(0, size.length - size.top - size.bottom) + 50) / 100;
        out->push_back(p);
    }
    cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    return int(out->size());
}

// The queue's default options as "name=value" lines: what a profile keeps for the printer.
int cups_settings(void *, const char *name, std::vector<uint8_t> *out)
{
    out->clear();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name, nullptr);
    // An unknown queue gives -1, whereas a known one without options gives 0 and an empty blob.
    if (!dest)
        return -1;
    std::string text;
    for (int i = 0; i < dest->num_options; i++)
        text += std::string(dest->options[i].name) + "=" + dest->options[i].value + "\n";
    cupsFreeDests(1, dest);
    out->assign(text.begin(), text.end());
    return int(out->size());
}

} // namespace

// Division drops the fraction: 118 per centimetre is 29972 / 100 = 299. Zero, negative values and
// those above SPOOLER_MAX_DPI give 0.
int spooler_cups_dpi(int value, bool per_cm)
{
    // Wide, so that an absurd value cannot overflow on its way to inches.
    int64_t dpi = per_cm ? int64_t(value) * 254 / 100 : value;
    return dpi > 0 && dpi <= SPOOLER_MAX_DPI ? int(dpi) : 0;
}

// Decodes an encoded IPP reply from memory with the same readers the live queries use. Returns 0
// and leaves out untouched if the message cannot be read whole; otherwise each part is filled, a
// missing one as an empty list or a dpi of -1.
int spooler_cups_read_reply(const uint8_t *data, size_t n, SpoolerCupsReply *out)
{
    struct Source {
        const uint8_t *p;
        size_t left;
    } src{data, n};
    // Hands out at most what is left and then 0, so a message cut short ends the parse and never
    // reads past the buffer. It captures nothing, which lets it serve as a plain C callback.
    auto read = [](void *ctx, ipp_uchar_t *buffer, size_t bytes) -> ssize_t {
        auto *s = static_cast<Source *>(ctx);
        size_t k = std::min(bytes, s->left);
        memcpy(buffer, s->p, k);
        s->p += k;
        s->left -= k;
        return ssize_t(k);
    };
    ipp_t *resp = ippNew();
    // The data state is reached only after the end-of-attributes tag; any other result means a
    // truncated or malformed message.
    if (ippReadIO(&src, read, 1, nullptr, resp) != IPP_STATE_DATA) {
        ippDelete(resp);
        return 0;
    }
    spooler_cups_read_printers(resp, &out->printers);
    spooler_cups_read_resolutions(resp, &out->resolutions);
    out->dpi = spooler_cups_read_dpi(resp);
    spooler_cups_read_jobs(resp, SPOOLER_CUPS_MAX_JOBS, &out->jobs);
    ippDelete(resp);
    return 1;
}

namespace {

int cups_jobs(void *, const char *name, int max, std::vector<SpoolerJob> *out)
{
    out->clear();
    // IPP requires a limit of at least 1, so this case is answered without a request.
    if (max <= 0)
        return 0;
    ipp_t *req = printer_request(IPP_OP_GET_JOBS, name);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", max);
    // These are the names spooler_cups_read_jobs compares; a new job field needs an entry here and
    // a branch there.
    static const char *const wanted[] = {"job-id", "job-name", "job-originating-user-name",
                                         "job-originating-host-name", "job-state", "job-state-reasons",
                                         "job-printer-state-message"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(sizeof wanted / sizeof wanted[0]), nullptr, wanted);
    ipp_t *resp = ask(req, "/");
    if (!resp)
        return 0;
    int n = spooler_cups_read_jobs(resp, max, out);
    ippDelete(resp);
    return n;
}

int cups_cancel(void *, const char *name, int id)
{
    if (cupsCancelJob2(CUPS_HTTP_DEFAULT, name, id, 0) == IPP_STATUS_OK)
        return 1;
    // Read at once, since the next CUPS call on this thread replaces it. Only an unavailable
    // scheduler or an internal error counts as no answer; other failures, such as an unknown job,
    // are refusals.
    ipp_status_t st = cupsLastError();
    return st == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || st == IPP_STATUS_ERROR_INTERNAL ? -1 : 0;
}

// The printer of this thread's open document.
thread_local std::string doc_printer;

// A document is sent to a held job and the job released when the document is whole, so
// that a cancelled document never starts printing.
int cups_doc_start(void *, const char *name, const char *title, const std::vector<SpoolerOption> &options)
{
    cups_option_t *opts = nullptr;
    int n = 0;
    for (const SpoolerOption &o : options)
        n = cupsAddOption(o.name.c_str(), o.value.c_str(), n, &opts);
    // Added last because cupsAddOption replaces an option of the same name: a caller's own
    // "job-hold-until" cannot let the job start early.
    n = cupsAddOption("job-hold-until", "indefinite", n, &opts);
    int id = cupsCreateJob(CUPS_HTTP_DEFAULT, name, title, n, opts);
    cupsFreeOptions(n, opts);
    if (id <= 0)
        return -1;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name, id, title, CUPS_FORMAT_POSTSCRIPT, 1) != HTTP_STATUS_CONTINUE) {
        // The job already exists and is held, so without this it would stay in the queue with no
        // document.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name, id, 0);
        return -1;
    }
    // Set only once the transfer is open. cups_doc_end receives just the job id and takes the
    // queue's name from here, so start and end must run on the same thread.
    doc_printer = name;
    return id;
}

int cups_doc_write(void *, int, const void *bytes, size_t n)
{
    // The bytes go into the request open on this thread's connection, which is why the job id is
    // not needed.
    return cupsWriteRequestData(CUPS_HTTP_DEFAULT, static_cast<const char *>(bytes), n) == HTTP_STATUS_CONTINUE ? 0 : -1;
}

int cups_doc_end(void *, int id, int cancel)
{
    std::string name = doc_printer;
    doc_printer.clear();
    // Finished even when cancelling: the connection is still in the middle of the transfer and
    // must complete it before carrying another request.
    bool sent = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) == IPP_STATUS_OK;
    if (cancel || !sent) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), id, 0);
        // A requested cancel succeeds only if the transfer also ended well; a failed transfer is
        // -1 either way.
        return cancel && sent ? 0 : -1;
    }
    // Until this request succeeds the job is held indefinitely, so nothing prints from a document
    // that is not whole.
    ipp_t *req = printer_request(IPP_OP_RELEASE_JOB, name.c_str());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t *resp = ask(req, "/jobs/");
    if (!resp) {
        // A job that could not be released would otherwise remain held in the queue.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), id, 0);
        return -1;
    }
    ippDelete(resp);
    return 0;
}

// Filled by position, so the order must follow the fields of SpoolerDriver. The data pointer is
// null because what lasts between calls is kept per thread, in the CUPS connection and
// doc_printer.
const SpoolerDriver cups_driver = {"cups",      nullptr,       cups_printers, cups_resolutions, cups_device_dpi,
                                   cups_papers, cups_settings, cups_jobs,     cups_cancel,
                                   cups_doc_start, cups_doc_write, cups_doc_end};

} // namespace

const SpoolerDriver *spooler_cups_driver()
{
    return &cups_driver;
}
