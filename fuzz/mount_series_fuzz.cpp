// Layer series of the mounting dialog on arbitrary file names: the input's first line is the
// name the user chose, every further line a file of the folder (made empty in a scratch
// folder); the series of the chosen name is added as the dialog adds it.
#include "fuzz/fuzz_scratch.h"
#include "varonte/document/mount.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string folder = fuzz_scratch_dir("mount_series") + "/series";
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size && lines.size() <= 48; i++) {
        if (data[i] == '\n')
            lines.emplace_back();
        else if (data[i])
            lines.back() += char(data[i]);
    }
    // A folder's entries are plain names of at most 255 bytes.
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &n = lines[i];
        if (n.empty() || n.size() > 255 || n.find('/') != std::string::npos || n == "." || n == "..")
            continue;
        if (FILE *f = fopen((folder + "/" + n).c_str(), "wb"))
            fclose(f);
    }
    mount_count = 1;
    mount_add_series(folder.c_str(), lines[0].c_str());
    mount_count = 1;
    return 0;
}
