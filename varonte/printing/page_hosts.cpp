// The records of which host has each page image's job, and the sweep of ended runs' pages.
#include "varonte/printing/page_hosts.h"

#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

const char MAGIC[4] = {'V', 'P', 'H', '2'}, MAGIC_V1[4] = {'V', 'P', 'H', '1'};
enum { AT_STATE = 4, AT_HOST = 8, AT_KEY = 72, AT_ADDRESS = 88, AT_PORT = 92 };
static_assert(AT_HOST + sizeof PageHostRecord::host == AT_KEY);
static_assert(AT_KEY + sizeof PageHostRecord::key == AT_ADDRESS && int(AT_ADDRESS) == int(PAGE_HOST_RECORD_V1_SIZE));
static_assert(AT_PORT + 2 + 2 == PAGE_HOST_RECORD_SIZE);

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

bool record_put(const char *image_path, const PageHostRecord &rec)
{
    const std::string path = prt_page_record_path(image_path);
    if (path.empty())
        return false;
    uint8_t raw[PAGE_HOST_RECORD_SIZE];
    page_host_record_write(&rec, raw);
    return file_write_atomic(path.c_str(), raw, sizeof raw) == 0;
}

using FileId = std::pair<dev_t, ino_t>;

bool file_id(const std::string &path, FileId *id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// One page image of an ended run: its files, what they are, and its record.
struct PageGroup {
    std::vector<std::string> files;
    std::set<FileId> ids;
    PageHostRecord rec;
};

void remove_group(const PageGroup &g)
{
    for (const std::string &f : g.files)
        unlink(f.c_str());
}

// The page groups of folder whose records say where their jobs went; those whose jobs never
// went out are removed at once. A page without a readable record, or whose record does not say
// where its job went, is not known to be unneeded and is left out.
void gather(const std::string &folder, std::vector<PageGroup> *sent)
{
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
    for (auto &[base, files] : groups) {
        const std::string image = folder + "/" + base;
        uint8_t raw[PAGE_HOST_RECORD_SIZE + 1];
        const long n = file_read_prefix(prt_page_record_path(image.c_str()).c_str(), raw, sizeof raw, true);
        PageGroup g;
        g.files = std::move(files);
        if (n < 0 || !page_host_record_read(raw, size_t(n), &g.rec))
            continue;
        if (g.rec.state == PAGE_NOT_SENT) {
            remove_group(g);
            continue;
        }
        if (!g.rec.address || !g.rec.port)
            continue;
        for (const std::string &f : g.files) {
            FileId id;
            if (file_id(f, &id))
                g.ids.insert(id);
        }
        sent->push_back(std::move(g));
    }
}

// The pages whose jobs went to one place, and the asking of that host.
struct HostAsk {
    uint32_t address;
    int port;
    std::vector<PageGroup> pages;
};

// Asks the host its whole queue on a connection of its own and removes the pages none of its
// jobs names. Bounded by the client's time-outs; a host that does not answer, or lists as many
// jobs as the wire allows, keeps its pages.
void ask_host(const HostAsk &h)
{
    char text[20];
    net_address_text(h.address, text);
    const int s = printsrv_connect_port(text, h.port);
    if (s < 0)
        return;
    std::vector<uint8_t> buffer(size_t(PRINTSRV_LIST_JOBS) * JOB_RECORD_SIZE);
    const long got = printsrv_get_job_list(s, buffer.data(), buffer.size());
    net_close(s);
    if (got < 0 || got / JOB_RECORD_SIZE >= PRINTSRV_LIST_JOBS)
        return;
    // What the jobs name, gathered once: their keys and the files their images and pages are.
    std::set<std::string> keys;
    std::set<FileId> named;
    for (long at = 0; at + JOB_RECORD_SIZE <= got; at += JOB_RECORD_SIZE) {
        PrintJobRecord j;
        if (!job_record_read(buffer.data() + at, JOB_RECORD_SIZE, &j))
            continue;
        keys.insert(std::string(j.key, strnlen(j.key, sizeof j.key)));
        const std::string image(j.image_path, strnlen(j.image_path, sizeof j.image_path));
        FileId id;
        if (file_id(image, &id))
            named.insert(id);
        for (int i = 0; i < j.page_count; i++) {
            char page[1100];
            if (job_page_name(image.c_str(), i, page, sizeof page) && file_id(page, &id))
                named.insert(id);
        }
    }
    for (const PageGroup &g : h.pages) {
        if (g.rec.key[0] && keys.count(g.rec.key))
            continue;
        bool in_use = false;
        for (const FileId &id : g.ids)
            in_use = in_use || named.count(id);
        if (!in_use)
            remove_group(g);
    }
}

// The askers of one sweep, counted down as they end.
struct Askers {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

struct AskJob {
    HostAsk host;
    std::shared_ptr<Askers> askers;
};

void ask_main(void *arg)
{
    std::unique_ptr<AskJob> job(static_cast<AskJob *>(arg));
    ask_host(job->host);
    {
        std::lock_guard<std::mutex> g(job->askers->lock);
        job->askers->running--;
    }
    job->askers->ended.notify_all();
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
    memcpy(out + AT_ADDRESS, &in->address, 4); // already in network order
    put_u16le(out + AT_PORT, in->port);
}

bool page_host_record_read(const uint8_t *p, size_t n, PageHostRecord *out)
{
    const bool v2 = n == PAGE_HOST_RECORD_SIZE && memcmp(p, MAGIC, sizeof MAGIC) == 0;
    const bool v1 = n == PAGE_HOST_RECORD_V1_SIZE && memcmp(p, MAGIC_V1, sizeof MAGIC_V1) == 0;
    if ((!v1 && !v2) || p[AT_STATE] > PAGE_SENT)
        return false;
    out->state = p[AT_STATE];
    memcpy(out->host, p + AT_HOST, sizeof out->host);
    memcpy(out->key, p + AT_KEY, sizeof out->key);
    out->host[sizeof out->host - 1] = 0;
    out->key[sizeof out->key - 1] = 0;
    out->address = 0;
    out->port = 0;
    if (v2) {
        memcpy(&out->address, p + AT_ADDRESS, 4);
        out->port = get_u16le(p + AT_PORT);
    }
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

bool prt_page_record_not_sent(const char *image_path)
{
    PageHostRecord rec{};
    rec.state = PAGE_NOT_SENT;
    return record_put(image_path, rec);
}

bool prt_page_record_sent(const char *image_path, const char *host, const char *key, int fd)
{
    PageHostRecord rec{};
    rec.state = PAGE_SENT;
    put_text(rec.host, sizeof rec.host, host);
    put_text(rec.key, sizeof rec.key, key);
    int port = 0;
    if (net_socket_peer(fd, &rec.address, &port))
        rec.port = uint16_t(port);
    return record_put(image_path, rec);
}

void prt_page_record_remove(const char *image_path)
{
    const std::string path = prt_page_record_path(image_path);
    if (!path.empty())
        unlink(path.c_str());
}

void prt_page_sweep(const std::vector<std::string> &folders)
{
    std::vector<PageGroup> sent;
    for (const std::string &folder : folders)
        gather(folder, &sent);
    // One asking a place: a host is asked once, however many pages and folders it has.
    std::map<std::pair<uint32_t, int>, HostAsk> hosts;
    for (PageGroup &g : sent) {
        HostAsk &h = hosts[{g.rec.address, g.rec.port}];
        h.address = g.rec.address;
        h.port = g.rec.port;
        h.pages.push_back(std::move(g));
    }
    auto askers = std::make_shared<Askers>();
    std::vector<HostAsk> here;
    for (auto &[place, h] : hosts) {
        auto *job = new AskJob{std::move(h), askers};
        {
            std::lock_guard<std::mutex> g(askers->lock);
            askers->running++;
        }
        if (sys_start_thread(ask_main, job) == -1) {
            {
                std::lock_guard<std::mutex> g(askers->lock);
                askers->running--;
            }
            here.push_back(std::move(job->host));
            delete job;
        }
    }
    for (const HostAsk &h : here)
        ask_host(h);
    {
        std::unique_lock<std::mutex> g(askers->lock);
        askers->ended.wait(g, [&] { return askers->running == 0; });
    }
    for (const std::string &folder : folders)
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
