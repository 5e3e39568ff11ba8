// Configured printers ("PrinterList"), their folders of profiles and the profile settings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
    PRT_MAX_PRINTERS = 64,
    PRT_MAX_PAPERS = 150,
    PAPER_SIZE_SIZE = 56,
    PRINTER_RECORD_SIZE = 8768,
    PRINTER_LIST_SIZE = 1 + PRT_MAX_PRINTERS * PRINTER_RECORD_SIZE, // 561,153
    PROFILE_SETTINGS_SIZE = 72,
    PRT_FOLDER_KEY_SIZE = 200,
};

struct PaperSize {
    char name[40];          // an empty name ends the table
    uint16_t width;         // mm (printable area for system papers)
    uint16_t height;        // mm; 0 is a roll
    uint16_t code;          // system paper code
    uint16_t phys_width;    // tenths of a mm
    uint16_t phys_height;
    uint16_t zero[3];
};
static_assert(sizeof(PaperSize) == PAPER_SIZE_SIZE, "PaperSize is 56 bytes");

enum ConnectionKind : char {
    CONN_NONE = 0,
    CONN_COMMAND = 'C',
    CONN_FILE = 'F',
    CONN_GPIB = 'G',
    CONN_REMOTE = 'H',
    CONN_LINUX = 'L',
    CONN_LPR = 'N',
    CONN_PARALLEL = 'P',
    CONN_RAW = 'R',
    CONN_SCSI = 'S',
    CONN_SYSTEM = 'W',
    CONN_MACOSX = 'X',
};

struct PrinterRecord {
    char name[80];          // empty ends the list
    char driver[80];
    char model[40];
    uint16_t dpi;
    PaperSize papers[PRT_MAX_PAPERS];
    char kind;              // ConnectionKind
    char device[40];
    char second[41];        // LPR queue
    uint8_t paper_index;
    char profile[40];
    uint8_t hidden;
    uint8_t reserved[42];
};
static_assert(sizeof(PrinterRecord) == PRINTER_RECORD_SIZE, "PrinterRecord is 8768 bytes");

struct ProfileSettings {
    char name[40];
    uint16_t gamma;         // x 100, 10..400
    uint16_t contrast;      // x 100, 10..200
    uint16_t ink_limit;     // percent, 10..100
    uint16_t options[13];   // [0] quality [1] dithering [2] print mode [3] dot size [4] microweave
};
static_assert(sizeof(ProfileSettings) == PROFILE_SETTINGS_SIZE, "ProfileSettings is 72 bytes");

void paper_size_read(const uint8_t p[PAPER_SIZE_SIZE], PaperSize *out);
void paper_size_write(const PaperSize *in, uint8_t out[PAPER_SIZE_SIZE]);
// `swap`: the list came from a machine of the other byte order (mark not 'I'): the resolution
// and the width and height of each paper up to the first empty name are swapped.
void printer_record_read(const uint8_t p[PRINTER_RECORD_SIZE], PrinterRecord *out, bool swap = false);
void printer_record_write(const PrinterRecord *in, uint8_t out[PRINTER_RECORD_SIZE]);
// `swap`: the sender's mark is not 'I'; the 16 u16 fields from +40 are swapped.
int profile_settings_read(const uint8_t *p, size_t n, ProfileSettings *out, bool swap = false);
void profile_settings_write(const ProfileSettings *in, uint8_t out[PROFILE_SETTINGS_SIZE]);

// A "PrinterList" image (mark and 64 records) into list; the number of printers (records up to
// the first empty name), or -1 when the data is short or has no mark. Records after the count
// are zeroed. A mark other than 'I' swaps the u16 fields.
int prt_list_parse(const uint8_t *p, size_t n, PrinterRecord list[PRT_MAX_PRINTERS]);
int prt_list_count(const PrinterRecord list[PRT_MAX_PRINTERS]);

// The list of this machine.
extern PrinterRecord prt_list[PRT_MAX_PRINTERS];
extern uint8_t prt_current;

std::string prt_list_path();    // "<common data>/Varonte/PrinterList"
std::string prt_gamut_folder(); // "<common data>/Varonte/gamut"

enum { PRT_LOAD_OK = 1, PRT_LOAD_NEW = 0, PRT_LOAD_DAMAGED = -1, PRT_LOAD_SAVE_FAILED = -2 };
// Start-up load: read, merge the system printers, count, reset prt_current, zero the tail,
// save. A missing file gives PRT_LOAD_NEW. A short or unmarked file is kept aside as
// "PrinterList.damaged" before the new list is saved, and PRT_LOAD_DAMAGED tells the caller
// to show it; when it cannot be kept aside nothing is saved over it.
int prt_list_load();
// Writes the whole list (through a temporary file), then gives every printer but 'H' ones
// without a folder its folder with the driver's presets. 1, or 0 when the list was not written.
int prt_list_save();
// Brings the 'W' records in line with the printing system's printers.
void prt_list_merge_windows();
// Fills the paper table of a 'W' record from its system printer; the number of papers.
int prt_windows_paper_list(PrinterRecord *r);

// "%s,%s-%s" (name, driver, model) with every character but letters, digits and " ,.(){}[]-+"
// made '_'.
void prt_folder_key(const PrinterRecord *r, char out[PRT_FOLDER_KEY_SIZE]);
std::string prt_printer_folder(const PrinterRecord *r); // "<gamut folder>/<key>"
// The printer's profiles, oldest first: its folder's ".cfg" names without the extension that
// are profile names (printsrv_profile_name); another, chosen, would print nowhere.
std::vector<std::string> prt_profile_names(const PrinterRecord *r);

// ".cfg" files of a printer folder; names must be plain file names. 1 on success.
int prt_profile_settings_load(const PrinterRecord *r, const char *profile, ProfileSettings *out);
int prt_profile_settings_save(const PrinterRecord *r, const ProfileSettings *s);
// A system printer's ".cfg" holds the printing system's own settings blob.
int prt_profile_blob_save(const PrinterRecord *r, const char *profile, const std::vector<uint8_t> &blob);
int prt_profile_blob_load(const PrinterRecord *r, const char *profile, std::vector<uint8_t> *blob);

// The current profile's gamut "<gamut folder>/<key>/<profile>.gamut": a profile handle, 0 when
// it is missing or not a profile; the save gives the writer's result (0 failure).
int prt_profile_gamut_load(const PrinterRecord *r);
int prt_profile_gamut_save(const PrinterRecord *r, int handle);

// ---- Built-in tables ----

struct PrinterDriverDesc {
    const char *name;
    int port_mask;          // 1 file, 2 network, 4 parallel
    int dpi;
    const char *models[20];
    const char *quality[10];
    const char *dithering[6];
    const char *print_mode[5];
    const char *dot_size[10];
    const char *microweave[10];
    ProfileSettings presets[15]; // ends at the first empty name
};
enum { PRT_DRIVER_COUNT = 15, PRT_MODEL_TEMPLATE_COUNT = 23 };
extern const PrinterDriverDesc prt_driver_table[PRT_DRIVER_COUNT];
// The driver row of that name, or null.
const PrinterDriverDesc *prt_driver_find(const char *name);
int prt_driver_preset_count(const PrinterDriverDesc *d);
// The templates of the setup dialog, in its order.
const PrinterRecord *prt_model_templates();
