// The CUPS driver's readers on scheduler replies made with the library's own writer.
#include "platform/spooler/spooler_cups.h"

#include <climits>
#include <cstring>
#include <cups/ipp.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Takes over the message and deletes it, so the caller must not use msg afterwards.
std::vector<uint8_t> bytes_of(ipp_t *msg)
{
    std::vector<uint8_t> out;
    // Captures nothing, so that it converts to the plain function pointer the library wants; the
    // vector comes in through ctx.
    auto write = [](void *ctx, ipp_uchar_t *buffer, size_t n) -> ssize_t {
        auto *v = static_cast<std::vector<uint8_t> *>(ctx);
        v->insert(v->end(), buffer, buffer + n);
        return ssize_t(n);
    };
    ippWriteIO(&out, write, 1, nullptr, msg);
    ippDelete(msg);
    return out;
}

TEST(SpoolerCups, ResolutionsNoDeviceHasAreLeftOut)
{
    ipp_t *msg = ippNew();
    ippSetStatusCode(msg, IPP_STATUS_OK);
    ippSetVersion(msg, 2, 0);
    const ipp_res_t units[] = {IPP_RES_PER_CM, IPP_RES_PER_CM, IPP_RES_PER_INCH, IPP_RES_PER_CM, IPP_RES_PER_INCH};
    const int xs[] = {118, INT_MAX, 720, -5, 70000}, ys[] = {118, 118, 360, 10, 600};
    ipp_attribute_t *a = ippAddResolutions(msg, IPP_TAG_PRINTER, "printer-resolution-supported", 5, IPP_RES_PER_CM,
                                           xs, ys);
    // ippAddResolutions takes one unit for all five values, so each value gets its own unit here.
    for (int i = 0; i < 5; i++)
        ippSetResolution(msg, &a, i, units[i], xs[i], ys[i]);
    ippAddResolution(msg, IPP_TAG_PRINTER, "printer-resolution-default", IPP_RES_PER_CM, INT_MAX, INT_MAX);
    std::vector<uint8_t> reply = bytes_of(msg);

    SpoolerCupsReply r;
    ASSERT_EQ(spooler_cups_read_reply(reply.data(), reply.size(), &r), 1);
    // One bad side drops the whole pair: INT_MAX, -5 and 70000 each stand beside a usable y. The
    // first pair is 118 * 2.54 = 299.72, cut to 299.
    ASSERT_EQ(r.resolutions.size(), 2u);
    EXPECT_EQ(r.resolutions[0].x, 299);
    EXPECT_EQ(r.resolutions[0].y, 299);
    EXPECT_EQ(r.resolutions[1].x, 720);
    EXPECT_EQ(r.resolutions[1].y, 360);
    EXPECT_EQ(r.dpi, -1); // an absurd default is none

    EXPECT_EQ(spooler_cups_dpi(INT_MAX, true), 0);
    EXPECT_EQ(spooler_cups_dpi(INT_MIN, true), 0);
    // 25801 * 2.54 is 65534.54, just inside the limit; 25802 would give 65537.
    EXPECT_EQ(spooler_cups_dpi(25801, true), 65534);
    EXPECT_EQ(spooler_cups_dpi(65536, false), 0);
    // Not an IPP message at all.
    EXPECT_EQ(spooler_cups_read_reply(reply.data(), 3, &r), 0);

    // Units of no known kind (the byte before the end tag): the default is none.
    msg = ippNew();
    ippSetStatusCode(msg, IPP_STATUS_OK);
    ippAddResolution(msg, IPP_TAG_PRINTER, "printer-resolution-default", IPP_RES_PER_INCH, 600, 600);
    reply = bytes_of(msg);
    // A resolution value ends with its unit byte, and the end tag follows as the last byte. This
    // check proves the position before the byte is changed.
    ASSERT_EQ(reply[reply.size() - 2], IPP_RES_PER_INCH);
    ASSERT_EQ(spooler_cups_read_reply(reply.data(), reply.size(), &r), 1);
    EXPECT_EQ(r.dpi, 600);
    reply[reply.size() - 2] = 88;
    ASSERT_EQ(spooler_cups_read_reply(reply.data(), reply.size(), &r), 1);
    // r still held 600 from the read before, so this also shows that an old default does not
    // survive.
    EXPECT_EQ(r.dpi, -1);
}

} // namespace
