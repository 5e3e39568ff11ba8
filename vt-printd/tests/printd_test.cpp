/*
 * Passes whenever the test program builds and starts, as its body checks nothing.
 */
#include <gtest/gtest.h>
TEST(Printd, Builds) {}
