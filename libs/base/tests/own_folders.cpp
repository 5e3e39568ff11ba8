// Linked into every test program: before main, the program gets folders of its own, a home,
// a temporary folder and a runtime folder, under one private folder removed when it ends.
// Every program a test starts inherits them, so tests running at once never meet in a lock,
// a socket or a temporary file, also where a test names no folders itself.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OwnFolders {
    std::string top;
    pid_t owner = getpid(); // a forked child that ends leaves them to the test program
    OwnFolders()
    {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vt-test-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return; // the system's folders, as before: a test that needs its own says so
        top = tmpl;
        for (const char *sub : {"/home", "/tmp", "/run"})
            mkdir((top + sub).c_str(), 0700);
        setenv("HOME", (top + "/home").c_str(), 1);
        setenv("TMPDIR", (top + "/tmp").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (top + "/run").c_str(), 1);
        // These would lead a program past the home above to the user's own folders.
        for (const char *v : {"XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            unsetenv(v);
    }
    ~OwnFolders()
    {
        if (top.empty() || getpid() != owner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
} own_folders;

} // namespace
