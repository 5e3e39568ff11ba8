// The print-server client on arbitrary replies: the first byte picks the command, the rest is
// what the server answers before it closes the connection.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/printsrv.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static std::string target = fuzz_scratch_dir("reply") + "/reply.gamut";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    // The server side answers from a thread so that a long reply cannot fill the socket and block.
    std::thread server([&] {
        net_send_all(sv[1], data + 1, size - 1);
        shutdown(sv[1], SHUT_WR);
    });
    static uint8_t buffer[1 << 16];
    uint8_t first;
    DirEntry list[50];
    char key[16];
    switch (data[0] % 10) {
    case 0: printsrv_get_job_list(sv[0], buffer, sizeof buffer); break;
    case 1: printsrv_get_printer_list(sv[0], &first, buffer, sizeof buffer); break;
    case 2: printsrv_put_spool_file(sv[0], "176543210000042", buffer, 1248); break;
    case 3: printsrv_get_gamut(sv[0], "P,HP-RTL-Standard", "Fine", target.c_str()); break;
    case 4: printsrv_new_job_id(sv[0], key); break;
    case 5: printsrv_cancel_job(sv[0], "176543210000042"); break;
    case 6: printsrv_delete_file(sv[0], "/tmp/none"); break;
    case 7: printsrv_get_scanner_list(sv[0], &first, buffer, sizeof buffer); break;
    case 9: printsrv_cancel_job_gone(sv[0], "*0-12", "Plotter"); break; // the job looked up in a list first
    default: printsrv_get_profile_list(sv[0], "P,HP-RTL-Standard", list, 50); break;
    }
    shutdown(sv[0], SHUT_RDWR);
    server.join();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
