// The printers dialog's rules without windows: connection ids and texts, the network field,
// the server's printers offered for browsing, additions and removals in the list and the paper
// tables.
#pragma once
#include "libs/base/printsrv.h"
#include "varonte/printing/printer_list.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Connection popup ids: the kind letter x 256 + two nibbles (device bytes 0 and 1).
enum {
    PRT_CONN_PARALLEL = 0x5000, // + port x 16
    PRT_CONN_NETWORK = 0x4E00,
    PRT_CONN_SCSI = 0x5300,     // + device x 16 + controller
    PRT_CONN_FILE = 0x4600,
    PRT_CONN_PIPE = 0x4300,
};
// Whether the driver's port mask offers a connection item (SCSI never).
bool prt_conn_item_enabled(int port_mask, int id);
// A chosen item: kind from the id, both device texts cleared, device bytes for 'G', 'P', 'S'.
void prt_conn_item_apply(PrinterRecord *r, int id);
// The list's connection column ("Varonte - Output to file ..."), the popup button's caption.
void prt_conn_list_text(const PrinterRecord *r, char *out, size_t size);
void prt_conn_popup_text(const PrinterRecord *r, char *out, size_t size);
// A typed text goes into its fixed field whole or not at all: a folder, host or name cut to
// fit would name another one. A field keeps its NUL, so it holds size - 1 characters.
bool prt_text_fits(const char *text, size_t size);
// The text into the field, the rest zero; false, the field untouched, when it does not fit.
bool prt_text_store(char *field, size_t size, const char *text);
// The words of a refusal: the field's label and the characters it holds.
std::string prt_text_too_long(const char *label, size_t size);
// The 'N' field: "host,queue" split at the first ','; and back.
void prt_net_field_parts(const char *text, std::string *host, std::string *queue);
void prt_net_field_text(const PrinterRecord *r, char *out, size_t size);
// A text the printer setup takes into its record: the label that names it, the text and the
// field it goes into.
struct PrtTypedText {
    const char *label;
    std::string text;
    char *field;
    size_t size;
};
// The setup's texts for r's kind: the name (none when empty: the name stays), the 'N' field's
// host and queue, the command ('C') or the folder ('F').
std::vector<PrtTypedText> prt_setup_typed(PrinterRecord *r, const char *name, const char *net, const char *command,
                                          const char *folder);
// Each text that fits into its field; the first that does not, or nullptr when all went in.
const PrtTypedText *prt_typed_store(const std::vector<PrtTypedText> &typed);
// The first printer of list (up to its first empty name) other than the one at self (-1: a
// new printer) that is named name; -1 when none is. A print host finds a job's printer by its
// name, so two printers of one list never share one.
int prt_name_taken(const PrinterRecord *list, const char *name, int self);
// Whether the printer at self (-1: a new one) may be named name in list: no other printer is.
// A printer keeps the name it has even where another shares it (a list saved before names
// were kept apart), so that it stays editable and can be renamed. Self is its place in the
// list, never its name: two printers of such a list share one.
bool prt_name_free(const PrinterRecord *list, const char *name, int self);
// Whether a folder typed as the Dir of a printer that writes files is a folder of this
// machine (empty: the default folder, always there).
bool prt_folder_exists(const char *text);
// The words of a taken name, and of a Dir that is no folder of this machine.
std::string prt_name_taken_text(const char *name);
// The words of a print host's printer refused for its name: it keeps the host's name, which
// names it to the host and its folder of profiles.
std::string prt_remote_name_taken_text(const char *name);
std::string prt_no_folder_text(const char *text);
// A driver chosen in the setup: its name, its default resolution, no connection ('F' for a
// driver that can only write files).
void prt_setup_choose_driver(PrinterRecord *r, const PrinterDriverDesc *d);
// OK of the setup: a connection is chosen, or the driver needs none (mask 0 or 1).
bool prt_setup_ok_enabled(const PrinterRecord *r);

// The remote printers of a printer list with their hosts looked up once, to tell which of a
// server's printers the list holds already. Looks names up: never on a window's thread.
struct PrtListedRemote {
    std::string name;
    NetHostAddresses host;
};
std::vector<PrtListedRemote> prt_listed_remotes(const PrinterRecord *list);
// Whether listed holds a printer of that name on that host (the same text ignoring case, or a
// common address).
bool prt_remote_listed(const std::vector<PrtListedRemote> &listed, const char *name, const NetHostAddresses &host);

// Printers of a printer list image from a server (first: its mark, data: L bytes of records)
// that a workstation may use: records up to the first empty name that are not themselves 'H'
// (a file printer is offered: the host writes its files), byte order mended for a foreign
// mark, made kind 'H' with the host's text as device. Printers known already from that host
// are left out and counted in *listed (when given). The count; no lookup.
int prt_browse_records(uint8_t first, const uint8_t *data, size_t n, const NetHostAddresses &host,
                       const std::vector<PrtListedRemote> &known, PrinterRecord *out, int room,
                       int *listed = nullptr);

// A search of a host's printers ("" is "localhost"): the host looked up once, its print server
// asked at that address for its printer list, compared with list (ends at an empty name or
// after PRT_MAX_PRINTERS records). Waits on the name service and the host: run it on a thread
// of its own, never a window's. Once *dropped is set, it ends at its next step with nothing.
struct PrtBrowseResult {
    std::vector<PrinterRecord> found;
    int listed = 0; // the host's printers that list holds already
};
void prt_browse_search(const char *host, const std::vector<PrinterRecord> &list, PrtBrowseResult *out,
                       const std::atomic<bool> *dropped = nullptr);
// The name the lists show: a remote printer's carries its host, so that it is told apart from
// a printer of the same name on this machine.
void prt_printer_label(const PrinterRecord *r, char *out, size_t size);
// The list's additions and removals; false when the list is full or the index is out of it.
bool prt_list_append(const PrinterRecord *r);
bool prt_list_remove(int index);
// The paper table: a new paper in the first empty entry (false when there is none); removal
// moves the following papers up and clears the last one.
bool prt_paper_add(PrinterRecord *r, const char *name, int width, int height);
bool prt_paper_remove(PrinterRecord *r, int index);
// "A3R: 420x297" -> 420, 297; false when the text has no size.
bool prt_paper_parse(const char *item, int *width, int *height);
