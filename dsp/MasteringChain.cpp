#include "dsp/MasteringChain.h"

#include "dsp/Tanh.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
using Design = juce::dsp::IIR::ArrayCoefficients<float>;
using simd::broadcast;
using simd::Float4;

// tanh(d * x) / norm over n values (a multiple of 4 may be exceeded: the scratch arrays
// carry four spare values at the end).
void drive (float* x, int n, float d, float norm) noexcept
{
    const Float4 dv = broadcast (d), nv = broadcast (norm);

    for (int i = 0; i < n; i += simd::width)
        simd::store (x + i, fastmath::tanh (dv * simd::load (x + i)) / nv);
}

// clipLevel * tanh(x / clipLevel) from src into dest (n values, whole vectors from src).
void clip (const float* src, float* dest, int n, float clipLevel) noexcept
{
    const Float4 c = broadcast (clipLevel);
    int i = 0;

    for (; i + simd::width <= n; i += simd::width)
        simd::store (dest + i, c * fastmath::tanh (simd::load (src + i) / c));

    if (i < n)
    {
        const Float4 tail = c * fastmath::tanh (simd::load (src + i) / c);

        for (int k = 0; i + k < n; ++k)
            dest[i + k] = tail[k];
    }
}
} // namespace

MasteringChain::MasteringChain() = default;

MasteringChain::Settings MasteringChain::read (const ParameterHandles& p) noexcept
{
    using G = ParameterTable::Global;
    Settings s;
    s.masterEnabled = p.get (G::masterEnabled) > 0.5f;
    s.tone = p.get (G::tone);
    s.tight = p.get (G::tight);
    s.body = p.get (G::body);
    s.clarity = p.get (G::clarity);
    s.focus = p.get (G::focus);
    s.drive = p.get (G::drive);
    s.ceiling = p.get (G::ceiling);
    return s;
}

void MasteringChain::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    // The low-band envelope's one-pole smoothing keeps its time constant at every rate:
    // per channel sample it keeps 0.995 of itself at 44.1 kHz, 0.995^(44100 / rate) elsewhere.
    const double r = 44100.0 / sampleRate;
    envelopeKeep = (float) std::pow (0.995, r);
    envelopeTake = (float) (1.0 - std::pow (0.995, r));

    for (auto& channel : states)
        for (auto& st : channel)
            st.reset();

    setSettings (settings);
}

void MasteringChain::setSettings (const Settings& s) noexcept
{
    settings = s;

    if (designedRate == sampleRate && designedSettings == settings)
        return;

    using juce::Decibels;
    const float toneGain = Decibels::decibelsToGain (settings.tone * 0.035f);
    const float bodyGain = Decibels::decibelsToGain (settings.body * 0.045f);
    const float clarityGain = Decibels::decibelsToGain (settings.clarity * 0.04f);

    // Every fixed frequency stays below Nyquist, as the bands' do: at 8 kHz the clarity and
    // tone shelves would otherwise be designed above it, into a boost of the top octave.
    const float upperLimit = (float) (sampleRate * 0.495);
    const auto limited = [upperLimit] (float frequency) { return std::min (frequency, upperLimit); };

    coefficients[toneLowShelf] =
        BiquadCoefficients::fromDesign (Design::makeLowShelf (sampleRate, limited (650.0f), 0.707f, 1.0f / toneGain));
    coefficients[toneHighShelf] =
        BiquadCoefficients::fromDesign (Design::makeHighShelf (sampleRate, limited (3500.0f), 0.707f, toneGain));
    coefficients[lowSplit] =
        BiquadCoefficients::fromDesign (Design::makeLowPass (sampleRate, limited (140.0f), 0.707f));
    coefficients[bodyPeak] =
        BiquadCoefficients::fromDesign (Design::makePeakFilter (sampleRate, limited (220.0f), 0.8f, bodyGain));
    coefficients[clarityShelf] =
        BiquadCoefficients::fromDesign (Design::makeHighShelf (sampleRate, limited (4200.0f), 0.707f, clarityGain));

    designedSettings = settings;
    designedRate = sampleRate;
}

void MasteringChain::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int channelsInBuffer = buffer.getNumChannels();

    if (channelsInBuffer == 0 || numSamples <= 0)
        return;

    float* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        float* offsetChannels[numChannels + 1] {};
        const int n = std::min (maxChunk, numSamples - start);
        const int used = std::min (channelsInBuffer, numChannels);

        for (int ch = 0; ch < used; ++ch)
            offsetChannels[ch] = channels[ch] + start;

        processChunk (offsetChannels, used, n);

        // Further channels (never produced by the accepted layouts) get the right channel.
        for (int ch = numChannels; ch < channelsInBuffer; ++ch)
            std::copy (channels[1] + start, channels[1] + start + n, channels[ch] + start);
    }
}

namespace
{
// Both channels' filters of one stage side by side: left in lane 0, right in lane 1, each
// lane with the scalar section's own operations.
struct StereoSection
{
    Float4 b0, b1, b2, a1, a2, s1, s2;

    StereoSection (const BiquadCoefficients& c, const BiquadState& left, const BiquadState& right) noexcept
        : b0 (broadcast (c.b0))
        , b1 (broadcast (c.b1))
        , b2 (broadcast (c.b2))
        , a1 (broadcast (c.a1))
        , a2 (broadcast (c.a2))
        , s1 (Float4 { left.s1, right.s1, 0.0f, 0.0f })
        , s2 (Float4 { left.s2, right.s2, 0.0f, 0.0f })
    {
    }

    Float4 process (Float4 x) noexcept
    {
        const Float4 y = (b0 * x) + s1;
        s1 = (b1 * x) - (a1 * y) + s2;
        s2 = (b2 * x) - (a2 * y);
        return y;
    }

    void store (BiquadState& left, BiquadState& right) const noexcept
    {
        left = { s1[0], s2[0] };
        right = { s1[1], s2[1] };
    }
};
} // namespace

float MasteringChain::tightnessGain (float low, float threshold, float exponent) noexcept
{
    lowEnvelope = envelopeKeep * lowEnvelope + envelopeTake * std::abs (low);
    return lowEnvelope <= threshold ? 1.0f : std::pow (threshold / lowEnvelope, exponent);
}

void MasteringChain::stereoPaths (const float* inL, const float* inR, float* l, float* r, int n, float threshold,
                                  float exponent) noexcept
{
    // The same path as the mono one, both channels at once; the shared low-band envelope
    // still takes the left sample, then the right one.
    StereoSection lowShelf (coefficients[toneLowShelf], states[0][toneLowShelf], states[1][toneLowShelf]);
    StereoSection highShelf (coefficients[toneHighShelf], states[0][toneHighShelf], states[1][toneHighShelf]);
    StereoSection split (coefficients[lowSplit], states[0][lowSplit], states[1][lowSplit]);
    StereoSection body (coefficients[bodyPeak], states[0][bodyPeak], states[1][bodyPeak]);
    StereoSection clarity (coefficients[clarityShelf], states[0][clarityShelf], states[1][clarityShelf]);

    for (int i = 0; i < n; ++i)
    {
        const Float4 x { inL[i], inR[i], 0.0f, 0.0f };
        const Float4 tilted = highShelf.process (lowShelf.process (x));
        const Float4 low = split.process (tilted);

        const float gLeft = tightnessGain (low[0], threshold, exponent);
        const float gRight = tightnessGain (low[1], threshold, exponent);
        const Float4 tightened = (tilted - low) + Float4 { gLeft, gRight, 0.0f, 0.0f } * low;

        const Float4 y = clarity.process (body.process (tightened));
        l[i] = y[0];
        r[i] = y[1];
    }

    lowShelf.store (states[0][toneLowShelf], states[1][toneLowShelf]);
    highShelf.store (states[0][toneHighShelf], states[1][toneHighShelf]);
    split.store (states[0][lowSplit], states[1][lowSplit]);
    body.store (states[0][bodyPeak], states[1][bodyPeak]);
    clarity.store (states[0][clarityShelf], states[1][clarityShelf]);
}

void MasteringChain::processChunk (float* const* channels, int numCh, int n) noexcept
{
    const bool stereo = numCh >= 2;

    // Block constants.
    const float thresholdDb = settings.tight * -0.12f - 6.0f;
    const float threshold = juce::Decibels::decibelsToGain (thresholdDb);
    const float exponent = (settings.tight / 100.0f) * 0.65f;
    const float d = 1.0f + 0.035f * settings.drive;
    const float norm = fastmath::tanh (d);
    const float clipLevel = juce::Decibels::decibelsToGain (settings.ceiling);
    const float sideGain = 1.0f - 0.0045f * settings.focus;

    const auto& c = coefficients;
    float* l = bufferL.data();
    float* r = bufferR.data();
    const float* inL = channels[0];
    const float* inR = stereo ? channels[1] : nullptr;

    // The channel path up to the clarity shelf, left then right within each sample so
    // that the shared low-band envelope sees the channel samples in that order.
    auto channelPath = [&] (std::array<BiquadState, numStages>& st, float x) noexcept
    {
        const float lowShelved = st[toneLowShelf].processSample (c[toneLowShelf], x);
        const float tilted = st[toneHighShelf].processSample (c[toneHighShelf], lowShelved);
        const float low = st[lowSplit].processSample (c[lowSplit], tilted);

        const float tightened = (tilted - low) + tightnessGain (low, threshold, exponent) * low;

        const float withBody = st[bodyPeak].processSample (c[bodyPeak], tightened);
        return st[clarityShelf].processSample (c[clarityShelf], withBody);
    };

    if (stereo)
        stereoPaths (inL, inR, l, r, n, threshold, exponent);
    else
    {
        for (int i = 0; i < n; ++i)
            l[i] = channelPath (states[0], inL[i]);
    }

    // Drive: tanh(d * f) / norm.
    drive (l, n, d, norm);

    if (stereo)
    {
        drive (r, n, d, norm);

        // Focus: only the side component is scaled.
        for (int i = 0; i < n; ++i)
        {
            const float mid = (l[i] + r[i]) * 0.5f;
            const float side = sideGain * ((l[i] - r[i]) * 0.5f);
            l[i] = mid + side;
            r[i] = mid - side;
        }
    }

    // Ceiling clip.
    clip (l, channels[0], n, clipLevel);

    if (stereo)
        clip (r, channels[1], n, clipLevel);
}

bool MasteringChain::hasFiniteState() const noexcept
{
    float probe = lowEnvelope * 0.0f;

    for (const auto& channel : states)
        for (const auto& st : channel)
            probe += st.s1 * 0.0f + st.s2 * 0.0f;

    return probe == 0.0f;
}

void MasteringChain::resetState() noexcept
{
    for (auto& channel : states)
        for (auto& st : channel)
            st.reset();

    lowEnvelope = 0.0f;
}
