// The records of which host has each page image's job, and the sweep of ended runs' pages.
#include "varonte/printing/page_hosts.h"

#include "libs/base/fileio.h"
#include "libs/base/sys.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

const char MAGIC[4] = {'V', 'P', 'H', '1'};
enum { AT_STATE = 4, AT_HOST = 8, AT_KEY = 72 };
static_assert(AT_KEY + sizeof PageHostRecord::key == PAGE_HOST_RECORD_SIZE);
static_assert(AT_HOST + sizeof PageHostRecord::host == AT_KEY);

const char PAGE_EXT[] = ".prntemp", RECORD_EXT[] = ".prnhost";

void put_text(char *dst, size_t size, const char *src)
{
    memset(dst, 0, size);
    if (src)
        memcpy(dst, src, strnlen(src, size - 1));
}

bool ends_with(const std::string &s, const char *tail)
{
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The name a page file was made after: ".<hex>#NN.prntemp" is a page of ".<hex>.prntemp".
std::string page_base(const std::string &name)
{
    const size_t ext = name.size() - (sizeof PAGE_EXT - 1);
    if (ext >= 3 && name[ext - 3] == '#')
        return name.substr(0, ext - 3) + PAGE_EXT;
    return name;
}

bool is_page(const char *name) { return sys_wildcard_match(".*.prntemp", name); }

using FileId = std::pair<dev_t, ino_t>;

bool file_id(const std::string &path, FileId *id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// Whether a job of the listing names the page group (by its key, or by a file the job's image
// or pages are).
bool named_by(const PrtHostListing &l, const PageHostRecord &rec, const std::set<FileId> &group)
{
    for (const PrintJobRecord &j : l.jobs) {
        if (rec.key[0] && strncmp(j.key, rec.key, sizeof rec.key) == 0)
            return true;
        const std::string image(j.image_path, strnlen(j.image_path, sizeof j.image_path));
        FileId id;
        if (file_id(image, &id) && group.count(id))
            return true;
        for (int i = 0; i < j.page_count; i++) {
            char page[1100];
            if (job_page_name(image.c_str(), i, page, sizeof page) && file_id(page, &id) && group.count(id))
                return true;
        }
    }
    return false;
}

// Whether a group's job is known to be on no host.
bool known_unneeded(const std::string &record_path, const std::set<FileId> &group,
                    const std::vector<PrtHostListing> &hosts)
{
    uint8_t raw[PAGE_HOST_RECORD_SIZE + 1];
    const long n = file_read_prefix(record_path.c_str(), raw, sizeof raw, true);
    PageHostRecord rec;
    if (n < 0 || !page_host_record_read(raw, size_t(n), &rec))
        return false; // not known where its job went
    if (rec.state == PAGE_NOT_SENT)
        return true;
    for (const PrtHostListing &l : hosts)
        if (strncasecmp(l.host.c_str(), rec.host, sizeof rec.host) == 0 && l.host.size() < sizeof rec.host)
            return l.whole && !named_by(l, rec, group);
    return false; // a host this run does not ask
}

} // namespace

void page_host_record_write(const PageHostRecord *in, uint8_t out[PAGE_HOST_RECORD_SIZE])
{
    memset(out, 0, PAGE_HOST_RECORD_SIZE);
    memcpy(out, MAGIC, sizeof MAGIC);
    out[AT_STATE] = in->state;
    memcpy(out + AT_HOST, in->host, sizeof in->host);
    memcpy(out + AT_KEY, in->key, sizeof in->key);
    out[AT_HOST + sizeof in->host - 1] = 0;
    out[AT_KEY + sizeof in->key - 1] = 0;
}

bool page_host_record_read(const uint8_t *p, size_t n, PageHostRecord *out)
{
    if (n != PAGE_HOST_RECORD_SIZE || memcmp(p, MAGIC, sizeof MAGIC) != 0 || p[AT_STATE] > PAGE_SENT)
        return false;
    out->state = p[AT_STATE];
    memcpy(out->host, p + AT_HOST, sizeof out->host);
    memcpy(out->key, p + AT_KEY, sizeof out->key);
    out->host[sizeof out->host - 1] = 0;
    out->key[sizeof out->key - 1] = 0;
    return out->state == PAGE_NOT_SENT || out->host[0];
}

std::string prt_page_record_path(const char *image_path)
{
    std::string path = image_path ? image_path : "";
    const size_t slash = path.rfind('/');
    if (!ends_with(path, PAGE_EXT) || !is_page(path.c_str() + (slash == std::string::npos ? 0 : slash + 1)))
        return "";
    return path.substr(0, path.size() - (sizeof PAGE_EXT - 1)) + RECORD_EXT;
}

bool prt_page_record_put(const char *image_path, int state, const char *host, const char *key)
{
    const std::string path = prt_page_record_path(image_path);
    if (path.empty())
        return false;
    PageHostRecord rec{};
    rec.state = uint8_t(state);
    put_text(rec.host, sizeof rec.host, host);
    put_text(rec.key, sizeof rec.key, key);
    uint8_t raw[PAGE_HOST_RECORD_SIZE];
    page_host_record_write(&rec, raw);
    return file_write_atomic(path.c_str(), raw, sizeof raw) == 0;
}

void prt_page_record_remove(const char *image_path)
{
    const std::string path = prt_page_record_path(image_path);
    if (!path.empty())
        unlink(path.c_str());
}

void prt_page_sweep_folder(const std::string &folder, const std::vector<PrtHostListing> &hosts)
{
    // Each page image with its pages, by the name they were made after.
    std::map<std::string, std::vector<std::string>> groups;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            if (!is_page(e->d_name))
                continue;
            struct stat st;
            const std::string path = folder + "/" + e->d_name;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                groups[page_base(e->d_name)].push_back(path);
        }
        closedir(d);
    }
    for (const auto &[base, files] : groups) {
        std::set<FileId> group;
        for (const std::string &f : files) {
            FileId id;
            if (file_id(f, &id))
                group.insert(id);
        }
        const std::string image = folder + "/" + base;
        if (!known_unneeded(prt_page_record_path(image.c_str()), group, hosts))
            continue;
        for (const std::string &f : files)
            unlink(f.c_str());
    }
    prt_page_records_tidy(folder);
}

void prt_page_records_tidy(const std::string &folder)
{
    std::set<std::string> pages, records;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        if (is_page(e->d_name))
            pages.insert(page_base(e->d_name));
        else if (sys_wildcard_match(".*.prnhost", e->d_name))
            records.insert(e->d_name);
    }
    closedir(d);
    for (const std::string &r : records) {
        const std::string page = r.substr(0, r.size() - (sizeof RECORD_EXT - 1)) + PAGE_EXT;
        if (!pages.count(page))
            unlink((folder + "/" + r).c_str());
    }
}
