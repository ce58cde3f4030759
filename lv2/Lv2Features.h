#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

// The data of the host feature with this URI, or nullptr when the host offers none.
inline const void* lv2FeatureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;

    return nullptr;
}
