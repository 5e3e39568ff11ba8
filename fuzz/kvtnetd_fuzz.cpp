// kvtnetd's request reader and handlers on arbitrary bytes from a client that has greeted.
// An input beginning with 'R' is sent as it stands; one beginning with 'B' as well, from a
// client of the other byte order (its greeting reversed); any other is read as requests of a
// code byte, a length byte and that many field bytes, each sent behind "KVT" and its code, so
// the handlers see well-framed requests with arbitrary fields. The spool, gamut and temporary
// folders live in a scratch home with a printer list, a spool file, a profile and a page image.
// The proofing program is /bin/true, so a proofing request is written (into the scratch
// home's temporary folder) and run, and changes nothing.
#include "fuzz/fuzz_scratch.h"
#include "kvtnetd/netd.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "platform/spooler/spooler_fake.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void put(const std::string &path, const std::string &body)
{
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }
}

bool setup()
{
    static std::string home = fuzz_scratch_home("netd");
    const char *dir = home.c_str();
    NetdSettings s;
    s.daemon_path = std::string(dir) + "/no-daemon"; // handovers and uploads start nothing
    s.request_timeout_ms = 1000;
    s.idle_timeout_ms = 1000;
    s.proof_program = "/bin/true";
    s.proof_max_bytes = 1u << 16;
    s.proof_timeout_ms = 5000;
    if (!netd_init(s))
        return false;
    // System queues for the job list and for cancels.
    static SpoolerFake fake;
    fake.printers.resize(2);
    fake.printers[0].info.name = "Office";
    fake.printers[0].jobs = {{7, "a.pdf", "bob", "\\\\pc", "", SPOOLER_JOB_PRINTING}, {8, "", "", "", "Jam", 0}};
    fake.printers[1].info.name = std::string(200, 'L');
    spooler_fake_install(&fake);
    std::string list(561153, '\0');
    list[0] = 'I';
    memcpy(&list[1], "Plotter", 7);
    put(netd.varonte + "/PrinterList", list);
    put(netd.spool + "/100000000000001.spl", std::string(1248, '\0'));
    mkdir((netd.gamut + "/K").c_str(), 0755);
    put(netd.gamut + "/K/P.cfg", std::string(72, 'c'));
    put(netd.gamut + "/K/P.gamut", std::string(9000, 'g'));
    put(std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/.AB.prntemp", "page");
    return true;
}

std::string frame(const uint8_t *data, size_t size)
{
    if (size && (data[0] == 'R' || data[0] == 'B'))
        return std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string out;
    for (size_t i = 0; i + 1 < size;) {
        size_t n = data[i + 1];
        out += "KVT";
        out += char(data[i]);
        i += 2;
        n = n < size - i ? n : size - i;
        out.append(reinterpret_cast<const char *>(data + i), n);
        i += n;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    if (!ready)
        return 0;
    std::string input = frame(data, size);
    const bool foreign = size && data[0] == 'B';
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    // The client writes and reads on threads of its own, so no reply can block the server.
    std::thread writer([&] {
        uint8_t hello[4];
        printsrv_hello_bytes(hello);
        if (foreign)
            std::reverse(hello, hello + 4);
        net_send_all(sv[0], hello, 4);
        net_send_all(sv[0], input.data(), input.size());
        shutdown(sv[0], SHUT_WR);
    });
    std::thread reader([&] {
        uint8_t buf[65536];
        while (recv(sv[0], buf, sizeof buf, 0) > 0) {
        }
    });
    NetdConnection c;
    c.socket = sv[1];
    c.allowed = true;
    strcpy(c.peer, "127.0.0.1");
    netd_connection_serve(&c);
    close(sv[1]);
    writer.join();
    reader.join();
    close(sv[0]);
    return 0;
}
