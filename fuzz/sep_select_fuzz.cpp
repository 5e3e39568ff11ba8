// Separation selection files of any content: a record loads them whole or starts empty.
// A design of as many colours as the file says (when that is a plausible count) loads it.
#include "fuzz/fuzz_scratch.h"
#include "varonte/printing/ui/sep.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzMemFile file(data, size);
    if (!file)
        return 0;
    // The colour count of the design is the file's first word where that is a count the
    // records hold, so that well-formed selections load; otherwise one picked by the first byte.
    int32_t word = 0;
    if (size >= 4)
        memcpy(&word, data, 4);
    const int colours = word >= 1 && word <= 256 ? word : size ? 1 + data[0] % 64 : 1;
    sep_state_alloc(colours);
    sep_record_count = 1;
    sep_current = 0;
    SeparationRecord &r = sep_records[0];
    memset(&r, 0, sizeof r);
    snprintf(r.sel_file, sizeof r.sel_file, "%s", file.path);
    r.saved = 1;
    const int loaded = sep_record_load(0);
    if (sep_selected.size() != size_t(colours) || sep_density.size() < sep_items.size() || sep_items.size() > size_t(colours))
        abort();
    for (const SepItem &s : sep_items)
        if (s.index < 0 || s.index >= colours || s.value < 0 || s.value > 255)
            abort();
    if (!loaded && (r.saved || !sep_items.empty()))
        abort();
    sep_record_count = 0;
    sep_state_free();
    return 0;
}
