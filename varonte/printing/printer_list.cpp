// Printer records, the "PrinterList" file, printer folders and profile settings files.
#include "varonte/printing/printer_list.h"
#include "libs/colour/profile.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "platform/spooler/spooler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the table of printers in memory and in the "PrinterList" file, and the folder in which a
// printer's profile and gamut files lie. prt_list_load reads the file, merges in the printers the
// system reports, then has prt_list_save write the result and create folders for new printers. The
// functions share prt_list, where the first empty name ends the list, so entries must stay packed
// at the front. Folder names are built from a printer's name, driver and model, and the profile
// functions find their files through them.
PrinterRecord prt_list[PRT_MAX_PRINTERS];
// Index into prt_list; prt_list_load puts it back to 0 when the list has become too short for it.
uint8_t prt_current;

namespace {

// The width comes from the array's type, so a text cannot be read with a length other than its
// field's.
template <size_t N> void read_text(const uint8_t *p, char (&t)[N]) { get_text(p, N, t); }
template <size_t N> void write_text(uint8_t *p, const char (&t)[N]) { put_text(p, N, t); }

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file_atomic(const std::string &path, const uint8_t *data, size_t n)
{
    // file_write_atomic reports success as 0; callers here get true instead.
    return file_write_atomic(path.c_str(), data, n) == 0;
}

std::string varonte_folder()
{
    return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
}

// Creates the printer's folder with its parents; true when it exists afterwards.
bool make_printer_folder(const std::string &folder)
{
    // The parents go first, outermost to innermost. Their results are not looked at, since a
    // missing parent makes the last call fail anyway.
    sys_mkdir(varonte_folder().c_str());
    sys_mkdir(prt_gamut_folder().c_str());
    return sys_mkdir(folder.c_str()) != 0;
}

std::string profile_path(const PrinterRecord *r, const char *profile, const char *ext)
{
    // The name becomes part of a path, so anything but a plain file name gives an empty path.
    // Callers must test for that before opening a file.
    if (!printsrv_plain_name(profile, PROFILE_SETTINGS_SIZE))
        return "";
    return prt_printer_folder(r) + "/" + profile + ext;
}

uint16_t clamp16(int v)
{
    // Limits instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464, and -1
    // becomes 0.
    return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

} // namespace

// Reads little-endian whatever the source; printer_record_read corrects a foreign list afterwards.
void paper_size_read(const uint8_t p[PAPER_SIZE_SIZE], PaperSize *out)
{
    read_text(p, out->name);
    out->width = get_u16le(p + 40);
    out->height = get_u16le(p + 42);
    out->code = get_u16le(p + 44);
    out->phys_width = get_u16le(p + 46);
    out->phys_height = get_u16le(p + 48);
    // These three words are carried along so that writing the entry puts back what was read.
    for (int i = 0; i < 3; i++)
        out->zero[i] = get_u16le(p + 50 + 2 * i);
}

void paper_size_write(const PaperSize *in, uint8_t out[PAPER_SIZE_SIZE])
{
    write_text(out, in->name);
    put_u16le(out + 40, in->width);
    put_u16le(out + 42, in->height);
    put_u16le(out + 44, in->code);
    put_u16le(out + 46, in->phys_width);
    put_u16le(out + 48, in->phys_height);
    for (int i = 0; i < 3; i++)
        put_u16le(out + 50 + 2 * i, in->zero[i]);
}

void printer_record_read(const uint8_t p[PRINTER_RECORD_SIZE], PrinterRecord *out, bool swap)
{
    read_text(p, out->name);
    read_text(p + 80, out->driver);
    read_text(p + 160, out->model);
    out->dpi = get_u16le(p + 200);
    // The paper table fills bytes 202 to 8601, 8400 bytes, which is 150 entries of 56 bytes. A
    // change to either size would move kind and all fields after it.
    for (int i = 0; i < PRT_MAX_PAPERS; i++)
        paper_size_read(p + 202 + i * PAPER_SIZE_SIZE, &out->papers[i]);
    out->kind = char(p[8602]);
    read_text(p + 8603, out->device);
    read_text(p + 8643, out->second);
    out->paper_index = p[8684];
    read_text(p + 8685, out->profile);
    out->hidden = p[8725];
    memcpy(out->reserved, p + 8726, sizeof out->reserved);
    // The fields were read little-endian above, so a dpi sent as 01 2C stands here as 0x2C01 and
    // becomes 0x012C, 300. The paper loop ends at the first empty name, the end of the table.
    if (swap) {
        out->dpi = bytes_swap16(out->dpi);
        for (int i = 0; i < PRT_MAX_PAPERS && out->papers[i].name[0]; i++) {
            out->papers[i].width = bytes_swap16(out->papers[i].width);
            out->papers[i].height = bytes_swap16(out->papers[i].height);
        }
    }
}

// Takes no byte order: numbers go out little-endian, and prt_list_save puts the matching mark in
// front of the whole list.
void printer_record_write(const PrinterRecord *in, uint8_t out[PRINTER_RECORD_SIZE])
{
    write_text(out, in->name);
    write_text(out + 80, in->driver);
    write_text(out + 160, in->model);
    put_u16le(out + 200, in->dpi);
    for (int i = 0; i < PRT_MAX_PAPERS; i++)
        paper_size_write(&in->papers[i], out + 202 + i * PAPER_SIZE_SIZE);
    out[8602] = uint8_t(in->kind);
    write_text(out + 8603, in->device);
    write_text(out + 8643, in->second);
    out[8684] = in->paper_index;
    write_text(out + 8685, in->profile);
    out[8725] = in->hidden;
    memcpy(out + 8726, in->reserved, sizeof in->reserved);
}

int profile_settings_read(const uint8_t *p, size_t n, ProfileSettings *out, bool swap)
{
    // Refuses a missing or short buffer before out is touched. Longer input is accepted and the
    // rest ignored.
    if (!p || n < PROFILE_SETTINGS_SIZE)
        return 0;
    read_text(p, out->name);
    out->gamma = get_u16(p + 40, swap);
    out->contrast = get_u16(p + 42, swap);
    out->ink_limit = get_u16(p + 44, swap);
    for (int i = 0; i < 13; i++)
        out->options[i] = get_u16(p + 46 + 2 * i, swap);
    return 1;
}

void profile_settings_write(const ProfileSettings *in, uint8_t out[PROFILE_SETTINGS_SIZE])
{
    write_text(out, in->name);
    put_u16le(out + 40, in->gamma);
    put_u16le(out + 42, in->contrast);
    put_u16le(out + 44, in->ink_limit);
    for (int i = 0; i < 13; i++)
        put_u16le(out + 46 + 2 * i, in->options[i]);
}

int prt_list_count(const PrinterRecord list[PRT_MAX_PRINTERS])
{
    int n = 0;
    // Stops at the first empty name, so a record behind a gap does not count.
    while (n < PRT_MAX_PRINTERS && list[n].name[0])
        n++;
    return n;
}

int prt_list_parse(const uint8_t *p, size_t n, PrinterRecord list[PRT_MAX_PRINTERS])
{
    // Cleared before the checks, so a refused list leaves an empty table and not the previous one.
    memset(list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    if (!p || n < PRINTER_LIST_SIZE || p[0] == 0)
        return -1;
    // One mark byte covers the whole list: 'I' is little-endian, another nonzero value means
    // swapped fields, and 0 was refused above.
    bool swap = p[0] != 'I';
    for (int i = 0; i < PRT_MAX_PRINTERS; i++)
        printer_record_read(p + 1 + size_t(i) * PRINTER_RECORD_SIZE, &list[i], swap);
    int count = prt_list_count(list);
    // Records behind a gap were decoded too; they are wiped so that nothing remains past the
    // counted end.
    for (int i = count; i < PRT_MAX_PRINTERS; i++)
        memset(&list[i], 0, sizeof list[i]);
    return count;
}

std::string prt_list_path()
{
    return varonte_folder() + "/PrinterList";
}

std::string prt_gamut_folder()
{
    return varonte_folder() + "/gamut";
}

void prt_folder_key(const PrinterRecord *r, char out[PRT_FOLDER_KEY_SIZE])
{
    // Changing the name, driver or model of a record changes this key, and with it the folder
    // where its profiles are looked for.
    snprintf(out, PRT_FOLDER_KEY_SIZE, "%.79s,%.79s-%.39s", r->name, r->driver, r->model);
    for (char *c = out; *c; c++) {
        // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. "Lab:1" with
        // driver "Windows" and no model gives "Lab_1,Windows-".
        unsigned char u = uint8_t(*c);
        bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (!alnum && !strchr(" ,.(){}[]-+", u))
            *c = '_';
    }
}

std::string prt_printer_folder(const PrinterRecord *r)
{
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(r, key);
    return prt_gamut_folder() + "/" + key;
}

std::vector<std::string> prt_profile_names(const PrinterRecord *r)
{
    std::vector<std::string> names;
    // The order by file time is what prt_list_save prepares when it spaces out the times of the
    // presets.
    for (const DirItem &e : sys_list_dir(prt_printer_folder(r).c_str(), "*.cfg", SYS_LIST_FILES, SYS_SORT_TIME)) {
        // The pattern guarantees the ending, so taking off the 4 characters of ".cfg" cannot run
        // below zero.
        std::string name = e.name.substr(0, e.name.size() - 4);
        if (printsrv_profile_name(name.c_str()))
            names.push_back(std::move(name));
    }
    return names;
}

int prt_profile_settings_load(const PrinterRecord *r, const char *profile, ProfileSettings *out)
{
    std::string path = profile_path(r, profile, ".cfg");
    uint8_t buf[PROFILE_SETTINGS_SIZE];
    if (path.empty())
        return 0;
    // Only the leading bytes are needed. A failed read is negative and must be caught before the
    // cast to size_t; a short one is refused by profile_settings_read.
    long n = file_read_prefix(path.c_str(), buf, sizeof buf);
    return n < 0 ? 0 : profile_settings_read(buf, size_t(n), out);
}

int prt_profile_settings_save(const PrinterRecord *r, const ProfileSettings *s)
{
    // The name inside the settings is also the file name, so saving under another name makes a
    // second profile.
    std::string path = profile_path(r, s->name, ".cfg");
    if (path.empty())
        return 0;
    uint8_t buf[PROFILE_SETTINGS_SIZE];
    profile_settings_write(s, buf);
    return write_file_atomic(path, buf, sizeof buf);
}

int prt_profile_blob_save(const PrinterRecord *r, const char *profile, const std::vector<uint8_t> &blob)
{
    // Shares the ".cfg" path with the settings functions but stores the bytes as they are: a
    // system printer's settings have the spooler's own form.
    std::string path = profile_path(r, profile, ".cfg");
    return !path.empty() && write_file_atomic(path, blob.data(), blob.size());
}

int prt_profile_blob_load(const PrinterRecord *r, const char *profile, std::vector<uint8_t> *blob)
{
    std::string path = profile_path(r, profile, ".cfg");
    // Emptied first, so a failure does not leave the caller with older bytes.
    blob->clear();
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    uint8_t buf[4096];
    size_t n;
    // Stops collecting at 16 << 20 = 16,777,216 bytes, which bounds the memory a huge file can
    // take. An empty file still returns 1 with an empty blob; 0 means it could not be opened.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && blob->size() < (16u << 20))
        blob->insert(blob->end(), buf, buf + n);
    fclose(f);
    return 1;
}

int prt_profile_gamut_load(const PrinterRecord *r)
{
    // Goes by the profile selected in the record, so r->profile must be set before loading or
    // saving a gamut.
    std::string path = profile_path(r, r->profile, ".gamut");
    return path.empty() ? 0 : color_profile_open(path.c_str());
}

int prt_profile_gamut_save(const PrinterRecord *r, int handle)
{
    std::string path = profile_path(r, r->profile, ".gamut");
    return path.empty() ? 0 : gamut_write(handle, path.c_str());
}

int prt_list_save()
{
    // The file has a fixed size: the mark byte, then every slot of the table, used or not.
    // prt_list_load takes a shorter file as damaged.
    std::vector<uint8_t> buf(PRINTER_LIST_SIZE, 0);
    buf[0] = 'I';
    for (int i = 0; i < PRT_MAX_PRINTERS; i++)
        printer_record_write(&prt_list[i], buf.data() + 1 + size_t(i) * PRINTER_RECORD_SIZE);
    sys_mkdir(varonte_folder().c_str());
    // Kept for the return value: trouble with folders or presets below does not turn a saved list
    // into a failure.
    int ok = write_file_atomic(prt_list_path(), buf.data(), buf.size());

    // A printer gets its folder and its driver's presets once; an existing folder is left alone.
    time_t now = time(nullptr);
    for (int i = 0; i < PRT_MAX_PRINTERS; i++) {
        const PrinterRecord &r = prt_list[i];
        if (!r.name[0] || r.kind == CONN_REMOTE)
            continue;
        std::string folder = prt_printer_folder(&r);
        // The folder itself is the sign that the presets were handed out, so presets the user has
        // since changed or removed do not come back.
        if (is_dir(folder) || !make_printer_folder(folder))
            continue;
        const PrinterDriverDesc *d = prt_driver_find(r.driver);
        if (!d)
            continue;
        // With three presets the files are dated 20, 19 and 18 seconds before now, which keeps
        // their order apart even with times in whole seconds.
        int presets = prt_driver_preset_count(d);
        for (int p = 0; p < presets; p++) {
            std::string path = folder + "/" + d->presets[p].name + ".cfg";
            uint8_t cfg[PROFILE_SETTINGS_SIZE];
            profile_settings_write(&d->presets[p], cfg);
            // The print server lists profiles by the time of their ".cfg", so presets keep table order.
            if (write_file_atomic(path, cfg, sizeof cfg))
                sys_set_file_time(path.c_str(), now - 20 + p, now - 20 + p);
        }
    }
    return ok;
}

int prt_windows_paper_list(PrinterRecord *r)
{
    std::vector<SpoolerPaper> papers;
    // Cleared before asking, so a spooler failure leaves the printer with no papers.
    memset(r->papers, 0, sizeof r->papers);
    if (spooler_papers(r->device, &papers) < 0)
        return 0;
    // One entry always stays empty to end the table.
    int n = 0;
    for (const SpoolerPaper &sp : papers) {
        if (n >= PRT_MAX_PAPERS - 1)
            break;
        // An empty name would end the table early and hide the papers after it.
        if (sp.name.empty())
            continue;
        PaperSize &p = r->papers[n++];
        copy_text(p.name, sizeof p.name, sp.name.c_str());
        p.code = clamp16(sp.code);
        p.phys_width = clamp16(sp.phys_width);
        p.phys_height = clamp16(sp.phys_height);
        p.width = clamp16(sp.area_width);
        p.height = clamp16(sp.area_height);
    }
    return n;
}

namespace {

// The resolution a new system printer gets: the largest square one, halved above 599 dpi.
int system_printer_dpi(const char *device)
{
    std::vector<SpoolerResolution> res;
    int dpi = 0;
    // Unequal pairs are passed over: from 600x600 and 1200x600 the result is 600, halved to 300
    // below. With no square resolution the device's own dpi is asked for, and 300 is the last
    // resort.
    if (spooler_resolutions(device, &res) >= 0)
        for (const SpoolerResolution &r : res)
            if (r.x == r.y && r.x > dpi)
                dpi = r.x;
    if (dpi <= 0)
        dpi = spooler_device_dpi(device);
    if (dpi <= 0)
        dpi = 300;
    if (dpi > 599)
        dpi /= 2;
    // The caller stores the value in a 16-bit field.
    return dpi > 65535 ? 65535 : dpi;
}

bool system_kind_first(char k)
{
    return k == CONN_SYSTEM || k == CONN_MACOSX || k == CONN_LINUX;
}

} // namespace

// Collects the system's printers in scratch, builds the new list in merged and copies it back at
// the end, so prt_list stays readable as the old list throughout. Known system printers keep their
// settings, those the system no longer reports drop out, new ones are added, and printers of other
// kinds stay.
void prt_list_merge_windows()
{
    std::vector<SpoolerPrinter> printers;
    // A printing system that cannot answer must not cost the user the printers it knew.
    if (spooler_printers(&printers) < 0)
        return;

    PrinterRecord zero;
    memset(&zero, 0, sizeof zero);
    std::vector<PrinterRecord> scratch(PRT_MAX_PRINTERS, zero), merged(PRT_MAX_PRINTERS, zero);
    // Marks the scratch entries an old record has claimed. It keeps two records from claiming the
    // same one, and what stays unmarked is new.
    bool used[PRT_MAX_PRINTERS] = {};
    int ns = 0;
    for (const SpoolerPrinter &sp : printers) {
        if (ns >= PRT_MAX_PRINTERS)
            break;
        PrinterRecord &r = scratch[ns++];
        std::string name = sp.name;
        if (!sp.server.empty()) {
            std::string server = sp.server;
            // A server "\\desk" with the printer "Photo" is shown as "Photo on desk".
            while (!server.empty() && server[0] == '\\')
                server.erase(0, 1);
            name = sp.printer + " on " + server;
        }
        copy_text(r.name, sizeof r.name, name.c_str());
        copy_text(r.driver, sizeof r.driver, "Windows");
        r.kind = CONN_SYSTEM;
        // The system's own name, without the rewording above: it is the key for matching old
        // records and for later spooler calls.
        copy_text(r.device, sizeof r.device, sp.name.c_str());
    }

    int n = 0;
    // An old record adds at most one entry, so merged cannot overflow here; the loop for new
    // printers needs its own limit.
    for (int i = 0; i < PRT_MAX_PRINTERS && prt_list[i].name[0]; i++) {
        const PrinterRecord &r = prt_list[i];
        if (r.kind != CONN_SYSTEM) {
            merged[n++] = r;
            continue;
        }
        for (int s = 0; s < ns; s++) {
            if (!used[s] && strcmp(scratch[s].device, r.device) == 0) {
                used[s] = true;
                merged[n] = r;
                // Only the shown name is refreshed; resolution, papers and the chosen profile stay
                // as the user left them.
                memcpy(merged[n].name, scratch[s].name, sizeof merged[n].name);
                n++;
                break;
            }
        }
    }

    for (int s = 0; s < ns && n < PRT_MAX_PRINTERS; s++) {
        if (used[s])
            continue;
        std::vector<uint8_t> settings;
        // A printer whose settings cannot be fetched is left out for now. As it is not in the
        // list, the next merge tries it again.
        if (spooler_settings(scratch[s].device, &settings) <= 0 || settings.empty())
            continue;
        PrinterRecord &r = merged[n++];
        r = scratch[s];
        r.dpi = uint16_t(system_printer_dpi(r.device));
        // This also creates the folder before prt_list_save looks for it, so that save adds no
        // presets to it.
        if (make_printer_folder(prt_printer_folder(&r)))
            prt_profile_blob_save(&r, "Default", settings);
        prt_windows_paper_list(&r);
    }

    int out = 0;
    // Two passes move the system kinds to the front without disturbing the order within either
    // group: remote A, system B, remote C, system D becomes B, D, A, C.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < n; i++)
            if (system_kind_first(merged[i].kind) == (pass == 0))
                prt_list[out++] = merged[i];
    // The new list may be shorter than the old one, whose last records would otherwise still
    // count.
    for (int i = out; i < PRT_MAX_PRINTERS; i++)
        memset(&prt_list[i], 0, sizeof prt_list[i]);
}

int prt_list_load()
{
    memset(prt_list, 0, sizeof prt_list);
    std::string path = prt_list_path();
    std::vector<uint8_t> buf(PRINTER_LIST_SIZE);
    long got = file_read_prefix(path.c_str(), buf.data(), buf.size());
    int status = PRT_LOAD_OK;
    bool may_save = true;
    if (got < 0) {
        // errno must be read right after the failed read, before another call can change it. Only
        // a missing file counts as a first start.
        status = errno == ENOENT ? PRT_LOAD_NEW : PRT_LOAD_DAMAGED;
        // A list that exists but cannot be read is never replaced.
        may_save = status == PRT_LOAD_NEW;
    } else if (size_t(got) < buf.size() || buf[0] != 'I') {
        status = PRT_LOAD_DAMAGED;
        std::string aside = path + ".damaged";
        // The damaged file is moved aside before a new list may take its place. If the move fails,
        // nothing is saved and the file stays where it is.
        may_save = rename(path.c_str(), aside.c_str()) == 0;
    } else {
        prt_list_parse(buf.data(), buf.size(), prt_list);
    }

    // Runs whatever the status, so the system's printers are offered even when the file could not
    // be used.
    prt_list_merge_windows();
    int count = prt_list_count(prt_list);
    if (prt_current >= count)
        prt_current = 0;
    for (int i = count; i < PRT_MAX_PRINTERS; i++)
        memset(&prt_list[i], 0, sizeof prt_list[i]);
    if (!may_save)
        return status;
    // A failed save does not replace PRT_LOAD_DAMAGED, so the caller still learns of the damage.
    if (!prt_list_save() && status != PRT_LOAD_DAMAGED)
        return PRT_LOAD_SAVE_FAILED;
    return status;
}
