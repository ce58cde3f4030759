#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
// A mouse event at `position` on `component`, as the main mouse source delivers it: one
// click, no pressure or tilt, now.
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &component,
             &component,
             now,
             position,
             now,
             1,
             false };
}
} // namespace testing_support
