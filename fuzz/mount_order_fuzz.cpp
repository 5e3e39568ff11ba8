// Inkjet orders on arbitrary bytes: the input up to the first zero byte is the order
// file, the rest the archive "ABCDE.zip" of its separations; the order is processed as
// the AutoMounter does (archive unpacked, layers composed, colourways, design saved).
#include "fuzz/fuzz_document.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/order.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = fuzz_document_home("mount_order");
    static const std::string inkjet = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/inkjet";
    static const bool made = [] {
        sys_mkdir(sys_special_folder(SYS_FOLDER_DOCUMENTS));
        for (const char *sub : {"", "/done", "/errors", "/source"})
            sys_mkdir((inkjet + sub).c_str());
        return true;
    }();
    (void)made;
    const uint8_t *zero = static_cast<const uint8_t *>(memchr(data, 0, size));
    size_t order_size = zero ? size_t(zero - data) : size;
    std::string order = inkjet + "/ORD-fuzz";
    if (!fuzz_write_file(order, data, order_size))
        return 0;
    std::string archive = inkjet + "/source/ABCDE.zip";
    if (zero && !fuzz_write_file(archive, zero + 1, size - order_size - 1))
        return 0;
    mount_order_settle_ms = 0;
    mount_unzip_max_bytes = 16 << 20; // a run stays quick, and the limit is reached
    mount_process_order(order.c_str());
    doc_free();
    return 0;
}
