#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace ostrevane::ui
{

// True for the page's own addresses: those under the resource provider's root, where the module serves its files.
bool isEditorPageAddress(const juce::String& url);

// True for an address the user's browser may be asked to open: a plain http or https address with a host and
// without spaces or control characters.
bool isExternalWebAddress(const juce::String& url);

// Asks the desktop to open an external web address in the user's default browser, without waiting for it. Returns
// false for anything isExternalWebAddress refuses or when the opener cannot be started.
bool openInDefaultBrowser(const juce::String& url);

} // namespace ostrevane::ui
