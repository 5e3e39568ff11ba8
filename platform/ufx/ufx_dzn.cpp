// The suite's own designs (".dzn") through the container in libs/base: header, palette,
// layers with their combination table, colour groups and colourways, and the rows of
// palette indices. Rows handed over as a design stores them go into the file unchanged;
// RGB rows make a design whose palette holds their exact colours.
#include "platform/ufx/ufx_internal.h"

#include "libs/base/prru.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_map>

namespace {

// Image modes of a design.
enum { MODE_INDEXED = 3, MODE_LAYERS = 6 };

// State of one design between calls, read or written. For a read and for an indexed write, file is
// opened at once. For an RGB write the rows go to spool first, and file is opened in
// write_rgb_design once the palette is known. The early error returns rely on the destructor to
// close whatever is open.
struct DznData : UfxCodecData {
    // Null after a header-only open, after a finished write, and while RGB rows are still being
    // collected.
    PrruFile *file = nullptr;
    int bits = 0;               // stored value width of a written file
    // RGB rows: each colour becomes a palette entry as it first appears; the rows wait as
    // indices in a scratch file until the palette is whole.
    bool rgb = false;
    // Filled in dzn_write_begin. An RGB write keeps it until write_rgb_design can add the colour
    // count.
    PrruInfo info{};
    FILE *spool = nullptr;
    // Position of each colour in colours. The two grow together in dzn_write_row, so the next free
    // index equals colours.size().
    std::unordered_map<uint32_t, uint32_t> index_of;
    std::vector<uint32_t> colours;  // 0xRRGGBB in palette order
    // One row of indices, used on the way into the scratch file and again on the way back out.
    std::vector<uint32_t> row;
    ~DznData() override
    {
        if (file)
            prru_close(file);  // an unfinished write is discarded by the container
        if (spool)
            fclose(spool);
    }
};

// An anonymous scratch file beside `path` (gone when closed); null on failure.
FILE *scratch_beside(const std::string &path)
{
    std::string tmpl = path + ".rows.XXXXXX";
    // mkstemp writes the chosen name over the X's, so it gets a modifiable copy with its own
    // terminating zero.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    // The name goes at once while the open descriptor keeps the data, so no later path has a file
    // to delete.
    unlink(name.data());
    FILE *f = fdopen(fd, "w+b");
    // On success the stream owns the descriptor and fclose closes it. Only a failed fdopen leaves
    // it to be closed here.
    if (!f)
        close(fd);
    return f;
}

// Frees what prru_read_tag returned, whatever happens in between.
template <class T> struct TagData {
    // The caller stores the element count in count after reading, because the destructor hands tag
    // and count back to the container along with the pointer.
    T *data = nullptr;
    int tag;
    int count = 0;
    explicit TagData(int t) : tag(t) {}
    ~TagData()
    {
        if (data)
            prru_free_tag(&data, tag, count);
    }
};

// A text field into another, cut to fit and always terminated.
void copy_field(char *dst, size_t dst_size, const char *src, size_t src_size)
{
    // The source need not be terminated: the scan stops at the smaller of its size and dst_size -
    // 1. A 40-byte name without a zero going into 32 bytes gives 31 characters and a zero. The
    // rest of dst is cleared, so no stale bytes reach a record. dst_size must be at least 1.
    size_t n = strnlen(src, std::min(src_size, dst_size - 1));
    memcpy(dst, src, n);
    memset(dst + n, 0, dst_size - n);
}

// Turns the errno left by a failed container call into this library's error number. The listed
// codes pass through, and anything else, 0 included, becomes UFX_ERR_HEADER.
int container_error()
{
    return errno == PRRU_ERR_FORMAT || errno == PRRU_ERR_HEADER || errno == ENOMEM || errno == ENOENT ||
                   errno == EACCES || errno == EISDIR
               ? errno
               : UFX_ERR_HEADER;
}

// The kind taken from the flags decides whether values.i or values.f is copied. For other kinds
// device and lab both stay zero from the memset.
void entry_from_record(const ColorEntry &c, UfxColorEntry *e)
{
    memset(e, 0, sizeof *e);
    e->r = c.r;
    e->g = c.g;
    e->b = c.b;
    e->kind = uint8_t(c.flags & COLOR_KIND_MASK);
    memcpy(e->name, c.name, sizeof e->name);
    e->name[sizeof e->name - 1] = 0;
    if (e->kind == COLOR_KIND_DEVICE)
        memcpy(e->device, c.values.i, sizeof e->device);
    else if (e->kind == COLOR_KIND_LAB)
        memcpy(e->lab, c.values.f, sizeof e->lab);
}

// Counterpart of entry_from_record. CE_PRESENT is added to the flags of each record written, and
// the memset leaves the values at zero when the kind is neither device nor Lab.
void entry_to_record(const UfxColorEntry &e, ColorEntry *c)
{
    memset(c, 0, sizeof *c);
    c->r = e.r;
    c->g = e.g;
    c->b = e.b;
    c->flags = uint8_t((e.kind & COLOR_KIND_MASK) | CE_PRESENT);
    memcpy(c->name, e.name, sizeof c->name);
    c->name[sizeof c->name - 1] = 0;
    if (e.kind == COLOR_KIND_DEVICE)
        memcpy(c->values.i, e.device, sizeof e.device);
    else if (e.kind == COLOR_KIND_LAB)
        memcpy(c->values.f, e.lab, sizeof e.lab);
}

// Fills s->colorways and s->entries side by side, and each colourway's entries pointer refers to
// the buffer of its own inner vector. Both outer vectors get their final size before the loop, so
// those pointers stay valid as long as neither is resized afterwards.
int read_colorways(UfxState *s, PrruFile *f, int tag)
{
    TagData<Colorway> cw(tag);
    cw.count = prru_read_tag(f, tag, &cw.data);
    if (cw.count < 0)
        return container_error();
    s->colorways.assign(size_t(cw.count), UfxColorway{});
    s->entries.assign(size_t(cw.count), {});
    for (int i = 0; i < cw.count; i++) {
        UfxColorway &out = s->colorways[size_t(i)];
        copy_field(out.name, sizeof out.name, cw.data[i].name, sizeof cw.data[i].name);
        // A negative count in the record is treated as an empty colourway, which gets a null
        // entries pointer.
        int n = cw.data[i].count > 0 ? cw.data[i].count : 0;
        std::vector<UfxColorEntry> &e = s->entries[size_t(i)];
        e.resize(size_t(n));
        for (int j = 0; j < n; j++)
            entry_from_record(cw.data[i].entries[j], &e[size_t(j)]);
        out.count = n;
        out.entries = n ? e.data() : nullptr;
    }
    s->info.colorway_count = cw.count;
    s->info.colorways = cw.count ? s->colorways.data() : nullptr;
    return 0;
}

// Reads the tags in the order they depend on each other: the info gives the colour count that
// sizes the palette and the combination table, and the groups decide which colourway tag applies.
// The state moves into s->data only at the end, so an error return before that closes the file
// through the destructor.
int dzn_read_open(UfxState *s, bool header_only)
{
    auto d = std::make_unique<DznData>();
    // container_error looks at errno, so a value left by an earlier, unrelated call must not be
    // there.
    errno = 0;
    d->file = prru_open(s->path.c_str(), "r");
    if (!d->file)
        return container_error();
    PrruFile *f = d->file;
    UfxImageInfo &in = s->info;
    {
        TagData<PrruInfo> info(PRRU_TAG_INFO);
        if (prru_read_tag(f, PRRU_TAG_INFO, &info.data) != 1 || !info.data)
            return UFX_ERR_HEADER;
        const PrruInfo &pi = *info.data;
        // A side of zero or less means a damaged header. A positive size that is refused is
        // reported as unsupported instead.
        if (!ufx_size_ok(pi.width, pi.height) || pi.width > PRRU_MAX_WIDTH)
            return pi.width <= 0 || pi.height <= 0 ? UFX_ERR_HEADER : UFX_ERR_VERSION;
        if (pi.colours < 0 || pi.colours > PRRU_MAX_COLOURS)
            return UFX_ERR_HEADER;
        in.width = pi.width;
        in.height = pi.height;
        in.repeat_width = pi.repeat_width;
        in.repeat_height = pi.repeat_height;
        in.step_x = pi.step_x;
        in.step_y = pi.step_y;
        in.pivot_x = pi.pivot_x;
        in.pivot_y = pi.pivot_y;
        // A design has one resolution; the container keeps y only as a flag.
        in.x_res = in.y_res = pi.x_resolution;
        // The width in the container's header, when there is one, takes precedence over the one in
        // the info record.
        in.index_bits = f->header ? f->header->index_bits : pi.index_bits;
        in.marker_variant = pi.marker_variant;
        in.repeat_mode = pi.repeat_mode;
        in.image_mode = pi.image_mode;
        in.combination_mode = pi.mix_mode;
        in.screen_option = pi.screen_option;
        in.dot_size = pi.dot_size;
        in.colors = pi.colours;
    }
    snprintf(in.description, sizeof in.description, "Varonte");
    in.format_id = UFX_TYPE_DESIGN;

    {
        TagData<PaletteEntry> pal(PRRU_TAG_PALETTE);
        pal.count = prru_read_tag(f, PRRU_TAG_PALETTE, &pal.data);
        if (pal.count < 0)
            return container_error();
        // The info's colour count wins, and the palette's own count is used when the info says 0.
        // With 20 announced and 12 stored, entries 12 to 19 stay black. ufx_own_palette also sets
        // in.colors to n, so the layer tables below have at least one colour.
        int n = in.colors > 0 ? in.colors : pal.count;
        if (n < 1)
            return UFX_ERR_HEADER;
        uint8_t *p = ufx_own_palette(s, n);
        // Palette entries take four bytes with red, green and blue at offsets 1 to 3. Byte 0 keeps
        // its zero.
        for (int i = 0; i < n && i < pal.count; i++) {
            p[i * 4 + 1] = pal.data[i].r;
            p[i * 4 + 2] = pal.data[i].g;
            p[i * 4 + 3] = pal.data[i].b;
        }
    }

    {
        TagData<LayerRecord> layers(PRRU_TAG_LAYERS);
        layers.count = prru_read_tag(f, PRRU_TAG_LAYERS, &layers.data);
        if (layers.count < 0)
            return container_error();
        int L = layers.count;
        if (L > 0) {
            // Read straight into the image's table: a large layered design holds
            // colours x layers bytes here, so no second copy is made on the way.
            s->combos.assign(size_t(in.colors) * size_t(L), 0);
            if (prru_get_tag(f, PRRU_TAG_COMBINATIONS, s->combos.data(), s->combos.size()) < 0)
                return container_error();
            s->layers.assign(size_t(L), UfxLayer{});
            // One tone array per layer, each in.colors long. The layers point into them, so
            // s->tone_bytes must not be resized afterwards.
            s->tone_bytes.assign(size_t(L), std::vector<uint8_t>(size_t(in.colors)));
            for (int j = 0; j < L; j++) {
                const LayerRecord &r = layers.data[j];
                UfxLayer &l = s->layers[size_t(j)];
                l.tones = r.tones;
                l.r = r.r;
                l.g = r.g;
                l.b = r.b;
                copy_field(l.name, sizeof l.name, r.name, sizeof r.name);
                copy_field(l.tone_set, sizeof l.tone_set, r.tone_set, sizeof r.tone_set);
                memcpy(l.levels, r.levels, sizeof l.levels);
                memcpy(l.values, r.values, sizeof l.values);
                l.opacity = r.opacity;
                std::vector<uint8_t> &t = s->tone_bytes[size_t(j)];
                // The combination table is stored colour by colour with L bytes each, and this
                // pulls out layer j's column. With 2 layers, colour 2 on layer 1 is byte 2 * 2 + 1
                // = 5.
                for (size_t i = 0; i < t.size(); i++)
                    t[i] = s->combos[i * size_t(L) + size_t(j)];
                l.tone_bytes = t.data();
            }
            in.layer_count = L;
            in.layers = s->layers.data();
            in.combos = s->combos.data();
        }
    }

    // Declared outside the block because the choice of the colourway tag below needs it.
    int group_count = 0;
    {
        TagData<SeparationGroup> groups(PRRU_TAG_SEPARATIONS);
        groups.count = prru_read_tag(f, PRRU_TAG_SEPARATIONS, &groups.data);
        if (groups.count < 0)
            return container_error();
        group_count = groups.count;
        s->groups.assign(size_t(group_count), UfxGroup{});
        s->group_indices.assign(size_t(group_count), {});
        for (int g = 0; g < group_count; g++) {
            const SeparationGroup &sg = groups.data[g];
            UfxGroup &out = s->groups[size_t(g)];
            // rgb is packed as 0xRRGGBB, so 0xFF8000 gives 255, 128, 0.
            out.r = uint8_t(sg.rgb >> 16);
            out.g = uint8_t(sg.rgb >> 8);
            out.b = uint8_t(sg.rgb);
            // A negative count or a missing index list makes an empty group. The indices are
            // copied because the record is freed at the end of this block.
            int n = sg.count > 0 && sg.indices ? sg.count : 0;
            s->group_indices[size_t(g)].assign(sg.indices, sg.indices + n);
            out.count = n;
            out.indices = n ? s->group_indices[size_t(g)].data() : nullptr;
        }
        in.group_count = group_count;
        in.groups = group_count ? s->groups.data() : nullptr;
    }
    // A design with groups has its colourways under a tag of their own. dzn_write_begin makes the
    // same choice, and the two must stay in step.
    int err = read_colorways(s, f, group_count > 0 ? PRRU_TAG_GROUP_COLORWAYS : PRRU_TAG_COLORWAYS);
    if (err)
        return err;

    s->row_kind = UFX_ROW_INDEX;
    // With the file closed here, a later dzn_read_row finds a null file and returns EINVAL.
    if (header_only) {
        prru_close(d->file);
        d->file = nullptr;
    } else {
        prru_set_masked(f, 1);
    }
    s->data = std::move(d);
    return 0;
}

// out receives palette indices as 32-bit values, so it must be aligned for uint32_t and hold a
// full row.
int dzn_read_row(UfxState *s, int row, uint8_t *out)
{
    auto *d = static_cast<DznData *>(s->data.get());
    if (!d || !d->file)
        return EINVAL;
    return prru_read_line(d->file, row, reinterpret_cast<uint32_t *>(out)) == 0 ? 0 : UFX_ERR_DATA;
}

// Takes one of two paths. RGB rows only prepare the info and the scratch file. Index rows open the
// container and write info, palette, layers, groups and colourways here, so that dzn_write_row has
// nothing but rows to add.
int dzn_write_begin(UfxState *s)
{
    UfxImageInfo &in = s->info;
    if (in.width > PRRU_MAX_WIDTH)
        return EINVAL;
    auto d = std::make_unique<DznData>();
    // Refers to the info inside the heap object, which does not move when the unique_ptr is handed
    // to s->data.
    PrruInfo &pi = d->info;
    pi.screen_option = in.screen_option;
    pi.dot_size = in.dot_size;
    if (s->write_kind == UFX_ROW_RGB) {
        // An RGB image becomes a design of its exact colours; the palette is known only
        // after the last row, so the container is written when the rows are all in.
        pi.width = in.width;
        pi.height = in.height;
        pi.repeat_width = in.repeat_width;
        pi.repeat_height = in.repeat_height;
        pi.step_x = in.step_x;
        pi.step_y = in.step_y;
        pi.pivot_x = in.pivot_x;
        pi.pivot_y = in.pivot_y;
        pi.x_resolution = in.x_res;
        pi.y_resolution = in.y_res;
        pi.repeat_mode = uint8_t(in.repeat_mode);
        pi.image_mode = MODE_INDEXED;
        d->rgb = true;
        // The scratch file is made next to the temporary output, so it needs room in that same
        // directory.
        d->spool = scratch_beside(s->temp_path);
        if (!d->spool)
            return errno ? errno : UFX_ERR_WRITE;
        d->row.resize(size_t(in.width));
        s->data = std::move(d);
        return 0;
    }
    if (in.colors < 1 || in.layer_count > MAX_LAYERS)
        return EINVAL;
    d->file = prru_open(s->temp_path.c_str(), "w");
    if (!d->file)
        return errno ? errno : UFX_ERR_WRITE;
    PrruFile *f = d->file;

    pi.width = in.width;
    pi.height = in.height;
    pi.repeat_width = in.repeat_width;
    pi.repeat_height = in.repeat_height;
    pi.step_x = in.step_x;
    pi.step_y = in.step_y;
    pi.pivot_x = in.pivot_x;
    pi.pivot_y = in.pivot_y;
    pi.colours = in.colors;
    pi.x_resolution = in.x_res;
    pi.y_resolution = in.y_res;
    // The smallest width from 6 up that leaves one bit beyond what the indices need, that is
    // 2^(bits - 1) >= colours. 32 colours fit in 6 bits, 33 need 7 and 256 need 9. The search ends
    // at 25.
    int min_bits = 6;
    while (min_bits < 25 && (int64_t(1) << (min_bits - 1)) < in.colors)
        min_bits++;
    // A requested width is kept only between min_bits and 25, otherwise 0 is recorded and d->bits
    // falls back to min_bits. For 256 colours a request of 12 stays 12, while 8 is recorded as 0
    // and gives 9.
    pi.index_bits = uint8_t(in.index_bits >= min_bits && in.index_bits <= 25 ? in.index_bits : 0);
    pi.marker_variant = uint8_t(in.marker_variant & 7);
    pi.repeat_mode = uint8_t(in.repeat_mode);
    // A mode set by the caller is kept. Without one, the presence of layers decides.
    pi.image_mode = uint8_t(in.image_mode ? in.image_mode : in.layer_count ? MODE_LAYERS : MODE_INDEXED);
    pi.mix_mode = uint8_t(in.combination_mode);
    d->bits = pi.index_bits ? pi.index_bits : min_bits;

    std::vector<PaletteEntry> pal(size_t(in.colors));
    for (size_t i = 0; i < pal.size(); i++)
        pal[i] = {0, in.palette[i * 4 + 1], in.palette[i * 4 + 2], in.palette[i * 4 + 3]};
    if (prru_write_tag(f, PRRU_TAG_INFO, &pi, 1) != 0 ||
        prru_write_tag(f, PRRU_TAG_PALETTE, pal.data(), in.colors) != 0)
        return UFX_ERR_WRITE;

    int L = in.layer_count;
    if (L > 0) {
        std::vector<LayerRecord> layers(static_cast<size_t>(L));
        std::vector<uint8_t> combos(size_t(in.colors) * size_t(L), 0);
        for (int j = 0; j < L; j++) {
            const UfxLayer &l = in.layers[j];
            LayerRecord &r = layers[size_t(j)];
            memset(&r, 0, sizeof r);
            r.r = l.r;
            r.g = l.g;
            r.b = l.b;
            r.tones = l.tones;
            copy_field(r.name, sizeof r.name, l.name, sizeof l.name);
            copy_field(r.tone_set, sizeof r.tone_set, l.tone_set, sizeof l.tone_set);
            memcpy(r.levels, l.levels, sizeof r.levels);
            memcpy(r.values, l.values, sizeof r.values);
            r.opacity = l.opacity;
            // No curve is taken from the caller's layer, so the record gets the identity, which
            // maps each value to itself.
            for (int c = 0; c < 256; c++)
                r.curve[c] = uint8_t(c);
            // Without a ready combination table, the layer's tones become column j of one, the
            // reverse of the split in dzn_read_open. A layer that has no tones keeps zeros. When
            // in.combos exists, it is copied whole after the loop instead.
            if (!in.combos && l.tone_bytes)
                for (size_t i = 0; i < size_t(in.colors); i++)
                    combos[i * size_t(L) + size_t(j)] = l.tone_bytes[i];
        }
        if (in.combos)
            memcpy(combos.data(), in.combos, combos.size());
        // The combinations are counted in colours here, each of them L bytes, and not in bytes.
        if (prru_write_tag(f, PRRU_TAG_LAYERS, layers.data(), L) != 0 ||
            prru_write_tag(f, PRRU_TAG_COMBINATIONS, combos.data(), in.colors) != 0)
            return UFX_ERR_WRITE;
    }

    if (in.group_count > 0) {
        std::vector<SeparationGroup> groups(size_t(in.group_count));
        for (int g = 0; g < in.group_count; g++) {
            const UfxGroup &src = in.groups[g];
            if (src.count < 0 || (src.count > 0 && !src.indices))
                return EINVAL;
            // The record borrows the caller's index list without copying it, so that list must
            // stay valid until the tag is written.
            groups[size_t(g)] = {uint32_t(src.r) << 16 | uint32_t(src.g) << 8 | src.b, src.count, src.indices};
        }
        if (prru_write_tag(f, PRRU_TAG_SEPARATIONS, groups.data(), in.group_count) != 0)
            return UFX_ERR_WRITE;
    }

    if (in.colorway_count > 0) {
        // Entries per colourway: per group, else per layer, else per colour.
        int implied = in.group_count > 0 ? in.group_count : L > 0 ? L : in.colors;
        std::vector<Colorway> cws(size_t(in.colorway_count));
        // Sized before the loop, because each Colorway points into its own inner vector until
        // prru_write_tag returns.
        std::vector<std::vector<ColorEntry>> entries(cws.size());
        for (int k = 0; k < in.colorway_count; k++) {
            const UfxColorway &src = in.colorways[k];
            // With no count given, src.entries must hold the implied number. For a design of 4
            // groups, a count of 0 reads 4 entries.
            int n = src.count > 0 ? src.count : implied;
            // The record's count is an int16_t, hence the limit of 32767.
            if (n > 32767 || (n > 0 && !src.entries))
                return EINVAL;
            Colorway &cw = cws[size_t(k)];
            memset(&cw, 0, sizeof cw);
            copy_field(cw.name, sizeof cw.name, src.name, sizeof src.name);
            entries[size_t(k)].resize(size_t(n));
            for (int j = 0; j < n; j++)
                entry_to_record(src.entries[j], &entries[size_t(k)][size_t(j)]);
            cw.count = int16_t(n);
            cw.entries = entries[size_t(k)].data();
        }
        int tag = in.group_count > 0 ? PRRU_TAG_GROUP_COLORWAYS : PRRU_TAG_COLORWAYS;
        if (prru_write_tag(f, tag, cws.data(), in.colorway_count) != 0)
            return UFX_ERR_WRITE;
    }
    s->data = std::move(d);
    return 0;
}

// For RGB rows, replaces each pixel by its palette index and appends the indices to the scratch
// file. Index rows go straight to the container.
int dzn_write_row(UfxState *s, const uint8_t *row)
{
    auto *d = static_cast<DznData *>(s->data.get());
    if (d->rgb) {
        // 0xFFFFFFFF cannot equal a 24-bit colour, so the first pixel is always looked up. After
        // that, a run of one colour costs a single lookup.
        uint32_t last = 0xFFFFFFFF, last_index = 0;
        for (size_t x = 0; x < d->row.size(); x++, row += 3) {
            uint32_t c = uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
            if (c != last) {
                // A new colour is entered with the next free index and a known one keeps its own.
                // The index equals colours.size() only just after an insertion, which is when the
                // colour is appended. Red, red, blue on the first row give 0, 0, 1 and two
                // colours.
                auto it = d->index_of.try_emplace(c, uint32_t(d->colours.size())).first;
                if (it->second == d->colours.size())
                    d->colours.push_back(c);
                last = c;
                last_index = it->second;
            }
            d->row[x] = last_index;
        }
        return fwrite(d->row.data(), 4, d->row.size(), d->spool) == d->row.size() ? 0 : UFX_ERR_WRITE;
    }
    return prru_write_line(d->file, reinterpret_cast<const uint32_t *>(row)) == 0 ? 0 : UFX_ERR_WRITE;
}

// Rows in the file's own encoding pass through unchanged, marker bits and all.
int dzn_write_packed(UfxState *s, const uint8_t *data, int bits)
{
    auto *d = static_cast<DznData *>(s->data.get());
    // Returning -1 asks for the row to be decoded and given to dzn_write_row. That applies to RGB
    // designs, which have no container open yet, and to rows of another value width.
    if (d->rgb || bits != d->bits)
        return -1;
    int w = s->info.width;
    size_t length;
    int enc = prru_encoding(bits, s->info.marker_variant);
    // The caller passes no length, so it is found by walking the runs until they cover the width.
    if (enc == PRRU_ENC_RUNS) {
        int x = 0;
        size_t n = 0;
        while (x < w) {
            uint16_t word;
            memcpy(&word, data + n * 2, 2);
            // The low bits hold the value and the bits above them the run length less one. At 9
            // bits, the word 0x0605 is value 5 repeated 3 + 1 = 4 times.
            int run = (word >> bits) + 1;
            // A run reaching past the right edge is refused, so the accepted runs add up to
            // exactly w pixels.
            if (run > w - x)
                return EINVAL;
            x += run;
            n++;
        }
        length = n * 2;
    } else {
        length = size_t(w) * (enc == PRRU_ENC_U16 ? 2 : 3);
    }
    return prru_write_line_packed(d->file, data, int(length)) == 0 ? 0 : UFX_ERR_WRITE;
}

// The design of an RGB image: its header and palette, then the rows from the scratch file.
int write_rgb_design(UfxState *s, DznData *d)
{
    // A stream must be flushed or repositioned between writing and reading. The flush also brings
    // out write errors that were still hidden in the buffer.
    if (fflush(d->spool) != 0 || fseeko(d->spool, 0, SEEK_SET) != 0)
        return UFX_ERR_WRITE;
    d->info.colours = int32_t(d->colours.size());
    d->file = prru_open(s->temp_path.c_str(), "w");
    if (!d->file)
        return errno ? errno : UFX_ERR_WRITE;
    std::vector<PaletteEntry> pal(d->colours.size());
    for (size_t i = 0; i < pal.size(); i++)
        pal[i] = {0, uint8_t(d->colours[i] >> 16), uint8_t(d->colours[i] >> 8), uint8_t(d->colours[i])};
    if (prru_write_tag(d->file, PRRU_TAG_INFO, &d->info, 1) != 0 ||
        prru_write_tag(d->file, PRRU_TAG_PALETTE, pal.data(), int(pal.size())) != 0)
        return UFX_ERR_WRITE;
    // Rows come back in the order they were given. If fewer than info.height were spooled, the
    // short read ends the write with an error.
    for (int y = 0; y < d->info.height; y++)
        if (fread(d->row.data(), 4, d->row.size(), d->spool) != d->row.size() ||
            prru_write_line(d->file, d->row.data()) != 0)
            return UFX_ERR_WRITE;
    return 0;
}

int dzn_write_end(UfxState *s)
{
    auto *d = static_cast<DznData *>(s->data.get());
    if (d->rgb) {
        int err = write_rgb_design(s, d);
        // The container, if it was opened, stays in d->file here and is closed by the destructor
        // as an unfinished write.
        if (err)
            return err;
    }
    int rc = prru_close(d->file);
    // Cleared whether or not the close succeeded, so the destructor does not close the same file
    // again.
    d->file = nullptr;
    return rc == 0 ? 0 : UFX_ERR_WRITE;
}

} // namespace

const UfxCodec ufx_dzn_codec = {
    "Varonte", "dzn", dzn_read_open, dzn_read_row, dzn_write_begin, dzn_write_row, dzn_write_end, dzn_write_packed,
};
