#include "varonte/document/seg.h"
#include <gtest/gtest.h>
TEST(Seg, Builds) { seg_init_formats(); EXPECT_EQ(seg_bits_for_colors(32), 6); }
