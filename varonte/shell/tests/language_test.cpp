// Choosing a language and starting again: the menus show the chosen language's texts.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

// Installs the second shipped language into a temporary home and checks that the main menu bar
// then shows its Italian texts. The order matters: VARONTE_HOME is set and the folder cache
// cleared before the user's language file is located, and msg_load runs before
// menus_resolve_texts.
TEST(Language, ItalianAfterTheNextStart)
{
    char tmpl[] = "/tmp/vt-lang-test-XXXXXX";
    std::string home = mkdtemp(tmpl);
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    const char *bin = getenv("VARONTE_BIN");
    // Fatal, because the next step builds a std::string from this pointer.
    ASSERT_NE(bin, nullptr);

    // the languages shipped beside the programs
    std::string locales = std::string(bin) + "/locales";
    // Fatal as well, since the checks below index language_table[1].
    ASSERT_EQ(language_scan(locales.c_str()), 2);
    EXPECT_STREQ(language_table[0].label, "English");
    EXPECT_STREQ(language_table[1].label, "Italiano");
    ASSERT_STREQ(language_table[1].ext, ".it");

    ASSERT_EQ(language_install(locales.c_str(), language_table[1].ext, language_user_file()), 0);
    EXPECT_EQ(fs::path(language_user_file()).parent_path(), fs::path(home) / "profile" / ".varonte");
    msg_load(); // the next start
    menus_resolve_texts();
    EXPECT_STREQ(main_menu_bar[2].text, "Immagine");
    EXPECT_STREQ(main_menu_bar[11].text, "Finestre");
    EXPECT_STREQ(main_menu_bar[12].text, "Vista");
    EXPECT_STREQ(main_menu_bar[13].text, "Programmi");

    std::error_code ec;
    fs::remove_all(home, ec);
}
