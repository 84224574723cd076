/*
 * Compares the embedded resources with the files they came from, and pins down which names reach
 * them. One expected list drives both the checks on the generated table and those on
 * resolveEmbeddedPath. The source files are found by position, so that list, the table and the
 * build's path list must share one order. Other tests cover rejected names, MIME types by
 * extension, and the headers of the embedded pictures.
 */
#include "EmbeddedResources.h"
#include "ResourceLookup.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using namespace ostrevane::ui;
using ostrevane::tests::readBytes;
using ostrevane::tests::sameBytes;
namespace table = ostrevane::ui::EmbeddedResources;

struct ExpectedEntry
{
    const char* identifier;
    const char* fileName;
    // Compared with what resolveEmbeddedPath reports; the table checks use only the two names
    // above.
    const char* mimeType;
};

// The table's order and names, which the page and the editor rely on: the page and the tweaks panel as the build
// compiled them, React and ReactDOM, the pictures. No compiler: the page's JSX is compiled when the module is built.
const ExpectedEntry expectedEntries[] = {
    {"index_html", "index.html", "text/html"},
    {"tweakspanel_js", "tweaks-panel.js", "text/javascript"},
    {"react_production_min_js", "react.production.min.js", "text/javascript"},
    {"reactdom_production_min_js", "react-dom.production.min.js", "text/javascript"},
    {"bg_png", "bg.png", "image/png"},
    {"bgadv_png", "bg-adv.png", "image/png"},
    {"knob_png", "knob.png", "image/png"},
};

// The files the table was generated from, in table order.
const std::vector<std::string>& sourceFiles()
{
    // A function-local static, so the list is split once and the returned reference stays valid
    // for every caller.
    static const auto paths = ostrevane::tests::splitPaths(OSTREVANE_EMBEDDED_FILES);
    return paths;
}

std::vector<char> bytesOf(const EmbeddedFile& file)
{
    // Two pointers in braces select the iterator-range constructor, since a pointer cannot convert
    // to a char element.
    return {file.data, file.data + file.size};
}

// Lets the collision test prove that its impostor names really share a hash with genuine
// identifiers.
std::uint32_t lookupHash(const std::string& s)
{
    // Unsigned arithmetic, so long names wrap modulo 2^32 instead of overflowing. Going through
    // signed char gives bytes above 0x7f the same negative value whether or not the platform's
    // plain char is signed.
    std::uint32_t hash = 0;
    for (const char c : s)
        hash = hash * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

constexpr int fileCount = static_cast<int>(std::size(expectedEntries));

TEST(EmbeddedTable, HoldsTheSevenFilesInOrder)
{
    // Assertions that stop the test, because the loop below indexes the table's arrays up to
    // fileCount.
    ASSERT_EQ(table::namedResourceListSize, fileCount);
    ASSERT_EQ(sourceFiles().size(), 7u);
    for (int i = 0; i < fileCount; ++i)
    {
        SCOPED_TRACE(expectedEntries[i].fileName);
        EXPECT_STREQ(table::resourceNames[i], expectedEntries[i].identifier);
        EXPECT_STREQ(table::resourceFilenames[i], expectedEntries[i].fileName);
        EXPECT_STREQ(table::findFilename(expectedEntries[i].identifier), expectedEntries[i].fileName);
    }
}

TEST(EmbeddedTable, FindResourceDataTakesIdentifiersOnly)
{
    // Starts at a value no real array has, so the size used below must have come from the lookup.
    int size = -1;
    const char* data = table::findResourceData("bg_png", size);
    ASSERT_NE(data, nullptr);
    // Index 4 is bg.png, in the same position as in expectedEntries.
    EXPECT_TRUE(sameBytes(std::vector<char>(data, data + size), readBytes(sourceFiles()[4])));

    for (const char* wrong : {"bg.png", "", "BG_PNG", "bg_png ", "bg_pn", "knob.png"})
    {
        SCOPED_TRACE(wrong);
        // Reset for each name, so that the zero expected below must have been written by the
        // failed lookup and is not left over from the previous one.
        size = 123;
        EXPECT_EQ(table::findResourceData(wrong, size), nullptr);
        EXPECT_EQ(size, 0);
    }
    size = 123;
    EXPECT_EQ(table::findResourceData(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(EmbeddedTable, AnIdentifierWithACollidingHashGetsNothing)
{
    // "bg_poH" differs from "bg_png" in its last two bytes by +1 and -31, which leaves the 31-hash unchanged.
    ASSERT_EQ(lookupHash("bg_poH"), lookupHash("bg_png"));
    // The same trick at the end of a longer name: "ml" gives 109 * 31 + 108 = 3487, and "nM" gives
    // 110 * 31 + 77 = 3487. Were these hashes to differ, the lookups below would no longer
    // exercise a collision.
    ASSERT_EQ(lookupHash("index_htnM"), lookupHash("index_html"));
    for (const char* impostor : {"bg_poH", "index_htnM"})
    {
        int size = 123;
        EXPECT_EQ(table::findResourceData(impostor, size), nullptr) << impostor;
        EXPECT_EQ(size, 0);
    }
}

// The opposite direction to file names: a file name, a shortened identifier, an empty string and
// null must each give null.
TEST(EmbeddedTable, FindFilenameRejectsWhatIsNotAnIdentifier)
{
    EXPECT_EQ(table::findFilename("index.html"), nullptr);
    EXPECT_EQ(table::findFilename("index_htm"), nullptr);
    EXPECT_EQ(table::findFilename(""), nullptr);
    EXPECT_EQ(table::findFilename(nullptr), nullptr);
}

TEST(ResolveEmbeddedPath, ServesEveryFileByNameWithItsSourceBytesAndType)
{
    for (int i = 0; i < fileCount; ++i)
    {
        const auto& expected = expectedEntries[i];
        SCOPED_TRACE(expected.fileName);
        const auto source = readBytes(sourceFiles()[static_cast<std::size_t>(i)]);
        // readBytes returns nothing for a file it cannot open, so without this an empty resource
        // could match a missing source.
        ASSERT_FALSE(source.empty());
        // The leading slash is optional, but at most one is accepted; "//index.html" is among the
        // refused paths further down.
        for (const std::string& path : {std::string("/") + expected.fileName, std::string(expected.fileName)})
        {
            const auto file = resolveEmbeddedPath(path);
            ASSERT_TRUE(file.has_value()) << path;
            EXPECT_STREQ(file->mimeType, expected.mimeType);
            EXPECT_TRUE(sameBytes(bytesOf(*file), source));
        }
    }
}

TEST(ResolveEmbeddedPath, TheRootIsThePageWithItsScriptsCompiled)
{
    // The text is searched in the source file; the byte comparison at the end carries the result
    // over to the embedded page.
    const auto page = readBytes(sourceFiles()[0]);
    const std::string text(page.begin(), page.end());
    for (const char* gone : {"text/babel", "babel.min.js", ".jsx"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_NE(text.find("<script src=\"tweaks-panel.js\"></script>"), std::string::npos);
    for (const char* root : {"", "/"})
    {
        const auto file = resolveEmbeddedPath(root);
        ASSERT_TRUE(file.has_value()) << '"' << root << '"';
        EXPECT_STREQ(file->mimeType, "text/html");
        EXPECT_TRUE(sameBytes(bytesOf(*file), page));
    }
}

TEST(ResolveEmbeddedPath, AnythingButAnExactFileNameGetsNothing)
{
    // Strings with an embedded NUL are given explicit lengths, because construction from a plain
    // literal would stop at the NUL: "/index.html\0.png" would shrink to a path that is served,
    // and "\0" to the empty root path. The percent-escaped entries must not be decoded into valid
    // names, and the last three are very long paths.
    const std::string refused[] = {
        "//index.html",
        "Index.html",
        "/INDEX.HTML",
        "/bg.PNG",
        "/web/index.html",
        "web/bg.png",
        "/node_modules/react/umd/react.production.min.js",
        "/babel.min.js",
        "/tweaks-panel.jsx",
        "/index.html/",
        "index.html/",
        "../index.html",
        "/../index.html",
        "/../web/index.html",
        "./index.html",
        "..",
        "\\index.html",
        "%2Findex.html",
        "/%69ndex.html",
        "/index%2Ehtml",
        "/bg%2Dadv.png",
        "/index.html%00",
        std::string("/index.html\0.png", 16),
        std::string("/bg.png\0", 8),
        std::string("\0", 1),
        "/index.html?v=1",
        "/index.html#top",
        "/index.html ",
        " /index.html",
        "/index.html\n",
        "/index",
        "/index_html",
        "/bg_png",
        "/.",
        "/.png",
        std::string(100000, '/') + "index.html",
        std::string(1 << 20, 'a') + ".png",
        "/" + std::string(200000, 'i') + "ndex.html",
    };
    // The message is cut to 60 characters, as one of these paths is over a million long.
    for (const auto& path : refused)
        EXPECT_FALSE(resolveEmbeddedPath(path).has_value()) << path.substr(0, 60);
}

TEST(MimeTypes, ExtensionsIgnoreCaseAndUnknownOnesAreOctetStreams)
{
    // Extensions are passed without their dot, so ".png" and a whole file name count as unknown.
    const std::pair<const char*, const char*> cases[] = {
        {"html", "text/html"},
        {"HTML", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"Jsx", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"PNG", "image/png"},
        {"pNg", "image/png"},
        {"jpg", "image/jpeg"},
        {"JPEG", "image/jpeg"},
        {"ico", "image/vnd.microsoft.icon"},
        {"txt", "application/octet-stream"},
        {"", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"png ", "application/octet-stream"},
        {"pn", "application/octet-stream"},
        {"pngs", "application/octet-stream"},
        {"index.html", "application/octet-stream"},
    };
    for (const auto& [extension, type] : cases)
        EXPECT_STREQ(mimeTypeForExtensionName(extension), type) << '"' << extension << '"';
}

// Width, height, bit depth and colour type from a PNG's header chunk.
struct PngHeader
{
    // The zeros remain when the header cannot be read, and then fail the size and depth checks in
    // the picture test.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
};

PngHeader readPngHeader(const EmbeddedFile& file)
{
    // Unsigned bytes, so that values from 0x80 up do not turn negative when widened.
    const auto* b = reinterpret_cast<const unsigned char*>(file.data);
    PngHeader header;
    // 33 bytes hold the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The size is tested first, so a shorter file is never read past its end.
    if (file.size < 33 || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return header;
    // PNG integers are big-endian: 00 00 06 11 gives 6 * 256 + 17 = 1553. Each high byte is
    // widened before its shift, since shifting a promoted int by 24 could reach the sign bit.
    const auto u32 = [](const unsigned char* p)
    { return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]; };
    header.width = u32(b + 16);
    header.height = u32(b + 20);
    header.bitDepth = b[24];
    header.colourType = b[25];
    return header;
}

TEST(EmbeddedPictures, HaveTheSizesAndFormatsThePageIsLaidOutFor)
{
    struct Expected
    {
        const char* path;
        std::uint32_t width;
        std::uint32_t height;
        int colourType; // 2 RGB, 6 RGBA
    };
    for (const auto& picture : {Expected{"/bg.png", 1553, 672, 2}, Expected{"/bg-adv.png", 1800, 812, 2},
                                Expected{"/knob.png", 1024, 1024, 6}})
    {
        SCOPED_TRACE(picture.path);
        const auto file = resolveEmbeddedPath(picture.path);
        // Must stop the test here, because the optional is dereferenced next.
        ASSERT_TRUE(file.has_value());
        const auto header = readPngHeader(*file);
        EXPECT_EQ(header.width, picture.width);
        EXPECT_EQ(header.height, picture.height);
        // The same for all three pictures, so it is not a field of Expected.
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colourType, picture.colourType);
    }
}

} // namespace
