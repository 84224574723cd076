#pragma once

// The LV2 plug-in's ports and the keys of its saved state: the one description that the plug-in, its UI and the
// program that writes the bundle's Turtle files share.
//
// Hosts and saved sessions know a port by its symbol, and a connection by its index: once released, neither
// changes. Indices 0 to 6 are those of the first releases; the parameters' control ports follow them, in the order
// of the parameter table, each named by its parameter's ID.

#include "Parameters.h"

#include <cstdint>

namespace ostrevane::lv2
{

inline constexpr uint32_t audioInputPort = 0;
inline constexpr uint32_t audioOutputPort = 1;
// Event ports that carried parameter messages in the first releases: kept so that the indices after them stay, and
// optional, since nothing travels on them now.
inline constexpr uint32_t eventInputPort = 2;
inline constexpr uint32_t eventOutputPort = 3;
inline constexpr uint32_t latencyPort = 4;
inline constexpr uint32_t freeWheelingPort = 5;
inline constexpr uint32_t enabledPort = 6;
inline constexpr uint32_t firstParameterPort = 7;
inline constexpr uint32_t numPorts = firstParameterPort + static_cast<uint32_t>(plugin::numParameters);

constexpr uint32_t parameterPort(plugin::Parameter parameter) noexcept
{
    return firstParameterPort + static_cast<uint32_t>(plugin::parameterIndex(parameter));
}

constexpr bool isParameterPort(uint32_t port) noexcept
{
    return port >= firstParameterPort && port < numPorts;
}

constexpr const plugin::ParameterSpec& parameterAtPort(uint32_t port) noexcept
{
    return plugin::parameterTable[port - firstParameterPort];
}

// The block length the plug-in prepares for when the host announces no maximum: longer blocks are split.
inline constexpr int defaultMaxBlockLength = 512;

// The plug-in's URI, as the build gives it. It must never change: hosts and sessions know the plug-in by it.
#ifndef OSTREVANE_LV2_URI
#error "OSTREVANE_LV2_URI must name the plug-in's LV2 URI"
#endif
inline constexpr const char* pluginUri = OSTREVANE_LV2_URI;
inline constexpr const char* uiUri = OSTREVANE_LV2_URI ":UI";
// The saved state's keys: the processor's state as base64 text, and the index of a factory program (in presets).
inline constexpr const char* stateKey = OSTREVANE_LV2_URI ":StateString";
inline constexpr const char* programKey = OSTREVANE_LV2_URI ":Program";

} // namespace ostrevane::lv2
