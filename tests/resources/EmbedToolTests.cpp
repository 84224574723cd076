// The generator's binary mode: each embedded array must hold exactly the bytes of its file.
#include "EmptyFixture.h"
#include "EscapesFixture.h"
#include "TestFiles.h"
#include "WebViewHelperProgram.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace
{

using ostrevane::tests::readBytes;
using ostrevane::tests::sameBytes;

TEST(EmbedBinary, AwkwardBytesSurviveTheStringLiterals)
{
    // NULs before digits, trigraph sequences, quotes, backslashes, CR LF and every byte value.
    namespace fixtures = ostrevane::tests::fixtures;
    const auto expected = readBytes(OSTREVANE_ESCAPES_FIXTURE);
    ASSERT_EQ(expected.size(), 292u);
    ASSERT_EQ(fixtures::escapesSize, 292);
    EXPECT_TRUE(sameBytes(std::vector<char>(fixtures::escapes, fixtures::escapes + fixtures::escapesSize), expected));
    EXPECT_EQ(fixtures::emptySize, 0);
}

TEST(EmbedBinary, EmbedsABuiltExecutableUnderTheHelperProgramsNames)
{
    namespace embedded = ostrevane::webview::embedded;
    static_assert(std::is_same_v<decltype(embedded::helperProgramSize), const int>);
    const auto expected = readBytes(OSTREVANE_EMBED_TOOL);
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(static_cast<std::size_t>(embedded::helperProgramSize), expected.size());
    const char* data = embedded::helperProgram;
    EXPECT_TRUE(sameBytes(std::vector<char>(data, data + expected.size()), expected));
}

} // namespace
