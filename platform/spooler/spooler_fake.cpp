#include "platform/spooler/spooler_fake.h"

#include <cstring>

namespace {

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

} // namespace

SpoolerFake::SpoolerFake()
    : driver{"fake", this, fake_printers, fake_resolutions, fake_dpi, fake_papers, fake_settings}
{
}

const SpoolerDriver *spooler_fake_install(SpoolerFake *fake)
{
    return spooler_set_driver(&fake->driver);
}
