// What the rewrites take from memory: the check before a rotation counts the rows the
// result will really hold, and the circular transform ends with a message, the design
// kept, when its source's runs cannot be held.
#include "xf_fixture.h"
#include "xf_shell_stubs.h"
#include "libs/base/msg.h"
#include "varonte/document/mem.h"
#include "varonte/document/undo.h"
#include "varonte/editing/xf_frame.h"
#include <cstdlib>
#include <new>
#include <unistd.h>

// The next allocation of exactly this many bytes fails (once); 0: none does.
static size_t fail_size;

void *operator new(size_t n)
{
    if (fail_size && n == fail_size) {
        fail_size = 0;
        throw std::bad_alloc();
    }
    if (void *p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace {

class XfMemory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { msg_load_from(VT_MSGS_DIR); }
    void SetUp() override
    {
        cancel_at = -1;
        undo_clear_all();
    }
};

// A detailed design (a new value every pixel) turned by 30 degrees: the heap the check
// asks for holds the rows the reload then takes.
TEST_F(XfMemory, RotationCheckCountsTheRowsTheResultHolds)
{
    xf_make(xf_forms[0], 600, 400, [](int x, int y) { return uint32_t((x * 7 + y * 13) % 97 + (x & 1)); });
    ASSERT_EQ(imgop_rotate(&cur_doc, 30 / 57.2957795132), 0);
    XfResult r = xf_read(xf_temp_design_path());
    ASSERT_TRUE(r.ok);
    Document hdr = cur_doc;
    hdr.width = r.info.width;
    hdr.height = r.info.height;
    hdr.marker_variant = r.info.marker_variant;
    const uint64_t needed = xf_heap_needed(hdr, &cur_doc);
    xf_reload(xf_temp_design_path());
    ASSERT_EQ(cur_doc.width, r.info.width);
    EXPECT_GE(needed, mem_counters.used_bytes);
}

// The circular transform's cache of a run-word source's runs: when one row's runs cannot
// be held, an error box, the design as it was, no result file; once memory is there, the
// ring is made.
TEST_F(XfMemory, CircularEndsWithAMessageWhenItsRunsCannotBeHeld)
{
    const int segs = 97; // each row's first runs: (97 + 1) x 4 bytes, a size nothing else asks
    RefImage src = xf_make(xf_forms[0], segs * SEG_PIXELS, 20, [](int, int y) { return uint32_t(y % 3 + 1); });
    const std::vector<uint32_t> before = decode_all();
    boxes.clear();
    have_window = true;
    fail_size = size_t(segs + 1) * 4;
    EXPECT_EQ(xf_circular_apply(40, 1, 180), XF_ERR_NOMEM);
    have_window = false;
    EXPECT_EQ(fail_size, 0u) << "the runs were never gathered";
    fail_size = 0;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], msg_text(198));
    EXPECT_EQ(cur_doc.width, segs * SEG_PIXELS);
    EXPECT_TRUE(decode_all() == before);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);

    ASSERT_EQ(xf_circular_apply(40, 1, 180), 0);
    EXPECT_LT(cur_doc.width, 200);
}

} // namespace
