// The readers of print job records, printer lists (also a server's, as browsed and as a print
// to one of its file printers reads it), profile settings and the records beside page images on
// arbitrary bytes.
#include "varonte/printing/host_output.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"
#include "varonte/printing/printer_setup.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The host names of 'H' records are answered here, never by the name service: an address made
// from the name (ignoring case), so that records naming one host compare as one.
int names_offline(const char *host, NetHostAddresses *out)
{
    uint32_t h = 2166136261u;
    for (const char *p = host; *p; p++)
        h = (h ^ uint8_t(tolower(uint8_t(*p)))) * 16777619u;
    out->address[out->count++] = htonl(0x0A000000u | (h & 0xFFFFFFu));
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    net_set_resolve_hook(names_offline);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrintJobRecord job;
    if (job_record_read(data, size, &job)) {
        char name[300];
        job_page_name(job.image_path, job.page_count, name, sizeof name);
        job_scan_action(job.state);
        job_can_hold(&job);
    }
    PageHostRecord page;
    page_host_record_read(data, size, &page);
    ProfileSettings settings;
    profile_settings_read(data, size, &settings, size && (data[0] & 1));

    // A printer list is large: the input is its beginning, the rest stays zero.
    static std::vector<uint8_t> list(PRINTER_LIST_SIZE);
    static PrinterRecord records[PRT_MAX_PRINTERS];
    std::memset(list.data(), 0, list.size());
    std::memcpy(list.data(), data, size < list.size() ? size : list.size());
    std::memset(static_cast<void *>(records), 0, sizeof records);
    int n = prt_list_parse(list.data(), list.size(), records);
    for (int i = 0; i < n; i++) {
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&records[i], key);
    }
    // A print server's printer list as the browse dialog takes it: mark, then the records.
    if (size > 0) {
        NetHostAddresses host;
        net_host_resolve("192.168.1.20", &host);
        static PrinterRecord offered[PRT_MAX_PRINTERS];
        prt_browse_records(data[0], data + 1, size - 1, host, prt_listed_remotes(records), offered,
                           PRT_MAX_PRINTERS);
    }
    // The same list as a print on a printer of that server reads it for the file it writes: a
    // printer named as its first one, so that the match is reached.
    PrinterRecord remote = n > 0 ? records[0] : PrinterRecord{};
    remote.kind = CONN_REMOTE;
    char file[sizeof job.output_file];
    prt_host_output_of_list(list.data(), list.size(), &remote, n > 0 ? records[n - 1].device : "", file, sizeof file);
    return 0;
}
