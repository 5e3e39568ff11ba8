// Annotation records: loading, storing back, editing and the $-variable expansion.
#include "varonte/editing/annot.h"

#include "varonte/document/doc.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed directly by kind, so slot 0 is an empty filler. Each text has to begin with a name from
// var_names, or annot_expand_text would drop the '$' and the letter after it instead of giving a
// value.
const char *const kind_texts[19] = {
    "",           "$n",         "$c",         "$layers",    "$r_ppm",    "$r_dpi",    "$s_px",
    "$s_mm",      "$s_in",      "$repeat_px", "$repeat_mm", "$repeat_in", "$step_px", "$step_mm",
    "$step_in",   "$pivot_px",  "$pivot_mm",  "$pivot_in",  "$colorways",
};

constexpr int field_max = 61; // characters a 62-byte field holds
constexpr size_t expand_max = 255;

enum Var { V_COLORWAYS, V_COLORS, V_DAY, V_DATE, V_LAYERS, V_MONTH, V_NAME, V_PIVOT, V_REPEAT, V_RES, V_SIZE,
           V_STEP, V_TIME, V_YEAR };

// Units 1 to 3 select px, mm and in for lengths, 4 and 5 select ppm and dpi for resolutions. The
// number goes unchanged to the context's format callback.
struct VarName {
    const char *name;
    Var var;
    int unit; // 0: the dialog's unit
};

// Tried in this order: the first prefix that matches wins.
const VarName var_names[] = {
    {"$colorways", V_COLORWAYS, 0}, {"$colors", V_COLORS, 0},   {"$c", V_COLORS, 0},
    {"$date", V_DATE, 0},           {"$d", V_DAY, 0},           {"$layers", V_LAYERS, 0},
    {"$m", V_MONTH, 0},             {"$name", V_NAME, 0},       {"$n", V_NAME, 0},
    {"$pivot_px", V_PIVOT, 1},      {"$pivot_mm", V_PIVOT, 2},  {"$pivot_in", V_PIVOT, 3},
    {"$pivot", V_PIVOT, 0},         {"$repeat_px", V_REPEAT, 1}, {"$repeat_mm", V_REPEAT, 2},
    {"$repeat_in", V_REPEAT, 3},    {"$repeat", V_REPEAT, 0},   {"$rep_px", V_REPEAT, 1},
    {"$rep_mm", V_REPEAT, 2},       {"$rep_in", V_REPEAT, 3},   {"$rep", V_REPEAT, 0},
    {"$res_ppm", V_RES, 4},         {"$res_dpi", V_RES, 5},     {"$res", V_RES, 0},
    {"$r_ppm", V_RES, 4},           {"$r_dpi", V_RES, 5},       {"$r", V_RES, 0},
    {"$size_px", V_SIZE, 1},        {"$size_mm", V_SIZE, 2},    {"$size_in", V_SIZE, 3},
    {"$size", V_SIZE, 0},           {"$step_px", V_STEP, 1},    {"$step_mm", V_STEP, 2},
    {"$step_in", V_STEP, 3},        {"$step", V_STEP, 0},       {"$s_px", V_SIZE, 1},
    {"$s_mm", V_SIZE, 2},           {"$s_in", V_SIZE, 3},       {"$s", V_SIZE, 0},
    {"$t", V_TIME, 0},              {"$y", V_YEAR, 0},
};
// A name that begins with another must stand before it: with "$c" ahead of "$colors", the text
// "$colors" would give the count followed by "olors". The same matching turns "$month" into the
// month followed by "onth".
static_assert(sizeof var_names / sizeof var_names[0] == 41, "41 variable names");

std::string strftime_of(time_t now, const char *fmt)
{
    char buf[50] = "";
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    // strftime returns 0 when the result does not fit, and the buffer's contents are then
    // undefined, so the value becomes empty text.
    if (strftime(buf, sizeof buf, fmt, &tm_now) == 0)
        buf[0] = 0;
    return buf;
}

std::string pair_of(const AnnotContext *ctx, int a, int b, int unit)
{
    // The results are read from x and y here, while the resolution case of value_of uses the
    // returned pointer, so a format callback has to fill the buffer and also return the text. Each
    // result must fit 32 bytes with its terminator.
    char x[32], y[32];
    ctx->format(x, a, unit);
    ctx->format(y, b, unit);
    return std::string(x) + "," + y;
}


std::string value_of(const VarName &v, const AnnotContext *ctx)
{
    const Document &d = *ctx->doc;
    // A suffix in the name wins over the dialog's choice: "$size_mm" passes 2 whatever length_unit
    // holds, "$size" passes length_unit. Resolutions pick their unit separately below.
    int len_unit = v.unit ? v.unit : ctx->length_unit;
    switch (v.var) {
    case V_COLORWAYS: return std::to_string(d.colourway_count);
    case V_COLORS: return std::to_string(d.colours);
    case V_DATE: return strftime_of(ctx->now, "%c");
    case V_DAY: return strftime_of(ctx->now, "%d");
    case V_LAYERS: return std::to_string(d.layer_count);
    case V_MONTH: return strftime_of(ctx->now, "%m");
    case V_NAME: return sys_path_name_text(d.path, SYS_NAME_LAST_DOT);
    case V_PIVOT: return pair_of(ctx, d.pivot_x, d.pivot_y, len_unit);
    case V_REPEAT: return pair_of(ctx, d.repeat_width, d.repeat_height, len_unit);
    case V_SIZE: return pair_of(ctx, d.width, d.height, len_unit);
    case V_STEP: return pair_of(ctx, d.step_x, d.step_y, len_unit);
    case V_RES: {
        char buf[32];
        // format takes an int, and converting a double outside its range is undefined, so the
        // product is clamped first. An x_res of 3000 gives 3e9 and becomes 2147483647.
        double r = d.x_res * 1e6;
        int value = r >= 2147483647.0 ? 2147483647 : r <= -2147483648.0 ? -2147483647 - 1 : int(r);
        return ctx->format(buf, value, v.unit ? v.unit : ctx->resolution_unit);
    }
    case V_TIME: return strftime_of(ctx->now, "%H:%M");
    case V_YEAR: return strftime_of(ctx->now, "%Y");
    }
    return "";
}

void append_bounded(std::string &out, const std::string &s)
{
    // A value may be cut in the middle: with 250 characters in out, "1920,1080" adds only "1920,".
    // The size test also keeps the subtraction from wrapping below zero.
    if (out.size() < expand_max)
        out.append(s, 0, expand_max - out.size());
}

char *edited_string(AnnotRecord &r) { return r.edit == ANNOT_EDIT_CAPTION ? r.stored.caption : r.stored.text; }

} // namespace

const char *annot_kind_text(int kind) { return kind >= 1 && kind <= 18 ? kind_texts[kind] : ""; }

void annot_reset_text(AnnotText *a)
{
    // The kind is cleared after use because it would otherwise overwrite an edited text on the
    // next load. Kind 3 leaves the text "$layers" and kind 0.
    if (a->kind >= 1 && a->kind <= 18)
        snprintf(a->text, sizeof a->text, "%s", kind_texts[a->kind]);
    a->kind = 0;
}

void annot_load(AnnotList *list, const AnnotText *source, int count, int mode)
{
    memset(list, 0, sizeof *list);
    count = std::abs(count);
    if (count > ANNOT_RECORDS)
        count = ANNOT_RECORDS;
    for (int i = 0; i < count; i++) {
        AnnotRecord &r = list->records[i];
        r.expand = mode != 2;
        r.stored = source[i];
        // The stored bytes may lack a terminator, so the last byte of both fields is forced to 0
        // before anything reads them as strings.
        r.stored.caption[sizeof r.stored.caption - 1] = 0;
        r.stored.text[sizeof r.stored.text - 1] = 0;
        annot_reset_text(&r.stored);
    }
    list->count = count;
    list->edited = -1;
    list->click_edit = mode == 2 ? ANNOT_EDIT_CAPTION : ANNOT_EDIT_TEXT;
    list->mode = mode;
}

int annot_store(const AnnotList *list, AnnotText *out)
{
    // out needs room for list->count records, since it may be that none is dropped. The kept ones
    // close up, so an index in out can differ from the one in the list.
    int n = 0;
    for (int i = 0; i < list->count; i++) {
        const AnnotText &a = list->records[i].stored;
        if (a.caption[0] || a.text[0])
            out[n++] = a;
    }
    return n;
}

bool annot_store_design(const AnnotList *list, Document *d)
{
    // The kept records are gathered before the old array is freed. Pointer and count are cleared
    // together so that the early returns leave no dangling pointer.
    AnnotText kept[ANNOT_RECORDS];
    int n = annot_store(list, kept);
    free(d->annotations);
    d->annotations = nullptr;
    d->annotation_count = 0;
    if (n == 0)
        return true;
    d->annotations = static_cast<char (*)[128]>(calloc(size_t(n), sizeof(AnnotText)));
    if (!d->annotations)
        return false;
    memcpy(d->annotations, kept, size_t(n) * sizeof(AnnotText));
    d->annotation_count = int16_t(n);
    return true;
}

std::string annot_expand_text(const AnnotRecord *r, const AnnotContext *ctx)
{
    const char *t = r->stored.text;
    if (!r->expand || r->edit != ANNOT_EDIT_NONE)
        return t;
    std::string out;
    size_t i = 0, n = strlen(t);
    while (i < n && out.size() < expand_max) {
        if (t[i] != '$') {
            out += t[i++];
            continue;
        }
        const VarName *hit = nullptr;
        for (const VarName &v : var_names) {
            if (strncmp(t + i, v.name, strlen(v.name)) == 0) {
                hit = &v;
                break;
            }
        }
        if (hit) {
            // The value is not scanned again, so a '$' in a design's name stays as it is. i moves
            // on by the name's length, not the value's.
            append_bounded(out, value_of(*hit, ctx));
            i += strlen(hit->name);
        } else {
            i += 2; // an unknown name loses its first letter with the '$'
        }
    }
    return out;
}

int annot_append(AnnotList *list, int column, int row)
{
    if (list->count >= ANNOT_RECORDS)
        return -1;
    annot_stop_editing(list);
    int i = list->count++;
    AnnotRecord &r = list->records[i];
    r = AnnotRecord{};
    // Cells off the grid are pulled to the nearest edge here, column 85 becoming 79, while
    // annot_move refuses them.
    r.stored.column = uint8_t(column < 0 ? 0 : column >= ANNOT_COLUMNS ? ANNOT_COLUMNS - 1 : column);
    r.stored.row = uint8_t(row < 0 ? 0 : row >= ANNOT_ROWS ? ANNOT_ROWS - 1 : row);
    r.expand = list->mode != 2;
    r.edit = uint8_t(list->click_edit);
    list->edited = i;
    return i;
}

void annot_stop_editing(AnnotList *list)
{
    for (int i = 0; i < list->count; i++)
        list->records[i].edit = ANNOT_EDIT_NONE;
    list->edited = -1;
}

void annot_start_editing(AnnotList *list, int i)
{
    annot_stop_editing(list);
    AnnotRecord &r = list->records[i];
    r.edit = uint8_t(list->click_edit);
    r.cursor = int(strlen(edited_string(r)));
    list->edited = i;
}

int annot_key(AnnotList *list, int key)
{
    if (list->edited < 0)
        return 0;
    AnnotRecord &r = list->records[list->edited];
    char *s = edited_string(r);
    int len = int(strlen(s));
    switch (key) {
    case KEY_TAB:
    case KEY_RETURN:
        if (r.edit == ANNOT_EDIT_CAPTION) {
            r.edit = ANNOT_EDIT_TEXT;
            r.cursor = int(strlen(r.stored.text));
        } else {
            r.edit = ANNOT_EDIT_NONE;
            list->edited = -1;
        }
        return 1;
    case KEY_LEFT:
        if (r.cursor <= 0)
            return 0;
        r.cursor--;
        return 1;
    case KEY_RIGHT:
        if (r.cursor >= len)
            return 0;
        r.cursor++;
        return 1;
    case KEY_BACKSPACE:
        if (r.cursor <= 0)
            return 0;
        r.cursor--;
        // The count takes the terminator along: for "abcd" with the cursor at 2, the cursor has
        // just dropped to 1 and 3 bytes, "cd" and the 0, move down over "b".
        memmove(s + r.cursor, s + r.cursor + 1, size_t(len - r.cursor));
        return 1;
    case KEY_DELETE:
        if (r.cursor >= len)
            return 0;
        memmove(s + r.cursor, s + r.cursor + 1, size_t(len - r.cursor));
        return 1;
    default:
        break;
    }
    if (key < 32 || key > 255)
        return 0;
    // 61 characters and the terminator fill the 62-byte field, so one more is refused. A cursor
    // past the end is refused too, as the byte count below could go negative.
    if (len >= field_max || r.cursor > len)
        return -1;
    memmove(s + r.cursor + 1, s + r.cursor, size_t(len - r.cursor + 1));
    s[r.cursor++] = char(key);
    return 1;
}

int annot_move(AnnotList *list, int i, int column, int row)
{
    AnnotText &a = list->records[i].stored;
    if (column < 0 || column >= ANNOT_COLUMNS || row < 0 || row >= ANNOT_ROWS)
        return 0;
    // Staying in the same cell gives 0 just like a cell off the grid, so 1 means the stored
    // position really changed.
    if (column == a.column && row == a.row)
        return 0;
    a.column = uint8_t(column);
    a.row = uint8_t(row);
    return 1;
}
