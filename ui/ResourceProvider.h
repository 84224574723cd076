#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace ostrevane::ui
{

// The web view's resource provider: the embedded file named by the request path, copied, with its MIME type;
// nothing for any other path. Never touches the file system.
std::optional<juce::WebBrowserComponent::Resource> serveEmbeddedFile(const juce::String& path);

// MIME type for a file extension (without the dot), ignoring letter case.
juce::String mimeTypeForExtension(const juce::String& extension);

} // namespace ostrevane::ui
