// A system printer's ".cfg" lines as the print daemon turns them into printing-system
// options, and a paper entry from a printer list into a media name.
#include "vt-printd/drivers.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto opts = sys_print_options(data, size);
    for (const auto &o : opts)
        if (o.first.empty() || o.first.find('=') != std::string::npos)
            __builtin_trap();
    PaperSize paper{};
    memcpy(&paper, data, std::min(size, sizeof paper));
    std::string media = sys_print_media(paper);
    if (media.empty())
        __builtin_trap();
    return 0;
}
