#include "varonte/colourtools/color_code.h"
#include <gtest/gtest.h>
TEST(ColorCode, Builds) { char c[6]; EXPECT_STREQ(color_code_format(0,0,0,c), "00000"); }
