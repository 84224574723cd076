#pragma once

// The messages about one view between the host's side of the web view (LinuxWebView.cpp) and the helper's
// (GtkHelper.cpp), beyond the one that opens it (InitialisationData, HelperProcess.h): scripts to run and their
// results, the page's requests for files and their answers. Both sides include this header. They began as JUCE's
// and stay in its namespace, as the code on both sides does.

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace juce
{

struct EvaluateJavascriptParams
{
    String script;
    bool requireCallback;

    static constexpr std::optional<int> marshallingVersion = std::nullopt;

    template <typename Archive, typename Item> static void serialise(Archive& archive, Item& item)
    {
        archive(named("script", item.script), named("requireCallback", item.requireCallback));
    }
};

struct EvaluateJavascriptCallbackParams
{
    bool success;

    // This is necessary because a DynamicObject with a property value of var::undefined()
    // cannot be unserialised. So we need to signal this case with an extra variable.
    bool hasPayload;

    var payload;
    String error;

    static constexpr std::optional<int> marshallingVersion = std::nullopt;

    template <typename Archive, typename Item> static void serialise(Archive& archive, Item& item)
    {
        archive(named("success", item.success), named("hasPayload", item.hasPayload), named("payload", item.payload),
                named("error", item.error));
    }

    static inline String key{"evaluateJavascriptCallbackParams"};
};

struct ResourceRequest
{
    int64 requestId;
    String path;

    static constexpr std::optional<int> marshallingVersion = std::nullopt;

    template <typename Archive, typename Item> static void serialise(Archive& archive, Item& item)
    {
        archive(named("requestId", item.requestId), named("path", item.path));
    }

    static inline const String key{"resourceRequest"};
};

template <> struct SerialisationTraits<WebBrowserComponent::Resource>
{
    static constexpr auto marshallingVersion = std::nullopt;

    /*  The bytes travel as base64 text. As an array of numbers they made a JSON text four times the size of the
        file, built element by element on the message thread and parsed the same way in the helper.
    */
    template <typename Archive> static void load(Archive& archive, WebBrowserComponent::Resource& item)
    {
        String base64;
        archive(named("data", base64), named("mimeType", item.mimeType));

        MemoryOutputStream bytes;
        Base64::convertFromBase64(bytes, base64);
        const auto* begin = static_cast<const std::byte*>(bytes.getData());
        item.data.assign(begin, begin + bytes.getDataSize());
    }

    template <typename Archive> static void save(Archive& archive, const WebBrowserComponent::Resource& item)
    {
        auto base64 = Base64::toBase64(item.data.data(), item.data.size());
        auto mimeType = item.mimeType;
        archive(named("data", base64), named("mimeType", mimeType));
    }
};

struct ResourceRequestResponse
{
    int64 requestId;
    std::optional<WebBrowserComponent::Resource> resource;

    static constexpr std::optional<int> marshallingVersion = std::nullopt;

    template <typename Archive, typename T> static void serialise(Archive& archive, T& item)
    {
        archive(named("requestId", item.requestId), named("resource", item.resource));
    }

    static inline const String key{"resourceRequestResponse"};
};

} // namespace juce
