// Front end of the image-file library: opening by content or extension, the record's
// arrays, row conversions between indices, RGB and channels, the format table, and the
// temporary-file-and-rename rule of every write.
#include "platform/ufx/ufx_internal.h"

#include "libs/base/fileio.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Kept per thread and set only by fail. A successful call doesn't clear it, so it means something
// only after a call has reported failure.
thread_local int ufx_error = 0;

// Records the error for UFX_GetError and errno, and returns -1 so that a caller can report and
// leave in one statement.
int fail(int err)
{
    ufx_error = err;
    errno = err;
    return -1;
}

// Guards alloc_blocks, which handles used on different threads share.
std::mutex alloc_lock;
std::unordered_set<void *> alloc_blocks;  // UFX_Alloc blocks not yet freed by a close

// Guards locale_text alone; the other dialog settings are atomics and need no lock.
std::mutex settings_lock;
std::string locale_text;
std::atomic<void *> owner_window{nullptr};
std::atomic<int> dialog_options{0};
std::atomic<int> selected_colorway{0};

struct FormatEntry {
    const UfxCodec *codec;
    UfxFormatInfo info;
};

// The format table. Type and option names are shown in the save dialogs.
const FormatEntry formats[] = {
    {&ufx_tiff_codec,
     {"TIFF", 1, 1, "*.tif|*.tiff", "tif|tiff", 3,
      {UFX_TYPE_RGB, UFX_TYPE_INDEXED, UFX_TYPE_GREY},
      {"RGB 24 bit", "Indexed colours", "Grey 8 bit"},
      4, {"No compression", "LZW", "PackBits", "Deflate"}, "tfw"}},
    {&ufx_dzn_codec,
     {"Varonte design", 1, 1, "*.dzn", "dzn", 1,
      {UFX_TYPE_DESIGN},
      {"Design"},
      0, {}, ""}},
    {&ufx_png_codec,
     {"PNG", 1, 1, "*.png", "png", 3,
      {UFX_TYPE_RGB, UFX_TYPE_INDEXED, UFX_TYPE_GREY},
      {"RGB 24 bit", "Indexed colours", "Grey 8 bit"},
      2, {"Fast", "Smallest"}, ""}},
    {&ufx_jpeg_codec,
     {"JPEG", 1, 1, "*.jpg|*.jpeg|*.jpe", "jpg|jpeg|jpe", 2,
      {UFX_TYPE_RGB, UFX_TYPE_GREY},
      {"RGB 24 bit", "Grey 8 bit"},
      4, {"Quality 50", "Quality 75", "Quality 90", "Quality 100"}, ""}},
    {&ufx_bmp_codec,
     {"Windows Bitmap", 1, 1, "*.bmp", "bmp", 2,
      {UFX_TYPE_RGB, UFX_TYPE_INDEXED},
      {"RGB 24 bit", "Indexed colours"},
      0, {}, ""}},
    {&ufx_tga_codec,
     {"Targa", 1, 0, "*.tga", "tga", 1,
      {UFX_TYPE_RGB},
      {"RGB 24 bit"},
      0, {}, ""}},
    {&ufx_eps_codec,
     {"Encapsulated PostScript", 1, 0, "*.eps", "eps", 1,
      {UFX_TYPE_RGB},
      {"RGB 24 bit"},
      0, {}, ""}},
};
// Taken from the table itself, so a new row there also reaches the copy that UFX_FormatInfo hands
// out.
constexpr int format_count = int(sizeof formats / sizeof formats[0]);

const FormatEntry *format_of(const UfxCodec *c)
{
    for (const FormatEntry &f : formats)
        if (f.codec == c)
            return &f;
    return nullptr;
}

// The codec whose extension list holds the extension of `path` (case ignored).
const UfxCodec *codec_for_extension(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(path, '.');
    // A dot before the last slash belongs to a folder: "/a.b/file" has no extension, and neither
    // has a name that ends in a dot.
    if (!dot || (slash && dot < slash) || !dot[1])
        return nullptr;
    std::string ext;
    // Only A to Z are folded, whatever the locale. The codecs' lists must be in lower case to
    // match.
    for (const char *p = dot + 1; *p; p++)
        ext += char(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    for (const FormatEntry &f : formats) {
        const char *list = f.codec->extensions;
        while (*list) {
            const char *bar = strchr(list, '|');
            size_t n = bar ? size_t(bar - list) : strlen(list);
            // Lengths are compared first, so "tif" can't match the start of "tiff".
            if (n == ext.size() && memcmp(list, ext.data(), n) == 0)
                return f.codec;
            // Steps over the entry and its bar; after the last entry it lands on the terminator
            // and ends the loop.
            list += n + (bar ? 1 : 0);
        }
    }
    return nullptr;
}

// The codec that reads a file beginning with `head`.
const UfxCodec *codec_for_content(const uint8_t *head, size_t n)
{
    // Both TIFF byte orders are accepted, with 42 for the classic layout and 43 for BigTIFF. Each
    // signature test checks n first, because a short file fills only part of head.
    if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return &ufx_tiff_codec;
    if (n >= 8 && memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return &ufx_png_codec;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return &ufx_jpeg_codec;
    if (n >= 2 && head[0] == 'B' && head[1] == 'M')
        return &ufx_bmp_codec;
    if (n >= 4 && (memcmp(head, "PRRU", 4) == 0 || memcmp(head, "URRP", 4) == 0))
        return &ufx_dzn_codec;
    // Targa and PostScript have no signature test above, so opening such a file for reading ends
    // in UFX_ERR_FORMAT.
    return nullptr;
}

UfxState *state_of(UfxHandle h) { return h ? h->state : nullptr; }

// Takes the snapshot that geometry_intact compares with. It is taken once the record is final:
// after a successful open for reading, or after the codec's write_begin.
void fix_geometry(UfxState *s)
{
    s->fixed_width = s->info.width;
    s->fixed_height = s->info.height;
    s->fixed_colors = s->info.colors;
    s->fixed_layers = s->info.layer_count;
    s->fixed_palette = s->info.palette;
}

// Callers can write to the record through the handle, while buffers and palette lookups rely on
// its sizes. A changed size, count or palette pointer therefore blocks row calls; new colours in
// the same array don't.
bool geometry_intact(const UfxState *s)
{
    const UfxImageInfo &in = s->info;
    return in.width == s->fixed_width && in.height == s->fixed_height && in.colors == s->fixed_colors &&
           in.layer_count == s->fixed_layers && in.palette == s->fixed_palette;
}

void free_alloc_blocks(const UfxImageInfo &in)
{
    std::lock_guard<std::mutex> lock(alloc_lock);
    auto release = [](void *p) {
        // erase returns 0 for a pointer that isn't registered, so foreign memory is left alone and
        // a block named by two fields is freed once.
        if (p && alloc_blocks.erase(p))
            free(p);
    };
    // The counts may be anything a caller left; only blocks of ours are touched, and the
    // arrays are walked only while they are ours.
    if (in.layers && alloc_blocks.count(in.layers))
        for (int i = 0; i < in.layer_count; i++)
            release(in.layers[i].tone_bytes);
    if (in.colorways && alloc_blocks.count(in.colorways))
        for (int i = 0; i < in.colorway_count; i++)
            release(in.colorways[i].entries);
    if (in.groups && alloc_blocks.count(in.groups))
        for (int i = 0; i < in.group_count; i++)
            release(in.groups[i].indices);
    // The outer arrays go last, because the loops above read the inner pointers out of them.
    release(in.palette);
    release(in.layers);
    release(in.colorways);
    release(in.groups);
    release(in.combos);
}

void drop_temp(UfxState *s)
{
    // After a successful rename the path is already empty, so the finished image isn't touched.
    if (!s->temp_path.empty())
        unlink(s->temp_path.c_str());
    s->temp_path.clear();
}

// A new empty file beside `path` for the write, made as any new file would be (the
// umask) or with the mode of the file it will replace; "" on failure (errno set).
// `final_path` receives the name the rename goes to (a link's target).
std::string make_temp(const std::string &path, std::string *final_path)
{
    char *dest = nullptr, *temp = nullptr;
    int fd = file_temp_beside(path.c_str(), &dest, &temp);
    if (fd < 0)
        return std::string();
    close(fd);
    std::string out = temp;
    *final_path = dest;
    free(dest);
    free(temp);
    return out;
}

// Returns 0 or an error code and leaves the reporting to UFX_Open. The format is judged by content
// alone; the extension plays no part in reading.
int open_read(UfxState *s, bool header_only)
{
    struct stat st;
    if (stat(s->path.c_str(), &st) != 0)
        return errno;
    // Directories are turned away here because on Linux fopen can open one for reading, and the
    // trouble would only show at the first fread.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    FILE *f = fopen(s->path.c_str(), "rb");
    if (!f)
        return errno;
    uint8_t head[16];
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    s->codec = codec_for_content(head, n);
    if (!s->codec)
        return UFX_ERR_FORMAT;
    // The field holds 32 bits, so a file of 3 GiB is reported as 2147483647 bytes.
    s->info.file_size = st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size);
    size_t slash = s->path.rfind('/');
    std::string base = slash == std::string::npos ? s->path : s->path.substr(slash + 1);
    snprintf(s->info.name, sizeof s->info.name, "%s", base.c_str());
    snprintf(s->info.description, sizeof s->info.description, "%s", s->codec->name);
    return s->codec->read_open(s, header_only);
}

// Checks the record a caller filled before any codec sees it. A positive count needs its array,
// while a count of zero passes with a null pointer.
bool valid_record(const UfxImageInfo &in)
{
    if (!ufx_size_ok(in.width, in.height))
        return false;
    if (in.colors < 0 || in.colors > 16777216 || (in.colors > 0 && !in.palette))
        return false;
    if (in.layer_count < 0 || in.layer_count > 256 || (in.layer_count > 0 && !in.layers))
        return false;
    if (in.colorway_count < 0 || (in.colorway_count > 0 && !in.colorways))
        return false;
    if (in.group_count < 0 || (in.group_count > 0 && !in.groups))
        return false;
    return true;
}

// One row in the writer's kind; rows beyond the height are taken only as the further
// passes the writer acknowledged, and dropped.
int put_row(UfxState *s, const uint8_t *row)
{
    int64_t height = s->info.height;
    // With a height of 100 and 4 acknowledged passes, 400 rows are accepted: the first 100 reach
    // the codec and the other 300 are only counted. Row 401 is refused. The 64-bit height keeps
    // the product from overflowing.
    if (s->rows_written >= height) {
        int passes = s->info.passes > 1 && s->info.passes_ack ? s->info.passes : 1;
        if (s->rows_written >= height * passes)
            return fail(EINVAL);
        s->rows_written++;
        return 0;
    }
    int err = s->codec->write_row(s, row);
    if (err) {
        // A codec error ends the write for good: later rows are refused and UFX_Close drops the
        // temporary file. The EINVAL above leaves the handle usable.
        s->failed = true;
        return fail(err);
    }
    s->rows_written++;
    return 0;
}

// The condition for every row call: a write handle, an accepted header, no earlier codec failure
// and an unchanged record.
bool writing(UfxState *s) { return s && s->mode == 'w' && s->info_written && !s->failed && geometry_intact(s); }

// Indices in s->values to the writer.
int put_index_row(UfxState *s)
{
    int w = s->info.width;
    uint32_t colors = uint32_t(s->info.colors);
    // The whole row is checked before anything is written, so a bad index leaves no partial row
    // behind. The check also bounds the palette lookups below.
    for (int x = 0; x < w; x++)
        if (s->values[x] >= colors)
            return fail(EINVAL);
    // Writers of the index kind receive the 32-bit values themselves, passed as bytes.
    if (s->write_kind == UFX_ROW_INDEX)
        return put_row(s, reinterpret_cast<const uint8_t *>(s->values.data()));
    s->scratch.resize(size_t(w) * 3);
    const uint8_t *pal = s->info.palette;
    // A palette entry is four bytes (flag, R, G, B); the + 1 skips the flag.
    for (int x = 0; x < w; x++)
        memcpy(&s->scratch[size_t(x) * 3], pal + size_t(s->values[x]) * 4 + 1, 3);
    return put_row(s, s->scratch.data());
}

// Mode 'i' fails this test, so a handle opened for its header alone can't deliver rows.
bool reading(UfxState *s, int row)
{
    return s && s->mode == 'r' && row >= 0 && row < s->info.height && geometry_intact(s);
}

// Reads `row` as indices into s->values, each below the palette count.
int get_index_row(UfxState *s, int row)
{
    s->values.resize(size_t(s->info.width));
    // The codec stores one 32-bit index per pixel, so the buffer must have its full width before
    // the call.
    int err = s->codec->read_row(s, row, reinterpret_cast<uint8_t *>(s->values.data()));
    if (err)
        return fail(err);
    uint32_t colors = uint32_t(s->info.colors);
    // An index outside the palette becomes 0 instead of failing the row: with 16 colours, 200
    // reads as 0. This keeps the palette lookups in UFX_ReadRGBLine in range.
    for (uint32_t &v : s->values)
        if (v >= colors)
            v = 0;
    return 0;
}

// Layer colours over white, each channel's ink laid over what lies beneath.
void channels_to_rgb(const std::vector<UfxLayer> &layers, const uint8_t *ch, int width, uint8_t *rgb)
{
    // The layer count is also the number of bytes per pixel in ch, which is why ch advances by n.
    int n = int(layers.size());
    for (int x = 0; x < width; x++, ch += n, rgb += 3) {
        unsigned r = 255, g = 255, b = 255;
        // Channel 0 is left out of the mix; the pixel starts as white whatever that byte holds.
        for (int i = 1; i < n; i++) {
            unsigned v = ch[i];
            if (!v)
                continue;
            const UfxLayer &l = layers[size_t(i)];
            // Each ink scales what is beneath it, so colours only get darker. For l.r = 0 and v =
            // 128 the factor is 255 - 128 = 127, which takes r from 255 to 127; v = 255 takes it
            // to 0.
            r = r * (255 - v * (255 - l.r) / 255) / 255;
            g = g * (255 - v * (255 - l.g) / 255) / 255;
            b = b * (255 - v * (255 - l.b) / 255) / 255;
        }
        rgb[0] = uint8_t(r);
        rgb[1] = uint8_t(g);
        rgb[2] = uint8_t(b);
    }
}

uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

bool ufx_size_ok(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= UFX_MAX_WIDTH && height <= UFX_MAX_HEIGHT;
}

// The state owns the array and the record merely points into it. A further call may move the
// array, so use the pointer returned last. With n = 0 the record's palette is null.
uint8_t *ufx_own_palette(UfxState *s, int n)
{
    s->palette.assign(size_t(n) * 4, 0);
    s->info.colors = n;
    s->info.palette = n ? s->palette.data() : nullptr;
    return s->info.palette;
}

void ufx_grey_palette(UfxState *s, int n)
{
    uint8_t *p = ufx_own_palette(s, n);
    for (int i = 0; i < n; i++) {
        // Spreads n greys evenly from black to white: n = 16 gives steps of 17. A single entry is
        // black, which avoids dividing by zero.
        uint8_t v = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
        p[i * 4 + 1] = p[i * 4 + 2] = p[i * 4 + 3] = v;
    }
}

// Tells whether a resolution is a whole number of dots per inch, allowing for rounding in px/mm:
// 11.811 gives 299.9994 and passes, 11.8 gives 299.72 and doesn't.
bool ufx_whole_dpi(double px_per_mm)
{
    double dpi = px_per_mm * 25.4;
    return dpi >= 1 && std::fabs(dpi - std::round(dpi)) < 0.005;
}

// The weights add up to 1000 and the 500 rounds to nearest, so white gives exactly 255.
int ufx_luma(const uint8_t *rgb) { return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000; }

UfxHandle UFX_Open(const char *path, const char *mode)
{
    if (!path || !*path || !mode) {
        fail(EINVAL);
        return nullptr;
    }
    // The unique_ptr frees the state on each early return; release on success hands it to the
    // caller, and UFX_Close takes it back.
    auto s = std::make_unique<UfxState>();
    // The handle lives inside the state and points to its fields, so the state must stay at this
    // address until it is closed.
    s->handle.info = &s->info;
    s->handle.state = s.get();
    s->path = path;
    if (strcmp(mode, "r") == 0 || strcmp(mode, "rb") == 0 || strcmp(mode, "i") == 0) {
        s->mode = mode[0] == 'i' ? 'i' : 'r';
        int err = open_read(s.get(), s->mode == 'i');
        if (err) {
            fail(err);
            return nullptr;
        }
        // A copy of the colours as read; UFX_SetColorways starts from it each time.
        s->own_palette = s->palette;
        fix_geometry(s.get());
        return &s.release()->handle;
    }
    // Plain write modes pick the codec by extension, while "w,tif" and "w,dzn" set it whatever the
    // file is called.
    if (strcmp(mode, "w") == 0 || strcmp(mode, "wb") == 0)
        s->codec = codec_for_extension(path);
    else if (strcmp(mode, "w,tif") == 0)
        s->codec = &ufx_tiff_codec;
    else if (strcmp(mode, "w,dzn") == 0)
        s->codec = &ufx_dzn_codec;
    else {
        fail(EINVAL);
        return nullptr;
    }
    if (!s->codec) {
        fail(UFX_ERR_FORMAT);
        return nullptr;
    }
    s->mode = 'w';
    // Rows go to a temporary file, and an existing image under the final name stays whole until
    // the rename in UFX_Close.
    s->temp_path = make_temp(s->path, &s->final_path);
    if (s->temp_path.empty()) {
        fail(errno ? errno : UFX_ERR_WRITE);
        return nullptr;
    }
    const char *slash = strrchr(path, '/');
    snprintf(s->info.name, sizeof s->info.name, "%s", slash ? slash + 1 : path);
    snprintf(s->info.description, sizeof s->info.description, "%s", s->codec->name);
    return &s.release()->handle;
}

// Ends a handle of either mode. For a write, this is where the image appears under its real name,
// so a caller must check the result even if every row succeeded.
int UFX_Close(UfxHandle h)
{
    UfxState *s = state_of(h);
    if (!s)
        return 0;
    // Owns the state from here on, so it is freed on return whether or not the write succeeded;
    // the handle must not be used again.
    std::unique_ptr<UfxState> owner(s);
    int result = 0;
    if (s->mode == 'w') {
        // With the header written, too few rows is an error. A write handle closed before
        // UFX_WriteInfo matches none of these branches: it returns 0 and leaves no file.
        if (s->info_written && !s->failed && s->rows_written < s->info.height) {
            // A writer that stopped early (a failed read, a cancel) has no whole image:
            // the file it replaces stays as it was.
            s->failed = true;
            result = fail(UFX_ERR_WRITE);
        } else if (s->info_written && !s->failed) {
            // The codec must finish the file before the rename, which replaces the old image in
            // one step.
            int err = s->codec->write_end(s);
            if (err) {
                s->failed = true;
                result = fail(err);
            } else if (rename(s->temp_path.c_str(), s->final_path.c_str()) != 0) {
                s->failed = true;
                result = fail(errno);
            } else {
                // The name is forgotten because the file has moved, leaving drop_temp nothing to
                // remove.
                s->temp_path.clear();
            }
        } else if (s->failed) {
            // Repeats the thread's last error, so a caller that ignored a failed row still learns
            // of it here.
            result = fail(ufx_error ? ufx_error : UFX_ERR_WRITE);
        }
        s->data.reset();  // closes the codec's file before the temporary goes
        drop_temp(s);
        // Only write handles release UFX_Alloc blocks, including those of a write that failed.
        free_alloc_blocks(s->info);
    }
    return result;
}

int UFX_WriteInfo(UfxHandle h)
{
    UfxState *s = state_of(h);
    // The header is accepted once. A rejected record can be corrected and sent again, but a
    // failure inside the codec can't be retried.
    if (!s || s->mode != 'w' || s->info_written || s->failed)
        return fail(EINVAL);
    UfxImageInfo &in = s->info;
    if (!valid_record(in))
        return fail(EINVAL);
    const FormatEntry *f = format_of(s->codec);
    int type = s->image_type;
    // A type from UFX_SetImageType wins, then format_id as a 1-based position in the format's type
    // list (2 for PNG means indexed), then the presence of colours.
    if (!type && f && in.format_id >= 1 && in.format_id <= f->info.type_count)
        type = f->info.types[in.format_id - 1];
    if (!type)
        type = in.colors > 0 ? UFX_TYPE_INDEXED : UFX_TYPE_RGB;
    // Indexed output needs a palette; without one the image is written as RGB.
    if ((type == UFX_TYPE_INDEXED || type == UFX_TYPE_BITMAP) && in.colors == 0)
        type = UFX_TYPE_RGB;
    s->write_type = type;
    // The kind decides what the codec's write_row receives. Index lines suit both kinds, as
    // put_index_row looks up the colours when RGB is wanted; RGB lines suit only the RGB kind.
    s->write_kind = (type == UFX_TYPE_INDEXED || type == UFX_TYPE_BITMAP || type == UFX_TYPE_DESIGN)
                        ? UFX_ROW_INDEX : UFX_ROW_RGB;
    int err = s->codec->write_begin(s);
    if (err) {
        s->failed = true;
        return fail(err);
    }
    s->info_written = true;
    // Comes after write_begin, so the snapshot holds the record as the codec left it.
    fix_geometry(s);
    return 0;
}

int UFX_WriteRGBLine(UfxHandle h, const uint8_t *rgb)
{
    UfxState *s = state_of(h);
    if (!writing(s) || !rgb || s->write_kind != UFX_ROW_RGB)
        return fail(EINVAL);
    return put_row(s, rgb);
}

int UFX_WriteIndexLine(UfxHandle h, const uint16_t *indices)
{
    UfxState *s = state_of(h);
    if (!writing(s) || !indices || s->info.colors == 0)
        return fail(EINVAL);
    int w = s->info.width;
    s->values.resize(size_t(w));
    for (int x = 0; x < w; x++)
        s->values[x] = indices[x];
    return put_index_row(s);
}

int UFX_WriteRLELine(UfxHandle h, const void *words, int bits)
{
    UfxState *s = state_of(h);
    if (!writing(s) || !words || bits < 2 || bits > 25 || s->info.colors == 0)
        return fail(EINVAL);
    const uint8_t *p = static_cast<const uint8_t *>(words);
    // A codec that takes packed rows gets the first try: 0 means the row is done, a positive value
    // is an error, and a negative one falls through to the unpacking below. Rows past the height
    // skip this and end in put_row.
    if (s->codec->write_packed && s->rows_written < s->info.height) {
        int err = s->codec->write_packed(s, p, bits);
        if (err == 0) {
            // This path bypasses put_row, so the row must be counted here or UFX_Close would find
            // the image short.
            s->rows_written++;
            return 0;
        }
        if (err > 0) {
            // EINVAL rejects just this row, and the caller may go on; other errors end the write.
            s->failed = err != EINVAL;
            return fail(err);
        }
    }
    int w = s->info.width;
    s->values.resize(size_t(w));
    uint32_t value_mask = (uint32_t(1) << bits) - 1;
    if (bits < 16) {
        int x = 0;
        while (x < w) {
            uint16_t word;
            memcpy(&word, p, 2);
            p += 2;
            // The low bits hold the value and the rest the run length less one: with bits = 9, the
            // word 0x0605 is a run of 4 with value 5. memcpy is used since the data may not be
            // aligned.
            int run = (word >> bits) + 1;
            // A run past the end of the row is refused before the fill, which would otherwise
            // write outside the buffer.
            if (run > w - x)
                return fail(EINVAL);
            std::fill_n(&s->values[x], run, word & value_mask);
            x += run;
        }
    } else if (bits == 16 || (bits == 17 && s->info.marker_variant == 0)) {
        // Here each pixel is one 16-bit word without a run length. For bits = 17 the word has no
        // marker bit, and the masks let all 16 bits through.
        for (int x = 0; x < w; x++, p += 2) {
            uint16_t v;
            memcpy(&v, p, 2);
            s->values[x] = v & value_mask;
        }
    } else {
        // Three bytes per pixel, highest first, unlike the words above, which are in the machine's
        // own order.
        for (int x = 0; x < w; x++, p += 3)
            s->values[x] = ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) & value_mask;
    }
    // The top bit is the design's marker, not part of the colour.
    uint32_t index_mask = value_mask >> 1;
    // With bits = 9 the index mask is 255, so a marked 0x105 becomes colour 5.
    for (uint32_t &v : s->values)
        v &= index_mask;
    return put_index_row(s);
}

int UFX_ReadIndexLine(UfxHandle h, int row, uint32_t *indices)
{
    UfxState *s = state_of(h);
    if (!reading(s, row) || !indices || s->row_kind != UFX_ROW_INDEX)
        return fail(EINVAL);
    if (get_index_row(s, row))
        return -1;
    // The caller's buffer must hold one 32-bit value per pixel of the width.
    memcpy(indices, s->values.data(), s->values.size() * 4);
    return 0;
}

int UFX_ReadRGBLine(UfxHandle h, int row, uint8_t *rgb)
{
    UfxState *s = state_of(h);
    if (!reading(s, row) || !rgb)
        return fail(EINVAL);
    int w = s->info.width;
    // Whatever the codec delivers, the caller gets R, G, B bytes: copied, looked up in the
    // palette, or mixed from the layers' inks.
    switch (s->row_kind) {
    case UFX_ROW_RGB: {
        int err = s->codec->read_row(s, row, rgb);
        return err ? fail(err) : 0;
    }
    case UFX_ROW_INDEX: {
        if (get_index_row(s, row))
            return -1;
        const uint8_t *pal = s->info.palette;
        for (int x = 0; x < w; x++)
            memcpy(rgb + size_t(x) * 3, pal + size_t(s->values[x]) * 4 + 1, 3);
        return 0;
    }
    case UFX_ROW_CHANNELS: {
        // One byte per layer for each pixel; channels_to_rgb walks the buffer with the same
        // layout.
        s->scratch.resize(size_t(w) * s->layers.size());
        int err = s->codec->read_row(s, row, s->scratch.data());
        if (err)
            return fail(err);
        channels_to_rgb(s->layers, s->scratch.data(), w, rgb);
        return 0;
    }
    }
    return fail(EINVAL);
}

// Gives the raw ink amounts without mixing, so the caller's buffer needs width times the layer
// count in bytes.
int UFX_ReadMultiChannel(UfxHandle h, int row, uint8_t *channels)
{
    UfxState *s = state_of(h);
    if (!reading(s, row) || !channels || s->row_kind != UFX_ROW_CHANNELS)
        return fail(EINVAL);
    int err = s->codec->read_row(s, row, channels);
    return err ? fail(err) : 0;
}

void *UFX_Alloc(size_t bytes)
{
    // The memory is zeroed, and a request for 0 bytes still gets a block, so null always means
    // failure.
    void *p = calloc(1, bytes ? bytes : 1);
    if (!p) {
        fail(ENOMEM);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(alloc_lock);
    // Registered blocks are freed when a write handle whose record points to them is closed.
    // Callers must not free them themselves, or that close would free them again.
    alloc_blocks.insert(p);
    return p;
}

const UfxFormatInfo *UFX_FormatInfo(int *count)
{
    static UfxFormatInfo table[format_count];
    static std::once_flag once;
    // The copy is made once even if several threads ask at the same time, and the table stays
    // valid for the life of the program.
    std::call_once(once, [] {
        for (int i = 0; i < format_count; i++)
            table[i] = formats[i].info;
    });
    if (count)
        *count = format_count;
    return table;
}

int UFX_SetImageType(UfxHandle h, int type)
{
    UfxState *s = state_of(h);
    // The type is taken up in UFX_WriteInfo, so it has to be set before that call.
    if (!s || s->mode != 'w' || s->info_written || type < UFX_TYPE_BITMAP || type > UFX_TYPE_MULTICHANNEL)
        return fail(EINVAL);
    s->image_type = type;
    return 0;
}

// Recolours the palette of a read or header-only handle for colourway k; -1 brings back the
// image's own colours. Rows read afterwards use the new colours.
int UFX_SetColorways(UfxHandle h, int k)
{
    UfxState *s = state_of(h);
    if (!s || s->mode == 'w' || k < -1 || k >= int(s->colorways.size()) || s->own_palette.empty())
        return fail(EINVAL);
    int n = int(s->own_palette.size() / 4);
    // The array is rewritten in place, so the record's palette pointer stays the same and
    // geometry_intact still allows reads.
    uint8_t *pal = s->palette.data();
    // Starting from the original colours keeps the shifts of an earlier call from adding up.
    memcpy(pal, s->own_palette.data(), size_t(n) * 4);
    if (k < 0)
        return 0;
    // The image's own records, not the record a caller may have changed.
    const UfxColorway &cw = s->colorways[size_t(k)];
    if (!s->groups.empty()) {
        // A group moves its colours by the shift of its colourway entry from its base.
        for (int g = 0; g < int(s->groups.size()) && g < cw.count; g++) {
            const UfxGroup &grp = s->groups[size_t(g)];
            // A base red of 100 and an entry of 130 give a shift of 30, so a member colour of 240
            // ends at 255 after clamping. A colour in two groups takes both shifts in turn.
            int dr = cw.entries[g].r - grp.r, dg = cw.entries[g].g - grp.g, db = cw.entries[g].b - grp.b;
            for (int j = 0; j < grp.count; j++) {
                uint32_t i = grp.indices[j];
                if (i >= uint32_t(n))
                    continue;
                uint8_t *e = pal + size_t(i) * 4;
                e[1] = clamp255(e[1] + dr);
                e[2] = clamp255(e[2] + dg);
                e[3] = clamp255(e[3] + db);
            }
        }
    } else if (!s->layers.empty() && !s->combos.empty()) {
        // Each colour mixes its layers' inks of this colourway over the ground.
        int L = int(s->layers.size());
        for (int i = 0; i < n; i++) {
            unsigned q[3] = {255, 255, 255};
            const uint8_t *combo = s->combos.data() + size_t(i) * L;
            for (int j = 0; j < L && j < cw.count; j++) {
                const UfxLayer &l = s->layers[size_t(j)];
                // Limits the tone count to 1..256, which with the check on v below keeps the index
                // into l.values within 0..255.
                int tones = l.tones < 1 ? 1 : l.tones > 256 ? 256 : l.tones;
                // Layer 0 is the ground: it always uses its highest tone and its combo byte is
                // ignored. For the others, 0 means no ink.
                int v = j == 0 ? tones - 1 : combo[j];
                if (j > 0 && v == 0)
                    continue;
                if (v >= tones)
                    v = tones - 1;
                unsigned d = l.values[v];
                const UfxColorEntry &e = cw.entries[j];
                // Thins the ink towards white by its density: e.r = 55 at d = 128 gives 127 + 27 =
                // 154. Over a ground of 200 that leaves 200 * 154 / 255 = 120.
                unsigned t[3] = {(255 - d) + e.r * d / 255, (255 - d) + e.g * d / 255, (255 - d) + e.b * d / 255};
                for (int c = 0; c < 3; c++)
                    q[c] = j == 0 ? t[c] : q[c] * t[c] / 255;
            }
            pal[size_t(i) * 4 + 1] = uint8_t(q[0]);
            pal[size_t(i) * 4 + 2] = uint8_t(q[1]);
            pal[size_t(i) * 4 + 3] = uint8_t(q[2]);
        }
    } else {
        // Without groups or layer mixes, entry i simply replaces colour i; colours beyond the
        // colourway's count keep their original values.
        for (int i = 0; i < n && i < cw.count; i++) {
            uint8_t *e = pal + size_t(i) * 4;
            e[1] = cw.entries[i].r;
            e[2] = cw.entries[i].g;
            e[3] = cw.entries[i].b;
        }
    }
    return 0;
}

int UFX_GetError() { return ufx_error; }

void UFX_SetLocale(const char *text)
{
    std::lock_guard<std::mutex> lock(settings_lock);
    locale_text = text ? text : "";
}

void UFX_SetOwnerWindow(void *window) { owner_window = window; }

void UFX_OpenFileDialogOptions(int options) { dialog_options = options; }

int UFX_GetSelectedColorways() { return selected_colorway; }

// Returns a copy made under the lock, so a later UFX_SetLocale can't change the text while it is
// in use.
std::string ufx_dialog_locale()
{
    std::lock_guard<std::mutex> lock(settings_lock);
    return locale_text;
}

void *ufx_dialog_owner() { return owner_window; }

// Reads and clears in one step, so options once set are taken by a single caller.
int ufx_dialog_take_options() { return dialog_options.exchange(0); }

void ufx_dialog_set_colorway(int k) { selected_colorway = k; }
