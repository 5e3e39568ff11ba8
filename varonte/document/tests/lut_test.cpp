/*
 * Checks how the display table is built from the palette, the layers and the current view, and how
 * appended colours extend the palette and its tables. A test sets up cur_doc and the view globals,
 * passes a flag word to lut_update and reads display_table back. The worker and preference
 * functions that the table code calls are defined here, so a test can choose the fade and marker
 * colour and run the jobs either on the caller or on threads. The view state is global and
 * outlives a test, so the fixture resets it before each one.
 */
#include "layer_fixture.h"
#include "observe.h"
#include "varonte/document/lut.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/worker.h"
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A small thread pool standing in for the program's: jobs go to a queue that a
// few threads drain; the barrier waits until every job has run. Off, jobs run
// at once on the caller. Every submitted range is recorded.
namespace testpool {
struct Job {
    WorkerFn fn;
    int a, b, c, d, e;
};
// Held for access to the queue, the recorded ranges and the running count, and to set stop while
// threads are waiting.
std::mutex m;
std::condition_variable wake, idle;
std::deque<Job> queue;
std::vector<std::thread> threads;
std::vector<std::pair<int, int>> ranges;
// Jobs taken off the queue but not yet finished. Without this count the barrier could return while
// the last job was still writing.
int running;
bool stop;

void body()
{
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        wake.wait(lock, [] { return stop || !queue.empty(); });
        // Reached with an empty queue only after stop, so jobs still queued when the pool ends are
        // run before the threads leave.
        if (queue.empty())
            return;
        Job j = queue.front();
        queue.pop_front();
        // Counted before the lock is released, so the barrier cannot see an empty queue and no
        // running job in between.
        running++;
        // The job runs without the lock; otherwise the threads would take turns and nothing would
        // run in parallel.
        lock.unlock();
        j.fn(j.a, j.b, j.c, j.d, j.e);
        lock.lock();
        running--;
        idle.notify_all();
    }
}

void start(int n)
{
    // Cleared before the threads exist, so the pool can be started again after end.
    stop = false;
    for (int i = 0; i < n; i++)
        threads.emplace_back(body);
}

void end()
{
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the lock so that a thread which has just tested its wait condition cannot miss
        // the wake-up and sleep through the join.
        stop = true;
    }
    wake.notify_all();
    for (std::thread &t : threads)
        t.join();
    // An empty thread list is what makes worker_submit go back to running jobs on the caller.
    threads.clear();
}
} // namespace testpool

void worker_submit(int, WorkerFn fn, int a, int b, int c, int d, int e)
{
    std::unique_lock<std::mutex> lock(testpool::m);
    testpool::ranges.emplace_back(a, b);
    if (testpool::threads.empty()) {
        // The mutex is not recursive, so it is released before the job in case the job comes back
        // to a pool function.
        lock.unlock();
        fn(a, b, c, d, e);
        return;
    }
    testpool::queue.push_back({fn, a, b, c, d, e});
    testpool::wake.notify_one();
}

void worker_barrier(int)
{
    std::unique_lock<std::mutex> lock(testpool::m);
    // With no threads started the queue is empty and nothing is running, so this returns at once.
    testpool::idle.wait(lock, [] { return testpool::queue.empty() && testpool::running == 0; });
}

int worker_count() { return testpool::threads.empty() ? 1 : int(testpool::threads.size()); }

namespace {
int fade_percent = 0;
uint32_t highlight = 0;
} // namespace
int prefs_fade_percent() { return fade_percent; }
uint32_t prefs_marker_colour(int) { return highlight; }

namespace {

struct LutTest : ::testing::Test {
    void SetUp() override
    {
        observe::reset();
        fade_percent = 0;
        highlight = 0;
        // The table is derived from fade_percent, so it is rebuilt after the reset; at 0 percent
        // all its entries are 255.
        lut_fade_table();
        lut_view_mode = LUT_VIEW_ALL;
        lut_isolate = 0;
        // Tests point these at their own local arrays, so they are cleared before the next test
        // could read through a dead pointer.
        lut_colour_flags = nullptr;
        lut_grey_values = nullptr;
        lut_colour_bytes = nullptr;
        testpool::ranges.clear();
    }
};

TEST_F(LutTest, FadeTable)
{
    for (int p : {0, 37, 100, 250, -5}) {
        fade_percent = p;
        lut_fade_table();
        // Percentages are clamped: 250 acts as 100 and -5 as 0. At 37 percent the value 0 becomes
        // 255 - 94 = 161, with the division rounding down.
        int q = std::clamp(p, 0, 100);
        for (int v = 0; v < 256; v++)
            ASSERT_EQ(lut_fade[v], 255 - q * (255 - v) / 100) << p << " " << v;
    }
    fade_percent = 100;
    lut_fade_table();
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(lut_fade[v], v);
}

// Each step starts from the state the one before it left. The stack keeps view and isolate as a
// pair, so the pop of 0x200 brings back view 3 together with isolate on.
TEST_F(LutTest, FlagWordOrder)
{
    make_doc(10, 2, 4);
    lut_update(0x3000000);
    EXPECT_EQ(lut_view_mode, 3);
    lut_update(0x400);
    EXPECT_EQ(lut_isolate, 1);
    lut_update(0x100 | 0x10); // push first, then view 2 with isolate off
    EXPECT_EQ(lut_view_mode, 2);
    EXPECT_EQ(lut_isolate, 0);
    lut_update(0x5000000 | 0x400); // view 5, then isolate on
    EXPECT_EQ(lut_view_mode, 5);
    EXPECT_EQ(lut_isolate, 1);
    lut_update(0x200);
    EXPECT_EQ(lut_view_mode, 3);
    EXPECT_EQ(lut_isolate, 1);
    lut_update(0x200); // an empty stack keeps the view
    EXPECT_EQ(lut_view_mode, 3);
    lut_update(0x100 | 0x200); // push, then pop the same pair
    EXPECT_EQ(lut_view_mode, 3);
    // The numbered view is applied after 0x10, so view 6 wins while isolate stays off.
    lut_update(0x10 | 0x6000000);
    EXPECT_EQ(lut_view_mode, 6);
    EXPECT_EQ(lut_isolate, 0);
}

TEST_F(LutTest, MarkerHalf)
{
    make_doc(10, 2, 3, 0, 2);
    Document &d = cur_doc;
    d.palette[0] = PaletteEntry{0, 255, 255, 255};
    d.palette[1] = PaletteEntry{0, 10, 20, 30};
    highlight = 0xFF0000;
    lut_update(0x20);
    // The marker is the top index bit, so the entries from m onwards show the same colours marked.
    size_t m = size_t(1) << (d.index_bits - 1);
    EXPECT_EQ(d.display_table[m + 0], 0xFF7F7Fu);
    // Marked colours are averaged with the highlight per channel: 10 and 255 give 132, 20 and 0
    // give 10, 30 and 0 give 15.
    EXPECT_EQ(d.display_table[m + 1], uint32_t((10 + 255) / 2) << 16 | 10u << 8 | 15u);
    d.marker_variant = 1;
    lut_update(0x20);
    // With marker_variant at 1 the marked entry shows the plain colour 10, 20, 30.
    EXPECT_EQ(d.display_table[m + 1], 0x0A141Eu);
}

// The builders on a small indexed design: (view, isolate, index; expected).
TEST_F(LutTest, IndexedViews)
{
    make_doc(10, 2, 4);
    Document &d = cur_doc;
    d.palette[0] = PaletteEntry{0, 200, 100, 0};
    d.palette[1] = PaletteEntry{0, 0, 0, 255};
    d.palette[2] = PaletteEntry{0, 50, 50, 50};
    d.palette[3] = PaletteEntry{0, 255, 255, 255};
    fade_percent = 50;
    lut_fade_table();
    const uint8_t flags[4] = {0, 1, 0, 2};
    // Negative greys mean no value, so index 0 is faded in view 6, while 200 shows as 255 - 200 =
    // 55, or 0x37. In the byte array below, 255 plays that part for view 7.
    const int16_t greys[4] = {-1, 0, 200, -7};
    const uint8_t bytes[4] = {255, 9, 255, 3};
    lut_colour_flags = flags;
    lut_grey_values = greys;
    lut_colour_bytes = bytes;
    // View 2 with isolate shows the current colour black and fades the others, so index 2 expects
    // 0.
    ui_set_current_colour(2);
    // At 50 percent 200 becomes 228, 100 becomes 178 and 0 becomes 128.
    auto fade = [](int v) { return 255 - 50 * (255 - v) / 100; };
    uint32_t faded0 = uint32_t(fade(200)) << 16 | uint32_t(fade(100)) << 8 | uint32_t(fade(0));
    uint32_t faded2 = uint32_t(fade(50)) * 0x010101u;
    struct Case { int view, isolate, index; uint32_t rgb; };
    const Case cases[] = {
        {1, 0, 0, 0xC86400}, {1, 1, 1, 0x0000FF},
        {2, 0, 0, 0xC86400}, {2, 1, 0, faded0}, {2, 1, 2, 0},
        {3, 0, 1, 0},        {3, 0, 0, 0xC86400}, {3, 1, 1, 0x0000FF}, {3, 1, 0, faded0},
        {5, 0, 1, 0x0000FF}, {5, 1, 1, 0},        {5, 1, 2, faded2},
        {6, 0, 0, faded0},   {6, 0, 1, 0xFFFFFF}, {6, 0, 2, 0x373737}, {6, 1, 2, 0x323232},
        {7, 0, 0, faded0},   {7, 0, 1, 0x090909}, {7, 1, 1, 0x0000FF}, {7, 1, 3, 0xFFFFFF},
        {4, 0, 0, 0xC86400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << " isolate " << c.isolate << " index " << c.index);
        // A word that names a view without 0x400 also turns isolate off, so no case inherits it
        // from the one before. 0x20 rebuilds the display table.
        lut_update(uint32_t(c.view) << 24 | (c.isolate ? 0x400u : 0u) | 0x20);
        EXPECT_EQ(d.display_table[c.index], c.rgb);
    }
    // Grey designs in view 4: 255 - curve(255 - R).
    observe::grey_curve[205] = 10;
    d.image_mode = MODE_GREY;
    lut_update(0x4000020);
    // Index 2 has R = 50, so the curve is read at 205 and gives 10, and 255 - 10 is 0xF5.
    EXPECT_EQ(d.display_table[2], 0xF5F5F5u);
}

// The builders on a layered design, isolate off and on.
TEST_F(LutTest, LayeredViews)
{
    std::mt19937 rng(3);
    make_layered(rng, 4, 16, 1);
    Document &d = cur_doc;
    for (int i = 1; i < 4; i++)
        layer_set_tone_count(i, 4);
    // One tone per layer in each row. They become colours 1 to 3 behind the existing colour 0,
    // which makes four.
    uint8_t rows[3][4] = {{1, 0, 0, 0}, {1, 2, 0, 0}, {1, 3, 1, 2}};
    for (auto &r : rows)
        layer_find_or_add_combo(r);
    ASSERT_EQ(d.colours, 4);
    fade_percent = 40;
    lut_fade_table();
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[1] = 1;
    // count and last_selected are derived from the selected array, so they are recomputed after
    // each direct write to it.
    layer_count_selected();
    ASSERT_EQ(layer_sel.count, 1);
    ASSERT_EQ(layer_sel.last_selected, 1);
    lut_update(0x80 | 0x20 | 0x400 | 0x2000000);
    auto faded = [&](int k) {
        uint32_t c = palette_rgb(k);
        return uint32_t(lut_fade[c >> 16 & 255]) << 16 | uint32_t(lut_fade[c >> 8 & 255]) << 8 | lut_fade[c & 255];
    };
    // Colour 1 has tone 0 in the selected layer, so it is faded; colours 2 and 3 use tones 2 and 3
    // there and show that layer's value as grey.
    EXPECT_EQ(d.display_table[1], faded(1));
    EXPECT_EQ(d.display_table[2], (255u - d.layers[1].values[2]) * 0x010101u);
    EXPECT_EQ(d.display_table[3], (255u - d.layers[1].values[3]) * 0x010101u);
    fade_percent = 100;
    lut_update(0x20);
    EXPECT_EQ(d.display_table[1], 0xFFFFFFu);
    EXPECT_EQ(d.display_table[3], 0u);
    // Several selected layers: the mix over them alone.
    layer_sel.selected[3] = 1;
    layer_count_selected();
    lut_update(0x20);
    std::vector<uint8_t> mask(LAYER_MAX, 0);
    // Layers 1 and 3 enter the mix with tones 3 and 2; the tone of layer 2 is left out.
    mask[1] = mask[3] = 1;
    EXPECT_EQ(d.display_table[3], pack3(reference_mix(rows[2], mask.data())));
    // Isolate off: as stored.
    lut_update(0x2000020);
    EXPECT_EQ(d.display_table[3], palette_rgb(3));
    // View 5: the flagged colour mixed without the layer its flag names.
    const uint8_t flags[4] = {0, 0, 0, 3};
    lut_colour_flags = flags;
    lut_update(0x5000020);
    // The row of colour 3 with the tone of layer 3 set to 0, because its flag is 3.
    uint8_t without[4] = {1, 3, 1, 0};
    EXPECT_EQ(d.display_table[3], pack3(reference_mix(without, layer_sel.all)));
    EXPECT_EQ(d.display_table[2], palette_rgb(2));
    // A new combination takes its display entry from the current view.
    fade_percent = 40;
    lut_update(0x2000000 | 0x400);
    layer_sel.selected[3] = 0;
    layer_count_selected();
    uint8_t fresh[4] = {1, 1, 3, 3};
    int k = layer_find_or_add_combo(fresh);
    // No lut_update comes between adding the combination and this check, so the entry must have
    // been written by the add itself.
    EXPECT_EQ(d.display_table[k], (255u - d.layers[1].values[1]) * 0x010101u);
    // View 4: the current layer's tone moved to the tone nearest curve(level); a
    // curve of all 255 gives the last tone.
    memset(observe::grey_curve, 255, sizeof observe::grey_curve);
    lut_update(0x4000020);
    // Colour 2 is the row 1, 2, 0, 0; its tone in layer 1 moves from 2 to 3, the last of four.
    uint8_t last[4] = {1, 3, 0, 0};
    EXPECT_EQ(d.display_table[2], pack3(reference_mix(last, layer_sel.all)));
    lut_update(0x4000420);
    EXPECT_EQ(d.display_table[2], (255u - d.layers[1].values[3]) * 0x010101u);
    EXPECT_EQ(d.display_table[1], (255u - d.layers[1].values[3]) * 0x010101u);
}

TEST_F(LutTest, AppendColours)
{
    make_doc(1500, 2, 32);
    Document &d = cur_doc;
    ASSERT_EQ(d.index_bits, 6);
    std::mt19937 rng(4);
    RefImage ref = fill_random(rng);
    d.colourway_count = 1;
    d.colourways = static_cast<Colorway *>(calloc(1, sizeof(Colorway)));
    // The colourway starts level with the palette at 32, so an append has to add entry 32 to both.
    d.colourways[0].count = 32;
    d.colourways[0].entries = static_cast<ColorEntry *>(calloc(33, sizeof(ColorEntry)));
    EXPECT_EQ(pal_append_rgb(1, 2, 3), 32);
    EXPECT_EQ(d.index_bits, 7);
    EXPECT_EQ(d.colours, 33);
    EXPECT_EQ(d.display_table[32], 0x010203u);
    EXPECT_EQ(ui_current_colour(), 32);
    EXPECT_EQ(d.colourways[0].count, 33);
    EXPECT_EQ(d.colourways[0].entries[32].b, 3);
    EXPECT_EQ(decode_all(), ref.px); // segments of the old width still decode
    // Many at once: widened as needed, never narrowed.
    pal_set_index_bits(10, 1);
    PaletteEntry more[3] = {{0, 9, 9, 9}, {0, 8, 8, 8}, {0, 7, 7, 7}};
    EXPECT_EQ(pal_append_many(3, more), 1);
    EXPECT_EQ(d.index_bits, 10);
    EXPECT_EQ(d.colours, 36);
    EXPECT_EQ(d.display_table[35], 0x070707u);
    EXPECT_EQ(d.colourways[0].count, 36);
    // Refused before any entry is read, as more holds only three, and the colour count stays at
    // 36.
    EXPECT_EQ(pal_append_many(PAL_CAPACITY, more), 0);
    EXPECT_EQ(d.colours, 36);
}

TEST_F(LutTest, AppendAtCapacity)
{
    make_doc(4, 1, PAL_CAPACITY);
    Document &d = cur_doc;
    EXPECT_EQ(pal_append_rgb(1, 2, 3), -1);
    EXPECT_EQ(d.colours, PAL_CAPACITY);
    // A marked design cannot widen to 25 bits: refused, not written.
    make_doc(4, 1, 1 << 23, 0, 2);
    ASSERT_EQ(cur_doc.index_bits, 24);
    EXPECT_EQ(pal_append_rgb(1, 2, 3), -1);
    EXPECT_EQ(cur_doc.colours, 1 << 23);
}

// 600,000 combinations: three jobs of at most 250,000, and the pool's tables
// equal a serial recomputation.
TEST_F(LutTest, PoolTablesEqualSerial)
{
    std::mt19937 rng(5);
    make_layered(rng, 7, 16, 1, 64);
    Document &d = cur_doc;
    const int n = 600000;
    d.colours = n; // rows written directly: the hash is not needed here
    // The rows below bypass the code that adds colours and widens the index, so the width is
    // matched to the count by hand.
    pal_set_index_bits(seg_bits_for_colors(n), 0);
    for (int k = 1; k < n; k++) {
        std::vector<uint8_t> row = random_row(rng);
        memcpy(d.combo_table + size_t(k) * 7, row.data(), 7);
    }
    // The step of 5 runs the body for mix modes 0 and 5 alone.
    for (int mode = 0; mode <= 5; mode += 5) {
        d.mix_mode = uint8_t(mode);
        testpool::ranges.clear();
        // 0xA0 is 0x80, which recomputes the palette from the combinations, plus 0x20 for the
        // display table. With no threads started the jobs run on the caller, which gives the
        // serial result.
        lut_update(0xA0);
        EXPECT_EQ(testpool::ranges, (std::vector<std::pair<int, int>>{{0, 250000}, {250000, 500000}, {500000, 600000}}));
        std::vector<PaletteEntry> serial(d.palette, d.palette + n);
        std::vector<uint32_t> serial_table(d.display_table, d.display_table + n);
        // Zeroed so that the pool run cannot pass on the palette left by the serial one.
        memset(d.palette, 0, size_t(n) * sizeof(PaletteEntry));
        testpool::start(4);
        lut_update(0xA0);
        // The threads are joined before the comparison, so no job can still be writing to the
        // tables.
        testpool::end();
        EXPECT_EQ(0, memcmp(serial.data(), d.palette, size_t(n) * sizeof(PaletteEntry)));
        EXPECT_EQ(0, memcmp(serial_table.data(), d.display_table, size_t(n) * 4));
        // Two equal tables could both be wrong, so 61 colours are also checked against the
        // reference mix.
        for (int k = 0; k < n; k += 9973) {
            auto ref = reference_mix(d.combo_table + size_t(k) * 7, layer_sel.all);
            ASSERT_EQ(palette_rgb(k), pack3(ref)) << k;
        }
    }
}

} // namespace
