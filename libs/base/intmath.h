// Integer division and modulo rounded toward minus infinity: the modulo of a positive b lies
// in 0 .. b - 1 for any a, as tile and repeat coordinates need.
#pragma once
#include <cstdint>

constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - b * floor_div(a, b); }
