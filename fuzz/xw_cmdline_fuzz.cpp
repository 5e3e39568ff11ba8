// The toolkit's readers of outside input: the command line split by the entry and the
// stored window placement.
#include "libs/xw/xw.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line((const char *)data, size);
    char buf[XW_CMDLINE_SIZE];
    char *argv[XW_MAX_ARGS + 1];
    bool cut;
    int argc = XwSplitCommandLine(line.c_str(), buf, argv, &cut);
    if (argc < 1 || argc > XW_MAX_ARGS || argv[argc])
        __builtin_trap();
    XwPlacement p;
    xw_placement_read(data, size, &p);
    return 0;
}
