#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace ostrevane::webview
{

/*  The messages between the host's web views and their helper process, both ways over a pipe: the length of the text
    in bytes (a native size_t, both ends being one machine), then the text, UTF-8 JSON of the form
    {"cmd": name, "view": id, "params": value}. */

// No message is longer: a length beyond this means the stream is corrupt, and the reader stops there.
inline constexpr std::size_t maxHelperMessageBytes = std::size_t{64} << 20;

/*  What a web view reports through pageLoadHadNetworkError when its helper has gone, in place of a page's error: the
    helper ended, stopped answering (and was ended), found no web engine, or could not start (then followed by why). */
inline constexpr const char* helperEndedReport = "The web view's helper process ended.";
inline constexpr const char* helperStalledReport = "The web view's helper stopped answering.";
inline constexpr const char* webEngineMissingReport = "The web view's helper found no web engine.";
inline constexpr const char* helperCannotStartReport = "The web view's helper could not start: ";

struct HelperMessage
{
    int view = 0;
    juce::String cmd;
    juce::var params; // void when the message has none
};

// The bytes to write for a message; empty when its text would be longer than the limit.
std::string encodeHelperMessage(const HelperMessage& message, std::size_t limit = maxHelperMessageBytes);

// Reads messages from a non-blocking descriptor as the pipe gives them, a part at a time.
class HelperMessageReader
{
public:
    enum class Outcome
    {
        message, // one whole message was read
        drained, // nothing more to read for now
        ended,   // the other end closed its side
        broken   // a read failed, or a length beyond the limit came: nothing after it can be trusted
    };

    // `limit`: the longest text taken.
    explicit HelperMessageReader(int descriptor, std::size_t limit = maxHelperMessageBytes) noexcept
        : fd(descriptor), maxBytes(limit)
    {
    }

    int getDescriptor() const noexcept { return fd; }

    // Reads on until one of the statuses; `message` is set only with Outcome::message. A text that is not a JSON
    // object is passed over. After ended or broken it reads nothing more.
    Outcome readNext(HelperMessage& message);

private:
    int fd;
    std::size_t maxBytes;
    bool readingLength = true;
    bool finished = false;
    std::size_t received = 0;
    unsigned char lengthBytes[sizeof(std::size_t)] = {};
    std::string text;
};

} // namespace ostrevane::webview
