// The handle layer over gamut files and ICC profiles (LittleCMS 2).
#include "libs/colour/profile.h"

#include "libs/base/bytes.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// An open ICC profile and its two transforms. The slot table and every thread converting
// through it share it, so a close never pulls a transform from under a conversion.
struct ColorProfileSlot {
    // Modification time of the file for a profile opened by path, the time of opening for one
    // opened from memory or built in.
    int64_t created = 0;
    // Read under slots_lock shared and renamed under it exclusively; conversions never read it.
    mutable char description[200] = {};
    // A profile opened from memory leaves this empty too, and a path that cannot be made absolute
    // is kept as it was given.
    std::string path;  // absolute; empty for the built-in profile
    cmsHPROFILE profile = nullptr;
    cmsHTRANSFORM to_lab = nullptr;
    cmsHTRANSFORM from_lab = nullptr;
    cmsHTRANSFORM spare = nullptr;  // never made here; released on close when present
    int32_t grid_points = 0;

    ColorProfileSlot() = default;
    ColorProfileSlot(const ColorProfileSlot &) = delete;
    ColorProfileSlot &operator=(const ColorProfileSlot &) = delete;
    // Each member is tested because a slot whose opening failed halfway is dropped through here as
    // well, with some handles still null. The transforms go before the profile they were made
    // from. It runs on whichever thread lets go of the last reference, which may be a converting
    // thread long after the close.
    ~ColorProfileSlot()
    {
        if (to_lab)
            cmsDeleteTransform(to_lab);
        if (from_lab)
            cmsDeleteTransform(from_lab);
        if (spare)
            cmsDeleteTransform(spare);
        if (profile)
            cmsCloseProfile(profile);
    }
};

struct IccSlot {
    std::shared_ptr<const ColorProfileSlot> open;  // null when free; guarded by slots_lock
    std::atomic<uint64_t> generation{0};           // moves on at every open and close
};

// Files above this size are neither gamut files nor profiles the suite makes.
const size_t MAX_PROFILE_BYTES = size_t(256) << 20;

// Where both locks are needed, build_lock is taken first and slots_lock inside it. Code that holds
// slots_lock must not wait for build_lock, or the two could block each other.
std::shared_mutex slots_lock;  // gamut conversions shared; open, close and table installs exclusive
std::mutex build_lock;         // one table build at a time
std::shared_ptr<Gamut> gamut_slots[COLOR_PROFILE_GAMUT_SLOTS];
IccSlot icc_slots[COLOR_PROFILE_ICC_SLOTS];
// Made once by color_profile_init and shared by the transforms of every ICC profile, so the init
// has to come before any make_transforms. It is never closed.
cmsHPROFILE lab_profile = nullptr;
std::once_flag init_once;

// Swallows LittleCMS error messages; a failure shows only in the null or zero results that the
// callers test.
void silent_lcms(cmsContext, cmsUInt32Number, const char *) {}

// Handle h names slot h - 1, which leaves 0 free to mean no profile.
bool is_gamut_handle(ColorProfileHandle h) { return h >= 1 && h <= COLOR_PROFILE_GAMUT_SLOTS; }
bool is_icc_handle(ColorProfileHandle h)
{
    return h >= COLOR_PROFILE_ICC_BASE && h < COLOR_PROFILE_ICC_BASE + COLOR_PROFILE_ICC_SLOTS;
}

// The open gamut of a handle, or null. Caller holds slots_lock.
Gamut *gamut_of(ColorProfileHandle h) { return is_gamut_handle(h) ? gamut_slots[h - 1].get() : nullptr; }
// The open profile of an ICC handle, or null. Caller holds slots_lock.
const ColorProfileSlot *icc_of(ColorProfileHandle h)
{
    return is_icc_handle(h) ? icc_slots[h - COLOR_PROFILE_ICC_BASE].open.get() : nullptr;
}

// Each thread keeps its own reference to the profiles it converts through and renews it
// only when the slot's generation has moved on: a conversion then writes nothing that
// other threads share, and a profile closed meanwhile stays whole until the thread lets
// it go (at its next conversion through that handle, or when it ends).
struct IccThreadCache {
    // Both this and the slot's own counter start at 0 with a null profile, so a slot that was
    // never opened matches at once and gives null without taking the lock.
    uint64_t generation[COLOR_PROFILE_ICC_SLOTS] = {};
    std::shared_ptr<const ColorProfileSlot> profile[COLOR_PROFILE_ICC_SLOTS];
};
thread_local IccThreadCache icc_cache;

// Gives the profile to convert through, or null for a gamut handle, a closed slot or a number out
// of range. The bare pointer is held up by this thread's cache, so it stays good until the same
// thread calls here again with the same handle.
const ColorProfileSlot *icc_for_conversion(ColorProfileHandle h)
{
    if (!is_icc_handle(h))
        return nullptr;
    const int i = h - COLOR_PROFILE_ICC_BASE;
    IccThreadCache &c = icc_cache;
    // The acquire load pairs with the release in set_icc. Example: the first open moves the slot
    // from 0 to 1, the thread's cached 0 differs, and it fetches the profile; later calls find 1
    // on both sides and skip the lock.
    if (icc_slots[i].generation.load(std::memory_order_acquire) != c.generation[i]) {
        std::shared_lock lock(slots_lock);
        c.profile[i] = icc_slots[i].open;
        // Read again under the lock, since the slot may have changed after the test above. Writers
        // hold the lock exclusively, so this number belongs to the pointer just copied, and
        // relaxed order is enough.
        c.generation[i] = icc_slots[i].generation.load(std::memory_order_relaxed);
    }
    return c.profile[i].get();
}

// Installs or removes the profile of an ICC slot. Caller holds slots_lock exclusively;
// the slot's previous profile is handed back so that it is released outside the lock.
std::shared_ptr<const ColorProfileSlot> set_icc(int slot, std::shared_ptr<const ColorProfileSlot> p)
{
    // After the swap p holds the slot's former profile, which the caller must keep until it has
    // released slots_lock.
    std::swap(icc_slots[slot].open, p);
    // Without this step threads that have the old profile cached would go on using it after a
    // close or a reopening of the slot.
    icc_slots[slot].generation.fetch_add(1, std::memory_order_release);
    return p;
}

// Grid points per side of the CLUT in the profile's 'A2B1' tag, 0 when it has none.
int32_t a2b1_grid_points(cmsHPROFILE p)
{
    if (!cmsIsTag(p, cmsSigAToB1Tag))
        return 0;
    // With a null buffer the call only reports the size of the tag.
    cmsUInt32Number size = cmsReadRawTag(p, cmsSigAToB1Tag, nullptr, 0);
    // At least 12 bytes are needed for the read of byte 10 below; the upper limit of 64 MB bounds
    // the allocation, as the size comes from the file.
    if (size < 12 || size > (64u << 20))
        return 0;
    std::vector<uint8_t> raw(size);
    if (cmsReadRawTag(p, cmsSigAToB1Tag, raw.data(), size) != size)
        return 0;
    uint32_t type = get_u32be(raw.data());
    // Both older table types keep one grid size for all inputs in byte 10.
    if (type == cmsSigLut8Type || type == cmsSigLut16Type)
        return raw[10];
    // The newer type holds the offset of its CLUT in bytes 24 to 27, and the CLUT opens with 16
    // bytes of grid sizes, one per input; the first input's is returned. Size 32 or more keeps
    // size - 16 from wrapping. For a tag of 100 bytes the last offset accepted is 84, and offset 0
    // means there is no CLUT.
    if (type == cmsSigLutAtoBType && size >= 32) {
        uint32_t clut = get_u32be(raw.data() + 24);
        if (clut == 0 || clut > size - 16)
            return 0;
        return raw[clut];
    }
    return 0;
}

// Makes the two transforms of an RGB profile; false (nothing kept) when either fails.
bool make_transforms(ColorProfileSlot *s)
{
    // With the cache off, a transform carries no last colour from one call to the next, which
    // matters because several threads convert through the same one. With optimisation off,
    // LittleCMS does not replace the profile's steps by a resampled table.
    const cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    // The transforms read and write three bytes a colour, so a CMYK or grey profile cannot be
    // used.
    if (cmsGetColorSpace(s->profile) != cmsSigRgbData)
        return false;
    s->to_lab = cmsCreateTransform(s->profile, TYPE_RGB_8, lab_profile, TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC,
                                   flags);
    s->from_lab = cmsCreateTransform(lab_profile, TYPE_Lab_DBL, s->profile, TYPE_RGB_8,
                                     INTENT_ABSOLUTE_COLORIMETRIC, flags);
    // When only one of the two was made it stays in s, and the destructor releases it once the
    // caller drops the slot.
    return s->to_lab && s->from_lab;
}

// Caller holds slots_lock.
int free_icc_slot()
{
    for (int i = 0; i < COLOR_PROFILE_ICC_SLOTS; i++)
        if (!icc_slots[i].open)
            return i;
    return -1;
}

// Spares the work of reading a profile when the table is full. The answer may be out of date as
// soon as the lock is released, so install_icc searches again under the exclusive lock.
bool icc_slot_free()
{
    std::shared_lock lock(slots_lock);
    return free_icc_slot() >= 0;
}

// Puts a profile made outside the lock into the first free slot; 0 when none is free.
ColorProfileHandle install_icc(std::unique_ptr<ColorProfileSlot> s)
{
    // Declared before the lock so that it is destroyed after it: whatever set_icc hands back is
    // released with slots_lock already free.
    std::shared_ptr<const ColorProfileSlot> old;
    std::unique_lock lock(slots_lock);
    int slot = free_icc_slot();
    if (slot < 0)
        return 0;
    old = set_icc(slot, std::move(s));
    return COLOR_PROFILE_ICC_BASE + slot;
}

ColorProfileHandle open_builtin_srgb()
{
    if (!icc_slot_free())
        return 0;
    auto s = std::make_unique<ColorProfileSlot>();
    s->profile = cmsCreate_sRGBProfile();
    if (!s->profile || !make_transforms(s.get()))
        return 0;
    s->created = int64_t(time(nullptr));
    snprintf(s->description, sizeof s->description, "ICC sRGB");
    return install_icc(std::move(s));
}

ColorProfileHandle open_gamut(const uint8_t *data, size_t size)
{
    // Held from the search for a slot to the filling of it, so no other open can take the same
    // slot. Gamut conversions wait while the data is parsed.
    std::unique_lock lock(slots_lock);
    int slot = -1;
    for (int i = 0; i < COLOR_PROFILE_GAMUT_SLOTS && slot < 0; i++)
        if (!gamut_slots[i])
            slot = i;
    if (slot < 0)
        return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    Gamut *g = gamut_load_stream(f);
    fclose(f);
    if (!g)
        return 0;
    // The last reference calls gamut_free. That may be a running build rather than the close,
    // since the build holds a reference of its own.
    gamut_slots[slot] = std::shared_ptr<Gamut>(g, gamut_free);
    return slot + 1;
}

ColorProfileHandle open_bytes(const uint8_t *data, size_t size, const char *path, int64_t mtime)
{
    // The leading bytes alone choose the reader, and a file's extension plays no part; whatever
    // matches none of the three marks is tried as an ICC profile. Each size test comes before its
    // comparison, so empty or very short data is not read past its end.
    const bool gamut = (size >= 3 && memcmp(data, "Mir", 3) == 0) || (size >= 4 && memcmp(data, "KVT ", 4) == 0) ||
                       (size >= 1 && data[0] == '!');
    if (gamut)
        return open_gamut(data, size);
    // The size is passed to LittleCMS as a 32-bit number, so a larger one would be cut by the cast
    // below.
    if (size == 0 || size > 0xFFFFFFFFu || !icc_slot_free())
        return 0;
    auto s = std::make_unique<ColorProfileSlot>();
    s->profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    // A profile that cannot convert both ways between its RGB and Lab is refused here,
    // not at its first conversion.
    if (!s->profile || !make_transforms(s.get()))
        return 0;
    s->grid_points = a2b1_grid_points(s->profile);
    cmsGetProfileInfoASCII(s->profile, cmsInfoDescription, "en", "US", s->description, sizeof s->description);
    s->description[sizeof s->description - 1] = 0;
    s->created = mtime;
    if (path) {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        s->path = ec ? std::string(path) : abs.string();
    }
    return install_icc(std::move(s));
}

// The copy keeps the gamut alive after the lock is released, even when its handle is closed in the
// meantime.
std::shared_ptr<Gamut> shared_gamut(ColorProfileHandle h)
{
    std::shared_lock lock(slots_lock);
    return is_gamut_handle(h) ? gamut_slots[h - 1] : nullptr;
}

int device_byte(double v)
{
    if (!(v >= 0.0))
        return 0;
    return v >= 255.0 ? 255 : int(v);
}

// Tries to invert the colour directly; only a result of 1 counts as inside. Otherwise it takes a
// substitute from a trace towards grey or from the minimum-distance search, and returns 1 even
// though out then holds a usable device colour.
int lab_to_device_v1(const Gamut *g, const double lab[3], int out[3])
{
    double rgb[3], pt[3], dist;
    bool inside = gamut_invert(0.1, lab, g, rgb) == 1;
    if (!inside) {
        // With ray_tracing set, the trace towards mid grey (L 50) comes first and the
        // minimum-distance search steps in only when the trace finds nothing.
        if (g->ray_tracing) {
            const double grey[3] = {50.0, 0.0, 0.0};
            if (!gamut_trace(g, lab, grey, 0.1, pt, rgb, &dist))
                gamut_min_dist(g, lab, pt, rgb, &dist);
        } else {
            double md;
            gamut_min_dist(g, lab, pt, rgb, &md);
            // Up to a distance of 3 the minimum-distance result stands. Beyond it a trace towards
            // the grey of the same lightness is tried too, and the smaller distance wins: with md
            // 5 and td 4 the traced colour replaces the other, with td 6 it does not.
            if (md > 3.0) {
                const double grey[3] = {lab[0], 0.0, 0.0};
                double trgb[3], td;
                if (gamut_trace(g, lab, grey, 0.1, pt, trgb, &td) && md > td)
                    memcpy(rgb, trgb, sizeof rgb);
            }
        }
    }
    // Here rgb runs from 0 to 1: 0.5 becomes 127.5 + 0.5 = 128.
    for (int i = 0; i < 3; i++)
        out[i] = device_byte(rgb[i] * 255.0 + 0.5);
    return inside ? 0 : 1;
}

} // namespace

void color_profile_init()
{
    // Takes slots_lock itself, so color_profile_init must not be called with that lock held. Later
    // calls pass straight through.
    std::call_once(init_once, [] {
        std::unique_lock lock(slots_lock);
        cmsSetLogErrorHandler(silent_lcms);
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6500.0);
        lab_profile = cmsCreateLab4Profile(&white);
        cmsUInt16Number alarm[cmsMAXCHANNELS] = {1, 2, 3};
        cmsSetAlarmCodes(alarm);
        gamut_log_level = 0;
    });
}

ColorProfileHandle color_profile_open(const char *path)
{
    color_profile_init();
    if (!path)
        return 0;
    // Only a name without any dot reaches the built-in profile: "Generic sRGB" does, while
    // "./Generic sRGB" is opened as a file.
    if (!strchr(path, '.') && strstr(path, "Generic sRGB"))
        return open_builtin_srgb();
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    struct stat st;
    // The checks are made on the open stream, not on the path, so they describe the very file that
    // is read. Directories and pipes are refused, and the size is tested before memory is taken
    // for it.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > MAX_PROFILE_BYTES) {
        fclose(f);
        return 0;
    }
    std::vector<uint8_t> data(size_t(st.st_size));
    size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
    fclose(f);
    // A short read leaves only the bytes that arrived; an empty result is refused by open_bytes.
    data.resize(got);
    return open_bytes(data.data(), data.size(), path, int64_t(st.st_mtime));
}

ColorProfileHandle color_profile_open_mem(const uint8_t *data, size_t size)
{
    color_profile_init();
    if (!data || size > MAX_PROFILE_BYTES)
        return 0;
    return open_bytes(data, size, nullptr, int64_t(time(nullptr)));
}

ColorProfileHandle gamut_from_samples(int n, int channels, const ChartSample *samples)
{
    color_profile_init();
    // One channel is refused because the count below would be n^3 * 0, a gamut without nodes. At
    // least two levels are needed for the division by n - 1.
    if (!samples || n < 2 || n > GAMUT_MAX_SIDE || channels > GAMUT_MAX_CHANNELS || channels == 1)
        return 0;
    auto g = std::make_unique<Gamut>();
    const long n3 = long(n) * n * n;
    // For n = 9 an RGB chart has 729 samples and a chart of 4 channels 729 * 3 = 2187; samples
    // must hold that many.
    const long count = channels <= 0 ? n3 : n3 * (channels - 1);
    // The version steers everything later: 1 converts both ways through the single-colour
    // functions, while 3 is the kind that gamut_build_lab_to_channels accepts.
    g->version = channels <= 0 ? 1 : 3;
    g->channels = channels <= 0 ? 1 : channels;
    g->n = n;
    g->created = int64_t(time(nullptr));
    g->node_count = int32_t(count);
    g->nodes.resize(size_t(count));
    for (long i = 0; i < count; i++) {
        const ChartSample &s = samples[i];
        GamutNode &nd = g->nodes[size_t(i)];
        memset(&nd, 0, sizeof nd);
        if (channels <= 0) {
            nd.R = s.R, nd.G = s.G, nd.B = s.B;
        } else {
            memcpy(nd.channel, s.channel, sizeof s.channel);
            memcpy(nd.value, s.value, sizeof s.value);
        }
        nd.L = s.L, nd.a = s.a, nd.b = s.b;
    }
    g->n2 = n * n;
    g->n3 = int32_t(n3);
    for (const GamutNode &nd : g->nodes) {
        const double lab[3] = {nd.L, nd.a, nd.b};
        for (int i = 0; i < 3; i++) {
            if (!std::isfinite(lab[i]))
                return 0; // a broken reading makes no gamut
            g->lab_min[i] = std::min(g->lab_min[i], lab[i]);
            g->lab_max[i] = std::max(g->lab_max[i], lab[i]);
        }
    }
    // Levels are evenly spaced from 0 to 1: n = 5 gives 0, 0.25, 0.5, 0.75 and 1.
    g->axis.assign(size_t(n), 0.0);
    for (int j = 0; j < n; j++)
        g->axis[size_t(j)] = double(j) / double(n - 1);
    // Finds for each byte value the cell between two neighbouring levels that holds it; a value
    // exactly on a level belongs to the cell below. With n = 5, 63 (0.247) falls in cell 0, 64
    // (0.251) in cell 1 and 255 in cell 3, the last. The preset n - 2 keeps the index in range if
    // no level matches.
    for (int v = 0; v < 256; v++) {
        int cell = n - 2;
        for (int k = 1; k < n; k++)
            if (v / 255.0 <= g->axis[size_t(k)]) {
                cell = k - 1;
                break;
            }
        g->cell_index[v] = cell;
    }
    // Locked only now, as the gamut was built privately and no other thread could see it.
    std::unique_lock lock(slots_lock);
    for (int i = 0; i < COLOR_PROFILE_GAMUT_SLOTS; i++)
        if (!gamut_slots[i]) {
            gamut_slots[i] = std::shared_ptr<Gamut>(g.release(), gamut_free);
            return i + 1;
        }
    return 0;
}

int color_profile_set_description(ColorProfileHandle handle, const char *text)
{
    // Exclusive because color_profile_info copies the text under the shared lock. An ICC slot is
    // otherwise const; its description is mutable for the sake of this write.
    std::unique_lock lock(slots_lock);
    char *d = nullptr;
    if (Gamut *g = gamut_of(handle))
        d = g->description;
    else if (const ColorProfileSlot *s = icc_of(handle))
        d = s->description;
    if (!d)
        return 0;
    snprintf(d, 200, "%s", text ? text : "");
    return 1;
}

int color_profile_close(ColorProfileHandle handle)
{
    // Profiles are let go outside the lock; conversions still running keep their own.
    std::vector<std::shared_ptr<const ColorProfileSlot>> closed;
    // Taken after closed is declared, so it is released first and the profiles are destroyed
    // without it.
    std::unique_lock lock(slots_lock);
    if (handle == -1) {
        for (auto &g : gamut_slots)
            g.reset();
        for (int i = 0; i < COLOR_PROFILE_ICC_SLOTS; i++)
            if (icc_slots[i].open)
                closed.push_back(set_icc(i, nullptr));
        return 1;
    }
    // Resetting under the exclusive lock is enough for gamuts: their conversions hold the lock
    // shared for as long as they use the pointer, so none can be running here.
    if (is_gamut_handle(handle))
        gamut_slots[handle - 1].reset();
    else if (icc_of(handle))
        closed.push_back(set_icc(handle - COLOR_PROFILE_ICC_BASE, nullptr));
    return 0;
}

int color_profile_info(ColorProfileHandle handle, char *description, int64_t *created, int *samples,
                       int *channels, int *kind)
{
    std::shared_lock lock(slots_lock);
    if (const Gamut *g = gamut_of(handle)) {
        if (description)
            snprintf(description, 200, "%s", g->description);
        if (created)
            *created = g->created;
        if (samples)
            *samples = g->n;
        if (channels)
            *channels = g->channels;
        if (kind)
            *kind = g->version > 1 ? 1 : 0;
        return 1;
    }
    if (const ColorProfileSlot *s = icc_of(handle)) {
        if (description)
            snprintf(description, 200, "%s", s->description);
        if (created)
            *created = s->created;
        // The grid size of the A2B1 table, so 0 for a profile that has none.
        if (samples)
            *samples = s->grid_points;
        if (kind)
            *kind = 1;
        return 1;
    }
    return 0;
}

const char *color_profile_ext(ColorProfileHandle handle)
{
    // The lock covers only the lookup; the strings returned are literals and outlive the profile.
    std::shared_lock lock(slots_lock);
    if (const Gamut *g = gamut_of(handle))
        return g->version < 2 ? ".gamut" : ".mcc";
    if (icc_of(handle))
        return ".icc";
    return "";
}

// Gamut conversions of one colour. Caller holds slots_lock shared.
static void gamut_rgb_to_lab_one(const Gamut *g, int R, int G, int B, double lab[3])
{
    lab[0] = lab[1] = lab[2] = 0.0;
    // A gamut of version 3 leaves Lab at 0, though its handle is open and the callers still report
    // 1.
    if (g->version < 3) {
        const double rgb[3] = {R / 255.0, G / 255.0, B / 255.0};
        gamut_rgb_to_lab(g, rgb, lab);
    }
}

static int gamut_lab_to_device_one(const Gamut *g, const double lab[3], int dev[3])
{
    dev[0] = dev[1] = dev[2] = 0;
    // Version 1 searches the gamut for each colour, version 2 reads its Lab table, and later
    // versions give device values 0 and count as inside.
    if (g->version < 2)
        return lab_to_device_v1(g, lab, dev);
    if (g->version > 2)
        return 0;
    // With hull_check off, a version 2 gamut reports every colour as inside.
    int outside = g->hull_check ? gamut_outside(g, lab) : 0;
    double c[3] = {lab[0], lab[1], lab[2]}, rgb[3];
    gamut_lab_to_rgb_table(g, c, rgb);
    // The table's values are already on the 0..255 scale, so unlike version 1 there is no factor
    // of 255 and no rounding.
    for (int i = 0; i < 3; i++)
        dev[i] = device_byte(rgb[i]);
    return outside;
}

int color_profile_rgb_to_lab(ColorProfileHandle handle, int R, int G, int B, float *L, float *a, float *b)
{
    double lab[3] = {0, 0, 0};
    // A closed ICC handle gives null here and goes on to the gamut branch, where gamut_of refuses
    // it as well; that is how it ends up with zeros and 0.
    if (const ColorProfileSlot *s = icc_for_conversion(handle)) {
        const uint8_t rgb[3] = {uint8_t(std::clamp(R, 0, 255)), uint8_t(std::clamp(G, 0, 255)),
                                uint8_t(std::clamp(B, 0, 255))};
        cmsDoTransform(s->to_lab, rgb, lab, 1);
    } else {
        std::shared_lock lock(slots_lock);
        const Gamut *g = gamut_of(handle);
        if (!g) {
            *L = *a = *b = 0.0f;
            return 0;
        }
        gamut_rgb_to_lab_one(g, R, G, B, lab);
    }
    *L = float(lab[0]);
    *a = float(lab[1]);
    *b = float(lab[2]);
    return 1;
}

int color_profile_lab_to_device(ColorProfileHandle handle, float L, float a, float b, int *R, int *G, int *B)
{
    const double lab[3] = {L, a, b};
    int dev[3] = {0, 0, 0};
    int outside = 0;
    // No gamut test is made for ICC profiles, so outside stays 0 for them whatever the colour.
    if (const ColorProfileSlot *s = icc_for_conversion(handle)) {
        uint8_t rgb[3] = {0, 0, 0};
        cmsDoTransform(s->from_lab, lab, rgb, 1);
        dev[0] = rgb[0], dev[1] = rgb[1], dev[2] = rgb[2];
    } else {
        std::shared_lock lock(slots_lock);
        if (const Gamut *g = gamut_of(handle))
            outside = gamut_lab_to_device_one(g, lab, dev);
    }
    *R = dev[0], *G = dev[1], *B = dev[2];
    return outside;
}

// Rows go through LittleCMS in blocks of this many colours (Lab is converted between
// floats and the transforms' doubles on the stack).
static const int ROW_BLOCK = 256;

int color_profile_rgb_to_lab_row(ColorProfileHandle handle, const uint8_t *rgb, float *lab, int n)
{
    // A negative count would turn into a huge one in the size_t conversions below.
    n = std::max(n, 0);
    if (const ColorProfileSlot *s = icc_for_conversion(handle)) {
        double block[3 * ROW_BLOCK];
        // 600 colours go through as blocks of 256, 256 and 88.
        for (int i = 0; i < n; i += ROW_BLOCK) {
            int m = std::min(ROW_BLOCK, n - i);
            cmsDoTransform(s->to_lab, rgb + 3 * size_t(i), block, cmsUInt32Number(m));
            for (int k = 0; k < 3 * m; k++)
                lab[3 * size_t(i) + size_t(k)] = float(block[k]);
        }
        return 1;
    }
    // Held for the whole row, so a close or a table install waits until the row is done and all
    // its colours come from the same state of the gamut.
    std::shared_lock lock(slots_lock);
    const Gamut *g = gamut_of(handle);
    for (size_t i = 0; i < size_t(n); i++) {
        double c[3] = {0, 0, 0};
        if (g)
            gamut_rgb_to_lab_one(g, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], c);
        for (int k = 0; k < 3; k++)
            lab[3 * i + size_t(k)] = float(c[k]);
    }
    return g ? 1 : 0;
}

int color_profile_lab_to_device_row(ColorProfileHandle handle, const float *lab, uint8_t *device, uint8_t *outside,
                                    int n)
{
    n = std::max(n, 0);
    if (const ColorProfileSlot *s = icc_for_conversion(handle)) {
        double block[3 * ROW_BLOCK];
        for (int i = 0; i < n; i += ROW_BLOCK) {
            int m = std::min(ROW_BLOCK, n - i);
            for (int k = 0; k < 3 * m; k++)
                block[k] = lab[3 * size_t(i) + size_t(k)];
            cmsDoTransform(s->from_lab, block, device + 3 * size_t(i), cmsUInt32Number(m));
        }
        // ICC colours are never counted as outside, but the caller's array still has to be filled.
        if (outside)
            memset(outside, 0, size_t(n));
        return 0;
    }
    std::shared_lock lock(slots_lock);
    const Gamut *g = gamut_of(handle);
    int count = 0;
    for (size_t i = 0; i < size_t(n); i++) {
        const double c[3] = {lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]};
        int dev[3] = {0, 0, 0};
        int out = g ? gamut_lab_to_device_one(g, c, dev) : 0;
        for (int k = 0; k < 3; k++)
            device[3 * i + size_t(k)] = uint8_t(std::clamp(dev[k], 0, 255));
        if (outside)
            outside[i] = uint8_t(out);
        count += out;
    }
    return count;
}

static int write_handle(ColorProfileHandle handle, const char *path, int format)
{
    if (handle < 1)
        return 0;
    // Answers before any lookup, so a closed ICC handle gives 1 too. Numbers from 51 to 199 pass
    // both tests and fail in gamut_of.
    if (handle >= COLOR_PROFILE_ICC_BASE)
        return 1;
    std::shared_lock lock(slots_lock);
    const Gamut *g = gamut_of(handle);
    if (!g)
        return 0;
    // Format 0 means the gamut's own: version 1 is written as 1, version 2 as 2 and anything later
    // as 3.
    if (format == 0)
        format = g->version < 2 ? 1 : g->version == 2 ? 2 : 3;
    return gamut_save(g, path, format);
}

int gamut_write(ColorProfileHandle handle, const char *path) { return write_handle(handle, path, 0); }
int gamut_write_v1(ColorProfileHandle handle, const char *path) { return write_handle(handle, path, 1); }
int gamut_write_v2(ColorProfileHandle handle, const char *path) { return write_handle(handle, path, 2); }

int gamut_is_outside(ColorProfileHandle handle, float L, float a, float b)
{
    std::shared_lock lock(slots_lock);
    const Gamut *g = gamut_of(handle);
    if (!g)
        return 0;
    const double lab[3] = {L, a, b};
    // Tests the hull whatever hull_check says, so the answer can differ from the one
    // color_profile_lab_to_device gives.
    return gamut_outside(g, lab);
}

// Computes the table aside without slots_lock, so conversions go on with the old table during a
// long build, and locks exclusively only to install the result.
static int build(ColorProfileHandle handle, const GamutProgress &progress, bool channels_only)
{
    // Held for the whole build and not recursive: starting another build on the same thread from
    // within this one would lock up.
    std::lock_guard serial(build_lock);
    std::shared_ptr<Gamut> g = shared_gamut(handle);
    if (!g || (channels_only && g->version < 3))
        return 0;
    GamutLabTable table;
    int r = g->version >= 3 ? gamut_make_lab_to_channels(g.get(), progress, &table)
                            : gamut_make_lab_to_rgb(g.get(), progress, &table);
    // A cancelled or failed build leaves before the install, which is why the previous table
    // stays.
    if (r != 1)
        return r;
    // If the handle was closed during the build, the table goes into a gamut that only g still
    // holds. The lock is declared after g and so released before it, and the gamut is freed
    // outside the lock.
    std::unique_lock lock(slots_lock);
    return gamut_install_lab_table(g.get(), &table);
}

int gamut_build_lab_to_rgb(ColorProfileHandle handle, const GamutProgress &progress)
{
    // The gamut's version picks the kind of table, so a version 3 gamut gets its channel table
    // through this call as well.
    return build(handle, progress, false);
}

int gamut_build_lab_to_channels(ColorProfileHandle handle, const GamutProgress &progress)
{
    return build(handle, progress, true);
}
