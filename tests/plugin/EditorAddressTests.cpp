/*
 * Checks the two predicates that sort web view addresses against one table of URLs, then checks
 * that the opener turns down addresses the external predicate rejects. Each row states both
 * verdicts, and no row has both true: an address is the editor's own page, one for the user's
 * browser, or neither. Only refusals are tried on the opener, so no test expects a browser to
 * start.
 */
#include "ui/EditorAddresses.h"

#include <gtest/gtest.h>

namespace
{
using namespace ostrevane::ui;

struct AddressCase
{
    const char* url;
    bool editorPage;
    bool external;
};

// What the editor's web view may show itself, and what it may hand to the user's browser.
const AddressCase addressCases[] = {
    {"juce://juce.backend/", true, false},
    {"juce://juce.backend/index.html", true, false},
    {"juce://juce.backend/knob.png", true, false},
    {"https://mirelska.example", false, true},
    {"https://mirelska.example/manual?page=2#top", false, true},
    {"HTTP://mirelska.example/", false, true},
    {"about:blank", false, false},
    {"data:text/html,<p>elsewhere</p>", false, false},
    {"file:///etc/passwd", false, false},
    {"javascript:alert(1)", false, false},
    {"juce://juce.backendx/", false, false},
    {"juce://elsewhere/", false, false},
    {"https://", false, false},
    {"https:///path", false, false},
    {"https://mirelska.example/a b", false, false},
    {"https://mirelska.example/$(touch%20x)", false, true}, // passed on as one argument, never as shell text
    {"https://mirelska.example/\"quoted\"", false, false},
    {"https://mirelska.example/\nsecond", false, false},
    {"ftp://mirelska.example/", false, false},
    {"", false, false},
};

TEST(EditorAddresses, PageAndExternalAddresses)
{
    // The rows spell the page root out as a literal, so the test stops here if the library reports
    // another root.
    ASSERT_EQ(juce::WebBrowserComponent::getResourceProviderRoot(), juce::String("juce://juce.backend/"));
    for (const auto& c : addressCases)
    {
        EXPECT_EQ(isEditorPageAddress(c.url), c.editorPage) << c.url;
        EXPECT_EQ(isExternalWebAddress(c.url), c.external) << c.url;
    }
}

TEST(EditorAddresses, OnlyWebAddressesReachTheOpener)
{
    EXPECT_FALSE(openInDefaultBrowser("file:///etc/passwd"));
    EXPECT_FALSE(openInDefaultBrowser("javascript:alert(1)"));
    EXPECT_FALSE(openInDefaultBrowser("https://mirelska.example/a b"));
}
} // namespace
