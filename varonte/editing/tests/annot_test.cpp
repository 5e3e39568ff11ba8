// Annotation records: expansion with an injected clock and units, editing limits, loading
// and storing back, and the annotations tag through save and open.
#include "varonte/editing/annot.h"

#include "varonte/document/doc.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/dzn.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Pixels at 10 per mm.
char *fake_format(char *buf, int value, int code)
{
    // Lengths arrive in pixels, so 1000 gives "100.000" for code 2 at 10 per mm and "3.937" for
    // code 3 at 254 per inch. Resolutions arrive multiplied by a million: 10 per mm comes in as
    // 10000000 and code 5 turns it into "254".
    switch (code) {
    case 1: snprintf(buf, 32, "%d", value); break;
    case 2: snprintf(buf, 32, "%.3f", value / 10.0); break;
    case 3: snprintf(buf, 32, "%.3f", value / 254.0); break;
    case 4: snprintf(buf, 32, "%.3f", value / 1e6); break;
    case 5: snprintf(buf, 32, "%.0f", value / 1e6 * 25.4); break;
    default: snprintf(buf, 32, "?%d", code); break;
    }
    return buf;
}

// A design and context with fixed numbers, so each expansion can be worked out by hand: 1000 x 500
// pixels at 10 per mm are 100 x 50 mm.
struct Fixture {
    Document doc{};
    AnnotContext ctx{};
    Fixture()
    {
        doc.width = 1000;
        doc.height = 500;
        doc.repeat_width = 400;
        doc.repeat_height = 250;
        doc.step_x = 0;
        doc.step_y = 125;
        doc.pivot_x = 3;
        doc.pivot_y = 4;
        doc.colours = 12;
        doc.x_res = 10.0;
        doc.layer_count = 5;
        doc.colourway_count = 2;
        // The backslash is the last separator here and the name holds a dot of its own, so "$n"
        // must cut at either kind of slash and drop only the final extension.
        snprintf(doc.path, sizeof doc.path, "/designs/2026\\floral.spring.dzn");
        ctx.doc = &doc;
        // The units of variables without a suffix: "$s" comes out in mm and "$res" per mm, while
        // "$size_mm" or "$res_dpi" name their own.
        ctx.length_unit = 2;
        ctx.resolution_unit = 4;
        // The expected date and time are written in UTC; tzset makes the C library take up the
        // changed TZ before anything is formatted.
        setenv("TZ", "UTC", 1);
        tzset();
        ctx.now = 1781234567; // 2026-06-12 03:22:47 UTC
        ctx.format = fake_format;
    }
    std::string expand(const char *text, bool expand_on = true)
    {
        AnnotRecord r{};
        r.expand = expand_on;
        snprintf(r.stored.text, sizeof r.stored.text, "%s", text);
        return annot_expand_text(&r, &ctx);
    }
};

TEST(Annotations, ExpansionTable)
{
    // Names sharing a beginning must match at their longest: "$colorways" taken as "$c" would give
    // "12olorways". An unknown letter goes together with its "$", so "a$xb" becomes "ab", and a
    // "$" at the end disappears.
    Fixture f;
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"Size $size_mm at $res_dpi", "Size 100.000,50.000 at 254"},
        {"$colorways/$colors/$c", "2/12/12"},
        {"$date|$d|$m|$y|$t", "Fri Jun 12 03:22:47 2026|12|06|2026|03:22"},
        {"$repeat_px $rep $rep_in", "400,250 40.000,25.000 1.575,0.984"},
        {"$s $step_px $pivot_px $layers", "100.000,50.000 0,125 3,4 5"},
        {"$r $r_ppm $res", "10.000 10.000 10.000"},
        {"$name=$n", "floral.spring=floral.spring"},
        {"a$xb", "ab"},
        {"end$", "end"},
        {"$", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.expand(c.text), c.want) << c.text;
    EXPECT_EQ(f.expand("$size_mm", false), "$size_mm");

    // With neither a separator nor an extension the whole path is the name.
    snprintf(f.doc.path, sizeof f.doc.path, "plain");
    EXPECT_EQ(f.expand("$n"), "plain");
    snprintf(f.doc.path, sizeof f.doc.path, "/d/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn"); // UTF-8 on disk
    // The two UTF-8 bytes C3 A9 of the path come out as the single Latin-1 byte E9.
    EXPECT_EQ(f.expand("$n"), "Ros\xE9 d'\xE9t\xE9");

    // A long name repeated stops at 255 characters.
    memset(f.doc.path, 'n', 200);
    // memset leaves the rest of the old path behind the 200 letters, so the end is set by hand.
    // Twelve names would make 2400 characters.
    f.doc.path[200] = 0;
    EXPECT_EQ(f.expand("$n$n$n$n$n$n$n$n$n$n$n$n").size(), 255u);

    // The predefined kinds: "$layers" and "$colorways" for 3 and 18.
    EXPECT_STREQ(annot_kind_text(3), "$layers");
    EXPECT_STREQ(annot_kind_text(18), "$colorways");
    // A number past the predefined kinds gives an empty string, not a null pointer.
    EXPECT_STREQ(annot_kind_text(19), "");
}

TEST(Annotations, LoadingClampsAndResetsKinds)
{
    static AnnotText src[120];
    // Without a terminator in the source, loading has to end the strings itself; caption and text
    // both stop at 61 characters.
    memset(src, 'x', sizeof src); // no NULs anywhere
    for (AnnotText &a : src)
        a.kind = 0;
    // A known kind is replaced by its text and reset to 0: 7 turns into "$s_mm". The unknown kind
    // 200 is reset as well, but its record keeps its own text.
    src[0].kind = 7;
    src[1].kind = 200;
    static AnnotList list;
    // A negative count still loads records, and 120 of them are cut to the 100 the list holds.
    annot_load(&list, src, -120, 1);
    EXPECT_EQ(list.count, 100);
    EXPECT_STREQ(list.records[0].stored.text, "$s_mm");
    EXPECT_EQ(list.records[0].stored.kind, 0);
    EXPECT_EQ(strlen(list.records[1].stored.text), 61u);
    EXPECT_EQ(list.records[1].stored.kind, 0);
    EXPECT_EQ(strlen(list.records[1].stored.caption), 61u);
    EXPECT_EQ(list.records[5].expand, 1);
    EXPECT_EQ(annot_append(&list, 3, 4), -1); // the 101st is refused

    // The last argument picks the mode: 1 loaded records with expansion on, 2 turns it off and
    // makes a click edit the caption.
    annot_load(&list, src, 2, 2);
    EXPECT_EQ(list.records[0].expand, 0);
    EXPECT_EQ(list.click_edit, ANNOT_EDIT_CAPTION);
}

TEST(Annotations, EditingAndStoreBack)
{
    static AnnotList list;
    annot_load(&list, nullptr, 0, 2);
    EXPECT_EQ(annot_key(&list, 'a'), 0); // nothing edited
    // Appending clamps to the grid of 80 columns and 25 rows, so (85, 30) lands on (79, 24). The
    // new record is being edited at once, which is why the keys below reach it.
    int i = annot_append(&list, 85, 30);
    ASSERT_EQ(i, 0);
    EXPECT_EQ(list.records[0].stored.column, 79);
    EXPECT_EQ(list.records[0].stored.row, 24);
    EXPECT_EQ(annot_key(&list, KEY_BACKSPACE), 0); // at position 0
    EXPECT_EQ(annot_key(&list, KEY_DELETE), 0);    // at the end
    for (const char *p = "Client"; *p; p++)
        annot_key(&list, *p);
    // The cursor goes from 6 to 5, behind the "n", and Backspace removes the letter before it:
    // "Client" becomes "Cliet".
    annot_key(&list, KEY_LEFT);
    annot_key(&list, KEY_BACKSPACE);
    EXPECT_STREQ(list.records[0].stored.caption, "Cliet");
    annot_key(&list, KEY_TAB); // caption -> text
    EXPECT_EQ(list.records[0].edit, ANNOT_EDIT_TEXT);
    // Key results: 1 for a change, 0 for nothing to do, -1 for a full field. The 61 letters fit
    // exactly and the next one is refused.
    for (int k = 0; k < 61; k++)
        EXPECT_EQ(annot_key(&list, 'a' + k % 26), 1);
    EXPECT_EQ(annot_key(&list, 'z'), -1); // 61 characters fill the field
    EXPECT_EQ(strlen(list.records[0].stored.text), 61u);
    annot_key(&list, KEY_RETURN); // text -> done
    EXPECT_EQ(list.edited, -1);
    EXPECT_EQ(list.records[0].edit, ANNOT_EDIT_NONE);

    // Dragging stays on the last valid cell.
    annot_move(&list, 0, 79, 10);
    // Unlike appending, a move outside the grid is not clamped: it returns 0 and leaves the record
    // on the cell of the last good move.
    EXPECT_EQ(annot_move(&list, 0, 80, 10), 0);
    EXPECT_EQ(annot_move(&list, 0, 79, 25), 0);
    EXPECT_EQ(list.records[0].stored.column, 79);
    EXPECT_EQ(list.records[0].stored.row, 10);

    annot_append(&list, 1, 1); // left empty: dropped
    // Editing moves from the new record back to the first, with the cursor behind the five letters
    // of its caption. Only one record is edited at a time.
    annot_start_editing(&list, 0);
    EXPECT_EQ(list.records[0].cursor, 5);
    EXPECT_EQ(list.records[1].edit, ANNOT_EDIT_NONE);
    AnnotText out[ANNOT_RECORDS];
    // Record 1 has neither caption nor text, so just one of the two is written out.
    EXPECT_EQ(annot_store(&list, out), 1);
    EXPECT_STREQ(out[0].caption, "Cliet");
}

TEST(Annotations, DesignTagThroughSaveAndOpen)
{
    make_doc(16, 4, 2);
    static AnnotList list;
    // Mode 1 edits the text first, so the typed "Size $s_mm" lands there and not in the caption.
    annot_load(&list, nullptr, 0, 1);
    annot_append(&list, 12, 3);
    for (const char *p = "Size $s_mm"; *p; p++)
        annot_key(&list, *p);
    annot_append(&list, 0, 0); // empty: dropped
    annot_append(&list, 79, 24);
    // Written straight into the record, past the keys, to leave a kind that loading has not yet
    // turned into text.
    strcpy(list.records[2].stored.caption, "Ways");
    list.records[2].stored.kind = 18; // as a file may hold it
    // Three records are in the list and two reach the design, as the empty one in the middle is
    // skipped.
    ASSERT_TRUE(annot_store_design(&list, &cur_doc));
    ASSERT_EQ(cur_doc.annotation_count, 2);

    // VARONTE_HOME has to be set in the environment before this runs, as a null result cannot make
    // a string.
    std::string path = std::string(getenv("VARONTE_HOME")) + "/annotated.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    // The design in memory is dropped first, so the annotations checked below can only come from
    // the file.
    doc_free();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.annotation_count, 2);
    // The design keeps annotations as raw 128-byte blocks, hence the cast before they are loaded
    // as records.
    annot_load(&list, reinterpret_cast<const AnnotText *>(cur_doc.annotations), cur_doc.annotation_count, 1);
    EXPECT_EQ(list.records[0].stored.column, 12);
    EXPECT_EQ(list.records[0].stored.row, 3);
    EXPECT_STREQ(list.records[0].stored.text, "Size $s_mm");
    EXPECT_EQ(list.records[1].stored.column, 79);
    // The third record added is now the second, and kind 18 has become its text.
    EXPECT_STREQ(list.records[1].stored.text, "$colorways");
    doc_free();
}

} // namespace
