// The current printing-system driver and the calls through it.
#include "platform/spooler/spooler.h"

#include <atomic>

namespace {

// The default driver stands for a machine without printers: the printer list and the settings
// succeed empty, while questions about a particular printer fail. Lists are cleared even on
// failure, so no old entries remain.
int none_printers(void *, std::vector<SpoolerPrinter> *out)
{
    out->clear();
    return 0;
}
int none_list(void *, const char *, std::vector<SpoolerResolution> *out)
{
    out->clear();
    return -1;
}
int none_dpi(void *, const char *) { return -1; }
int none_papers(void *, const char *, std::vector<SpoolerPaper> *out)
{
    out->clear();
    return -1;
}
int none_settings(void *, const char *, std::vector<uint8_t> *out)
{
    out->clear();
    return 0;
}

int none_jobs(void *, const char *, int, std::vector<SpoolerJob> *out)
{
    out->clear();
    return -1;
}
int none_cancel(void *, const char *, int) { return 0; }
int none_doc_start(void *, const char *, const char *, const std::vector<SpoolerOption> &) { return -1; }
int none_doc_write(void *, int, const void *, size_t) { return -1; }
int none_doc_end(void *, int, int) { return -1; }

const SpoolerDriver none_driver = {"none",       nullptr,       none_printers, none_list, none_dpi,
                                   none_papers, none_settings, none_jobs,     none_cancel,
                                   none_doc_start, none_doc_write, none_doc_end};
// Never null, since spooler_set_driver replaces null by none_driver; the calls below rely on that.
// Only the pointer is kept, so a driver table must outlive its use.
std::atomic<const SpoolerDriver *> current{&none_driver};

} // namespace

const SpoolerDriver *spooler_set_driver(const SpoolerDriver *d)
{
    // Swapping in one step hands each caller the driver it displaced, ready to be put back later.
    return current.exchange(d ? d : &none_driver);
}

const SpoolerDriver *spooler_driver()
{
    return current.load();
}

int spooler_printers(std::vector<SpoolerPrinter> *out)
{
    // Loaded once per call, so the function and its data come from the same table even if another
    // thread changes the driver meanwhile.
    const SpoolerDriver *d = current.load();
    return d->printers(d->data, out);
}

int spooler_resolutions(const char *printer, std::vector<SpoolerResolution> *out)
{
    const SpoolerDriver *d = current.load();
    return d->resolutions(d->data, printer, out);
}

int spooler_device_dpi(const char *printer)
{
    const SpoolerDriver *d = current.load();
    return d->device_dpi(d->data, printer);
}

int spooler_papers(const char *printer, std::vector<SpoolerPaper> *out)
{
    const SpoolerDriver *d = current.load();
    return d->papers(d->data, printer, out);
}

int spooler_settings(const char *printer, std::vector<uint8_t> *out)
{
    const SpoolerDriver *d = current.load();
    return d->settings(d->data, printer, out);
}

int spooler_jobs(const char *printer, int max, std::vector<SpoolerJob> *out)
{
    const SpoolerDriver *d = current.load();
    return d->jobs(d->data, printer, max, out);
}

int spooler_cancel(const char *printer, int job_id)
{
    const SpoolerDriver *d = current.load();
    return d->cancel(d->data, printer, job_id);
}

int spooler_doc_start(const char *printer, const char *title, const std::vector<SpoolerOption> &options)
{
    const SpoolerDriver *d = current.load();
    // A driver may leave the three document functions null, which reads as a refusal; the other
    // entries are called unchecked and must be filled.
    return d->doc_start ? d->doc_start(d->data, printer, title, options) : -1;
}

int spooler_doc_write(int job_id, const void *bytes, size_t n)
{
    const SpoolerDriver *d = current.load();
    // The current driver is looked up anew for each step, so it must not change between start and
    // end of a document: the job id would reach a driver that did not issue it.
    return d->doc_write ? d->doc_write(d->data, job_id, bytes, n) : -1;
}

int spooler_doc_end(int job_id, int cancel)
{
    const SpoolerDriver *d = current.load();
    return d->doc_end ? d->doc_end(d->data, job_id, cancel) : -1;
}
