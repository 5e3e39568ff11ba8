/*
 * Checks how a command line is split into arguments and how an oversized one is cut. Both tests go
 * through split, which also checks the null entry that ends argv on each call.
 */
#include "libs/xw/xw.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The arguments are copied into strings because buf and argv end with this call.
std::vector<std::string> split(const std::string &line, bool *cut = nullptr)
{
    char buf[XW_CMDLINE_SIZE];
    char *argv[XW_MAX_ARGS + 1];
    bool c;
    int argc = XwSplitCommandLine(line.c_str(), buf, argv, &c);
    if (cut)
        *cut = c;
    EXPECT_EQ(argv[argc], nullptr);
    return std::vector<std::string>(argv, argv + argc);
}

TEST(CommandLine, SplitsOnBlanksAndGroupsQuotes)
{
    struct Case {
        const char *line;
        std::vector<std::string> args;
    };
    // A quote groups only at the start of a word, so wo"rd keeps its own, and a closing quote ends
    // the argument, so "q"tail gives two.
    const Case cases[] = {
        {"a \"b c\" d", {"xwapp", "a", "b c", "d"}},
        {"a b   ", {"xwapp", "a", "b"}},
        {"", {"xwapp"}},
        {"   a", {"xwapp", "a"}},
        {"a   b", {"xwapp", "a", "b"}},
        {"a \"\" b", {"xwapp", "a", "", "b"}},
        {"wo\"rd x", {"xwapp", "wo\"rd", "x"}},
        {"\"unclosed quote", {"xwapp", "unclosed quote"}},
        {"\"q\"tail", {"xwapp", "q", "tail"}},
        {"/path/to/design.dzn", {"xwapp", "/path/to/design.dzn"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split(c.line), c.args);
    }
}

TEST(CommandLine, LongLinesAndManyArgumentsAreCutNotOverrun)
{
    bool cut = false;
    std::string many;
    for (int i = 0; i < 50; i++)
        many += "x ";
    std::vector<std::string> v = split(many, &cut);
    EXPECT_TRUE(cut);
    // The program name counts towards the limit.
    EXPECT_EQ(v.size(), (size_t)XW_MAX_ARGS);

    std::string longer(1000, 'a');
    v = split("b " + longer, &cut);
    EXPECT_TRUE(cut);
    ASSERT_EQ(v.size(), 3u);
    // "xwapp" and "b" with their terminators take 8 bytes, and the last terminator takes 1.
    EXPECT_EQ(v[2].size(), (size_t)XW_CMDLINE_SIZE - 1 - 8);

    split("a b", &cut);
    EXPECT_FALSE(cut);
}

} // namespace
