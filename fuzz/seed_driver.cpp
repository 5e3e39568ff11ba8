// A fuzz target without libFuzzer, for the test build: its entry point runs once on each
// file named (a folder: each file in it, in name order), as libFuzzer would run the seeds,
// so that a target that no longer builds, or one that fails on a shipped seed, fails a test.
// A target never asks the name service: a name looked up past the resolver's seam ends the
// run with an error (address texts are read as they stand).
// usage: <target> <file or folder>...
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Only some targets set themselves up once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

extern "C" int getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **res)
{
    in_addr v4;
    in6_addr v6;
    if (name && inet_pton(AF_INET, name, &v4) != 1 && inet_pton(AF_INET6, name, &v6) != 1) {
        fprintf(stderr, "fuzz target looked up the name \"%s\" in the name service\n", name);
        abort();
    }
    static auto real = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real ? real(name, service, hints, res) : EAI_FAIL;
}

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    // The paths are taken whole first: a target may change folder or close the standard
    // output while it sets itself up.
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        fs::path p = fs::absolute(argv[i], ec);
        if (fs::is_directory(p, ec)) {
            std::vector<std::string> files;
            for (const fs::directory_entry &e : fs::directory_iterator(p, ec))
                if (e.is_regular_file(ec))
                    files.push_back(e.path().string());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(p, ec)) {
            inputs.push_back(p.string());
        } else {
            fprintf(stderr, "%s: no such file or folder: %s\n", argv[0], argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        fprintf(stderr, "%s: no inputs\n", argv[0]);
        return 1;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
            return 1;
        }
        // A buffer of exactly the input's size, as libFuzzer gives, so that AddressSanitizer
        // sees a read past its end.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        fprintf(stderr, "%s: %s (%zu bytes)\n", argv[0], path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    fprintf(stderr, "%s: %zu inputs run\n", argv[0], inputs.size());
    return 0;
}
