// Every slot the programs name in code has a text in the shipped messages file, so a
// text that moved to another line (an edit or a merge of the file) is caught here.
#include "libs/base/msg.h"
#include "test_util.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <cctype>
#include <cstring>

TEST(Messages, EverySlotNamedInCodeHasText)
{
    namespace fs = std::filesystem;
    std::set<int> slots;
    for (const char *top : {"libs", "platform", "varonte", "kvtnetd", "vt-printd", "vt-outputd", "imgexport", "calibrator",
                            "printmanager"}) {
        fs::path root = fs::path(SOURCE_ROOT) / top;
        if (!fs::exists(root))
            continue;
        for (const auto &e : fs::recursive_directory_iterator(root)) {
            std::string p = e.path().string();
            if (!e.is_regular_file() || p.find("/tests/") != std::string::npos ||
                (e.path().extension() != ".cpp" && e.path().extension() != ".h"))
                continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string s = text.str();
            // the workstation's menu tables name their label slots "#n" and SUB(n, ...)
            if (p.find("/varonte/shell/") != std::string::npos) {
                for (const char *mark : {"\"#", "SUB("})
                    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
                        size_t i = at + strlen(mark);
                        if (i < s.size() && isdigit(static_cast<unsigned char>(s[i])))
                            slots.insert(atoi(s.c_str() + i));
                    }
            }
            for (const char *name : {"msg_text(", "msg_format("})
                for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
                    size_t i = at + strlen(name);
                    while (i < s.size() && s[i] == ' ')
                        i++;
                    if (i < s.size() && isdigit(static_cast<unsigned char>(s[i])))
                        slots.insert(atoi(s.c_str() + i));
                }
        }
    }
    ASSERT_FALSE(slots.empty());
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    // the messages file and every shipped language
    for (const char *file : {"vt-msgs", "locales/vt-msgs.en", "locales/vt-msgs.it"}) {
        std::string path = std::string(bin) + "/" + file;
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        ASSERT_EQ(msg_parse(f), 0) << path;
        fclose(f);
        for (int n : slots) {
            ASSERT_LT(n, MAX_MESSAGES);
            EXPECT_STRNE(msg_table[n], "") << file << ": slot " << n << " has no text";
            EXPECT_STRNE(msg_table[n], ("# " + std::to_string(n + 1)).c_str()) << file << ": slot " << n << " is missing";
        }
        if (strchr(file, '/')) {
            EXPECT_STRNE(msg_table[0], "") << file << " names no language";
        }
    }
}

// A line longer than a slot spills into the next one and moves every text after it; kept
// within a slot, a text the print daemon writes also fits the job's status field (80 bytes).
TEST(Messages, EveryLineOfTheShippedFilesFillsOneSlot)
{
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    for (const char *file : {"vt-msgs", "locales/vt-msgs.en", "locales/vt-msgs.it"}) {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(bin) + "/" + file, std::ios::binary);
        ASSERT_TRUE(in.good());
        std::stringstream all;
        all << in.rdbuf();
        const std::string data = all.str();
        int lines = 0;
        for (size_t from = 0; from < data.size(); lines++) {
            size_t end = data.find('\n', from);
            const size_t len = (end == std::string::npos ? data.size() : end) - from;
            EXPECT_LT(len, size_t(MSG_SLOT_SIZE - 2)) << "line " << lines + 1 << " is too long for a slot";
            from = end == std::string::npos ? data.size() : end + 1;
        }
        EXPECT_EQ(msg_count_slots(data.data(), data.size()), lines);
    }
}
