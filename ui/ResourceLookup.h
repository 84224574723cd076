#pragma once

#include <optional>
#include <string_view>

namespace ostrevane::ui
{

// One embedded file as the web view gets it: bytes that live as long as the module, and their MIME type.
struct EmbeddedFile
{
    const char* data = nullptr;
    int size = 0;
    const char* mimeType = nullptr;
};

// Maps a request path at the resource-provider root to an embedded file. One leading "/" is dropped and the empty
// path means "index.html"; anything else must equal a file name of the table exactly (no folders, no decoding, case
// kept), so nothing outside the table is ever served.
std::optional<EmbeddedFile> resolveEmbeddedPath(std::string_view path);

// MIME type for a file extension (no dot), ignoring ASCII letter case; "application/octet-stream" when unknown.
const char* mimeTypeForExtensionName(std::string_view extension);

} // namespace ostrevane::ui
