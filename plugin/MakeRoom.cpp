/*
 * Switches on the first band that is off, reading each band's enabled flag from the tree's raw
 * values, and writes its settings through host gestures. history.beginAction and endAction wrap
 * all the writes, so ParameterHistory records them as one undo step. The enabled flag is written
 * last, after every other setting of the band.
 */
#include "plugin/MakeRoom.h"

#include <utility>

namespace MakeRoom
{
int apply (VelmoraRurezazaProcessor& processor, const TrackComparison::Region& region, bool keyConnected)
{
    auto& state = processor.apvts;
    const auto plain = [&] (int band, auto field)
    { return state.getRawParameterValue (Params::bandId (band, field))->load(); };

    int band = 0;

    // A band counts as on at a raw value of 0.5 or more.
    while (band < Params::numBands && plain (band, Params::bandEnabled) >= 0.5f)
        ++band;

    // Returns before any action opens, so a full set of bands records no step.
    if (band == Params::numBands)
        return -1;

    // Values beyond a parameter's range land at its end (a region wider than Q 0.1 allows).
    const auto set = [&] (const juce::String& id, float value)
    {
        // An ID the tree lacks is skipped without a write.
        if (auto* parameter = state.getParameter (id))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    };

    processor.history.beginAction();
    set (Params::bandId (band, Params::bandType), (float) Params::bell);
    set (Params::bandId (band, Params::bandFrequency), (float) region.worstCentreHz);
    set (Params::bandId (band, Params::bandQ), (float) region.q());
    set (Params::bandId (band, Params::bandGain), keyConnected ? 0.0f : cutDb);
    set (Params::bandId (band, Params::bandDynamic), keyConnected ? 1.0f : 0.0f);
    set (Params::bandId (band, Params::bandSidechain), keyConnected ? 1.0f : 0.0f);

    if (keyConnected)
    {
        set (Params::bandId (band, Params::bandRange), cutDb);
        // The threshold sits 6 dB under the other track's level: otherDb -12 gives a threshold of
        // -18 dB.
        set (Params::bandId (band, Params::bandThreshold), region.otherDb - 6.0f);
    }

    set (Params::bandId (band, Params::bandEnabled), 1.0f);
    processor.history.endAction();
    return band;
}
} // namespace MakeRoom
