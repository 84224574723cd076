/*
 * Adapts the embedded file lookup to JUCE's types, converting the strings and copying a found file
 * into the resource handed to the web view.
 */
#include "ResourceProvider.h"

#include "ResourceLookup.h"

#include <cstddef>

namespace ostrevane::ui
{

std::optional<juce::WebBrowserComponent::Resource> serveEmbeddedFile(const juce::String& path)
{
    const auto file = resolveEmbeddedPath(path.toStdString());
    if (!file.has_value())
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::byte*>(file->data);
    juce::WebBrowserComponent::Resource resource;
    // The length comes from the lookup, so zero bytes inside images are copied too.
    resource.data.assign(bytes, bytes + file->size);
    resource.mimeType = file->mimeType;
    return resource;
}

juce::String mimeTypeForExtension(const juce::String& extension)
{
    return mimeTypeForExtensionName(extension.toLowerCase().toStdString());
}

} // namespace ostrevane::ui
