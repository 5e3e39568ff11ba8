/*
 * Copies an image into another file row by row, or describes it as XML, by way of the UFX
 * library's handles. A conversion opens both images, fills the output's info from the input's,
 * writes that header, then the rows, and closes the output before it writes the optional text
 * file. The info has to be complete before UFX_WriteInfo, and the rows follow from top to bottom.
 * Images closes whatever is still open on an early return, while SideFile gathers text in memory
 * and puts it on disk in one step. Results are the codes whose printed texts imgexport_message
 * holds.
 */
#include "imgexport/imgexport.h"
#include "libs/base/fileio.h"
#include "libs/base/sys_text.h"
#include "platform/ufx/ufx.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A text file built in memory and written under a temporary name renamed into place,
// so a failed export never leaves a half-written file under the target name.
struct SideFile {
    std::string path, text;
    // Whether the target can be written: no folder or other non-file in its place, and
    // a file can be made beside it.
    bool open(const std::string &target)
    {
        // The path is kept for commit(), so open() has to come first. A target that does not exist
        // yet passes, since stat then fails and the test for a non-regular file is skipped.
        path = target;
        struct stat st;
        if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return false;
        char *final_path = nullptr, *temp_path = nullptr;
        // Only a trial: the temporary file is closed and removed at once, and commit() later
        // writes through file_write_atomic. Both paths start as null, so freeing them is also
        // right when they were not set.
        int fd = file_temp_beside(target.c_str(), &final_path, &temp_path);
        if (fd >= 0) {
            close(fd);
            unlink(temp_path);
        }
        free(final_path);
        free(temp_path);
        return fd >= 0;
    }
    void put(const std::string &s) { text += s; }
    bool commit() { return file_write_atomic(path.c_str(), text.data(), text.size()) == 0; }
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // A result longer than 511 characters is cut, so fmt serves the numeric lines, while names of
    // unknown length are joined as strings.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Right-aligned, padded on the left with '0' to width; a longer text stays whole.
std::string zero_pad(const std::string &s, size_t width)
{
    return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
}

// A name to UTF-8 with XML's special characters escaped. Names may already be UTF-8 (file
// names); every byte that is not part of a well-formed UTF-8 sequence is Windows-1252.
std::string xml_text(const char *s)
{
    std::string out;
    const auto *end = reinterpret_cast<const unsigned char *>(s) + strlen(s);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        unsigned c = *p;
        // Each `continue` here belongs to the loop, not the switch, so an escaped character skips
        // the steps below.
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        }
        if (c < 0x20 && c != '\t') {
            out += ' '; // not allowed in XML 1.0
            continue;
        }
        uint32_t u;
        // The length passed keeps a sequence cut off by the end of the string from being read past
        // it. A result of 0 means no well-formed sequence starts here, and the single byte falls
        // through to the Windows-1252 step.
        if (int n = c >= 0x80 ? sys_utf8_char(p, size_t(end - p), &u) : 0) {
            out.append(reinterpret_cast<const char *>(p), size_t(n));
            // The loop's own p++ steps over the last byte of the sequence.
            p += n - 1;
            continue;
        }
        // ASCII comes this way too. Byte 0xE9 becomes U+00E9, written as C3 A9; a byte without a
        // Windows-1252 character gives 0 and is written as U+FFFD.
        u = sys_cp1252_to_unicode(uint8_t(c));
        sys_utf8_append(&out, u ? u : 0xFFFD);
    }
    return out;
}

// Owns both handles for the length of an export, so each return in the functions below can leave
// without closing them. A handle closed by hand must be set to null, or it would be closed twice.
struct Images {
    UfxHandle in = nullptr, out = nullptr;
    ~Images()
    {
        if (out)
            UFX_Close(out);
        if (in)
            UFX_Close(in);
    }
};

} // namespace

const char *imgexport_message(int result)
{
    // Indexed by ImgexportResult, so the order must follow the enum, and a new result needs a text
    // here and a larger bound below.
    static const char *const texts[9] = {"",
                                         "Cannot open input file\n",
                                         "Cannot open output file\n",
                                         "Cannot open log file\n",
                                         "Write failed\n",
                                         "Read failed\n",
                                         "Not enough memory\n",
                                         "Image scaled to null size\n",
                                         "No colourway %d in the input file\n"};
    return result >= 0 && result < 9 ? texts[result] : "";
}

void imgexport_side_path(const char *path, const char *ext, char *out, int size)
{
    std::string p = path;
    size_t dot = p.rfind('.');
    size_t slash = p.find_last_of("/\\");
    // The dot counts only when it lies in the last path component: "a.b/c" with ".txt" gives
    // "a.b/c.txt", not "a.txt".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        p.resize(dot);
    snprintf(out, size_t(size), "%s%s", p.c_str(), ext);
}

void imgexport_kind2_lines(const char *input, int width, int height, double x_res, int step_x, int step_y,
                           char *out, int size)
{
    std::string name = input;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    // An underscore wins over a hyphen even when the hyphen comes later: "a_b-c" splits into "a"
    // and "b-c". With neither, the whole name is the first part and the second is padded to "00".
    size_t cut = name.rfind('_');
    if (cut == std::string::npos)
        cut = name.rfind('-');
    std::string a = cut == std::string::npos ? name : name.substr(0, cut);
    std::string b = cut == std::string::npos ? "" : name.substr(cut + 1);
    // "ab_7.dzn" gives "000ab-07". The widths are minimums: longer parts are kept whole and shift
    // the columns after them.
    std::string id = zero_pad(a, 5) + "-" + zero_pad(b, 2);
    // The resolution is stored in ten-thousandths, with the rest dropped: 11.81102 becomes 118110
    // and prints as "00118110", followed by two spaces.
    std::string text = "1" + id + fmt("%05d%05d\r\n", width, height) + "2" + id +
                       fmt("%08d  \r\n", int(x_res * 10000)) + "3" + id + fmt("%05d%05d\r\n", step_x, step_y);
    snprintf(out, size_t(size), "%s", text.c_str());
}

int imgexport_convert(const char *input, const char *output, void (*progress)(int), int side_kind, int box_w,
                      int box_h, int colorway)
{
    char side_path[4096];
    imgexport_side_path(output, ".txt", side_path, sizeof side_path);
    Images im;
    im.in = UFX_Open(input, "r");
    if (!im.in)
        return IMGEXPORT_NO_INPUT;
    im.out = UFX_Open(output, "w");
    if (!im.out)
        return IMGEXPORT_NO_OUTPUT;
    // The caller counts colourways from 1, the library from 0. When the choice fails, a number
    // beyond the input's count is the caller's mistake; any other failure is reported as a read
    // error.
    if (colorway > 0 && UFX_SetColorways(im.in, colorway - 1) != 0)
        return colorway > im.in->info->colorway_count ? IMGEXPORT_NO_COLORWAY : IMGEXPORT_READ_FAILED;

    const UfxImageInfo &src = *im.in->info;
    UfxImageInfo &dst = *im.out->info;
    const int w = src.width, h = src.height;
    bool boxed = box_w > 0 && box_h > 0;
    // Indexes are copied only when the size stays the same and a palette of at most 256 colours
    // exists. A 300-colour design therefore goes through the RGB path.
    bool indexed = !boxed && src.colors >= 1 && src.colors <= 256 && src.palette;
    double f = 1.0;
    if (boxed) {
        // The larger of the two ratios makes both sides fit and keeps the proportions: 40 x 20
        // into 10 x 10 gives f = 4 and 10 x 5. Smaller images are enlarged: 8 x 4 into 16 x 16
        // gives f = 0.5 and 16 x 8.
        f = double(h) / box_h > double(w) / box_w ? double(h) / box_h : double(w) / box_w;
        dst.width = int(w / f);
        dst.height = int(h / f);
        // A narrow image can lose a side to truncation: 5 x 100 into 10 x 10 has f = 10, and 5 /
        // 10 becomes 0.
        if (dst.width <= 0 || dst.height <= 0)
            return IMGEXPORT_NULL_SIZE;
    } else {
        dst.width = w;
        dst.height = h;
        dst.repeat_width = src.repeat_width;
        dst.repeat_height = src.repeat_height;
        dst.step_x = src.step_x;
        dst.step_y = src.step_y;
        dst.x_res = src.x_res;
        dst.y_res = src.y_res;
        dst.repeat_mode = src.repeat_mode;
        if (indexed) {
            dst.colors = src.colors;
            // The output gets its own copy of the palette, four bytes a colour, because the two
            // handles are closed separately.
            dst.palette = static_cast<uint8_t *>(UFX_Alloc(size_t(src.colors) * 4));
            if (!dst.palette)
                return IMGEXPORT_NO_MEMORY;
            memcpy(dst.palette, src.palette, size_t(src.colors) * 4);
        }
    }
    if (UFX_WriteInfo(im.out) != 0)
        return IMGEXPORT_WRITE_FAILED;

    std::vector<uint8_t> rgb_in, rgb_out;
    std::vector<uint32_t> idx_in;
    std::vector<uint16_t> idx_out;
    try {
        if (indexed) {
            idx_in.resize(size_t(w));
            idx_out.resize(size_t(w));
        } else {
            rgb_in.resize(size_t(w) * 3 + (boxed ? 1000 : 0));
            rgb_out.resize(size_t(dst.width) * 3 + (boxed ? 1000 : 0));
        }
    } catch (const std::bad_alloc &) {
        return IMGEXPORT_NO_MEMORY;
    }

    double ypos = 0;
    for (int y = 0; y < dst.height; y++) {
        if (indexed) {
            if (UFX_ReadIndexLine(im.in, y, idx_in.data()) != 0)
                return IMGEXPORT_READ_FAILED;
            // Rows are read as 32-bit indexes but written as 16-bit ones; with at most 256 colours
            // a valid index fits.
            for (int x = 0; x < w; x++)
                idx_out[size_t(x)] = uint16_t(idx_in[size_t(x)]);
            if (UFX_WriteIndexLine(im.out, idx_out.data()) != 0)
                return IMGEXPORT_WRITE_FAILED;
        } else if (!boxed) {
            if (UFX_ReadRGBLine(im.in, y, rgb_in.data()) != 0)
                return IMGEXPORT_READ_FAILED;
            if (UFX_WriteRGBLine(im.out, rgb_in.data()) != 0)
                return IMGEXPORT_WRITE_FAILED;
        } else {
            // Scaling takes the nearest earlier row and column without blending. With f = 0.5 the
            // source rows run 0, 0, 1, 1, so a row may be read twice. The limit below catches a
            // position that the repeated addition of f has rounded up to the image's edge.
            int sy = int(ypos);
            if (sy >= h)
                sy = h - 1;
            if (UFX_ReadRGBLine(im.in, sy, rgb_in.data()) != 0)
                return IMGEXPORT_READ_FAILED;
            double xpos = 0;
            for (int x = 0; x < dst.width; x++) {
                int sx = int(xpos);
                if (sx >= w)
                    sx = w - 1;
                memcpy(&rgb_out[size_t(x) * 3], &rgb_in[size_t(sx) * 3], 3);
                xpos += f;
            }
            if (UFX_WriteRGBLine(im.out, rgb_out.data()) != 0)
                return IMGEXPORT_WRITE_FAILED;
            ypos += f;
        }
        // The product is formed in 64 bits so that tall images do not overflow it; the last row
        // reports 100.
        if (progress)
            progress(int(int64_t(y + 1) * 100 / dst.height));
    }

    // dst refers to the output handle's info, which must not be used after the close, so the
    // values for the side file are taken now.
    const int out_w = dst.width, out_h = dst.height, sx = dst.step_x, sy = dst.step_y;
    const double xr = dst.x_res, yr = dst.y_res;
    // Closing can still fail, and that counts as a failed write. The handle is cleared before the
    // test so that the destructor does not close it again on either path.
    int rc = UFX_Close(im.out);
    im.out = nullptr;
    if (rc != 0)
        return IMGEXPORT_WRITE_FAILED;

    // The image is already closed here, so a failure from this point on concerns the side file
    // alone.
    if (side_kind == 1 || side_kind == 2) {
        SideFile side;
        if (!side.open(side_path))
            return IMGEXPORT_NO_LOG;
        if (side_kind == 1) {
            side.put(fmt("%d,%d\r\n", out_w, out_h));
            // Equal resolutions are written as one number, different ones as two. A scaled copy
            // has had no resolution or steps copied from the input.
            side.put(xr == yr ? fmt("%f\r\n", xr) : fmt("%f,%f\r\n", xr, yr));
            side.put(fmt("%d,%d\r\n", sx, sy));
        } else {
            char lines[1024];
            imgexport_kind2_lines(input, out_w, out_h, xr, sx, sy, lines, sizeof lines);
            side.put(lines);
        }
        if (!side.commit())
            return IMGEXPORT_WRITE_FAILED;
    }
    return IMGEXPORT_OK;
}

int imgexport_write_xml(const char *input, const char *output)
{
    Images im;
    im.in = UFX_Open(input, "r");
    if (!im.in)
        return IMGEXPORT_NO_INPUT;
    char path[4096];
    // The extension of the given output name is replaced: "info.out" leads to "info.xml".
    imgexport_side_path(output, ".xml", path, sizeof path);
    SideFile x;
    if (!x.open(path))
        return IMGEXPORT_NO_OUTPUT;
    const UfxImageInfo &i = *im.in->info;
    x.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ImageInfo>\r\n");
    x.put("  <Name>" + xml_text(i.name) + "</Name>\r\n");
    x.put(fmt("  <Size>%d,%d</Size>\r\n", i.width, i.height));
    // One non-zero value is enough to write the pair, so "20,0" can appear; the element is left
    // out when both are zero.
    if (i.repeat_width || i.repeat_height)
        x.put(fmt("  <Repeat>%d,%d</Repeat>\r\n", i.repeat_width, i.repeat_height));
    if (i.step_x || i.step_y)
        x.put(fmt("  <Step>%d,%d</Step>\r\n", i.step_x, i.step_y));
    // The colour count is given only for images without layers; otherwise the layer count stands
    // in its place.
    if (!i.layer_count && i.colors)
        x.put(fmt("  <NumberOfColors>%d</NumberOfColors>\r\n", i.colors));
    if (i.layer_count)
        x.put(fmt("  <NumberOfLayers>%d</NumberOfLayers>\r\n", i.layer_count));
    if (i.colorway_count)
        x.put(fmt("  <NumberOfColorways>%d</NumberOfColorways>\r\n", i.colorway_count));
    if (i.layer_count && i.layers) {
        x.put("  <LayerList>\r\n");
        for (int l = 0; l < i.layer_count; l++) {
            const UfxLayer &L = i.layers[l];
            x.put("    <Layer>\r\n");
            if (L.name[0])
                x.put("      <Name>" + xml_text(L.name) + "</Name>\r\n");
            x.put(fmt("      <Levels>%d</Levels>\r\n", L.tones));
            x.put(fmt("      <RGBcolor>%d,%d,%d</RGBcolor>\r\n", L.r, L.g, L.b));
            x.put("    </Layer>\r\n");
        }
        x.put("  </LayerList>\r\n");
    }
    if (i.colorway_count && i.colorways) {
        x.put("  <ColorwaysList>\r\n");
        // A colourway has one entry for each layer, or for each palette colour when there are no
        // layers.
        int per = i.layer_count ? i.layer_count : i.colors;
        for (int c = 0; c < i.colorway_count; c++) {
            const UfxColorway &cw = i.colorways[c];
            x.put("    <Colorway>\r\n");
            if (cw.name[0])
                x.put("      <Name>" + xml_text(cw.name) + "</Name>\r\n");
            // The colourway's own count is used only when it is positive and below that number:
            // with per = 4, a count of 3 gives 3 entries, while 0 or 9 gives 4. Without an entry
            // array nothing is listed.
            int n = cw.entries ? (cw.count > 0 && cw.count < per ? cw.count : per) : 0;
            for (int e = 0; e < n; e++) {
                const UfxColorEntry &ce = cw.entries[e];
                x.put("      <Color>\r\n");
                if (ce.name[0])
                    x.put("        <Name>" + xml_text(ce.name) + "</Name>\r\n");
                x.put(fmt("        <RGBcolor>%d,%d,%d</RGBcolor>\r\n", ce.r, ce.g, ce.b));
                x.put("      </Color>\r\n");
            }
            x.put("    </Colorway>\r\n");
        }
        x.put("  </ColorwaysList>\r\n");
    }
    x.put("</ImageInfo>\r\n");
    if (!x.commit())
        return IMGEXPORT_NO_OUTPUT;
    return IMGEXPORT_OK;
}
