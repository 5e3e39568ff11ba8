// Print hosts, their connections and the joined job table.
#include "varonte/printing/print_hosts.h"

#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

HostSlot prt_host_slots[PRT_HOST_SLOTS];
std::atomic<int> prt_host_count{0};
PrintJobRecord prt_jobs[PRT_JOBS_MAX];
std::atomic<int> prt_job_count{0};
std::atomic<uint8_t> prt_jobs_busy{0};
std::atomic<uint8_t> prt_jobs_poll{0};
std::atomic<int> prt_list_state{0};
char prt_local_address[20];

namespace {

std::atomic<int> list_thread_started{0}; // 1 from the start request until the thread ended
std::atomic<int> sync_threads{0};        // sync threads running

void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Text of a fixed field that may lack its NUL.
std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

void slot_take(HostSlot &s)
{
    uint8_t expected = 0;
    while (!s.busy.compare_exchange_weak(expected, 1)) {
        expected = 0;
        sys_sleep(100);
    }
}

void slot_give(HostSlot &s) { s.busy.store(0); }

// Closes a slot's connection once, whoever gets there first.
void slot_close(HostSlot &s)
{
    int fd = s.socket.exchange(0);
    if (fd > 0)
        net_close(fd);
}

void sync_thread_main(void *arg)
{
    prt_host_sync_thread(int(intptr_t(arg)));
    sync_threads.fetch_sub(1);
}

void sync_thread_start(int slot)
{
    sync_threads.fetch_add(1);
    if (sys_start_thread(sync_thread_main, reinterpret_cast<void *>(intptr_t(slot))) == -1)
        sync_threads.fetch_sub(1);
}

void list_thread_main(void *arg)
{
    prt_list_thread(arg);
    list_thread_started.store(0);
}

time_t file_mtime(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Waits in 25 ms steps while cond holds, for at most ms.
template <class F> bool wait_while(F cond, int ms)
{
    for (int t = 0; cond(); t += 25) {
        if (t >= ms)
            return false;
        sys_sleep(25);
    }
    return true;
}

} // namespace

void prt_jobs_lock()
{
    uint8_t expected = 0;
    while (!prt_jobs_busy.compare_exchange_weak(expected, 1)) {
        expected = 0;
        sys_sleep(100);
    }
}

void prt_jobs_unlock() { prt_jobs_busy.store(0); }

void prt_jobs_poll_now()
{
    if (prt_list_state.load() != 1)
        return;
    prt_jobs_poll.store(1);
    // A poll waits for each host's reply; bounded so that a hung thread cannot hang the caller.
    wait_while([] { return prt_jobs_poll.load() != 0 && prt_list_state.load() == 1; }, 60000);
}

void prt_list_thread_start()
{
    int expected = 0;
    if (!list_thread_started.compare_exchange_strong(expected, 1))
        return;
    if (sys_start_thread(list_thread_main, nullptr) == -1)
        list_thread_started.store(0);
}

void prt_list_thread_stop(int wait)
{
    if (list_thread_started.load() != 0 || prt_list_state.load() != 0) {
        wait_while([] { return prt_list_state.load() == 0 && list_thread_started.load() != 0; }, 5000);
        if (prt_list_state.load() == 1)
            prt_list_state.store(-1);
    }
    if (wait)
        wait_while([] { return list_thread_started.load() != 0 || sync_threads.load() != 0; }, 60000);
}

void prt_list_thread(void *)
{
    std::vector<uint8_t> buffer(size_t(PRT_JOBS_MAX) * JOB_RECORD_SIZE);
    std::vector<PrintJobRecord> table(PRT_JOBS_MAX);
    net_startup();
    net_local_address(prt_local_address);
    for (HostSlot &s : prt_host_slots) {
        memset(s.host, 0, sizeof s.host);
        s.addresses = NetHostAddresses{};
        s.busy.store(0);
        s.socket.store(0);
    }
    prt_host_count.store(0);
    prt_list_load();
    prt_list_state.store(1);
    prt_host_threads_start();

    while (prt_list_state.load() != -1) {
        int total = 0;
        for (int i = 0; i < prt_host_count.load() && i < PRT_HOST_SLOTS; i++) {
            HostSlot &s = prt_host_slots[i];
            if (s.socket.load() == 0)
                continue;
            slot_take(s);
            int fd = s.socket.load();
            long got = fd > 0 ? printsrv_get_job_list(fd, buffer.data(), buffer.size()) : 0;
            if (got < 0) {
                // The sync thread reconnects; it takes the busy byte itself.
                if (s.socket.load() != 0) {
                    slot_close(s);
                    sync_thread_start(i);
                }
                got = 0;
            }
            slot_give(s);
            // Each host answers into a room of its own; the joined table keeps the first 256.
            int n = int(got / JOB_RECORD_SIZE);
            for (int k = 0; k < n && total < PRT_JOBS_MAX; k++) {
                PrintJobRecord r;
                if (!job_record_read(buffer.data() + size_t(k) * JOB_RECORD_SIZE, JOB_RECORD_SIZE, &r))
                    continue;
                r.host_slot = uint8_t(i);
                table[size_t(total++)] = r;
            }
        }
        prt_jobs_lock();
        memcpy(prt_jobs, table.data(), size_t(total) * sizeof(PrintJobRecord));
        prt_job_count = total;
        prt_jobs_unlock();
        prt_jobs_poll.store(0);
        for (int step = 0; step < 160 && !prt_jobs_poll.load() && prt_list_state.load() != -1; step++)
            sys_sleep(25);
    }
    for (int i = 0; i < PRT_HOST_SLOTS; i++)
        slot_close(prt_host_slots[i]);
    prt_list_state.store(0);
}

void prt_host_threads_start()
{
    prt_host_count.store(0);
    int count = 0;
    if (!prt_host_slots[0].host[0])
        copy_text(prt_host_slots[0].host, sizeof prt_host_slots[0].host, prt_local_address);
    // Each host is resolved once; a host already in a slot, by name or address, has its slot.
    net_host_resolve(field(prt_host_slots[0].host, sizeof prt_host_slots[0].host).c_str(),
                     &prt_host_slots[0].addresses);
    count = 1;
    prt_host_count.store(count);
    sync_thread_start(0);
    for (int p = 0; p < PRT_MAX_PRINTERS && prt_list[p].name[0]; p++) {
        const PrinterRecord &r = prt_list[p];
        if (r.kind != CONN_REMOTE)
            continue;
        std::string device = field(r.device, sizeof r.device);
        if (device.empty())
            continue;
        NetHostAddresses h;
        net_host_resolve(device.c_str(), &h);
        bool known = false;
        for (int i = 0; i < count && !known; i++)
            known = net_same_host(prt_host_slots[i].addresses, h);
        if (known)
            continue;
        if (count >= PRT_HOST_SLOTS)
            break; // at most 29 remote hosts
        HostSlot &s = prt_host_slots[count];
        copy_text(s.host, sizeof s.host, device.c_str());
        s.addresses = h;
        prt_host_count.store(++count);
        sync_thread_start(count - 1);
    }
}

void prt_host_threads_restart()
{
    for (int i = 0; i < prt_host_count.load() && i < PRT_HOST_SLOTS; i++) {
        slot_close(prt_host_slots[i]);
        prt_host_slots[i].host[0] = 0;
    }
    prt_host_threads_start();
}

int prt_host_mirror_profiles(int socket, const PrinterRecord *printer)
{
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(printer, key);
    DirEntry list[PRT_PROFILE_ENTRIES];
    int n = printsrv_get_profile_list(socket, key, list, PRT_PROFILE_ENTRIES);
    if (n < 0)
        return -1;
    std::string folder = prt_printer_folder(printer);
    sys_mkdir(prt_gamut_folder().c_str());
    sys_mkdir(folder.c_str());
    int mirrored = 0;
    for (int i = 0; i < n; i++) {
        const DirEntry &e = list[i];
        // A host's names become local file names: plain names only.
        if (!printsrv_plain_name(e.name, sizeof e.name))
            continue;
        std::string base = folder + "/" + e.name;
        // A placeholder only where there is no file: a printer of this machine of the same
        // name, driver and model shares the folder, and its settings must stay as they are.
        if (FILE *f = fopen((base + ".cfg").c_str(), "wbx"))
            fclose(f);
        mirrored++;
        if (e.time == 0)
            continue;
        std::string gamut = base + ".gamut";
        if (file_mtime(gamut) < time_t(e.time) && printsrv_get_gamut(socket, key, e.name, gamut.c_str()) < 0)
            return -1;
    }
    return mirrored;
}

void prt_host_sync_thread(int slot)
{
    if (slot < 0 || slot >= PRT_HOST_SLOTS)
        return;
    HostSlot &s = prt_host_slots[slot];
    s.busy.store(1);
    std::string host = field(s.host, sizeof s.host);
    for (;;) {
        int fd;
        while ((fd = printsrv_connect(host.c_str())) < 0) {
            wait_while([] { return prt_list_state.load() > 0; }, 5000);
            if (prt_list_state.load() <= 0) {
                s.busy.store(0);
                return;
            }
        }
        bool ok = true;
        for (int p = 0; ok && p < PRT_MAX_PRINTERS && prt_list[p].name[0]; p++) {
            const PrinterRecord &r = prt_list[p];
            if (r.kind != CONN_REMOTE)
                continue;
            NetHostAddresses device;
            net_host_resolve(field(r.device, sizeof r.device).c_str(), &device);
            if (net_same_host(s.addresses, device))
                ok = prt_host_mirror_profiles(fd, &r) >= 0;
        }
        if (ok) {
            s.socket.store(fd);
            s.busy.store(0);
            return;
        }
        // The connection is out of step: start again on a new one.
        net_close(fd);
        wait_while([] { return prt_list_state.load() > 0; }, 1000);
        if (prt_list_state.load() <= 0) {
            s.busy.store(0);
            return;
        }
    }
}

int prt_host_slot_of(const PrinterRecord *printer)
{
    int count = prt_host_count.load();
    if (printer->kind == CONN_REMOTE) {
        NetHostAddresses device;
        net_host_resolve(field(printer->device, sizeof printer->device).c_str(), &device);
        for (int i = 0; i < count && i < PRT_HOST_SLOTS; i++)
            if (prt_host_slots[i].socket.load() != 0 && net_same_host(prt_host_slots[i].addresses, device))
                return i;
        return -1;
    }
    return count > 0 && prt_host_slots[0].socket.load() != 0 ? 0 : -1;
}

int prt_host_job_submit(const PrinterRecord *printer, PrintJobRecord *job)
{
    int slot = prt_host_slot_of(printer);
    if (slot < 0)
        return -1;
    HostSlot &s = prt_host_slots[slot];
    slot_take(s);
    int fd = s.socket.load();
    int r = -1;
    if (fd > 0 && printsrv_new_job_id(fd, job->key) == 1) {
        job->key[sizeof job->key - 1] = 0;
        uint8_t raw[JOB_RECORD_SIZE];
        job_record_write(job, raw);
        r = printsrv_put_spool_file(fd, job->key, raw, JOB_RECORD_SIZE);
    }
    slot_give(s);
    return r < 0 ? -1 : r == 1 ? 1 : 0;
}

bool prt_host_output_folder(const PrinterRecord *printer, char *out, size_t size)
{
    if (printer->kind != CONN_REMOTE)
        return false;
    int slot = prt_host_slot_of(printer);
    if (slot < 0)
        return false;
    HostSlot &s = prt_host_slots[slot];
    std::vector<uint8_t> image(PRINTER_LIST_SIZE, 0);
    slot_take(s);
    int fd = s.socket.load();
    long n = fd > 0 ? printsrv_get_printer_list(fd, image.data(), image.data() + 1, image.size() - 1) : -1;
    slot_give(s);
    if (n <= 0)
        return false;
    std::vector<PrinterRecord> list(PRT_MAX_PRINTERS);
    int count = prt_list_parse(image.data(), size_t(n) + 1, list.data());
    const std::string name = field(printer->name, sizeof printer->name);
    for (int i = 0; i < count; i++) {
        const PrinterRecord &r = list[size_t(i)];
        if (field(r.name, sizeof r.name) != name)
            continue;
        std::string device = field(r.device, sizeof r.device);
        if (r.kind != CONN_FILE || device.empty() || device.size() >= size)
            return false;
        copy_text(out, size, device.c_str());
        return true;
    }
    return false;
}

bool prt_host_job_delete(const PrintJobRecord *job)
{
    int slot = job->host_slot;
    if (slot >= prt_host_count.load() || slot >= PRT_HOST_SLOTS || prt_host_slots[slot].socket.load() == 0)
        return false;
    HostSlot &s = prt_host_slots[slot];
    char key[PRINTSRV_KEY_SIZE + 1];
    copy_text(key, sizeof key, field(job->key, sizeof job->key).c_str());
    slot_take(s);
    int fd = s.socket.load();
    int reply = fd > 0 ? printsrv_cancel_job(fd, key) : -1;
    slot_give(s);
    if (!job->delete_images)
        return reply >= 0;
    // The images live where the job was rendered; only this machine's are deleted from here.
    std::string raster = field(job->raster_host, sizeof job->raster_host);
    if (raster != prt_local_address)
        return true;
    int d = printsrv_connect(raster.c_str());
    if (d < 0)
        return true;
    std::string image = field(job->image_path, sizeof job->image_path);
    if (job->page_count != 0) {
        for (int i = 0; i < job->page_count; i++) {
            char name[300];
            if (job_page_name(image.c_str(), i, name, sizeof name) && printsrv_delete_file(d, name) < 0)
                break;
        }
    } else {
        printsrv_delete_file(d, image.c_str());
    }
    net_close(d);
    return true;
}

bool prt_host_job_hold_toggle(PrintJobRecord *job)
{
    int slot = job->host_slot;
    if (slot >= prt_host_count.load() || slot >= PRT_HOST_SLOTS || prt_host_slots[slot].socket.load() == 0)
        return false;
    if (job->state < JOB_HELD) {
        job->state = JOB_HELD;
    } else {
        job->state = JOB_QUEUED;
        memset(job->status, 0, sizeof job->status);
    }
    HostSlot &s = prt_host_slots[slot];
    char key[PRINTSRV_KEY_SIZE + 1];
    copy_text(key, sizeof key, field(job->key, sizeof job->key).c_str());
    uint8_t raw[JOB_RECORD_SIZE];
    job_record_write(job, raw);
    slot_take(s);
    int fd = s.socket.load();
    int reply = fd > 0 ? printsrv_put_spool_file(fd, key, raw, JOB_RECORD_SIZE) : -1;
    slot_give(s);
    return reply >= 0;
}
