// Settings read from files a user or an administrator edits: the settings store (the first
// byte odd) and the print host's "kvtnetd.conf" with its Allow entries (even), both read
// from their files in a scratch home.
#include "fuzz/fuzz_scratch.h"
#include "kvtnetd/netd.h"
#include "libs/base/printsrv_allow.h"
#include "libs/base/sys.h"
#include "platform/registry/registry.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

void registry(const uint8_t *data, size_t size)
{
    if (!fuzz_write_file(reg_store_path(), data, size))
        return;
    for (const char *name : {"SpectroName", "SpectroPort", "EyeOneSimulation", "XW_Varonte_wp", "COM1"}) {
        uint32_t v;
        reg_get_dword(name, &v);
        char text[64];
        if (reg_get_string(name, text, sizeof text) && strlen(text) >= sizeof text)
            abort();
        uint8_t bytes[44];
        size_t got = 0;
        reg_get_binary(name, bytes, sizeof bytes, &got);
    }
    // A value set over whatever the file held reads back as set.
    const char text[] = "tab\there\\ \x01 end";
    char back[64] = {};
    if (!reg_set_string("SpectroName", text) || !reg_get_string("SpectroName", back, sizeof back) || strcmp(back, text) != 0)
        abort();
    uint32_t v = 0;
    if (!reg_set_dword("SpectroPort", 3) || !reg_get_dword("SpectroPort", &v) || v != 3)
        abort();
}

void host_settings(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // the text ends at a zero byte, as the server reads it
    NetdSettings s;
    std::string error;
    netd_settings_parse(text.c_str(), &s, &error);
    std::vector<PrintsrvAllow> allow = printsrv_allow_from_settings(text.c_str());
    for (const PrintsrvAllow &a : allow)
        if ((a.family == AF_INET && a.prefix > 32) || a.prefix < 0 || a.prefix > 128)
            abort();
    uint8_t v4[4] = {192, 168, 1, 20}, v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    printsrv_allowed_address(allow, AF_INET, v4);
    printsrv_allowed_address(allow, AF_INET6, v6);
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:10.0.0.7", &peer.sin6_addr);
    printsrv_allowed(allow, &peer);
    // The same text read from its file.
    std::string path = netd_settings_path();
    if (fuzz_write_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size()))
        netd_settings_load(&s, &error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string home = fuzz_scratch_home("settings");
    static bool ready = false;
    if (!ready) {
        for (int folder : {SYS_FOLDER_PROFILE, SYS_FOLDER_COMMON_DATA}) {
            sys_mkdir(sys_special_folder(folder));
        }
        sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte").c_str());
        ready = true;
    }
    if (size < 1)
        return 0;
    if (data[0] & 1)
        registry(data + 1, size - 1);
    else
        host_settings(data + 1, size - 1);
    return 0;
}
