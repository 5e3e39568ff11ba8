// Conversions through profile handles on several threads while other threads open and
// close handles. Labelled tsan: a ThreadSanitizer build (-DVARONTE_TSAN=ON) runs it too.
#include "libs/colour/profile.h"
#include "libs/colour/tests/icc_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks that conversions stay correct while the set of open handles changes under them. Reference
// answers are first computed on one thread for two lasting handles and for handle 0; then four
// threads repeat the conversions, taking turns between single and row forms, while the main thread
// closes a third handle and opens and closes others. The inputs and reference answers are only
// read once the threads run, and three atomics carry the error count, the progress and the stop
// signal.
const int COLOURS = 300;

// What a handle gives for the test colours, computed on one thread.
struct Answers {
    std::vector<float> lab;     // rgb -> Lab
    std::vector<uint8_t> device; // that Lab -> device
    bool operator==(const Answers &) const = default;
};

std::vector<uint8_t> test_rgb()
{
    std::vector<uint8_t> rgb;
    for (int i = 0; i < COLOURS; i++) {
        int v = (i * 104729 + 17) & 0xffffff;
        rgb.insert(rgb.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    return rgb;
}

// device comes from lab_in, not from the Lab just computed, so each half of an answer can be
// judged without the other.
Answers single_forms(ColorProfileHandle h, const std::vector<uint8_t> &rgb, const std::vector<float> &lab_in)
{
    Answers a;
    for (int i = 0; i < COLOURS; i++) {
        float L, A, B;
        color_profile_rgb_to_lab(h, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], &L, &A, &B);
        a.lab.insert(a.lab.end(), {L, A, B});
        int R, G, Bl;
        color_profile_lab_to_device(h, lab_in[3 * i], lab_in[3 * i + 1], lab_in[3 * i + 2], &R, &G, &Bl);
        a.device.insert(a.device.end(), {uint8_t(R), uint8_t(G), uint8_t(Bl)});
    }
    return a;
}

Answers row_forms(ColorProfileHandle h, const std::vector<uint8_t> &rgb, const std::vector<float> &lab_in)
{
    Answers a;
    a.lab.resize(3 * COLOURS);
    a.device.resize(3 * COLOURS);
    color_profile_rgb_to_lab_row(h, rgb.data(), a.lab.data(), COLOURS);
    color_profile_lab_to_device_row(h, lab_in.data(), a.device.data(), nullptr, COLOURS);
    return a;
}

TEST(HandleThreads, ConversionsRunWhileOthersOpenAndClose)
{
    color_profile_close(-1);
    ScratchDir dir;
    std::string clut = dir.at("clut.icc");
    ASSERT_TRUE(save_clut_profile(clut, 9));
    ColorProfileHandle srgb = color_profile_open("Generic sRGB");
    ColorProfileHandle printer = color_profile_open(clut.c_str());
    ColorProfileHandle doomed = color_profile_open(clut.c_str()); // closed while threads use it
    ASSERT_TRUE(srgb && printer && doomed);

    const std::vector<uint8_t> rgb = test_rgb();
    std::vector<float> lab_in;
    for (int i = 0; i < COLOURS; i++)
        lab_in.insert(lab_in.end(), {float(i % 101), float(i % 61 - 30), float(i % 47 - 23)});
    const Answers want_srgb = single_forms(srgb, rgb, lab_in), want_printer = single_forms(printer, rgb, lab_in);
    const Answers none = single_forms(0, rgb, lab_in);
    ASSERT_EQ(row_forms(srgb, rgb, lab_in), want_srgb);
    ASSERT_EQ(row_forms(printer, rgb, lab_in), want_printer);
    ASSERT_EQ(row_forms(0, rgb, lab_in), none);

    std::atomic<int> wrong{0}, rounds_done{0};
    std::atomic<bool> stop{false};
    auto convert = [&](int t) {
        // At least 12 rounds, and more until the main thread has finished its opens and closes, so
        // conversions overlap all of them.
        for (int round = 0; round < 12 || !stop.load(); round++) {
            bool rows = (round + t) % 2 == 1;
            auto run = rows ? row_forms : single_forms;
            if (!(run(srgb, rgb, lab_in) == want_srgb) || !(run(printer, rgb, lab_in) == want_printer))
                wrong++;
            // The doomed handle gives its own answers, none once closed, or those of a
            // profile opened later into its slot; a row is converted by one of them whole.
            Answers d = run(doomed, rgb, lab_in);
            // Only rows are judged: between two single calls the slot may change, and a mix of
            // profiles would match no reference. Lab and device are matched separately because the
            // close or a new open can fall between the two row calls.
            if (rows) {
                bool lab_ok = false, device_ok = false;
                for (const Answers *a : {&want_printer, &none, &want_srgb}) {
                    lab_ok = lab_ok || d.lab == a->lab;
                    device_ok = device_ok || d.device == a->device;
                }
                if (!lab_ok || !device_ok)
                    wrong++;
            }
            rounds_done++;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(convert, t);
    // Waits until 8 rounds are done over all threads, so the close below meets conversions in full
    // swing.
    while (rounds_done.load() < 8)
        std::this_thread::yield();
    EXPECT_EQ(color_profile_close(doomed), 0);
    for (int i = 0; i < 30; i++) {
        ColorProfileHandle h = color_profile_open(i % 2 ? clut.c_str() : "Generic sRGB");
        EXPECT_NE(h, 0);
        // Each third handle stays open, 10 in all. With srgb and printer that makes 12 of the 20
        // ICC slots, so the opens do not run out, and the slot of the doomed handle gets used
        // again.
        if (i % 3 != 2)
            color_profile_close(h);
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(row_forms(srgb, rgb, lab_in), want_srgb);
    color_profile_close(-1);
    // After the close the old number must answer exactly as handle 0 does.
    EXPECT_EQ(row_forms(srgb, rgb, lab_in), none);
}

} // namespace
