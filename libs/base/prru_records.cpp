// Field-by-field reading and writing of the container's records, and their
// byte reversal by record kind.
#include "libs/base/prru_records.h"
#include "libs/base/bytes.h"

#include <cmath>
#include <cstring>
#include <utility>

// Like the other readers here, it expects little-endian bytes; a record in the other byte order
// must pass through prru_swap_record first. Offsets are spelled out, so struct padding and
// alignment play no part.
void prru_tag_entry_read(const uint8_t *p, PrruTagEntry *out)
{
    out->tag_count = get_u32le(p);
    out->offset = get_i32le(p + 4);
    out->size = get_u16le(p + 8);
    out->zero = get_u16le(p + 10);
}

// The last two bytes are written as 0 whatever the struct holds, so a nonzero value that was read
// does not survive rewriting.
void prru_tag_entry_write(const PrruTagEntry *in, uint8_t *p)
{
    put_u32le(p, in->tag_count);
    put_u32le(p + 4, uint32_t(in->offset));
    put_u16le(p + 8, in->size);
    put_u16le(p + 10, 0);
}

void prru_header_read(const uint8_t *p, PrruHeader *out)
{
    out->width = get_i32le(p);
    out->height = get_i32le(p + 4);
    out->pivot_x = get_i32le(p + 8);
    out->pivot_y = get_i32le(p + 12);
    out->x_resolution = get_u16le(p + 16);
    out->colours = get_u16le(p + 18);
    out->index_bits = p[20];
    out->marker = p[21];
    out->zero = get_u16le(p + 22);
}

void prru_header_write(const PrruHeader *in, uint8_t *p)
{
    put_u32le(p, uint32_t(in->width));
    put_u32le(p + 4, uint32_t(in->height));
    put_u32le(p + 8, uint32_t(in->pivot_x));
    put_u32le(p + 12, uint32_t(in->pivot_y));
    put_u16le(p + 16, in->x_resolution);
    put_u16le(p + 18, in->colours);
    p[20] = in->index_bits;
    // Only three bits are written, although prru_header_read keeps the whole byte.
    p[21] = in->marker & 7;
    put_u16le(p + 22, 0);
}

void prru_header2_read(const uint8_t *p, PrruHeader2 *out)
{
    out->repeat_mode = get_u16le(p);
    out->zero = get_u16le(p + 2);
    out->repeat_width = get_i32le(p + 4);
    out->repeat_height = get_i32le(p + 8);
    out->step_x = get_i32le(p + 12);
    out->step_y = get_i32le(p + 16);
}

void prru_header2_write(const PrruHeader2 *in, uint8_t *p)
{
    put_u16le(p, in->repeat_mode);
    put_u16le(p + 2, 0);
    put_u32le(p + 4, uint32_t(in->repeat_width));
    put_u32le(p + 8, uint32_t(in->repeat_height));
    put_u32le(p + 12, uint32_t(in->step_x));
    put_u32le(p + 16, uint32_t(in->step_y));
}

void prru_resolution_read(const uint8_t *p, PrruResolution *out)
{
    out->x_resolution = get_i32le(p);
    out->y_resolution = get_i32le(p + 4);
    out->zero = p[8];
    out->image_mode = p[9];
    out->zero2 = get_u16le(p + 10);
    out->colours = get_i32le(p + 12);
}

void prru_resolution_write(const PrruResolution *in, uint8_t *p)
{
    put_u32le(p, uint32_t(in->x_resolution));
    put_u32le(p + 4, uint32_t(in->y_resolution));
    p[8] = 0;
    p[9] = in->image_mode;
    put_u16le(p + 10, 0);
    put_u32le(p + 12, uint32_t(in->colours));
}

void color_entry_read(const uint8_t *p, ColorEntry *out)
{
    out->r = p[0];
    out->g = p[1];
    out->b = p[2];
    out->flags = p[3];
    std::memcpy(out->name, p + 4, 32);
    // The values are taken as raw 32-bit integers here, whatever the colour kind. For the kinds
    // with float values, color_entry_from_file has to follow before values.f means anything.
    for (int i = 0; i < 16; i++)
        out->values.i[i] = get_i32le(p + 36 + 4 * i);
}

void color_entry_write(const ColorEntry *in, uint8_t *p)
{
    p[0] = in->r;
    p[1] = in->g;
    p[2] = in->b;
    p[3] = in->flags;
    std::memcpy(p + 4, in->name, 32);
    for (int i = 0; i < 16; i++)
        put_u32le(p + 36 + 4 * i, uint32_t(in->values.i[i]));
}

static bool has_float_values(const ColorEntry *e)
{
    int kind = e->flags & COLOR_KIND_MASK;
    return kind == COLOR_KIND_LAB || kind == COLOR_KIND_SPECTRUM;
}

// Rescales the stored integers in place, so 505000 becomes 50.5. Call it once per entry: a second
// call would take the bits of the floats for integers. The two cleared flags are dropped for every
// kind.
void color_entry_from_file(ColorEntry *e)
{
    e->flags &= uint8_t(~(CE_RGB_DERIVED | CE_OUT_OF_GAMUT));
    if (has_float_values(e))
        for (float &f : e->values.f) {
            int32_t v;
            std::memcpy(&v, &f, 4);
            f = float(v / 10000.0);
        }
}

// The reverse of color_entry_from_file, also in place: afterwards the float members hold integer
// bits, so the entry is fit for writing but no longer for calculation.
void color_entry_to_file(ColorEntry *e)
{
    if (!has_float_values(e))
        return;
    for (float &f : e->values.f) {
        // Truncation can lose a unit: 0.7 as a float is slightly below 0.7, giving 6999.9999 and
        // thus 6999. NaN becomes 0, as its conversion to an integer is undefined.
        double d = double(f) * 10000.0;
        // Truncated toward zero; values beyond the i32 range are held at its ends.
        int32_t v = std::isnan(d) ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
        std::memcpy(&f, &v, 4);
    }
}

void layer_record_read(const uint8_t *p, size_t size, LayerRecord *out)
{
    uint8_t buf[LAYER_RECORD_SIZE];
    if (size > LAYER_RECORD_SIZE)
        size = LAYER_RECORD_SIZE;
    // The buffer starts with the present contents of *out, so a shorter stored record changes only
    // the fields it covers. With a size of 598, for example, opacity and the curve keep their
    // values. The caller must therefore initialise *out beforehand.
    layer_record_write(out, buf, LAYER_RECORD_SIZE);
    std::memcpy(buf, p, size);
    out->r = buf[0];
    out->g = buf[1];
    out->b = buf[2];
    out->reserved0 = buf[3];
    out->tones = get_i16le(buf + 4);
    std::memcpy(out->name, buf + 6, 40);
    std::memcpy(out->tone_set, buf + 46, 40);
    std::memcpy(out->levels, buf + 86, 256);
    std::memcpy(out->values, buf + 342, 256);
    out->opacity = int8_t(buf[598]);
    std::memcpy(out->reserved1, buf + 599, 6);
    std::memcpy(out->curve_name, buf + 605, 40);
    std::memcpy(out->curve, buf + 645, 256);
    out->reserved2 = buf[901];
}

void layer_record_write(const LayerRecord *in, uint8_t *p, size_t size)
{
    uint8_t buf[LAYER_RECORD_SIZE];
    buf[0] = in->r;
    buf[1] = in->g;
    buf[2] = in->b;
    buf[3] = in->reserved0;
    put_u16le(buf + 4, uint16_t(in->tones));
    std::memcpy(buf + 6, in->name, 40);
    std::memcpy(buf + 46, in->tone_set, 40);
    std::memcpy(buf + 86, in->levels, 256);
    std::memcpy(buf + 342, in->values, 256);
    buf[598] = uint8_t(in->opacity);
    std::memcpy(buf + 599, in->reserved1, 6);
    std::memcpy(buf + 605, in->curve_name, 40);
    std::memcpy(buf + 645, in->curve, 256);
    buf[901] = in->reserved2;
    // The full record is built first and then cut, so a smaller size yields a prefix of the same
    // layout and p needs only that many bytes.
    std::memcpy(p, buf, size < LAYER_RECORD_SIZE ? size : LAYER_RECORD_SIZE);
}

void colorway_read(const uint8_t *p, Colorway *out)
{
    std::memcpy(out->name, p, 250);
    // Forces an end on the name, as the file may fill all 250 bytes.
    out->name[249] = 0;
    out->count = get_i16le(p + 250);
    // Only the count is known at this point; the caller allocates the entries and reads them from
    // behind the record.
    out->entries = nullptr;
}

void colorway_write(const Colorway *in, uint8_t *p)
{
    std::memcpy(p, in->name, 250);
    put_u16le(p + 250, uint16_t(in->count));
    // This place is written as 0, so the entries pointer never reaches the file.
    put_u32le(p + 252, 0);
}

void selection_record_read(const uint8_t *p, SelectionRecord *out)
{
    out->walk_on = p[0];
    out->walk_zoom_out = p[1];
    out->walk_zoom_in = p[2];
    out->reserved0 = p[3];
    // The walk origin is stored with y first, the grid origin with x first. The order must match
    // selection_record_write.
    out->walk_origin_y = get_i32le(p + 4);
    out->walk_origin_x = get_i32le(p + 8);
    out->grid_flags = p[12];
    std::memcpy(out->reserved1, p + 13, 3);
    out->grid_origin_x = get_i32le(p + 16);
    out->grid_origin_y = get_i32le(p + 20);
    out->grid_step_x = get_i32le(p + 24);
    out->grid_step_y = get_i32le(p + 28);
    // Bytes 32 to 35 are passed over; the writer sets them to 0, and the selection pointer starts
    // as null.
    std::memcpy(out->layer_marks, p + 36, sizeof out->layer_marks);
    std::memcpy(out->rest, p + 36 + sizeof out->layer_marks, sizeof out->rest);
    out->selection = nullptr;
}

void selection_record_write(const SelectionRecord *in, uint8_t *p)
{
    p[0] = in->walk_on;
    p[1] = in->walk_zoom_out;
    p[2] = in->walk_zoom_in;
    p[3] = in->reserved0;
    put_u32le(p + 4, uint32_t(in->walk_origin_y));
    put_u32le(p + 8, uint32_t(in->walk_origin_x));
    p[12] = in->grid_flags;
    std::memcpy(p + 13, in->reserved1, 3);
    put_u32le(p + 16, uint32_t(in->grid_origin_x));
    put_u32le(p + 20, uint32_t(in->grid_origin_y));
    put_u32le(p + 24, uint32_t(in->grid_step_x));
    put_u32le(p + 28, uint32_t(in->grid_step_y));
    put_u32le(p + 32, 0);
    std::memcpy(p + 36, in->layer_marks, sizeof in->layer_marks);
    std::memcpy(p + 36 + sizeof in->layer_marks, in->rest, sizeof in->rest);
}
// Ties the offsets above to the record size: 36 bytes of fixed fields, 48 * 258 = 12384 bytes of
// layer marks, then the rest. Changing an array without the constant stops the build.
static_assert(36 + 48 * 258 + sizeof(SelectionRecord::rest) == SELECTION_RECORD_SIZE);

void separation_group_read(const uint8_t *p, SeparationGroup *out)
{
    out->rgb = get_u32le(p);
    out->count = get_i32le(p + 4);
    // The count is set while the indices are still null, so they must be loaded before anyone
    // walks them.
    out->indices = nullptr;
}

void separation_group_write(const SeparationGroup *in, uint8_t *p)
{
    put_u32le(p, in->rgb);
    put_u32le(p + 4, uint32_t(in->count));
    put_u32le(p + 8, 0);
}

void layer_desc_read(const uint8_t *p, size_t size, PrruLayerDesc *out)
{
    // Zero-filled, so fields beyond the end of a shorter record read as 0.
    uint8_t buf[PRRU_LAYER_DESC_SIZE] = {};
    std::memcpy(buf, p, size < sizeof buf ? size : sizeof buf);
    std::memcpy(out->levels, buf, 64);
    std::memcpy(out->levels_copy, buf + 64, 64);
    std::memcpy(out->nearest, buf + 128, 256);
    std::memcpy(out->tone_tables, buf + 384, 2048);
    out->word2432 = get_u16le(buf + 2432);
    std::memcpy(out->old_table, buf + 2434, 32);
    std::memcpy(out->name, buf + 2466, 64);
    std::memcpy(out->tone_set, buf + 2530, 96);
    // The last byte of both texts is overwritten, which guarantees termination but cuts a text
    // that fills its field.
    out->name[63] = 0;
    out->tone_set[95] = 0;
    out->zero2626 = buf[2626];
    out->opacity = int8_t(buf[2627]);
    out->tones = buf[2628];
    out->r = buf[2629];
    out->g = buf[2630];
    out->b = buf[2631];
    out->palette_index = get_u16le(buf + 2632);
    std::memcpy(out->unused, buf + 2634, 2);
    out->tone_bytes = nullptr;
}

// Writes the fixed part only, for which p needs PRRU_LAYER_DESC_SIZE bytes; the tone bytes follow
// separately. Byte 2626 and the last four bytes are always 0.
void layer_desc_write(const PrruLayerDesc *in, uint8_t *p)
{
    std::memcpy(p, in->levels, 64);
    std::memcpy(p + 64, in->levels_copy, 64);
    std::memcpy(p + 128, in->nearest, 256);
    std::memcpy(p + 384, in->tone_tables, 2048);
    put_u16le(p + 2432, in->word2432);
    std::memcpy(p + 2434, in->old_table, 32);
    std::memcpy(p + 2466, in->name, 64);
    std::memcpy(p + 2530, in->tone_set, 96);
    p[2626] = 0;
    p[2627] = uint8_t(in->opacity);
    p[2628] = in->tones;
    p[2629] = in->r;
    p[2630] = in->g;
    p[2631] = in->b;
    put_u16le(p + 2632, in->palette_index);
    std::memcpy(p + 2634, in->unused, 2);
    put_u32le(p + 2636, 0);
}

void prru_header_v1_read(const uint8_t *p, PrruHeaderV1 *out)
{
    // Cleared first because only some of the header's fields are decoded.
    std::memset(out, 0, sizeof *out);
    out->resolution = get_f64le(p + 40);
    // Here the vertical value of each pair comes before the horizontal one, the opposite of the
    // version-6 header.
    out->height = get_u16le(p + 48);
    out->width = get_u16le(p + 50);
    out->pivot_y = get_u16le(p + 52);
    out->pivot_x = get_u16le(p + 54);
    out->has_block576 = p[56];
    out->palette_blocks = p[57];
    out->colours = p[58];
    out->annotations = p[382];
    out->repeat_mode = p[383];
    out->step_y = get_u16le(p + 384);
    out->step_x = get_u16le(p + 386);
    out->repeat_height = get_u16le(p + 388);
    out->repeat_width = get_u16le(p + 390);
}

void prru_header_v6_read(const uint8_t *p, PrruHeaderV6 *out)
{
    out->resolution = get_u16le(p);
    out->width = get_u16le(p + 2);
    out->height = get_u16le(p + 4);
    out->pivot_x = get_u16le(p + 6);
    out->pivot_y = get_u16le(p + 8);
    out->marker = p[10];
    out->repeat_mode = p[11];
    out->repeat_width = get_u16le(p + 12);
    out->repeat_height = get_u16le(p + 14);
    out->step_x = get_u16le(p + 16);
    out->step_y = get_u16le(p + 18);
    out->colours = get_u16le(p + 20);
    out->annotations = get_u16le(p + 22);
    // These six sizes are signed and taken as they are; prru_read_old_header refuses negative ones
    // before using them.
    out->size_a = get_i32le(p + 24);
    out->size_layers8242 = get_i32le(p + 28);
    out->size_layers1792 = get_i32le(p + 32);
    out->size_b = get_i32le(p + 36);
    out->size_c = get_i32le(p + 40);
    out->size_colorways = get_i32le(p + 44);
    std::memcpy(out->unused, p + 48, 80);
}

void color_library_read(const uint8_t *p, ColorLibrary *out)
{
    out->columns = p[0];
    out->rows = p[1];
    out->count = get_u16le(p + 2);
    out->window_width = get_u16le(p + 4);
    out->window_height = get_u16le(p + 6);
    out->flags = get_u32le(p + 8);
    std::memcpy(out->unused0, p + 12, 2);
    std::memcpy(out->background, p + 14, 3);
    std::memcpy(out->unused1, p + 17, 15);
}

void color_library_write(const ColorLibrary *in, uint8_t *p)
{
    p[0] = in->columns;
    p[1] = in->rows;
    put_u16le(p + 2, in->count);
    put_u16le(p + 4, in->window_width);
    put_u16le(p + 6, in->window_height);
    put_u32le(p + 8, in->flags);
    std::memcpy(p + 12, in->unused0, 2);
    std::memcpy(p + 14, in->background, 3);
    std::memcpy(p + 17, in->unused1, 15);
}

// ---- byte reversal ----

void prru_swap32_one(uint32_t *v) { *v = bytes_swap32(*v); }
// Works on an aligned value in memory, while rev16 and rev32 exchange single bytes and can be used
// at any offset in a record.
void prru_swap16_one(uint16_t *v) { *v = bytes_swap16(*v); }

static void rev16(uint8_t *p) { std::swap(p[0], p[1]); }
static void rev32(uint8_t *p)
{
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

// The count is in elements, not bytes.
void prru_swap32(void *data, size_t count)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < count; i++)
        rev32(p + 4 * i);
}

void prru_swap16(void *data, size_t count)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < count; i++)
        rev16(p + 2 * i);
}

// Gives the distance between records for prru_swap_record. An unknown kind yields 0, which does no
// harm because swap_one leaves such records alone.
size_t prru_swap_record_size(int kind)
{
    switch (kind) {
    case PRRU_SWAP_HEAD: return 8;
    case PRRU_SWAP_DIR_HEAD: return 8;
    case PRRU_SWAP_TAG_ENTRY: return PRRU_TAG_ENTRY_SIZE;
    case PRRU_SWAP_HEADER: return PRRU_HEADER_SIZE;
    case PRRU_SWAP_HEADER2: return PRRU_HEADER2_SIZE;
    case PRRU_SWAP_U32: return 4;
    case PRRU_SWAP_ANNOTATION: return ANNOTATION_SIZE;
    case PRRU_SWAP_SELECTION: return SELECTION_RECORD_SIZE;
    case PRRU_SWAP_LAYER_DESC: return PRRU_LAYER_DESC_SIZE;
    case PRRU_SWAP_COLOR_ENTRY: return COLOR_ENTRY_SIZE;
    case PRRU_SWAP_COLORWAY:
    case PRRU_SWAP_COLORWAY2: return COLORWAY_SIZE;
    case PRRU_SWAP_POINT: return 8;
    case PRRU_SWAP_HEADER_V1: return PRRU_HEADER_V1_SIZE;
    case PRRU_SWAP_HEADER_V6: return PRRU_HEADER_V6_SIZE;
    case PRRU_SWAP_OLD_PALETTE: return 48;
    case PRRU_SWAP_OLD_COLOUR: return 80;
    case PRRU_SWAP_OLD_LAYER: return 8242;
    case PRRU_SWAP_OLD_LAYER2: return 1792;
    case PRRU_SWAP_LAYER: return LAYER_RECORD_SIZE;
    default: return 0;
    }
}

// Flag word of older palette and colour records: the bit fields of the
// other machine's compiler lie in the opposite order.
static void swap_old_flags(uint8_t *p)
{
    // After the plain reversal the bit fields are moved as well: the upper 24 bits go to the
    // bottom, the lowest four to the top, and bits 4 to 7 land in bits 24 to 27 in mirrored order.
    // File bytes 10 20 30 40 (hex) read as 0x10203040 and become 0x02102030, whose 0x2000000 bit
    // prru_read_old_colorways tests.
    rev32(p + 44);
    uint32_t v = get_u32le(p + 44);
    uint32_t hi = (v >> 4) & 0xF;
    uint32_t rev = ((hi & 1) << 3) | ((hi & 2) << 1) | ((hi & 4) >> 1) | ((hi & 8) >> 3);
    put_u32le(p + 44, (v >> 8) + ((v & 0xF) << 28) + (rev << 24));
}

static void swap_one(int kind, uint8_t *p)
{
    switch (kind) {
    case PRRU_SWAP_HEAD:
        rev32(p);
        rev16(p + 4);
        rev16(p + 6);
        break;
    case PRRU_SWAP_DIR_HEAD:
        rev16(p);
        rev32(p + 4);
        break;
    case PRRU_SWAP_TAG_ENTRY:
        // The tag is the first byte in either byte order, so only the 24-bit count is reversed.
        // Bytes 07 00 01 02 become 07 02 01 00, which is tag 7 with a count of 258.
        std::swap(p[1], p[3]);
        rev32(p + 4);
        rev16(p + 8);
        break;
    case PRRU_SWAP_HEADER:
        for (int o : {0, 4, 8, 12})
            rev32(p + o);
        rev16(p + 16);
        rev16(p + 18);
        // Rotates the byte left by three, which brings the top three bits to the bottom, where the
        // marker is kept: 0xA0 becomes 0x05.
        p[21] = uint8_t((p[21] << 3) | (p[21] >> 5));
        break;
    case PRRU_SWAP_HEADER2:
        rev16(p);
        for (int o : {4, 8, 12, 16})
            rev32(p + o);
        break;
    case PRRU_SWAP_U32:
        rev32(p);
        break;
    case PRRU_SWAP_ANNOTATION:
        // Left unchanged, but listed so that the kind has a size.
        break;
    case PRRU_SWAP_SELECTION:
        for (int o : {4, 8, 16, 20, 24, 28})
            rev32(p + o);
        break;
    case PRRU_SWAP_LAYER_DESC:
        // Apart from these two 16-bit fields the reader uses only single bytes and text from this
        // record, and those have no byte order.
        rev16(p + 2432);
        rev16(p + 2632);
        break;
    case PRRU_SWAP_COLOR_ENTRY: {
        prru_swap32(p + 36, 16);
        uint8_t f = p[3];
        // The top three bits move to the bottom and bit 4 becomes bit 3, so 0x50 turns into 0x0A.
        // The low four bits are dropped, so a second swap does not restore the original.
        p[3] = uint8_t(((f >> 5) & 7) | (((f >> 4) & 1) << 3));
        break;
    }
    case PRRU_SWAP_COLORWAY:
    case PRRU_SWAP_COLORWAY2:
        rev16(p + 250);
        rev32(p + 252);
        break;
    case PRRU_SWAP_POINT:
        rev32(p);
        rev32(p + 4);
        break;
    case PRRU_SWAP_HEADER_V1:
        // The other machine's doubles are not trusted; the reader takes 10.0.
        put_f64le(p + 40, 10.0);
        // The gaps in the list are intended: bytes 56 to 58, 382 and 383 are single-byte fields.
        for (int o : {48, 50, 52, 54, 384, 386, 388, 390})
            rev16(p + o);
        break;
    case PRRU_SWAP_HEADER_V6:
        for (int o : {0, 2, 4, 6, 8, 12, 14, 16, 18, 20, 22})
            rev16(p + o);
        for (int o = 24; o < 48; o += 4)
            rev32(p + o);
        break;
    case PRRU_SWAP_OLD_PALETTE:
        swap_old_flags(p);
        break;
    case PRRU_SWAP_OLD_COLOUR:
        rev32(p + 48);
        rev32(p + 52);
        rev32(p + 56);
        // The flag word at 44 needs its bits rearranged as well, so it is kept apart from the
        // three plain reversals.
        swap_old_flags(p);
        break;
    case PRRU_SWAP_OLD_LAYER:
        rev16(p + 2);
        rev16(p + 4);
        // Covers the whole index array, from byte 6 up to the palette index at 8198, even if the
        // record uses fewer indices.
        prru_swap16(p + 6, 4096);
        rev16(p + 8198);
        break;
    case PRRU_SWAP_OLD_LAYER2:
        rev32(p + 40);
        rev32(p + 44);
        // Lies beyond the 1792 bytes given as this kind's size, so the buffer must be longer and
        // the count 1. load_1792 meets this with its 2420-byte buffer.
        rev16(p + 2164);
        prru_swap16(p + 48, 32);
        break;
    case PRRU_SWAP_LAYER:
        rev16(p + 4);
        break;
    default:
        break;
    }
}

// Reverses count records that lie directly behind one another, in place. Run it once on raw bytes,
// before the matching read function; for kinds with rearranged flags a second run gives different
// data.
void prru_swap_record(int kind, void *record, int count)
{
    uint8_t *p = static_cast<uint8_t *>(record);
    size_t size = prru_swap_record_size(kind);
    for (int i = 0; i < count; i++)
        swap_one(kind, p + size * size_t(i));
}
