// The printers dialog's rules without windows: connection ids and texts, the network field,
// the server's printers offered for browsing, additions and removals in the list and the
// paper tables.
#include "varonte/printing/printer_setup.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys_text.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Record texts are fixed arrays that may be filled to the last byte without a NUL, as in a list
// read from disk or a server. strnlen bounds the read, so comparisons and formatting below go
// through here instead of using the array as a C string.
std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

enum { MSG_NAME = 62, MSG_TOO_LONG = 859, MSG_REMOTE_LABEL = 945, MSG_NO_FOLDER = 981, MSG_NAME_TAKEN = 982,
       MSG_REMOTE_NAME_TAKEN = 1023 };

} // namespace

// The id's high byte is the kind letter, so the device nibbles don't matter: 0x5010 gives 'P'.
// With mask 4 the parallel port, file and command items are offered; with mask 2 network and
// command; with mask 1 only file.
bool prt_conn_item_enabled(int mask, int id)
{
    switch (id >> 8) {
    case 'P': return mask & 4;
    case 'N': return mask & 2;
    case 'F': return mask & (1 | 4);
    case 'C': return mask & (2 | 4);
    default: return false;
    }
}

void prt_conn_item_apply(PrinterRecord *r, int id)
{
    // Both texts go before the new kind is set, because device means something else for each kind:
    // a host left from 'N' would otherwise read as the folder of 'F'.
    memset(r->device, 0, sizeof r->device);
    memset(r->second, 0, sizeof r->second);
    r->kind = char(id / 256);
    // For these kinds device holds raw numbers, not text. Id 0x5312 sets kind 'S', device[0] = 1
    // and device[1] = 2, which the texts below show as controller 2, device 1.
    if (r->kind == CONN_GPIB || r->kind == CONN_PARALLEL || r->kind == CONN_SCSI) {
        r->device[0] = char(id / 16 % 16);
        r->device[1] = char(id % 16);
    }
}

void prt_conn_list_text(const PrinterRecord *r, char *out, size_t size)
{
    const std::string device = field(r->device, sizeof r->device), second = field(r->second, sizeof r->second);
    const char *d = device.c_str();
    // The cast to unsigned keeps a byte above 127 from printing as a negative number where char is
    // signed.
    const int b0 = uint8_t(r->device[0]), b1 = uint8_t(r->device[1]);
    switch (r->kind) {
    case CONN_COMMAND: snprintf(out, size, "Varonte - Command pipe (%s)", d); break;
    case CONN_FILE:
        snprintf(out, size, "Varonte - Output to file %s %s", device.empty() ? "" : "into dir", d);
        break;
    case CONN_GPIB: snprintf(out, size, "Varonte - GPIB Device %d", b0); break;
    case CONN_REMOTE: snprintf(out, size, "Connected to remote host '%s'", d); break;
    case CONN_LINUX: snprintf(out, size, "Linux - System printer (%s)", d); break;
    case CONN_LPR:
        snprintf(out, size, "Varonte - LPR network printer at %s%s%s", d, second.empty() ? "" : ",", second.c_str());
        break;
    case CONN_PARALLEL: snprintf(out, size, "Varonte - Parallel port %d", b0); break;
    case CONN_RAW: snprintf(out, size, "Varonte - RAW network printer at %s", d); break;
    case CONN_SCSI: snprintf(out, size, "Varonte - SCSI Controller %d Device %d", b1, b0); break;
    case CONN_SYSTEM: snprintf(out, size, "Windows - System printer (%s)", d); break;
    case CONN_MACOSX: snprintf(out, size, "MacOS X - System printer (%s)", d); break;
    default: snprintf(out, size, "System printer"); break;
    }
}

void prt_conn_popup_text(const PrinterRecord *r, char *out, size_t size)
{
    const int b0 = uint8_t(r->device[0]), b1 = uint8_t(r->device[1]);
    switch (r->kind) {
    case CONN_COMMAND: snprintf(out, size, "Command pipe"); break;
    case CONN_FILE: snprintf(out, size, "Output to file"); break;
    case CONN_GPIB: snprintf(out, size, "GPIB device %d", b0); break;
    case CONN_LPR: snprintf(out, size, "LPR network printer"); break;
    case CONN_PARALLEL: snprintf(out, size, "Parallel port %d", b0); break;
    case CONN_SCSI: snprintf(out, size, "SCSI controller %d device %d", b1, b0); break;
    // Kind 0 lands here, and so do the kinds the popup has no caption for, such as 'H', 'R' and
    // 'W'; prt_conn_list_text has texts for those.
    default: snprintf(out, size, "Undefined"); break;
    }
}

bool prt_text_fits(const char *text, size_t size) { return strlen(text) < size; }

bool prt_text_store(char *field, size_t size, const char *text)
{
    if (!prt_text_fits(text, size))
        return false;
    // Clearing the whole field leaves no tail of a longer old text in the record, which is saved
    // at its full size. Since this runs before the copy, text must not point into field.
    memset(field, 0, size);
    copy_text(field, size, text);
    return true;
}

std::string prt_text_too_long(const char *label, size_t size)
{
    char text[200];
    // The limit shown leaves out the NUL: a 40-byte field reports 39, the longest text
    // prt_text_fits accepts.
    snprintf(text, sizeof text, msg_format(MSG_TOO_LONG, "%s takes at most %d characters."), label, int(size) - 1);
    return text;
}

void prt_net_field_parts(const char *text, std::string *host, std::string *queue)
{
    const std::string t = text;
    // Only the first comma splits: "srv,lp,a" gives host "srv" and queue "lp,a". Without a comma
    // the host is the whole text and the queue is empty.
    const size_t comma = t.find(',');
    *host = t.substr(0, comma);
    *queue = comma == std::string::npos ? "" : t.substr(comma + 1);
}

void prt_net_field_text(const PrinterRecord *r, char *out, size_t size)
{
    const std::string device = field(r->device, sizeof r->device), second = field(r->second, sizeof r->second);
    snprintf(out, size, "%s%s%s", device.c_str(), second.empty() ? "" : ",", second.c_str());
}

std::vector<PrtTypedText> prt_setup_typed(PrinterRecord *r, const char *name, const char *net, const char *command,
                                          const char *folder)
{
    // Nothing is written to r here. The entries hold copies of the texts but point into r's
    // fields, so r must stay in place until prt_typed_store has run. The kind must be set already,
    // as it decides which entries are made.
    std::vector<PrtTypedText> typed;
    if (name[0])
        typed.push_back({msg_text(MSG_NAME), name, r->name, sizeof r->name});
    if (r->kind == CONN_LPR) {
        std::string host, queue;
        prt_net_field_parts(net, &host, &queue);
        typed.push_back({"IP addr", host, r->device, sizeof r->device});
        typed.push_back({"Queue", queue, r->second, sizeof r->second});
    } else if (r->kind == CONN_COMMAND) {
        typed.push_back({"Cmd", command, r->device, sizeof r->device});
    } else if (r->kind == CONN_FILE) {
        typed.push_back({"Dir", folder, r->device, sizeof r->device});
    }
    return typed;
}

const PrtTypedText *prt_typed_store(const std::vector<PrtTypedText> &typed)
{
    // A refusal does not stop the loop: later texts that fit are still stored, and only the first
    // refused one is reported. The result points into typed, so it is valid only as long as the
    // caller's vector is.
    const PrtTypedText *refused = nullptr;
    for (const PrtTypedText &t : typed)
        if (!prt_text_store(t.field, t.size, t.text.c_str()) && !refused)
            refused = &t;
    return refused;
}

int prt_name_taken(const PrinterRecord *list, const char *name, int self)
{
    // The comparison is exact, so names that differ in case count as different. The empty name
    // must be tested before comparing, since records after it are not part of the list.
    for (int i = 0; i < PRT_MAX_PRINTERS && list[i].name[0]; i++)
        if (i != self && field(list[i].name, sizeof list[i].name) == name)
            return i;
    return -1;
}

bool prt_name_free(const PrinterRecord *list, const char *name, int self)
{
    // This comes before the search for duplicates: with two printers named "A" at 0 and 3, the one
    // at 3 may keep "A", while a new printer (self -1) is refused it.
    if (self >= 0 && self < prt_list_count(list) && field(list[self].name, sizeof list[self].name) == name)
        return true;
    return prt_name_taken(list, name, self) < 0;
}

bool prt_folder_exists(const char *text)
{
    if (!text[0])
        return true;
    struct stat st;
    // A relative path is refused even if it exists, because it would depend on the current
    // directory of the process. stat gets the typed text converted to UTF-8.
    return text[0] == '/' && stat(sys_text_to_utf8(text).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string prt_name_taken_text(const char *name)
{
    return msg_fill(msg_format(MSG_NAME_TAKEN, "A printer named %s is already in the list."), name);
}

std::string prt_remote_name_taken_text(const char *name)
{
    return prt_name_taken_text(name) + " " +
           msg_format(MSG_REMOTE_NAME_TAKEN, "A print host's printer keeps the name it has there.");
}

std::string prt_no_folder_text(const char *text)
{
    return msg_fill(msg_format(MSG_NO_FOLDER, "Folder %s does not exist on this machine. Keep it?"), text);
}

void prt_setup_choose_driver(PrinterRecord *r, const PrinterDriverDesc *d)
{
    if (!d)
        return;
    memset(r->driver, 0, sizeof r->driver);
    copy_text(r->driver, sizeof r->driver, d->name);
    r->dpi = uint16_t(d->dpi);
    // Only a mask of exactly 1 presets the file connection. Otherwise id 0 sets kind 0 and clears
    // both device texts, so a connection chosen for the previous driver does not survive and
    // prt_setup_ok_enabled waits for a new choice.
    prt_conn_item_apply(r, d->port_mask == 1 ? PRT_CONN_FILE : 0);
}

bool prt_setup_ok_enabled(const PrinterRecord *r)
{
    const PrinterDriverDesc *d = prt_driver_find(field(r->driver, sizeof r->driver).c_str());
    // A driver name that is not in the table counts as mask 0, so it needs no connection.
    const int mask = d ? d->port_mask : 0;
    return r->kind != 0 || mask == 0 || mask == 1;
}

std::vector<PrtListedRemote> prt_listed_remotes(const PrinterRecord *list)
{
    std::vector<PrtListedRemote> out;
    for (int i = 0; i < PRT_MAX_PRINTERS && list[i].name[0]; i++) {
        const PrinterRecord &r = list[i];
        if (r.kind != CONN_REMOTE)
            continue;
        PrtListedRemote l;
        l.name = field(r.name, sizeof r.name);
        const std::string host = field(r.device, sizeof r.device);
        // Each host once, however many of its printers the list holds.
        bool known = false;
        for (const PrtListedRemote &k : out)
            if (strcasecmp(k.host.text, host.c_str()) == 0) {
                // Reusing the earlier result matters because a lookup can block: ten printers on
                // one host cost one lookup, not ten.
                l.host = k.host;
                known = true;
                break;
            }
        if (!known)
            net_host_resolve(host.c_str(), &l.host);
        out.push_back(l);
    }
    return out;
}

bool prt_remote_listed(const std::vector<PrtListedRemote> &listed, const char *name, const NetHostAddresses &host)
{
    // Name and host must both match: the same printer name on another host is a different printer
    // and is still offered.
    for (const PrtListedRemote &l : listed)
        if (l.name == name && net_same_host(l.host, host))
            return true;
    return false;
}

void prt_printer_label(const PrinterRecord *r, char *out, size_t size)
{
    const std::string name = field(r->name, sizeof r->name);
    if (r->kind == CONN_REMOTE && r->device[0])
        snprintf(out, size, msg_format(MSG_REMOTE_LABEL, "%s on %s"), name.c_str(),
                 field(r->device, sizeof r->device).c_str());
    else
        snprintf(out, size, "%s", name.c_str());
}

int prt_browse_records(uint8_t first, const uint8_t *data, size_t n, const NetHostAddresses &host,
                       const std::vector<PrtListedRemote> &known, PrinterRecord *out, int room, int *listed)
{
    // Set before the early return, so the caller never reads an old count.
    if (listed)
        *listed = 0;
    // A mark of 0 means no list. The host's text has to fit device with its NUL, as a shortened
    // one would name another machine.
    if (!first || strlen(host.text) >= sizeof out->device)
        return 0;
    const bool swap = first != 'I';
    int count = 0;
    // Only whole records are read: 20,000 bytes hold two of 8768, and the rest is ignored. The
    // loop also ends once out holds room records, so *listed covers just the records looked at
    // until then.
    for (size_t i = 0; i < PRT_MAX_PRINTERS && (i + 1) * PRINTER_RECORD_SIZE <= n && count < room; i++) {
        PrinterRecord r;
        printer_record_read(data + i * PRINTER_RECORD_SIZE, &r, swap);
        if (!r.name[0])
            break;
        // These belong to a further host; taking them would put this host's name on a printer it
        // only reaches through another. They are not counted in *listed.
        if (r.kind == CONN_REMOTE)
            continue;
        if (prt_remote_listed(known, field(r.name, sizeof r.name).c_str(), host)) {
            if (listed)
                ++*listed;
            continue;
        }
        // Driver, model and papers stay as the server sent them. Its own device and queue mean
        // nothing on this machine, so they are cleared and the host takes their place.
        r.kind = CONN_REMOTE;
        memset(r.device, 0, sizeof r.device);
        memset(r.second, 0, sizeof r.second);
        copy_text(r.device, sizeof r.device, host.text);
        out[count++] = r;
    }
    return count;
}

void prt_browse_search(const char *host, const std::vector<PrinterRecord> &list, PrtBrowseResult *out,
                       const std::atomic<bool> *dropped)
{
    // Checked after each step that can block, the lookup and the transfer; a wait already under
    // way is not cut short.
    auto gone = [dropped] { return dropped && dropped->load(); };
    *out = PrtBrowseResult{};
    const std::string target = host && *host ? host : "localhost";
    if (target.size() >= sizeof(PrinterRecord::device))
        return;
    NetHostAddresses to;
    net_host_resolve(target.c_str(), &to);
    if (to.count == 0 || gone())
        return;
    // The address looked up, not the name: one lookup a search.
    char address[20];
    net_address_text(to.address[0], address);
    int s = printsrv_connect(address);
    if (s < 0)
        return;
    std::vector<uint8_t> buf(size_t(PRT_MAX_PRINTERS) * PRINTER_RECORD_SIZE);
    uint8_t first = 0;
    long n = printsrv_get_printer_list(s, &first, buf.data(), buf.size());
    net_close(s);
    if (n <= 0 || gone())
        return;
    std::vector<PrinterRecord> copy(list);
    // prt_listed_remotes expects an array that ends at an empty name or after 64 records. The
    // resize pads a short list with empty records and cuts a longer one, so no read goes past the
    // end.
    copy.resize(PRT_MAX_PRINTERS + 1); // ends with an empty name
    copy.back() = PrinterRecord{};
    out->found.resize(PRT_MAX_PRINTERS);
    int k = prt_browse_records(first, buf.data(), size_t(n), to, prt_listed_remotes(copy.data()), out->found.data(),
                               PRT_MAX_PRINTERS, &out->listed);
    // found was sized for the most records that can come back; now it shrinks to those written,
    // possibly none.
    out->found.resize(size_t(k));
}

bool prt_list_append(const PrinterRecord *r)
{
    const int n = prt_list_count(prt_list);
    if (n >= PRT_MAX_PRINTERS)
        return false;
    // This overwrites the empty record that ended the list, so the next one must be empty too.
    // Loading and prt_list_remove keep the tail zeroed for that reason. Only memory changes;
    // saving is a separate call.
    prt_list[n] = *r;
    return true;
}

bool prt_list_remove(int index)
{
    const int n = prt_list_count(prt_list);
    if (index < 0 || index >= n)
        return false;
    // Removing index 61 moves the two records after it; removing 63 moves none. The last record is
    // then cleared, or a full list would show its last printer twice.
    memmove(&prt_list[index], &prt_list[index + 1], sizeof(PrinterRecord) * size_t(PRT_MAX_PRINTERS - 1 - index));
    memset(&prt_list[PRT_MAX_PRINTERS - 1], 0, sizeof(PrinterRecord));
    // n is still the count before the removal. With printer 5 current, removing 2 makes it 4, the
    // same printer; removing 5 itself falls back to the first.
    if (prt_current == index || prt_current >= n)
        prt_current = 0;
    else if (prt_current > index)
        prt_current--;
    return true;
}

bool prt_paper_add(PrinterRecord *r, const char *name, int width, int height)
{
    if (!name[0])
        return false;
    for (PaperSize &p : r->papers)
        if (!p.name[0]) {
            // Starting from a zeroed entry leaves the system paper code and the physical size at 0
            // for a paper added by hand.
            p = PaperSize{};
            copy_text(p.name, sizeof p.name, name);
            p.width = uint16_t(width);
            p.height = uint16_t(height);
            return true;
        }
    return false;
}

bool prt_paper_remove(PrinterRecord *r, int index)
{
    if (index < 0 || index >= PRT_MAX_PAPERS || !r->papers[index].name[0])
        return false;
    memmove(&r->papers[index], &r->papers[index + 1], sizeof(PaperSize) * size_t(PRT_MAX_PAPERS - 1 - index));
    r->papers[PRT_MAX_PAPERS - 1] = PaperSize{};
    // With paper 5 chosen, removing 3 gives 4, still the same paper. Removing 5 itself chooses the
    // one before it, and index 0 stays 0.
    if (r->paper_index >= index && r->paper_index > 0)
        r->paper_index--;
    return true;
}

bool prt_paper_parse(const char *item, int *width, int *height)
{
    int w = 0, h = 0;
    // %*s skips the name up to the first blank and is not counted, so 2 means both numbers were
    // read. The name must be a single word: "420x297" alone is skipped whole and fails. On failure
    // the outputs keep their values.
    if (sscanf(item, "%*s %dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
        return false;
    *width = w;
    *height = h;
    return true;
}
