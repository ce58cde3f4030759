#include "tests/support/ReferenceModel.h"

#include "dsp/DecibelMath.h"
#include "dsp/Tanh.h"

#include <cmath>
#include <limits>

namespace
{
using Coeffs = juce::dsp::IIR::Coefficients<float>;

// JUCE 8's approximatelyEqual (float): absolute tolerance FLT_MIN, relative epsilon.
bool approximatelyEqual8 (float a, float b)
{
    if (!(std::isfinite (a) && std::isfinite (b)))
        return a == b;
    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min() ||
           diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

juce::String bandId (int band, const char* suffix)
{
    return "band" + juce::String (band + 1) + suffix;
}
} // namespace

ReferenceModel::ReferenceModel (juce::AudioProcessorValueTreeState& t, Maths m)
    : tree (t)
    , maths (m)
{
}

ReferenceModel::Maths ReferenceModel::productMaths()
{
    return { [] (float x) { return fastmath::tanh (x); }, [] (float x) { return fastmath::log10 (x); },
             [] (float x) { return fastmath::decibelsToGain (x); } };
}

ReferenceModel::Maths ReferenceModel::libraryMaths()
{
    return { [] (float x) { return std::tanh (x); }, [] (float x) { return std::log10 (x); },
             [] (float x) { return juce::Decibels::decibelsToGain (x); } };
}

void ReferenceModel::setTarget (juce::SmoothedValue<float>& v, float target)
{
    if (!approximatelyEqual8 (target, v.getTargetValue()))
        v.setTargetValue (target);
}

float ReferenceModel::value (const juce::String& id) const
{
    return tree.getRawParameterValue (id)->load();
}

ReferenceModel::EqSnapshot ReferenceModel::readEq() const
{
    EqSnapshot s;
    s.input = value ("input");
    s.output = value ("output");
    s.bypass = value ("bypass") > 0.5f;
    s.autogain = value ("autogain") > 0.5f;
    s.loudnessMatch = value ("loudnessMatch") > 0.5f;
    s.processing = (int) value ("processing");

    for (int b = 0; b < 12; ++b)
    {
        auto& band = s.bands[(size_t) b];
        band.enabled = value (bandId (b, "Enabled")) > 0.5f;
        band.type = (int) value (bandId (b, "Type"));
        band.frequency = value (bandId (b, "Frequency"));
        band.gain = value (bandId (b, "Gain"));
        band.q = value (bandId (b, "Q"));
        band.dynamic = value (bandId (b, "Dynamic")) > 0.5f;
        band.threshold = value (bandId (b, "Threshold"));
        band.range = value (bandId (b, "Range"));
        band.attack = value (bandId (b, "Attack"));
        band.release = value (bandId (b, "Release"));
    }

    return s;
}

ReferenceModel::MasterSnapshot ReferenceModel::readMaster() const
{
    MasterSnapshot s;
    s.enabled = value ("masterEnabled") > 0.5f;
    s.tone = value ("tone");
    s.tight = value ("tight");
    s.body = value ("body");
    s.clarity = value ("clarity");
    s.focus = value ("focus");
    s.drive = value ("drive");
    s.ceiling = value ("ceiling");
    return s;
}

void ReferenceModel::prepare (double sampleRate)
{
    hostRate = sampleRate;

    // Equaliser: rate, gain ramps, filter states, first design.
    eqRate = sampleRate;
    eqFrames = 0;
    inputGain.reset (sampleRate, 0.02);
    outputGain.reset (sampleRate, 0.02);
    for (auto& path : bandFilters)
        for (auto& f : path)
            f.reset();
    for (auto& path : detectorFilters)
        for (auto& f : path)
            f.reset();
    eqUpdate (readEq());

    // Master chain: rate, filter states, redesign, fresh snapshot.
    masterRate = sampleRate;
    for (auto* pair : { &lowSplit, &bodyPeak, &clarityShelf, &toneLowShelf, &toneHighShelf })
        for (auto& f : *pair)
            f.reset();
    masterSetSettings (masterSettings);
    masterSetSettings (readMaster());

    // Loudness-match gain ramp.
    loudnessGain.reset (sampleRate, 0.1);
    loudnessGain.setCurrentAndTargetValue (1.0f);
}

void ReferenceModel::designBand (int b)
{
    const auto& band = eqSettings.bands[(size_t) b];
    const float upper = (float) (eqRate * 0.495);
    float f = band.frequency;
    if (f > upper)
        f = upper;
    if (f < 10.0f)
        f = 10.0f;
    const float q = std::max (band.q, 0.1f);
    const float gainDb = band.gain + dynamicGainDb[(size_t) b];
    const float gain = band.dynamic ? maths.decibelsToGain (gainDb) : juce::Decibels::decibelsToGain (gainDb);

    Coeffs::Ptr c;
    switch (band.type)
    {
        case 0:
            c = Coeffs::makePeakFilter (eqRate, f, q, gain);
            break;
        case 1:
            c = Coeffs::makeLowShelf (eqRate, f, q, gain);
            break;
        case 2:
            c = Coeffs::makeHighShelf (eqRate, f, q, gain);
            break;
        case 3:
            c = Coeffs::makeHighPass (eqRate, f, q);
            break;
        case 4:
            c = Coeffs::makeLowPass (eqRate, f, q);
            break;
        default:
            c = Coeffs::makeNotch (eqRate, f, q);
            break;
    }
    *bandFilters[0][(size_t) b].coefficients = *c;
    *bandFilters[1][(size_t) b].coefficients = *c;
}

// Every 32 frames the equaliser has run: the dynamic offsets from the envelopes as they
// stand, and the bands that take a gain designed again with them.
void ReferenceModel::countFrame()
{
    if (++eqFrames % 32 != 0)
        return;

    for (int b = 0; b < 12; ++b)
    {
        const auto& band = eqSettings.bands[(size_t) b];
        if (!band.dynamic)
        {
            dynamicGainDb[(size_t) b] = 0.0f;
            continue;
        }
        const float env = envelopes[(size_t) b];
        float envDb = -100.0f;
        if (env > 1.0e-5f)
            envDb = std::max (20.0f * maths.log10 (env), -100.0f);
        float x = (envDb - band.threshold) / 18.0f;
        x = std::min (std::max (x, 0.0f), 1.0f);
        dynamicGainDb[(size_t) b] = band.range * x;
    }

    for (int b = 0; b < 12; ++b)
        if (eqSettings.bands[(size_t) b].type <= 2)
            designBand (b);
}

void ReferenceModel::eqUpdate (const EqSnapshot& s)
{
    eqSettings = s;
    const float upper = (float) (eqRate * 0.495);
    float autoSum = 0.0f;

    for (int b = 0; b < 12; ++b)
    {
        designBand (b);

        if (eqSettings.bands[(size_t) b].enabled)
            autoSum += eqSettings.bands[(size_t) b].gain * -0.18f;
    }

    setTarget (inputGain, juce::Decibels::decibelsToGain (eqSettings.input));
    float outDb = eqSettings.output;
    if (eqSettings.autogain)
        outDb += autoSum;
    setTarget (outputGain, juce::Decibels::decibelsToGain (outDb));

    for (int b = 0; b < 12; ++b)
    {
        const auto& band = eqSettings.bands[(size_t) b];
        const float f = juce::jlimit (10.0f, upper, band.frequency);
        const float q = std::max (band.q, 0.1f);
        auto c = Coeffs::makeBandPass (eqRate, f, q);
        *detectorFilters[0][(size_t) b].coefficients = *c;
        *detectorFilters[1][(size_t) b].coefficients = *c;
    }
}

void ReferenceModel::masterSetSettings (const MasterSnapshot& s)
{
    masterSettings = s;
    const float toneGain = juce::Decibels::decibelsToGain (s.tone * 0.035f);
    const float bodyGain = juce::Decibels::decibelsToGain (s.body * 0.045f);
    const float clarityGain = juce::Decibels::decibelsToGain (s.clarity * 0.04f);

    for (int ch = 0; ch < 2; ++ch)
    {
        *lowSplit[(size_t) ch].coefficients = *Coeffs::makeLowPass (masterRate, 140.0f, 0.707f);
        *bodyPeak[(size_t) ch].coefficients = *Coeffs::makePeakFilter (masterRate, 220.0f, 0.8f, bodyGain);
        *clarityShelf[(size_t) ch].coefficients = *Coeffs::makeHighShelf (masterRate, 4200.0f, 0.707f, clarityGain);
        *toneLowShelf[(size_t) ch].coefficients = *Coeffs::makeLowShelf (masterRate, 650.0f, 0.707f, 1.0f / toneGain);
        *toneHighShelf[(size_t) ch].coefficients = *Coeffs::makeHighShelf (masterRate, 3500.0f, 0.707f, toneGain);
    }
}

void ReferenceModel::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    const int numCh = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    const auto eq = readEq();

    double inputEnergy = 0.0;
    for (int ch = 0; ch < numCh; ++ch)
        for (int i = 0; i < numSamples; ++i)
            inputEnergy += (double) buffer.getSample (ch, i) * (double) buffer.getSample (ch, i);

    const bool active = eq.loudnessMatch && !eq.bypass;

    if (eq.bypass)
    {
        loudnessOffsetDb = 0.0f;
        loudnessGain.setCurrentAndTargetValue (1.0f);
    }
    else
    {
        if (active)
            for (int i = 0; i < numSamples; ++i)
            {
                const float g = loudnessGain.getNextValue();
                for (int ch = 0; ch < numCh; ++ch)
                    buffer.setSample (ch, i, buffer.getSample (ch, i) * g);
            }

        eqUpdate (eq);

        if (numSamples > 0)
            eqLoop (buffer);

        masterSetSettings (readMaster());
        if (masterSettings.enabled && numSamples > 0)
            masterLoop (buffer);
    }

    double outputEnergy = 0.0;
    for (int ch = 0; ch < numCh; ++ch)
        for (int i = 0; i < numSamples; ++i)
            outputEnergy += (double) buffer.getSample (ch, i) * (double) buffer.getSample (ch, i);

    int n = numCh * numSamples;
    if (n < 1)
        n = 1;
    const float alpha = juce::jlimit (0.0f, 1.0f, (float) numSamples / (float) hostRate / 3.0f);
    inputMeanSquare = inputMeanSquare + ((float) (inputEnergy / n) - inputMeanSquare) * alpha;
    outputMeanSquare = outputMeanSquare + ((float) (outputEnergy / n) - outputMeanSquare) * alpha;

    if (active && inputMeanSquare > 1e-8f && outputMeanSquare > 1e-8f)
    {
        float step = 10.0f * std::log10 (inputMeanSquare / outputMeanSquare) * 0.02f;
        const double scale = ((double) numSamples / hostRate) / (2048.0 / 44100.0);
        if (scale < 1.0)
            step *= (float) scale;
        loudnessOffsetDb = juce::jlimit (-12.0f, 12.0f, loudnessOffsetDb + step);
        setTarget (loudnessGain, juce::Decibels::decibelsToGain (loudnessOffsetDb));
    }
    else if (!eq.bypass)
    {
        loudnessOffsetDb = 0.0f;
        setTarget (loudnessGain, 1.0f);
    }
}

void ReferenceModel::eqLoop (juce::AudioBuffer<float>& buffer)
{
    const int numCh = buffer.getNumChannels();
    if (numCh == 0)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            inputGain.getNextValue();
            outputGain.getNextValue();
            countFrame();
        }
        return;
    }

    float* x0 = buffer.getWritePointer (0);
    float* x1 = numCh > 1 ? buffer.getWritePointer (1) : nullptr;
    const bool two = numCh >= 2;
    const int mode = eqSettings.processing;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float gIn = inputGain.getNextValue();
        const float gOut = outputGain.getNextValue();

        const float L = gIn * x0[i];
        const float R = two ? gIn * x1[i] : L;

        for (int b = 0; b < 12; ++b)
        {
            const auto& band = eqSettings.bands[(size_t) b];
            if (!band.dynamic)
                continue;
            const float dL = detectorFilters[0][(size_t) b].processSample (L);
            const float dR = detectorFilters[1][(size_t) b].processSample (R);
            const float level = std::sqrt ((dL * dL + dR * dR) * 0.5f + 1e-12f);
            const float env = envelopes[(size_t) b];
            const float t = level > env ? band.attack : band.release;
            const float k = std::exp (-1.0f / (t * 0.001f * (float) eqRate));
            envelopes[(size_t) b] = level * (1.0f - k) + env * k;
        }

        float A, B;
        if (two && (mode == 1 || mode == 2))
        {
            A = (L + R) * 0.5f;
            B = (L - R) * 0.5f;
        }
        else
        {
            A = L;
            B = R;
        }

        for (int b = 0; b < 12; ++b)
        {
            if (!eqSettings.bands[(size_t) b].enabled)
                continue;
            A = bandFilters[0][(size_t) b].processSample (A);
            B = bandFilters[1][(size_t) b].processSample (B);
        }

        if (!two)
        {
            x0[i] = gOut * A;
        }
        else if (mode == 1)
        {
            const float S = (x0[i] - x1[i]) * 0.5f;
            x0[i] = gOut * (A + S);
            x1[i] = gOut * (A - S);
        }
        else if (mode == 2)
        {
            const float M = (x0[i] + x1[i]) * 0.5f;
            x0[i] = gOut * (M + B);
            x1[i] = gOut * (M - B);
        }
        else
        {
            x0[i] = gOut * A;
            x1[i] = gOut * B;
        }

        countFrame();
    }
}

void ReferenceModel::masterLoop (juce::AudioBuffer<float>& buffer)
{
    const int N = buffer.getNumChannels();
    const auto& s = masterSettings;

    if (N == 0)
        return;

    const float thresholdDb = s.tight * -0.12f - 6.0f;
    const float threshold = juce::Decibels::decibelsToGain (thresholdDb);
    const float exponent = (s.tight / 100.0f) * 0.65f;
    const float d = 1.0f + 0.035f * s.drive;
    const float norm = maths.tanh (d);
    const float clipLevel = juce::Decibels::decibelsToGain (s.ceiling);
    const float sideGain = 1.0f - 0.0045f * s.focus;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float L = buffer.getSample (0, i);
        float R = N >= 2 ? buffer.getSample (1, i) : L;

        for (int k = 0; k < (N >= 2 ? 2 : 1); ++k)
        {
            const float x = k == 0 ? L : R;
            const float a = toneLowShelf[(size_t) k].processSample (x);
            const float b = toneHighShelf[(size_t) k].processSample (a);
            const float low = lowSplit[(size_t) k].processSample (b);
            const double r = 44100.0 / masterRate;
            const float keep = (float) std::pow (0.995, r);
            const float take = (float) (1.0 - std::pow (0.995, r));
            lowEnvelope = keep * lowEnvelope + take * std::abs (low);
            const float g = lowEnvelope <= threshold ? 1.0f : std::pow (threshold / lowEnvelope, exponent);
            const float t = (b - low) + g * low;
            const float e = bodyPeak[(size_t) k].processSample (t);
            const float f = clarityShelf[(size_t) k].processSample (e);
            const float y = maths.tanh (d * f) / norm;
            (k == 0 ? L : R) = y;
        }

        if (N >= 2)
        {
            const float mid = (L + R) * 0.5f;
            const float side = sideGain * ((L - R) * 0.5f);
            L = mid + side;
            R = mid - side;
        }

        buffer.setSample (0, i, clipLevel * maths.tanh (L / clipLevel));
        if (N >= 2)
        {
            const float r = clipLevel * maths.tanh (R / clipLevel);
            for (int ch = 1; ch < N; ++ch)
                buffer.setSample (ch, i, r);
        }
    }
}
