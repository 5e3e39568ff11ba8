// VarontePrint's readers of its preview sources on arbitrary bytes: with the first byte odd
// an image file's description (size, colours, repeat, colourways), else the raster
// server's reply on its pipe (page size, then rows) into a preview buffer whose width and
// height are the next two bytes.
#include "fuzz/fuzz_scratch.h"
#include "printmanager/printmgr.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

void image_info(const uint8_t *data, size_t size)
{
    FuzzMemFile file(data, size);
    if (!file)
        return;
    PmImageInfo info;
    if (printmgr_read_image_info(file.path, &info) == 0 &&
        (!info.loaded || info.width <= 0 || info.height <= 0 || int(info.chips.size()) > PM_MAX_CHIPS))
        abort();
}

void preview_reply(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    data += 2;
    size = std::min<size_t>(size - 2, 60000); // what a pipe holds unread
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0)
        return;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return;
    }
    bool ok = size == 0 || write(up[1], data, size) == ssize_t(size);
    close(up[1]);
    PipeChild child;
    child.read_fd = up[0];
    child.write_fd = down[1];
    child.pid = 0;
    if (ok) {
        static uint8_t record[JOB_RECORD_SIZE];
        static std::vector<uint32_t> buffer(64 * 64);
        printmgr_raster_exchange(&child, record, w, h, buffer.data(), w, h);
    }
    pipe_close_child(&child);
    close(down[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
        image_info(data + 1, size - 1);
    else
        preview_reply(data + 1, size - 1);
    return 0;
}
