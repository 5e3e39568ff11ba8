// Shared between the instrument driver's files.
#pragma once
#include <cstdint>

int64_t spectro_now();
void spectro_sleep(int ms);
