// The prompt and settings layer.
#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "FZPromptLib.h"

namespace {

// Captures prompt output by registering this function as the sink, with the destination string as
// its context, and checks the shared settings block beside it.
void collect(const char* text, std::size_t length, void* context)
{
    static_cast<std::string*>(context)->append(text, length);
}

TEST(PromptLib, VerbosityIsTheThirdWordOfTheSettings)
{
    FZ_SYSTEM_SETTING* settings = fzSystemSetting();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings, fzSystemSetting());
    // Byte 8 is the third 4-byte word.
    EXPECT_EQ(offsetof(FZ_SYSTEM_SETTING, verbosity), 8u);
    EXPECT_EQ(settings->verbosity, 0);
}

TEST(PromptLib, PromptsReachTheSinkByteForByte)
{
    std::string captured;
    fzSetPromptSink(collect, &captured);
    // The result counts formatted bytes, newline included.
    EXPECT_EQ(fzPrompt("warning in %s : %d %s\n", "f()", 3, "a.tif"), 25);
    EXPECT_EQ(fzPrompt("\xBD\xF0\xA3\xA1\n"), 5);
    // A null format adds nothing to the capture.
    EXPECT_EQ(fzPrompt(nullptr), -1);
    // Detach the sink before captured goes out of scope.
    fzSetPromptSink(nullptr, nullptr);
    EXPECT_EQ(captured, "warning in f() : 3 a.tif\n\xBD\xF0\xA3\xA1\n");
}

}  // namespace
