#pragma once

// The data of a feature the host passed (to the plug-in or its UI), or null when the host did not pass it.

#include <lv2/core/lv2.h>

#include <cstring>

namespace ostrevane::lv2
{

template <typename Data> Data* featureData(const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return static_cast<Data*>((*feature)->data);
    return nullptr;
}

} // namespace ostrevane::lv2
