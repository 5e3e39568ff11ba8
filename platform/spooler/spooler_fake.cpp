/*
 * Answers the spooler driver's calls from the vectors of a SpoolerFake, whose address comes back
 * as the data pointer of each call. Printer queries find a printer by name and copy its prepared
 * values out. Cancels and documents change the fake instead, so a test can read afterwards what
 * arrived. Calls on jobs and documents hold the fake's lock; the other queries read without it, so
 * the printers must be set up before other threads call in.
 */
#include "platform/spooler/spooler_fake.h"

#include <cstring>

namespace {

// Takes no lock, because fake_jobs and fake_doc_start call it with the non-recursive mutex already
// held. The pointer leads into the printers vector and lasts only while that vector is unchanged.
const SpoolerFakePrinter *find(void *data, const char *name)
{
    for (const SpoolerFakePrinter &p : static_cast<SpoolerFake *>(data)->printers)
        if (p.info.name == name)
            return &p;
    return nullptr;
}

int fake_printers(void *data, std::vector<SpoolerPrinter> *out)
{
    out->clear();
    for (const SpoolerFakePrinter &p : static_cast<SpoolerFake *>(data)->printers)
        out->push_back(p.info);
    return int(out->size());
}

int fake_resolutions(void *data, const char *name, std::vector<SpoolerResolution> *out)
{
    const SpoolerFakePrinter *p = find(data, name);
    out->clear();
    if (!p || p->resolutions.empty())
        return -1;
    *out = p->resolutions;
    return int(out->size());
}

int fake_dpi(void *data, const char *name)
{
    const SpoolerFakePrinter *p = find(data, name);
    return p ? p->device_dpi : -1;
}

int fake_papers(void *data, const char *name, std::vector<SpoolerPaper> *out)
{
    const SpoolerFakePrinter *p = find(data, name);
    out->clear();
    if (!p)
        return -1;
    *out = p->papers;
    return int(out->size());
}

int fake_settings(void *data, const char *name, std::vector<uint8_t> *out)
{
    const SpoolerFakePrinter *p = find(data, name);
    out->clear();
    if (!p)
        return -1;
    *out = p->settings;
    return int(out->size());
}

int fake_jobs(void *data, const char *name, int max, std::vector<SpoolerJob> *out)
{
    auto *fake = static_cast<SpoolerFake *>(data);
    std::lock_guard<std::mutex> g(fake->lock);
    const SpoolerFakePrinter *p = find(data, name);
    out->clear();
    if (!p || p->jobs_fail)
        return -1;
    // The first max jobs are kept, in list order. A max of 0 gives an empty list and the result 0,
    // which differs from the -1 of a failed read.
    for (const SpoolerJob &j : p->jobs)
        if (int(out->size()) < max)
            out->push_back(j);
    return int(out->size());
}

int fake_cancel(void *data, const char *name, int id)
{
    auto *fake = static_cast<SpoolerFake *>(data);
    std::lock_guard<std::mutex> g(fake->lock);
    for (SpoolerFakePrinter &p : fake->printers) {
        if (p.info.name != name || p.keeps_jobs)
            continue;
        for (size_t i = 0; i < p.jobs.size(); i++) {
            if (p.jobs[i].id == id) {
                // The index no longer fits the shortened list, so the search ends here.
                p.jobs.erase(p.jobs.begin() + long(i));
                fake->cancelled.push_back(std::string(name) + ":" + std::to_string(id));
                return 1;
            }
        }
    }
    return 0;
}

int fake_doc_start(void *data, const char *name, const char *title, const std::vector<SpoolerOption> &options)
{
    auto *fake = static_cast<SpoolerFake *>(data);
    std::lock_guard<std::mutex> g(fake->lock);
    if (!find(data, name) || fake->refuse_documents)
        return -1;
    SpoolerFakeDocument d;
    // Ids are the position plus one: the first document gets 1 and sits at documents[0].
    // open_document relies on this, so entries must not be removed or reordered.
    d.id = int(fake->documents.size()) + 1;
    d.printer = name;
    d.title = title;
    d.options = options;
    fake->documents.push_back(d);
    return d.id;
}

// Null for an unknown id and for a finished document, so a write or a second end after the end
// fails. Call it with the lock held: a new document may move the vector's elements.
SpoolerFakeDocument *open_document(SpoolerFake *fake, int id)
{
    if (id < 1 || size_t(id) > fake->documents.size())
        return nullptr;
    SpoolerFakeDocument *d = &fake->documents[size_t(id) - 1];
    return d->ended || d->cancelled ? nullptr : d;
}

int fake_doc_write(void *data, int id, const void *bytes, size_t n)
{
    auto *fake = static_cast<SpoolerFake *>(data);
    std::lock_guard<std::mutex> g(fake->lock);
    SpoolerFakeDocument *d = open_document(fake, id);
    if (!d || fake->fail_writes)
        return -1;
    d->data.append(static_cast<const char *>(bytes), n);
    return 0;
}

int fake_doc_end(void *data, int id, int cancel)
{
    auto *fake = static_cast<SpoolerFake *>(data);
    std::lock_guard<std::mutex> g(fake->lock);
    SpoolerFakeDocument *d = open_document(fake, id);
    if (!d)
        return -1;
    (cancel ? d->cancelled : d->ended) = true;
    return 0;
}

} // namespace

// The values go by position and must follow the field order of SpoolerDriver. The mutex member
// prevents copying, so the stored this stays right.
SpoolerFake::SpoolerFake()
    : driver{"fake",      this,          fake_printers, fake_resolutions, fake_dpi,
             fake_papers, fake_settings, fake_jobs,     fake_cancel, fake_doc_start, fake_doc_write, fake_doc_end}
{
}

const SpoolerDriver *spooler_fake_install(SpoolerFake *fake)
{
    return spooler_set_driver(&fake->driver);
}
