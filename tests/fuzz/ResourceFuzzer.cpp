// The resource provider on arbitrary request paths: the web view passes on whatever URL a page asks for. Nothing
// but the table's own files may come back, each with its exact bytes and the MIME type its name implies.

#include "EmbeddedResources.h"
#include "FuzzSupport.h"
#include "ui/ResourceLookup.h"
#include "ui/ResourceProvider.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace table = ostrevane::ui::EmbeddedResources;

namespace
{
const char* expectedMimeType(std::string_view fileName)
{
    const auto ends = [fileName](std::string_view suffix)
    { return fileName.size() >= suffix.size() && fileName.substr(fileName.size() - suffix.size()) == suffix; };
    if (ends(".html"))
        return "text/html";
    if (ends(".js") || ends(".jsx"))
        return "text/javascript";
    if (ends(".png"))
        return "image/png";
    return nullptr;
}

// The one entry that a request path may name: one leading slash dropped, the empty path meaning the page.
int entryFor(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        path = "index.html";
    for (int i = 0; i < table::namedResourceListSize; ++i)
        if (path == table::resourceFilenames[i])
            return i;
    return -1;
}

void checkServed(std::string_view path, const char* data, size_t size, const char* mimeType, const char* what)
{
    const int entry = entryFor(path);
    FUZZ_CHECK(entry >= 0, "%s served %zu bytes for a path that names no file", what, size);
    int expectedSize = 0;
    const char* expected = table::findResourceData(table::resourceNames[entry], expectedSize);
    FUZZ_CHECK(expected != nullptr && size == static_cast<size_t>(expectedSize) &&
                   std::memcmp(data, expected, size) == 0,
               "%s served other bytes than %s", what, table::resourceFilenames[entry]);
    const char* mime = expectedMimeType(table::resourceFilenames[entry]);
    FUZZ_CHECK(mime != nullptr && std::strcmp(mimeType, mime) == 0, "%s served %s as %s", what,
               table::resourceFilenames[entry], mimeType);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return -1;
    // The lookup on the raw bytes, NULs and invalid UTF-8 included.
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (const auto file = ostrevane::ui::resolveEmbeddedPath(raw))
        checkServed(raw, file->data, static_cast<size_t>(file->size), file->mimeType, "resolveEmbeddedPath");
    else
        FUZZ_CHECK(entryFor(raw) < 0, "resolveEmbeddedPath refused a file of the table");

    // The provider on the path as JUCE hands it over: a string of characters, here each byte one character.
    juce::String path;
    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            path += juce::String::charToString(static_cast<juce::juce_wchar>(data[i]));
    const std::string utf8 = path.toStdString();
    if (const auto resource = ostrevane::ui::serveEmbeddedFile(path))
        checkServed(utf8, reinterpret_cast<const char*>(resource->data.data()), resource->data.size(),
                    resource->mimeType.toRawUTF8(), "serveEmbeddedFile");
    else
        FUZZ_CHECK(entryFor(utf8) < 0, "serveEmbeddedFile refused a file of the table");
    return 0;
}
