/*
 * Turns a request path into an embedded file's bytes, size and MIME type. resolveEmbeddedPath
 * normalises the path and scans the resource table for that file name, then passes the extension
 * to mimeTypeForExtensionName, which searches a small fixed list. Nothing here keeps state between
 * calls.
 */
#include "ResourceLookup.h"

#include "EmbeddedResources.h"

#include <array>
#include <utility>

namespace ostrevane::ui
{
namespace
{

constexpr std::array<std::pair<std::string_view, const char*>, 11> mimeTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"jsx", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"ico", "image/vnd.microsoft.icon"},
}};

// Only A to Z change, whatever the locale: 'J' is 9 past 'A' and becomes 'j', 9 past 'a'.
constexpr char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace

const char* mimeTypeForExtensionName(std::string_view extension)
{
    for (const auto& [name, type] : mimeTypes)
        if (equalsIgnoringAsciiCase(extension, name))
            return type;
    return "application/octet-stream";
}

std::optional<EmbeddedFile> resolveEmbeddedPath(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    // Tested after the slash is dropped, so both "" and "/" reach the index page.
    if (path.empty())
        path = "index.html";

    namespace table = EmbeddedResources;
    for (int i = 0; i < table::namedResourceListSize; ++i)
    {
        // The table is keyed by identifier, so each one is mapped back to its file name before
        // comparing.
        const char* identifier = table::resourceNames[i];
        const char* fileName = table::findFilename(identifier);
        // Whole-string comparison: a path with anything after the name (even a NUL byte) is another path.
        if (fileName == nullptr || path != fileName)
            continue;
        EmbeddedFile file;
        file.data = table::findResourceData(identifier, file.size);
        if (file.data == nullptr)
            return std::nullopt;
        // The last dot counts: "app.min.js" gives "js". Without a dot the whole name is looked up
        // as an extension.
        const auto dot = path.rfind('.');
        file.mimeType = mimeTypeForExtensionName(dot == std::string_view::npos ? path : path.substr(dot + 1));
        return file;
    }
    return std::nullopt;
}

} // namespace ostrevane::ui
