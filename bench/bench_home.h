// The benchmarks' scratch folders: a fresh folder under /tmp that goes, with everything in
// it, when the object does; and the run's scratch home that VARONTE_HOME points at.
#pragma once
#include "libs/base/sys.h"
#include "varonte/document/mem.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct BenchDir {
    std::string path;
    explicit BenchDir(const char *name = "vt-bench")
    {
        std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            std::exit(1);
        }
        path = tmpl;
    }
    ~BenchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    BenchDir(const BenchDir &) = delete;
    BenchDir &operator=(const BenchDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// The run's home, made on the first call and removed at exit: VARONTE_HOME points at it
// and the special folders are found anew.
inline const std::string &bench_home()
{
    static BenchDir home("vt-bench-home");
    static bool set = [] {
        setenv("VARONTE_HOME", home.path.c_str(), 1);
        sys_folder_cache_clear();
        return true;
    }();
    (void)set;
    return home.path;
}

// The home with the design store's memory set up in it, for benchmarks of the store.
inline const std::string &bench_store_home()
{
    static bool ready = [] {
        bench_home();
        mem_init();
        return true;
    }();
    (void)ready;
    return bench_home();
}
