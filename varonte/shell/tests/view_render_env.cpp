// Every redraw test runs with its special folders in a fresh temporary folder.
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/view_render.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Points the test program at a new temporary home folder and a headless display before the first
// test, and deletes the folder after the last.
class RenderEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/vt-render-test-XXXXXX";
        home_ = mkdtemp(tmpl);
        setenv("VARONTE_HOME", home_.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
        mem_init();
        doc_free();
    }
    void TearDown() override
    {
        view_free_buffers();
        doc_free();
        // With an error code, remove_all reports failure here instead of throwing.
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

  private:
    std::string home_;
};
// Registered during static initialisation, before main; googletest owns and deletes the object.
const auto *env = ::testing::AddGlobalTestEnvironment(new RenderEnv);

} // namespace
