// Private heap: small blocks come from size classes carved out of large chunks,
// so a design of millions of segments is released chunk by chunk; large blocks
// are kept on a list of their own. Under AddressSanitizer every block is a
// separate allocation so that overruns are caught at the block's end.
#include "varonte/document/mem.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "libs/xw/xw.h"
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MEM_EACH_BLOCK_ALONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEM_EACH_BLOCK_ALONE 1
#endif
#endif

MemCounters mem_counters;

namespace {

constexpr size_t ALIGN = 16;
constexpr size_t SMALL_MAX = 16384;      // larger blocks stand alone
constexpr size_t CHUNK_SIZE = 1u << 20;  // carved into small blocks
constexpr size_t SMALL_HEADER = 16;      // [unused][size]

struct LargeHeader {
    LargeHeader *prev, *next;
    size_t asked;
    size_t size; // read at block - 8 like every block's size
};
static_assert(sizeof(LargeHeader) == 32, "large header keeps data aligned");

struct Chunk {
    Chunk *next;
    size_t used;
    alignas(16) uint8_t data[CHUNK_SIZE];
};

} // namespace

struct MemHeap {
    Chunk *chunks;
    LargeHeader *large;
    void *free_lists[SMALL_MAX / ALIGN + 1];
};

namespace {

size_t round_size(size_t n) { return n == 0 ? ALIGN : (n + ALIGN - 1) & ~(ALIGN - 1); }
size_t &size_of(void *block) { return *reinterpret_cast<size_t *>(static_cast<uint8_t *>(block) - 8); }

bool alone(size_t rounded)
{
#ifdef MEM_EACH_BLOCK_ALONE
    (void)rounded;
    return true;
#else
    return rounded > SMALL_MAX;
#endif
}

// A chunk is mapped with its pages in place: a design being loaded fills chunk after chunk,
// and one call maps a chunk's pages where touching them would fault once a page.
// Chunks of a heap just destroyed, kept for the next one (a design replaced by another, or
// reloaded for undo): up to SPARE_MAX of them, so that little memory stays held.
constexpr int SPARE_MAX = 64;
Chunk *spares;
int spare_count;

Chunk *new_chunk()
{
    if (spares) {
        Chunk *c = spares;
        spares = c->next;
        spare_count--;
        return c;
    }
    void *p = mmap(nullptr, sizeof(Chunk), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Chunk *>(p);
}

void *heap_alloc(MemHeap *h, size_t size)
{
    size_t r = round_size(size);
    if (alone(r)) {
        auto *hd = static_cast<LargeHeader *>(malloc(sizeof(LargeHeader) + size));
        if (!hd)
            return nullptr;
        hd->prev = nullptr;
        hd->next = h->large;
        if (h->large)
            h->large->prev = hd;
        h->large = hd;
        hd->asked = size;
        hd->size = r;
        return hd + 1;
    }
    void *&list = h->free_lists[r / ALIGN];
    if (list) {
        void *b = list;
        list = *static_cast<void **>(b);
        return b;
    }
    if (!h->chunks || h->chunks->used + SMALL_HEADER + r > CHUNK_SIZE) {
        auto *c = new_chunk();
        if (!c)
            return nullptr;
        c->next = h->chunks;
        c->used = 0;
        h->chunks = c;
    }
    uint8_t *b = h->chunks->data + h->chunks->used + SMALL_HEADER;
    h->chunks->used += SMALL_HEADER + r;
    size_of(b) = r;
    return b;
}

void heap_free(MemHeap *h, void *block)
{
    size_t r = size_of(block);
    if (alone(r)) {
        auto *hd = static_cast<LargeHeader *>(block) - 1;
        if (hd->prev)
            hd->prev->next = hd->next;
        else
            h->large = hd->next;
        if (hd->next)
            hd->next->prev = hd->prev;
        free(hd);
        return;
    }
    void *&list = h->free_lists[r / ALIGN];
    *static_cast<void **>(block) = list;
    list = block;
}

size_t block_asked(void *block)
{
    size_t r = size_of(block);
    return alone(r) ? (static_cast<LargeHeader *>(block) - 1)->asked : r;
}

void heap_release(MemHeap *h)
{
    for (Chunk *c = h->chunks; c;) {
        Chunk *n = c->next;
        if (spare_count < SPARE_MAX) {
            c->next = spares;
            spares = c;
            spare_count++;
        } else {
            munmap(c, sizeof(Chunk));
        }
        c = n;
    }
    for (LargeHeader *l = h->large; l;) {
        LargeHeader *n = l->next;
        free(l);
        l = n;
    }
    free(h);
}

// The heap a block is taken from; made on first use when a caller allocates
// before any raster exists.
MemHeap *current_heap()
{
    if (!mem_counters.heap_exists)
        mem_heap_create();
    return mem_counters.heap;
}

} // namespace

void mem_init()
{
    seg_init_formats();
    mem_counters = MemCounters{};
}

void mem_heap_destroy()
{
    if (mem_counters.heap_exists)
        heap_release(mem_counters.heap);
    mem_counters = MemCounters{};
}

// An existing heap is always destroyed: one left by a raster build that stopped
// before its row table existed would otherwise leak.
void mem_heap_create()
{
    mem_heap_destroy();
    auto *h = static_cast<MemHeap *>(calloc(1, sizeof(MemHeap)));
    if (!h)
        mem_fatal_error("malloc_i", long(sizeof(MemHeap)));
    mem_counters.heap = h;
    mem_counters.heap_exists = 1;
}

size_t mem_heap_block_size(const void *block) { return block ? size_of(const_cast<void *>(block)) : 0; }

void *malloc_i(size_t size)
{
    void *b = size <= MEM_BLOCK_MAX ? heap_alloc(current_heap(), size) : nullptr;
    if (!b)
        mem_fatal_error("malloc_i", long(size));
    mem_counters.used_bytes += size_of(b);
    return b;
}

void *realloc_i(void *block, size_t size)
{
    if (!block)
        return malloc_i(size);
    if (size > MEM_BLOCK_MAX)
        mem_fatal_error("realloc_i", long(size));
    size_t old = size_of(block);
    if (!alone(old) && round_size(size) == old)
        return block;
    void *b = heap_alloc(current_heap(), size);
    if (!b)
        mem_fatal_error("realloc_i", long(size));
    size_t keep = block_asked(block);
    memcpy(b, block, keep < size ? keep : size);
    mem_counters.used_bytes += size_of(b);
    free_i(block);
    return b;
}

void free_i(void *block)
{
    if (!block || !mem_counters.heap_exists)
        return;
    mem_counters.used_bytes -= size_of(block);
    heap_free(mem_counters.heap, block);
}

// Mapped blocks: [descriptor i32][unused][mapped length u64][data...] over an
// unlinked temporary file of the private temporary folder.
namespace {

struct MapHeader {
    int32_t fd;
    int32_t unused;
    uint64_t length;
};
static_assert(sizeof(MapHeader) == MEM_MAP_HEADER, "mapped block header");

MapHeader *map_header(void *block) { return reinterpret_cast<MapHeader *>(static_cast<uint8_t *>(block) - MEM_MAP_HEADER); }

// Reserves the file's blocks so that a full disk is an error here, not a fault later.
int grow_file(int fd, uint64_t length)
{
    if (ftruncate(fd, off_t(length)) != 0)
        return errno;
    int e = posix_fallocate(fd, 0, off_t(length));
    return e == EOPNOTSUPP || e == EINVAL ? 0 : e;
}

// What failed, on which file (the temporary folder when no file was named), and why.
std::string failure_words(const char *what, const std::string &file, int err)
{
    return std::string(what) + " " + (file.empty() ? sys_special_folder_wanted(SYS_FOLDER_TEMP) : file) + ": " + strerror(err);
}

void box_error(const char *what, const std::string &file, int err)
{
    const std::string text = failure_words(what, file, err);
    const char *ok[] = {"OK"};
    app_trace_box(text.c_str(), ok, 1);
    XwMessageBox('!', "Memory Manager Error", text.c_str(), ok[0], nullptr);
}

std::string emergency_save_path()
{
    return std::string(sys_special_folder(SYS_FOLDER_PROFILE)) + "/LastSaveOnMemoryError.dzn";
}

[[noreturn]] void fatal_box(const std::string &text)
{
    // A failure during the emergency save must not save again: the second entry ends at once.
    static std::atomic<int> entered{0};
    if (entered.fetch_add(1) > 0)
        _exit(1);
    const char *save[] = {"Save & Exit"};
    app_trace_box(text.c_str(), save, 1);
    XwMessageBox('!', "Memory Manager Error", text.c_str(), save[0], nullptr);
    if (cur_doc.state != DOC_EMPTY && dzn_save(emergency_save_path().c_str(), DZN_SAVE) == 0)
        cur_doc.state = DOC_SAVED;
    app_quit();
    std::exit(0);
}

// The fatal path where the system said why a temporary file failed: the box tells it in
// words, and what Save & Exit will do.
[[noreturn]] void fatal_in_words(const char *what, const std::string &file, int err)
{
    std::string text = failure_words(what, file, err) + ". The design cannot be held without it: Save & Exit ";
    text += cur_doc.state != DOC_EMPTY ? "saves the open design as " + emergency_save_path() + " and ends the program."
                                       : "ends the program (no design is open to save).";
    fatal_box(text);
}

} // namespace

void *malloc_m(size_t size)
{
    if (size > MEM_BLOCK_MAX)
        mem_fatal_error("malloc_m", long(size));
    std::string name = sys_temp_name("mem");
    int fd = -1, err = errno;
    if (!name.empty()) {
        fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        err = errno;
        unlink(name.c_str());
    }
    if (fd < 0) {
        const char *what = name.empty() ? "No temporary file can be made in" : "The temporary file cannot be opened:";
        box_error(what, name, err);
        fatal_in_words(what, name, err);
    }
    uint64_t length = size + MEM_MAP_HEADER;
    int e = grow_file(fd, length);
    if (e) {
        box_error("The temporary file cannot grow:", name, e);
        close(fd);
        fatal_in_words("The temporary file cannot grow:", name, e);
    }
    void *view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        e = errno;
        close(fd);
        fatal_in_words("The temporary file cannot be mapped:", name, e);
    }
    auto *h = static_cast<MapHeader *>(view);
    h->fd = fd;
    h->length = length;
    return static_cast<uint8_t *>(view) + MEM_MAP_HEADER;
}

void *calloc_m(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total) || total > MEM_BLOCK_MAX)
        mem_fatal_error("calloc_m", -1);
    return malloc_m(total); // fresh file pages read as zero
}

void *realloc_m(void *block, size_t size)
{
    if (!block)
        return malloc_m(size);
    if (size > MEM_BLOCK_MAX)
        mem_fatal_error("realloc_m", EFBIG);
    MapHeader *h = map_header(block);
    int fd = h->fd;
    uint64_t old = h->length, length = size + MEM_MAP_HEADER;
    if (length > old) {
        int e = grow_file(fd, length);
        if (e)
            mem_fatal_error("realloc_m", e);
    }
    void *view = mremap(h, old, length, MREMAP_MAYMOVE);
    if (view == MAP_FAILED)
        mem_fatal_error("realloc_m", errno);
    if (length < old && ftruncate(fd, off_t(length)) != 0) {
        // The smaller view is valid; the file merely keeps its tail.
    }
    h = static_cast<MapHeader *>(view);
    h->length = length;
    return static_cast<uint8_t *>(view) + MEM_MAP_HEADER;
}

void free_m(void *block)
{
    if (!block)
        return;
    MapHeader *h = map_header(block);
    int fd = h->fd;
    munmap(h, h->length);
    close(fd);
}

size_t mem_mapped_size(const void *block)
{
    return block ? map_header(const_cast<void *>(block))->length - MEM_MAP_HEADER : 0;
}

void mem_fatal_error(const char *label, long number)
{
    fatal_box(std::string(label ? label : "") + " failed (err=" + std::to_string(number) + ")");
}
