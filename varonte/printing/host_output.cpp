#include "varonte/printing/host_output.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys_text.h"
#include "varonte/printing/output_job.h"
#include "varonte/printing/print_job.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum {
    MSG_NO_ANSWER = 816, MSG_JOB_REFUSED = 888, MSG_NO_PRINTER = 950, MSG_NO_FOLDER = 951, MSG_TOO_LONG = 952,
    MSG_ELSEWHERE = 953, MSG_FOLDER_REFUSED = 980,
};

std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

} // namespace

std::string prt_remote_output_name(const PrinterRecord *p, const char *folder, const char *document)
{
    // The model is the server's text: it names the image format only when it is a plain
    // extension, so that it cannot lead the file out of the folder.
    const std::string model = field(p->model, sizeof p->model);
    const bool image = strcmp(p->driver, "Image File") == 0 && outjob_ext_valid(model.c_str());
    std::string base = document ? document : "";
    const size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos)
        base.erase(0, cut + 1);
    base = base.substr(0, base.find('.'));
    if (base.empty())
        base = "print";
    return std::string(folder) + "/" + base + "." + (image ? model : "prn");
}

int prt_host_output_of_list(const uint8_t *list, size_t n, const PrinterRecord *printer, const char *document,
                            char *out, size_t size)
{
    if (size)
        out[0] = 0;
    auto hosts = std::make_unique<PrinterRecord[]>(PRT_MAX_PRINTERS);
    const int count = n ? prt_list_parse(list, n, hosts.get()) : 0;
    // By its exact name, as the host finds the printer a job names.
    const std::string name = field(printer->name, sizeof printer->name);
    for (int i = 0; i < count; i++) {
        const PrinterRecord &r = hosts[size_t(i)];
        if (field(r.name, sizeof r.name) != name)
            continue;
        if (r.kind == CONN_REMOTE)
            return HOST_OUTPUT_ELSEWHERE;
        if (r.kind != CONN_FILE)
            return HOST_OUTPUT_NONE;
        const std::string folder = field(r.device, sizeof r.device);
        if (folder.empty())
            return HOST_OUTPUT_NO_FOLDER;
        // The host's folder is its text; the job names the file as the host's disk does. A path
        // cut to its field would name another file, or one outside the folder.
        const std::string file = prt_remote_output_name(printer, sys_text_to_utf8(folder).c_str(), document);
        if (file.size() >= size)
            return HOST_OUTPUT_TOO_LONG;
        copy_text(out, size, file.c_str());
        return HOST_OUTPUT_FILE;
    }
    return HOST_OUTPUT_NO_PRINTER;
}

int prt_host_output_ask(int socket, const PrinterRecord *printer, const char *document, char *out, size_t size)
{
    if (size)
        out[0] = 0;
    std::vector<uint8_t> list(PRINTER_LIST_SIZE, 0);
    const long n = printsrv_get_printer_list(socket, list.data(), list.data() + 1, list.size() - 1);
    if (n < 0)
        return HOST_OUTPUT_NO_ANSWER;
    return prt_host_output_of_list(list.data(), n ? size_t(n) + 1 : 0, printer, document, out, size);
}

std::string prt_host_output_text(int outcome, const PrinterRecord *printer)
{
    const std::string host = field(printer->device, sizeof printer->device);
    const std::string name = field(printer->name, sizeof printer->name);
    char text[400];
    switch (outcome) {
    case HOST_OUTPUT_NO_PRINTER:
        snprintf(text, sizeof text, msg_format(MSG_NO_PRINTER, "Print server %s has no printer %s: nothing was sent."),
                 host.c_str(), name.c_str());
        break;
    case HOST_OUTPUT_NO_FOLDER:
        snprintf(text, sizeof text,
                 msg_format(MSG_NO_FOLDER, "Print server %s: printer %s has no folder: nothing was sent."),
                 host.c_str(), name.c_str());
        break;
    case HOST_OUTPUT_ELSEWHERE:
        snprintf(text, sizeof text,
                 msg_format(MSG_ELSEWHERE, "Print server %s: %s is another host's printer: nothing sent."),
                 host.c_str(), name.c_str());
        break;
    case HOST_OUTPUT_TOO_LONG: // the job's field holds the path as the host's disk names it, in UTF-8
        snprintf(text, sizeof text, msg_format(MSG_TOO_LONG, "Not sent: the path on print server %s is over %d bytes."),
                 host.c_str(), int(sizeof PrintJobRecord::output_file) - 1);
        break;
    case HOST_OUTPUT_NO_ANSWER:
        snprintf(text, sizeof text, msg_format(MSG_NO_ANSWER, "The print server %s does not answer."), host.c_str());
        break;
    default:
        return "";
    }
    return text;
}

std::string prt_host_refused_text(const PrinterRecord *printer, const char *output_file)
{
    const std::string file = output_file ? output_file : "";
    const size_t slash = file.rfind('/');
    if (!printer || printer->kind != CONN_REMOTE || slash == std::string::npos)
        return msg_text(MSG_JOB_REFUSED);
    // The folder as the host's printer names it, shown as the user typed it there.
    const std::string folder = sys_text_from_utf8(file.substr(0, slash ? slash : 1));
    const std::string host = field(printer->device, sizeof printer->device);
    const std::string name = field(printer->name, sizeof printer->name);
    return msg_fill(msg_format(MSG_FOLDER_REFUSED, "Host %s refused the job: check folder %s of printer %s"),
                    host.c_str(), folder.c_str(), name.c_str());
}
