// fuzz_seeds <folder>: writes every target's seeds into <folder>/<target>/.
#include "fuzz/seeds/fuzz_seeds.h"

#include <cstdio>
#include <filesystem>

// Turns the map from fuzz_seeds_make into one folder per target, stopping with status 1 at the
// first file that cannot be opened or written in full.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fputs("usage: fuzz_seeds <folder>\n", stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    fs::path out = argv[1];
    // Comes before the seeds are made, because this folder is also their scratch folder.
    fs::create_directories(out);
    for (const auto &[target, files] : fuzz_seeds_make(out.string())) {
        fs::create_directories(out / target);
        for (const auto &[name, bytes] : files) {
            FILE *f = fopen((out / target / name).c_str(), "wb");
            if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                perror(name.c_str());
                return 1;
            }
            fclose(f);
        }
    }
    return 0;
}
