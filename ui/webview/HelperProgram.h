#pragma once

// The web view's helper program (WebViewHelperProgram.cpp), as the module starts it: its file's name, beside the module
// in each bundle, and the message that tells the host why it could not start, one message of the helper's channel
// (HelperMessages.h): {"cmd":"helperCannotStart","view":0,"params":{"errno":n,"reason":"..."}}. That is written from
// a forked child before its exec, or from the helper program before the module is loaded, so this header uses only
// the plain C library and the stack, and only async-signal-safe calls.

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace ostrevane::webview
{

inline constexpr const char* helperProgramFileName = "ostrevane-webview-helper";
inline constexpr const char* helperCannotStartCommand = "helperCannotStart";

// Writes the message to the host's end of the channel: the system error, and a reason (nullptr for none), cut to fit.
inline void reportHelperCannotStart(int channel, int errorNumber, const char* reason) noexcept
{
    char text[1024];
    std::size_t used = 0;
    const auto put = [&](char c)
    {
        if (used < sizeof(text))
            text[used++] = c;
    };
    const auto putAll = [&](const char* s)
    {
        while (*s != '\0')
            put(*s++);
    };

    putAll("{\"cmd\":\"helperCannotStart\",\"view\":0,\"params\":{\"errno\":");
    char digits[12];
    std::size_t count = 0;
    unsigned value = errorNumber < 0 ? 0u : static_cast<unsigned>(errorNumber);
    do
        digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0 && count < sizeof(digits));
    while (count > 0)
        put(digits[--count]);

    putAll(",\"reason\":\"");
    // Room is kept for the closing characters; what does not fit of the reason is left out.
    constexpr std::size_t closing = 3;
    for (const char* s = reason == nullptr ? "" : reason; *s != '\0' && used + 7 + closing < sizeof(text); ++s)
    {
        const auto c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\')
        {
            put('\\');
            put(static_cast<char>(c));
        }
        else if (c < 0x20)
        {
            const char* hex = "0123456789abcdef";
            putAll("\\u00");
            put(hex[c >> 4]);
            put(hex[c & 15]);
        }
        else
        {
            put(static_cast<char>(c));
        }
    }
    putAll("\"}}");

    char message[sizeof(std::size_t) + sizeof(text)];
    const std::size_t length = used;
    for (std::size_t i = 0; i < sizeof(length); ++i)
        message[i] = reinterpret_cast<const char*>(&length)[i];
    for (std::size_t i = 0; i < used; ++i)
        message[sizeof(length) + i] = text[i];

    const char* next = message;
    std::size_t left = sizeof(length) + used;
    while (left > 0)
    {
        const auto written = write(channel, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace ostrevane::webview
