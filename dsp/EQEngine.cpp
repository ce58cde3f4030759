#include "dsp/EQEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
bool allFinite (const float* values, size_t n) noexcept
{
    // x * 0 is 0 for every finite x and NaN otherwise; one test for the whole run.
    float probe = 0.0f;

    for (size_t i = 0; i < n; ++i)
        probe += values[i] * 0.0f;

    return probe == 0.0f;
}
} // namespace

EQEngine::EQEngine() = default;

EQEngine::Settings EQEngine::read (const ParameterHandles& p) noexcept
{
    using G = ParameterTable::Global;
    Settings s;
    s.input = p.get (G::input);
    s.output = p.get (G::output);
    s.bypass = p.get (G::bypass) > 0.5f;
    s.autogain = p.get (G::autogain) > 0.5f;
    s.loudnessMatch = p.get (G::loudnessMatch) > 0.5f;
    s.processing = (int) p.get (G::processing);

    for (int b = 0; b < ParameterTable::numBands; ++b)
    {
        auto& band = s.bands[(size_t) b];
        band.enabled = p.get (b, ParameterTable::bandEnabled) > 0.5f;
        band.type = (int) p.get (b, ParameterTable::bandType);
        band.frequency = p.get (b, ParameterTable::bandFrequency);
        band.gain = p.get (b, ParameterTable::bandGain);
        band.q = p.get (b, ParameterTable::bandQ);
        band.dynamic = p.get (b, ParameterTable::bandDynamic) > 0.5f;
        band.threshold = p.get (b, ParameterTable::bandThreshold);
        band.range = p.get (b, ParameterTable::bandRange);
        band.attack = p.get (b, ParameterTable::bandAttack);
        band.release = p.get (b, ParameterTable::bandRelease);
        band.placement = (int) p.get (b, ParameterTable::bandPlacement);
        band.sidechain = p.get (b, ParameterTable::bandSidechain) > 0.5f;
    }

    return s;
}

void EQEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    inputGain.reset (sampleRate, 0.02);
    outputGain.reset (sampleRate, 0.02);
    framesToControlPoint = controlInterval;
    steps = stepsFor (sampleRate);
    jumpPending = switchesPending = true;
    fade.reset (Crossfade::lengthFor (sampleRate));

    for (auto& path : bandStates)
        for (auto& st : path)
            st.reset();

    for (auto& path : detectorStates)
        for (auto& st : path)
            st.reset();

    designs.forget();
}

EQEngine::Steps EQEngine::stepsFor (double rate) noexcept
{
    const double swing = 0.02 * rate;
    return { (float) (48.0 * controlInterval / swing), (float) std::exp2 (std::log2 (3000.0) * controlInterval / swing),
             (float) std::exp (std::log (300.0) * controlInterval / swing) };
}

EQEngine::DesignValues EQEngine::targetOf (const BandSettings& band, double rate) noexcept
{
    const auto limits = BandDesign::limited (band.type, band.frequency, band.q, 0.0f, 0.0f, rate);
    return { band.type, band.dynamic, band.gain, limits.frequency, limits.q };
}

namespace
{
// One gain step toward the target, landing on it from within one step.
float stepToward (float value, float target, float step) noexcept
{
    if (target > value)
        return target - value <= step ? target : value + step;

    if (target < value)
        return value - target <= step ? target : value - step;

    return value;
}

// One multiplicative step toward the target, landing on it from within one step.
float scaleToward (float value, float target, float factor) noexcept
{
    if (target > value)
    {
        const float next = value * factor;
        return next >= target ? target : next;
    }

    if (target < value)
    {
        const float next = value / factor;
        return next <= target ? target : next;
    }

    return value;
}
} // namespace

void EQEngine::DesignValues::moveToward (const DesignValues& target, const Steps& s) noexcept
{
    if (type != target.type)
    {
        *this = target;
        return;
    }

    dynamic = target.dynamic;
    gainDb = stepToward (gainDb, target.gainDb, s.gainDb);
    frequency = scaleToward (frequency, target.frequency, s.frequencyFactor);
    q = scaleToward (q, target.q, s.qFactor);
}

EQEngine::Switches EQEngine::switchesOf (const Settings& s) noexcept
{
    Switches w;
    w.processing = s.processing;

    for (size_t b = 0; b < w.enabled.size(); ++b)
    {
        w.enabled[b] = s.bands[b].enabled;
        w.placement[b] = s.bands[b].placement;
    }

    return w;
}

void EQEngine::update (const Settings& s) noexcept
{
    settings = s;

    for (size_t b = 0; b < (size_t) ParameterTable::numBands; ++b)
        targets[b] = targetOf (settings.bands[b], sampleRate);

    if (jumpPending)
        jumpBands();

    takeSwitches (switchesOf (settings));
    setGainTargets();
}

void EQEngine::jumpBands() noexcept
{
    jumpPending = false;
    designValues = targets;
    designAll();
}

void EQEngine::designAll() noexcept
{
    for (size_t b = 0; b < (size_t) ParameterTable::numBands; ++b)
    {
        const auto& v = designValues[b];
        designs.design (
            b, BandDesign::limited (v.type, v.frequency, v.q, v.gainDb, dynamicGainDb[b], sampleRate, v.dynamic),
            sampleRate);
    }
}

void EQEngine::takeSwitches (const Switches& target) noexcept
{
    if (switchesPending)
    {
        switchesPending = false;
        switches = target;
        fade.reset (Crossfade::lengthFor (sampleRate));
        return;
    }

    if (target == switches)
        return;

    if (!fade.isFading())
    {
        // The chain fades from what it runs now, on a copy of its states, to the new
        // switches; a band switched on starts from cleared states.
        fadeSwitches = switches;
        fadeStates = bandStates;
        switches = target;

        for (size_t b = 0; b < target.enabled.size(); ++b)
            if (target.enabled[b] && !fadeSwitches.enabled[b])
                for (auto& path : bandStates)
                    path[b].reset();

        fade.begin();
    }
    else if (target == fadeSwitches)
    {
        std::swap (switches, fadeSwitches);
        std::swap (bandStates, fadeStates);
        fade.reverse();
    }
    // Otherwise the change waits until the running fade has ended.
}

void EQEngine::setGainTargets() noexcept
{
    float autoGainDb = 0.0f;

    for (const auto& band : settings.bands)
        if (band.enabled)
            autoGainDb += band.gain * -0.18f;

    inputGain.setTargetValue (juce::Decibels::decibelsToGain (settings.input));

    const float outputDb = settings.autogain ? settings.output + autoGainDb : settings.output;
    outputGain.setTargetValue (juce::Decibels::decibelsToGain (outputDb));
}

void EQEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key) noexcept
{
    listenTaps = nullptr;
    processBlock (buffer, key);
}

void EQEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key,
                        ListenTaps& taps) noexcept
{
    const int numSamples = buffer.getNumSamples();
    bool any = false;

    for (size_t t = 0; t < taps.size(); ++t)
    {
        const auto& tap = taps[t];
        listenFrames[t] = tap.band < 0 ? 0 : tap.replacesOutput ? numSamples : std::min (numSamples, tap.copyFrames);
        any = any || listenFrames[t] > 0;
    }

    listenTaps = any ? &taps : nullptr;
    processBlock (buffer, key);
    listenTaps = nullptr;
}

void EQEngine::processBlock (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples <= 0)
        return;

    if (numChannels == 0)
    {
        // No audio to equalise; the ramps still advance one step per sample, and the
        // frames still count, toward the control points and through a crossfade.
        inputGain.skip (numSamples);
        outputGain.skip (numSamples);
        countFrames (numSamples, [] (int, int) {});
        fade.advance (numSamples);
        return;
    }

    // A chain with placements runs band by band on the engine's own states; the lanes then
    // hold none of its bands.
    constexpr std::array<bool, ParameterTable::numBands> none {};
    bandLanes.gather (switches.placed() ? none : switches.enabled, designs.bands(), bandStates);
    detectorLanes.gather (settings.bands, designs.detectors(), detectorStates, envelopes, sampleRate);
    lanesGathered = true;
    fadeLanesGathered = fade.isFading();

    if (fadeLanesGathered)
        fadeLanes.gather (fadeSwitches.placed() ? none : fadeSwitches.enabled, designs.bands(), fadeStates);

    float* x0 = buffer.getWritePointer (0);
    float* x1 = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    bool hearsKey = detectorLanes.keyOfLane != decltype (detectorLanes.keyOfLane) {};

    if (listenTaps != nullptr)
        for (const auto& tap : *listenTaps)
            hearsKey = hearsKey || (tap.band >= 0 && settings.bands[(size_t) tap.band].sidechain);

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);

        if (hearsKey)
            takeKey (key, start, n);

        processChunk (x0 + start, x1 != nullptr ? x1 + start : nullptr, numChannels, start, n);
    }

    lanesGathered = false;

    if (bandLanes.numBands > 0)
        bandLanes.scatter (bandStates);

    if (fadeLanesGathered && fadeLanes.numBands > 0)
        fadeLanes.scatter (fadeStates);

    fadeLanesGathered = false;

    if (detectorLanes.numBands > 0)
        detectorLanes.scatter (detectorStates, envelopes);
}

template <typename RunDetectors>
void EQEngine::countFrames (int n, RunDetectors&& runDetectors) noexcept
{
    for (int position = 0; position < n;)
    {
        const int frames = std::min (n - position, framesToControlPoint);
        runDetectors (position, frames);
        position += frames;
        framesToControlPoint -= frames;

        if (framesToControlPoint == 0)
        {
            framesToControlPoint = controlInterval;
            controlPoint (position);
        }
    }
}

void EQEngine::controlPoint (int position) noexcept
{
    // The offsets from the envelopes as they stand: the dynamic bands' four lanes at a time.
    std::array<float, ParameterTable::numBands> offsets {};

    if (lanesGathered)
        detectorLanes.offsets (offsets);
    else
        for (size_t b = 0; b < offsets.size(); ++b)
            if (settings.bands[b].dynamic)
                offsets[b] = dynamicOffsetDb (settings.bands[b], envelopes[b]);

    // Each band's values one step on; the bands whose design changed are designed again.
    std::array<int, ParameterTable::numBands> changed {};
    std::array<BandDesign, ParameterTable::numBands> changeKeys;
    int numChanged = 0;

    for (int b = 0; b < ParameterTable::numBands; ++b)
    {
        const auto index = (size_t) b;
        auto& values = designValues[index];

        if (offsets[index] == dynamicGainDb[index] && values == targets[index])
            continue;

        dynamicGainDb[index] = offsets[index];
        values.moveToward (targets[index], steps);
        changeKeys[index] = BandDesign::limited (values.type, values.frequency, values.q, values.gainDb, offsets[index],
                                                 sampleRate, values.dynamic);

        if (!(changeKeys[index] == designs.bandKey (index)))
            changed[(size_t) numChanged++] = b;
    }

    if (numChanged == 0)
        return;

    designs.designGains (changed.data(), numChanged, changeKeys, sampleRate);

    if (!lanesGathered)
        return;

    for (int i = 0; i < numChanged; ++i)
    {
        const int band = changed[(size_t) i];
        const auto& coefficients = designs.band ((size_t) band);

        if (bandLanes.laneOfBand[(size_t) band] >= 0)
            bandLanes.changeFrom (position, band, coefficients);

        if (fadeLanesGathered && fadeLanes.laneOfBand[(size_t) band] >= 0)
            fadeLanes.changeFrom (position, band, coefficients);

        if (const int lane = detectorLanes.laneOfBand[(size_t) band]; lane >= 0)
            detectorLanes.coefficients.set (lane, designs.detector ((size_t) band));
    }
}

namespace
{
bool isMidSide (int mode, int numChannels) noexcept
{
    return numChannels >= 2 && (mode == ParameterTable::mid || mode == ParameterTable::side);
}

// Path 0 takes left or mid, path 1 right or side.
void encode (int mode, int numChannels, const float* l, const float* r, float* p0, float* p1, int n) noexcept
{
    if (isMidSide (mode, numChannels))
    {
        for (int i = 0; i < n; ++i)
        {
            p0[i] = (l[i] + r[i]) * 0.5f;
            p1[i] = (l[i] - r[i]) * 0.5f;
        }
    }
    else
    {
        std::copy (l, l + n, p0);
        std::copy (r, r + n, p1);
    }
}

// The output gain on the equalised paths; Mid and Side take the other component from the
// buffer (x0, x1). The outputs may be x0 and x1 themselves.
void decode (int mode, int numChannels, const float* p0, const float* p1, const float* x0, const float* x1,
             const float* gOut, float* out0, float* out1, int n) noexcept
{
    if (numChannels == 1)
    {
        for (int i = 0; i < n; ++i)
            out0[i] = gOut[i] * p0[i];
    }
    else if (isMidSide (mode, numChannels) && mode == ParameterTable::mid)
    {
        for (int i = 0; i < n; ++i)
        {
            const float side = (x0[i] - x1[i]) * 0.5f;
            const float mid = p0[i];
            out0[i] = gOut[i] * (mid + side);
            out1[i] = gOut[i] * (mid - side);
        }
    }
    else if (isMidSide (mode, numChannels))
    {
        for (int i = 0; i < n; ++i)
        {
            const float mid = (x0[i] + x1[i]) * 0.5f;
            const float side = p1[i];
            out0[i] = gOut[i] * (mid + side);
            out1[i] = gOut[i] * (mid - side);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            out0[i] = gOut[i] * p0[i];
            out1[i] = gOut[i] * p1[i];
        }
    }
}
// The output gain on a chain with placements, which ends on left and right.
void decodePlaced (int numChannels, const float* w0, const float* w1, const float* gOut, float* out0, float* out1,
                   int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out0[i] = gOut[i] * w0[i];

    if (numChannels > 1)
        for (int i = 0; i < n; ++i)
            out1[i] = gOut[i] * w1[i];
}
} // namespace

// The key's frames [start, start + n) as the chunk's key left and right: a mono key on
// both, silence where there is no key or it has no such frames.
void EQEngine::takeKey (const juce::AudioBuffer<float>* key, int start, int n) noexcept
{
    const int channels = key != nullptr ? key->getNumChannels() : 0;
    const int available = channels > 0 ? juce::jlimit (0, n, key->getNumSamples() - start) : 0;

    for (int ch = 0; ch < 2; ++ch)
    {
        float* dest = (ch == 0 ? keyLeft : keyRight).data();

        if (available > 0)
            std::copy_n (key->getReadPointer (std::min (ch, channels - 1), start), available, dest);

        std::fill (dest + available, dest + n, 0.0f);
    }
}

// The detectors of the dynamic bands over frames [position, position + frames): on left and
// right, or each on the part of the stereo image its band is placed on, of the main input or
// of the key.
void EQEngine::detect (const float* l, const float* r, int numChannels, int position, int frames) noexcept
{
    if (detectorLanes.numBands == 0)
        return;

    if (detectorLanes.allHearLeftRight)
    {
        detectorLanes.run (l + position, r + position, frames);
        return;
    }

    // Mid and side of a signal, where a detector needs them. A one-channel stream is one
    // signal: every placement hears it whole (its right is a copy of its left).
    const auto split = [position, frames] (const float* a, const float* b, float* m, float* s)
    {
        for (int i = position; i < position + frames; ++i)
        {
            m[i] = (a[i] + b[i]) * 0.5f;
            s[i] = (a[i] - b[i]) * 0.5f;
        }
    };

    split (l, r, mid.data(), side.data());
    split (keyLeft.data(), keyRight.data(), keyMid.data(), keySide.data());

    DetectorLanes::LaneSignals in0 {}, in1 {};

    for (size_t lane = 0; lane < in0.size(); ++lane)
    {
        using Input = DetectorLanes::Input;
        const bool fromKey = detectorLanes.keyOfLane[lane];
        const float* sl = fromKey ? keyLeft.data() : l;
        const float* sr = fromKey ? keyRight.data() : r;
        const float* sm = fromKey ? keyMid.data() : mid.data();
        const float* ss = fromKey ? keySide.data() : side.data();
        auto input = detectorLanes.inputOfLane[lane];

        // One main channel: every placement of a main-input detector hears that channel.
        if (!fromKey && numChannels < 2)
            input = Input::leftRight;

        const float* a = input == Input::right ? sr : input == Input::mid ? sm : input == Input::side ? ss : sl;
        const float* b = input == Input::left ? sl : input == Input::mid ? sm : input == Input::side ? ss : sr;
        in0[lane] = a + position;
        in1[lane] = b + position;
    }

    detectorLanes.runPerLane (in0, in1, frames);
}

// The chain with placements over frames [from, to) of left (w0) and right (w1), in place:
// each enabled band, in ascending order, on the part its placement names (Global: the
// processing mode's), through path 0 (left, mid) or path 1 (right, side) of `states`.
// In one channel every band acts on that channel, through path 0.
void EQEngine::placedChain (const Switches& way, LaneBank::PathStates& states, float* w0, float* w1, int numChannels,
                            int from, int to) noexcept
{
    using T = ParameterTable;

    // The enabled bands and where each acts.
    std::array<int, T::numBands> bands {}, places {};
    int numBands = 0;

    for (int b = 0; b < T::numBands; ++b)
    {
        if (!way.enabled[(size_t) b])
            continue;

        int placement = way.placement[(size_t) b];

        if (placement == T::placeGlobal)
            placement = way.processing == T::mid    ? T::placeMid
                        : way.processing == T::side ? T::placeSide
                                                    : T::placeStereo;

        bands[(size_t) numBands] = b;
        places[(size_t) numBands++] = numChannels < 2 ? T::placeLeft : placement;
    }

    // A few frames at a time, band after band: each band's filter is a chain of dependent
    // operations, and short tiles let the processor work on several bands' chains at once
    // (band k on a tile while band k + 1 starts on its first frames). Every filter still
    // sees its frames in order, so the result is that of the plain loop.
    constexpr int tile = 4;

    for (int start = from; start < to; start += tile)
    {
        const int end = std::min (to, start + tile);

        for (int k = 0; k < numBands; ++k)
        {
            const auto b = (size_t) bands[(size_t) k];
            const auto& c = designs.band (b);
            auto& s0 = states[0][b];
            auto& s1 = states[1][b];

            switch (places[(size_t) k])
            {
                case T::placeLeft:
                    for (int i = start; i < end; ++i)
                        w0[i] = s0.processSample (c, w0[i]);
                    break;

                case T::placeRight:
                    for (int i = start; i < end; ++i)
                        w1[i] = s1.processSample (c, w1[i]);
                    break;

                case T::placeMid:
                case T::placeSide:
                {
                    // Mid through path 0 or side through path 1, then back to left and right.
                    const bool onMid = places[(size_t) k] == T::placeMid;

                    for (int i = start; i < end; ++i)
                    {
                        float m = (w0[i] + w1[i]) * 0.5f;
                        float s = (w0[i] - w1[i]) * 0.5f;

                        if (onMid)
                            m = s0.processSample (c, m);
                        else
                            s = s1.processSample (c, s);

                        w0[i] = m + s;
                        w1[i] = m - s;
                    }
                    break;
                }

                default:
                    for (int i = start; i < end; ++i)
                    {
                        w0[i] = s0.processSample (c, w0[i]);
                        w1[i] = s1.processSample (c, w1[i]);
                    }
                    break;
            }
        }
    }
}

// The listening taps over frames [position, position + frames) of the chunk that starts at
// the block's frame `start`, each as far as it is needed: the input of its band's detector
// (see detect()) through the detector's design as it stands, into the chunk's scratch.
void EQEngine::listen (const float* l, const float* r, int numChannels, int start, int position, int frames) noexcept
{
    using Input = DetectorLanes::Input;

    for (size_t t = 0; t < listenTaps->size(); ++t)
    {
        auto& tap = (*listenTaps)[t];
        const int end = std::min (position + frames, listenFrames[t] - start);

        if (end <= position)
            continue;

        const auto& band = settings.bands[(size_t) tap.band];
        const auto& c = designs.detector ((size_t) tap.band);
        const bool fromKey = band.sidechain;
        const float* sl = fromKey ? keyLeft.data() : l;
        const float* sr = fromKey ? keyRight.data() : r;

        // One main channel: every placement of a main-input detector hears that channel.
        const Input input = !fromKey && numChannels < 2 ? Input::leftRight : DetectorLanes::inputFor (band.placement);
        float* y0 = listened[t][0].data();
        float* y1 = listened[t][1].data();

        for (int i = position; i < end; ++i)
        {
            float a = sl[i], b = sr[i];

            if (input == Input::left)
                b = a;
            else if (input == Input::right)
                a = b;
            else if (input == Input::mid)
                a = b = (sl[i] + sr[i]) * 0.5f;
            else if (input == Input::side)
                a = b = (sl[i] - sr[i]) * 0.5f;

            y0[i] = tap.filters[0].processSample (c, a);
            y1[i] = tap.filters[1].processSample (c, b);
        }
    }
}

// Each tap's frames of the chunk that starts at the block's frame `start`: to its copy
// first, then, where it replaces the output, onto the chunk's channels.
void EQEngine::deliverListening (float* x0, float* x1, int numChannels, int start, int n) noexcept
{
    for (size_t t = 0; t < listenTaps->size(); ++t)
    {
        const auto& tap = (*listenTaps)[t];
        const int end = std::min (n, listenFrames[t] - start);
        const int copied = std::min (end, tap.copyFrames - start);

        for (size_t p = 0; p < (size_t) numPaths && copied > 0; ++p)
            std::copy (listened[t][p].data(), listened[t][p].data() + copied, tap.copy[p] + start);

        const int from = std::max (0, copied);

        if (!tap.replacesOutput || end <= from)
            continue;

        std::copy (listened[t][0].data() + from, listened[t][0].data() + end, x0 + from);

        if (numChannels > 1)
            std::copy (listened[t][1].data() + from, listened[t][1].data() + end, x1 + from);
    }
}

void EQEngine::processChunk (float* x0, float* x1, int numChannels, int start, int n) noexcept
{
    if (n <= 0)
        return;

    float* gIn = gainIn.data();
    float* gOut = gainOut.data();
    float* l = left.data();
    float* r = right.data();
    float* p0 = path0.data();
    float* p1 = path1.data();

    // The ramps advance once per sample; L and R after the input gain.
    inputGain.fillNextValues (gIn, n);
    outputGain.fillNextValues (gOut, n);

    for (int i = 0; i < n; ++i)
        l[i] = gIn[i] * x0[i];

    if (x1 != nullptr)
        for (int i = 0; i < n; ++i)
            r[i] = gIn[i] * x1[i];
    else
        std::copy (l, l + n, r);

    // During a crossfade the chain also runs with the switches it fades from, on their own
    // states, and its output is mixed with that of the new switches.
    const int fadeFrames = fadeLanesGathered ? std::min (n, fade.remaining()) : 0;
    float* q0 = fadePath0.data();
    float* q1 = fadePath1.data();
    const bool placed = switches.placed();
    const bool fadePlaced = fadeFrames > 0 && fadeSwitches.placed();

    // A chain with placements starts from left and right and runs band by band, from one
    // control point to the next, with the designs in force there.
    if (placed)
    {
        std::copy (l, l + n, p0);
        std::copy (r, r + n, p1);
    }

    if (fadePlaced)
    {
        std::copy (l, l + n, q0);
        std::copy (r, r + n, q1);
    }

    countFrames (n,
                 [&] (int position, int frames)
                 {
                     detect (l, r, numChannels, position, frames);

                     if (listenTaps != nullptr)
                         listen (l, r, numChannels, start, position, frames);

                     if (placed)
                         placedChain (switches, bandStates, p0, p1, numChannels, position, position + frames);

                     if (fadePlaced)
                         placedChain (fadeSwitches, fadeStates, q0, q1, numChannels, position, position + frames);
                 });

    // Without placements, the enabled bands in ascending order on both paths.
    if (!placed)
    {
        encode (switches.processing, numChannels, l, r, p0, p1, n);

        if (bandLanes.numBands > 0)
            bandLanes.run (p0, p1, n);
    }

    if (fadeFrames > 0)
    {
        if (fadePlaced)
        {
            decodePlaced (numChannels, q0, q1, gOut, fadeOut0.data(), fadeOut1.data(), fadeFrames);
        }
        else
        {
            encode (fadeSwitches.processing, numChannels, l, r, q0, q1, n);

            if (fadeLanes.numBands > 0)
                fadeLanes.run (q0, q1, n);

            decode (fadeSwitches.processing, numChannels, q0, q1, x0, x1, gOut, fadeOut0.data(), fadeOut1.data(),
                    fadeFrames);
        }
    }

    if (placed)
        decodePlaced (numChannels, p0, p1, gOut, x0, x1, n);
    else
        decode (switches.processing, numChannels, p0, p1, x0, x1, gOut, x0, x1, n);

    if (fadeFrames > 0)
    {
        fade.mix (fadeOut0.data(), x0, fadeFrames);

        if (numChannels > 1)
            fade.mix (fadeOut1.data(), x1, fadeFrames);

        fade.advance (n);

        if (!fade.isFading())
            fadeLanesGathered = false; // the old switches' states are not needed any more
    }

    if (listenTaps != nullptr)
        deliverListening (x0, x1, numChannels, start, n);
}

float EQEngine::dynamicOffsetDb (const BandSettings& band, float env) noexcept
{
    using simd::broadcast;
    return DetectorLanes::offsetsDb (broadcast (env), broadcast (band.threshold), broadcast (band.range))[0];
}

bool EQEngine::hasFiniteState() const noexcept
{
    float probe = 0.0f;

    for (int p = 0; p < numPaths; ++p)
        for (int band = 0; band < ParameterTable::numBands; ++band)
        {
            const auto& filter = bandStates[(size_t) p][(size_t) band];
            const auto& detector = detectorStates[(size_t) p][(size_t) band];
            const auto& faded = fadeStates[(size_t) p][(size_t) band];
            probe += filter.s1 * 0.0f + filter.s2 * 0.0f + detector.s1 * 0.0f + detector.s2 * 0.0f + faded.s1 * 0.0f +
                     faded.s2 * 0.0f;
        }

    return probe == 0.0f && allFinite (envelopes.data(), envelopes.size()) &&
           allFinite (dynamicGainDb.data(), dynamicGainDb.size());
}

void EQEngine::resetState() noexcept
{
    for (int p = 0; p < numPaths; ++p)
    {
        for (auto& st : bandStates[(size_t) p])
            st.reset();

        for (auto& st : detectorStates[(size_t) p])
            st.reset();

        for (auto& st : fadeStates[(size_t) p])
            st.reset();
    }

    envelopes.fill (0.0f);
    dynamicGainDb.fill (0.0f);
    designAll(); // without the offsets
}
