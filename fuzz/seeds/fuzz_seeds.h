// Seeds of the fuzz targets, made from the formats by the suite's own writers and the
// container's test fixtures: small files of every variant a reader knows, both byte orders.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// target name -> (file name -> bytes)
using FuzzSeeds = std::map<std::string, std::map<std::string, std::vector<uint8_t>>>;

// Every seed; scratch files are made under `scratch` (an existing folder) and removed.
FuzzSeeds fuzz_seeds_make(const std::string &scratch);
