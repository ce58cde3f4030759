#include "tests/support/ReferenceModel.h"

#include "dsp/DecibelMath.h"
#include "dsp/Tanh.h"

#include <algorithm>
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
    // One coefficient object per band for all its band filters, one for its detectors.
    for (size_t b = 0; b < 12; ++b)
    {
        for (auto& set : bandFilters)
            for (auto& path : set)
                path[b].coefficients = bandFilters[0][0][b].coefficients;
        detectorFilters[1][b].coefficients = detectorFilters[0][b].coefficients;
    }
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
        band.placement = (int) value (bandId (b, "Placement"));
        band.sidechain = value (bandId (b, "Sidechain")) > 0.5f;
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

    // Equaliser: rate, steps of the moves, gain ramps, filter states, the switch set as
    // the parameters stand with no fade, and a snap with the first design.
    eqRate = sampleRate;
    eqFrames = 0;
    const double controlSeconds = 32.0 / (0.02 * sampleRate);
    gainStep = (float) (48.0 * controlSeconds);
    frequencyFactor = (float) std::exp2 (std::log2 (3000.0) * controlSeconds);
    qFactor = (float) std::exp (std::log (300.0) * controlSeconds);
    inputGain.reset (sampleRate, 0.02);
    outputGain.reset (sampleRate, 0.02);
    for (auto& set : bandFilters)
        for (auto& path : set)
            for (auto& f : path)
                f.reset();
    for (auto& path : detectorFilters)
        for (auto& f : path)
            f.reset();

    const int fadeLength = (int) std::lround (0.01 * sampleRate);
    for (auto* fade : { &eqFade, &masterFade, &bypassFade, &listenFade })
    {
        fade->length = fadeLength;
        fade->running = false;
    }

    const auto eq = readEq();
    for (size_t b = 0; b < 12; ++b)
    {
        switches.enabled[b] = eq.bands[b].enabled;
        switches.placement[b] = eq.bands[b].placement;
    }
    switches.processing = eq.processing;
    snapPending = true;
    eqUpdate (eq);

    // Master chain: rate, filter states, redesign, fresh snapshot, its switch with no fade.
    masterRate = sampleRate;
    for (auto* pair : { &lowSplit, &bodyPeak, &clarityShelf, &toneLowShelf, &toneHighShelf })
        for (auto& f : *pair)
            f.reset();
    masterSetSettings (masterSettings);
    masterSetSettings (readMaster());
    masterOn = masterSettings.enabled;

    // Bypass: the target from the parameter, no fade.
    bypassOn = !eq.bypass;

    freshStart = true;

    // Loudness-match gain ramp.
    loudnessGain.reset (sampleRate, 0.1);
    loudnessGain.setCurrentAndTargetValue (1.0f);
}

ReferenceModel::Events& ReferenceModel::Events::operator+= (const Events& o)
{
    eqFades += o.eqFades;
    eqReversals += o.eqReversals;
    eqDeferrals += o.eqDeferrals;
    bypassFades += o.bypassFades;
    bypassReversals += o.bypassReversals;
    masterFades += o.masterFades;
    masterReversals += o.masterReversals;
    reversalsAtStart += o.reversalsAtStart;
    snaps += o.snaps;
    typeSnaps += o.typeSnaps;
    listenFades += o.listenFades;
    listenReversals += o.listenReversals;
    listenDeferrals += o.listenDeferrals;
    listenBandToBand += o.listenBandToBand;
    return *this;
}

void ReferenceModel::stateLoaded()
{
    snapPending = true;
}

void ReferenceModel::listenTo (int band)
{
    listenWanted = band >= 0 && band < 12 ? band : -1;
}

// The listening change at a block start: a fresh fade from the way heard, with the new
// band's filters cleared; a reversal back to the way faded from; or, for a third way
// during a fade, nothing yet.
void ReferenceModel::listenUpdate()
{
    if (listenWanted == heard)
        return;

    if (!listenFade.running)
    {
        faded = heard;
        heard = listenWanted;
        heardSlot = 1 - heardSlot;
        if (heard >= 0)
            for (size_t path = 0; path < 2; ++path)
            {
                auto& f = listenFilters[(size_t) heardSlot][path];
                f.coefficients = detectorFilters[path][(size_t) heard].coefficients;
                f.reset();
            }
        listenFade.start();
        ++events.listenFades;
        if (heard >= 0 && faded >= 0)
            ++events.listenBandToBand;
    }
    else if (listenWanted == faded)
    {
        std::swap (heard, faded);
        heardSlot = 1 - heardSlot;
        listenFade.start();
        ++events.listenReversals;
    }
    else
    {
        ++events.listenDeferrals;
    }
}

// Frame by frame: the way heard (the band's signal, or the block as processed), mixed with
// the way faded from while a listening fade runs. A channel past the second takes the
// second path.
void ReferenceModel::listenMix (juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const bool fading = listenFade.running;
        const float p = fading ? listenFade.weight() : 1.0f;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto path = (size_t) std::min (ch, 1);
            const float now = heard >= 0 ? heardSignal[path][(size_t) i] : buffer.getSample (ch, i);
            if (!fading)
            {
                buffer.setSample (ch, i, now);
                continue;
            }
            const float before = faded >= 0 ? fadedSignal[path][(size_t) i] : buffer.getSample (ch, i);
            buffer.setSample (ch, i, before * (1.0f - p) + now * p);
        }

        if (fading)
            listenFade.advance();
    }
}

void ReferenceModel::Fade::start()
{
    if (running)
    {
        const float last = from + (1.0f - from) * ((float) done / (float) length);
        from = 1.0f - last;
    }
    else
    {
        from = 0.0f;
    }
    done = 0;
    running = true;
}

float ReferenceModel::Fade::weight() const
{
    const float w = (float) (done + 1) / (float) length;
    return from + (1.0f - from) * w;
}

void ReferenceModel::Fade::advance()
{
    if (++done >= length)
        running = false;
}

// JUCE's filter keeps its two state values private and cannot be copied. They are read
// out by running it with all-zero coefficients (each call returns the first state value
// and shifts the second into its place), then loaded into both filters by one sample of
// 1 through coefficients that hold them, and the shared design is put back.
void ReferenceModel::copyState (Filter& from, Filter& to)
{
    const auto design = from.coefficients;
    from.coefficients = new Coeffs (0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    const float s0 = from.processSample (0.0f);
    const float s1 = from.processSample (0.0f);

    const Coeffs::Ptr load = new Coeffs (0.0f, s0, s1, 1.0f, 0.0f, 0.0f);
    for (auto* f : { &from, &to })
    {
        f->coefficients = load;
        f->reset();
        f->processSample (1.0f);
        f->coefficients = design;
    }
}

ReferenceModel::Design ReferenceModel::target (int b) const
{
    const auto& band = eqSettings.bands[(size_t) b];
    float f = band.frequency;
    if (f > (float) (eqRate * 0.495))
        f = (float) (eqRate * 0.495);
    if (f < 10.0f)
        f = 10.0f;
    return { band.type, band.gain, f, std::max (band.q, 0.1f) };
}

void ReferenceModel::snap (int b)
{
    designs[(size_t) b] = target (b);
}

// One step of each design value towards its target: gain linearly, frequency and Q by a
// factor, landing exactly on the target.
void ReferenceModel::move (int b)
{
    const auto t = target (b);
    auto& d = designs[(size_t) b];

    if (t.gain > d.gain)
        d.gain = (t.gain - d.gain <= gainStep) ? t.gain : d.gain + gainStep;
    else if (t.gain < d.gain)
        d.gain = (d.gain - t.gain <= gainStep) ? t.gain : d.gain - gainStep;

    auto byFactor = [] (float& v, float goal, float factor)
    {
        if (goal > v)
        {
            const float next = v * factor;
            v = next >= goal ? goal : next;
        }
        else if (goal < v)
        {
            const float next = v / factor;
            v = next <= goal ? goal : next;
        }
    };
    byFactor (d.frequency, t.frequency, frequencyFactor);
    byFactor (d.q, t.q, qFactor);
}

void ReferenceModel::designBand (int b)
{
    const auto& d = designs[(size_t) b];
    const float gainDb = d.gain + dynamicGainDb[(size_t) b];
    const float gain =
        eqSettings.bands[(size_t) b].dynamic ? maths.decibelsToGain (gainDb) : juce::Decibels::decibelsToGain (gainDb);

    Coeffs::Ptr c;
    switch (d.type)
    {
        case 0:
            c = Coeffs::makePeakFilter (eqRate, d.frequency, d.q, gain);
            break;
        case 1:
            c = Coeffs::makeLowShelf (eqRate, d.frequency, d.q, gain);
            break;
        case 2:
            c = Coeffs::makeHighShelf (eqRate, d.frequency, d.q, gain);
            break;
        case 3:
            c = Coeffs::makeHighPass (eqRate, d.frequency, d.q);
            break;
        case 4:
            c = Coeffs::makeLowPass (eqRate, d.frequency, d.q);
            break;
        default:
            c = Coeffs::makeNotch (eqRate, d.frequency, d.q);
            break;
    }
    *bandFilters[0][0][(size_t) b].coefficients = *c;
}

void ReferenceModel::designDetector (int b)
{
    const auto& d = designs[(size_t) b];
    *detectorFilters[0][(size_t) b].coefficients = *Coeffs::makeBandPass (eqRate, d.frequency, d.q);
}

// Every 32 frames the equaliser has run, band by band: the dynamic offset from the
// envelope as it stands, a snap on a type change or else one step of the moves, and the
// band filter and detector designed again from the design values.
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
        }
        else
        {
            const float env = envelopes[(size_t) b];
            float envDb = -100.0f;
            if (env > 1.0e-5f)
                envDb = std::max (20.0f * maths.log10 (env), -100.0f);
            float x = (envDb - band.threshold) / 18.0f;
            x = std::min (std::max (x, 0.0f), 1.0f);
            dynamicGainDb[(size_t) b] = band.range * x;
        }

        if (band.type != designs[(size_t) b].type)
        {
            snap (b);
            ++events.typeSnaps;
        }
        else
        {
            move (b);
        }

        designBand (b);
        designDetector (b);
    }
}

void ReferenceModel::eqUpdate (const EqSnapshot& s)
{
    eqSettings = s;
    float autoSum = 0.0f;

    for (int b = 0; b < 12; ++b)
        if (eqSettings.bands[(size_t) b].enabled)
            autoSum += eqSettings.bands[(size_t) b].gain * -0.18f;

    setTarget (inputGain, juce::Decibels::decibelsToGain (eqSettings.input));
    float outDb = eqSettings.output;
    if (eqSettings.autogain)
        outDb += autoSum;
    setTarget (outputGain, juce::Decibels::decibelsToGain (outDb));

    if (snapPending)
    {
        snapPending = false;
        ++events.snaps;
        for (int b = 0; b < 12; ++b)
        {
            snap (b);
            designBand (b);
            designDetector (b);
        }
    }

    Switches wanted;
    wanted.processing = s.processing;
    for (size_t b = 0; b < 12; ++b)
    {
        wanted.enabled[b] = s.bands[b].enabled;
        wanted.placement[b] = s.bands[b].placement;
    }
    switchUpdate (wanted);
}

// The equaliser's switch set at a block start: a fresh fade from the current set, a
// reversal back to the old one, or, for a third set during a fade, nothing yet.
void ReferenceModel::switchUpdate (const Switches& wanted)
{
    if (wanted == switches)
        return;

    if (!eqFade.running)
    {
        oldSwitches = switches;
        for (size_t path = 0; path < 2; ++path)
            for (size_t b = 0; b < 12; ++b)
                copyState (bandFilters[(size_t) current][path][b], bandFilters[(size_t) (1 - current)][path][b]);
        switches = wanted;
        for (size_t b = 0; b < 12; ++b)
            if (switches.enabled[b] && !oldSwitches.enabled[b])
                for (auto& path : bandFilters[(size_t) current])
                    path[b].reset();
        eqFade.start();
        ++events.eqFades;
    }
    else if (wanted == oldSwitches)
    {
        std::swap (switches, oldSwitches);
        current = 1 - current;
        if (eqFade.done == 0)
            ++events.reversalsAtStart;
        eqFade.start();
        ++events.eqReversals;
    }
    else
    {
        ++events.eqDeferrals;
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
        // Each fixed frequency at most 0.495 of the rate, as a band's.
        const auto limited = [this] (float f) { return std::min (f, (float) (masterRate * 0.495)); };
        *lowSplit[(size_t) ch].coefficients = *Coeffs::makeLowPass (masterRate, limited (140.0f), 0.707f);
        *bodyPeak[(size_t) ch].coefficients = *Coeffs::makePeakFilter (masterRate, limited (220.0f), 0.8f, bodyGain);
        *clarityShelf[(size_t) ch].coefficients =
            *Coeffs::makeHighShelf (masterRate, limited (4200.0f), 0.707f, clarityGain);
        *toneLowShelf[(size_t) ch].coefficients =
            *Coeffs::makeLowShelf (masterRate, limited (650.0f), 0.707f, 1.0f / toneGain);
        *toneHighShelf[(size_t) ch].coefficients =
            *Coeffs::makeHighShelf (masterRate, limited (3500.0f), 0.707f, toneGain);
    }
}

// The frames of `buffer` inside the fade become old·(1−p) + new·p, where `buffer` holds
// the new way when bufferIsNew and `other` holds it otherwise; frames after the fade's end
// are the new way. The fade advances one frame per frame, with or without channels.
void ReferenceModel::mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, bool bufferIsNew,
                          Fade& fade)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        if (!fade.running)
        {
            if (!bufferIsNew)
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, other.getSample (ch, i));
            continue;
        }

        const float p = fade.weight();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float a = buffer.getSample (ch, i), b = other.getSample (ch, i);
            const float o = bufferIsNew ? b : a;
            const float x = bufferIsNew ? a : b;
            buffer.setSample (ch, i, o * (1.0f - p) + x * p);
        }
        fade.advance();
    }
}

void ReferenceModel::process (juce::AudioBuffer<float>& wholeBlock, bool hostBypassed,
                              const juce::AudioBuffer<float>* key)
{
    juce::ScopedNoDenormals noDenormals;
    const auto eq = readEq();

    // The first block after preparation takes the switches with no fade and the band values
    // with a snap.
    if (freshStart)
    {
        freshStart = false;
        bypassOn = !(eq.bypass || hostBypassed);
        masterOn = readMaster().enabled;
        for (size_t b = 0; b < 12; ++b)
        {
            switches.enabled[b] = eq.bands[b].enabled;
            switches.placement[b] = eq.bands[b].placement;
        }
        switches.processing = eq.processing;
        snapPending = true;
        eqUpdate (eq);

        heard = listenWanted;
        faded = -1;
        listenFade.running = false;
        if (heard >= 0)
            for (size_t path = 0; path < 2; ++path)
            {
                auto& f = listenFilters[(size_t) heardSlot][path];
                f.coefficients = detectorFilters[path][(size_t) heard].coefficients;
                f.reset();
            }
    }

    const bool on = !(eq.bypass || hostBypassed);
    if (on != bypassOn)
    {
        bypassOn = on;
        if (bypassFade.running)
        {
            ++events.bypassReversals;
            if (bypassFade.done == 0)
                ++events.reversalsAtStart;
        }
        bypassFade.start();
        ++events.bypassFades;
    }
    const bool running = bypassOn || bypassFade.running;

    // Fading into bypass, everything below runs only to the end of the fade; the frames
    // after it pass as they came.
    const int processedFrames = running && !bypassOn
                                    ? std::min (wholeBlock.getNumSamples(), bypassFade.length - bypassFade.done)
                                    : wholeBlock.getNumSamples();
    juce::AudioBuffer<float> buffer (wholeBlock.getArrayOfWritePointers(), wholeBlock.getNumChannels(), 0,
                                     processedFrames);
    const int numCh = buffer.getNumChannels();

    // Listening: the whole sound is heard (alone or in a fade) over the first numSamples of
    // the processed frames; the loudness match and the master chain run only there.
    if (running)
        listenUpdate();
    const bool listening = running && (heard >= 0 || listenFade.running);
    const int fadeLeft = listening && listenFade.running ? listenFade.length - listenFade.done : 0;
    const bool soundHeard = !listening || heard < 0 || (listenFade.running && faded < 0);
    const int numSamples = !listening || heard < 0 ? processedFrames
                           : soundHeard            ? std::min (processedFrames, fadeLeft)
                                                   : 0;
    fadedFrames = listening && faded >= 0 ? std::min (processedFrames, fadeLeft) : 0;
    juce::AudioBuffer<float> sound (wholeBlock.getArrayOfWritePointers(), numCh, 0, numSamples);

    double inputEnergy = 0.0;
    for (int ch = 0; ch < numCh; ++ch)
        for (int i = 0; i < numSamples; ++i)
            inputEnergy += (double) buffer.getSample (ch, i) * (double) buffer.getSample (ch, i);

    const bool active = eq.loudnessMatch && running;

    if (!running)
    {
        loudnessOffsetDb = 0.0f;
        loudnessGain.setCurrentAndTargetValue (1.0f);
    }
    else
    {
        juce::AudioBuffer<float> dry;
        dry.makeCopyOf (buffer);

        if (active)
            for (int i = 0; i < processedFrames; ++i)
            {
                // Where only a band is heard, the gain holds.
                const float g = i < numSamples ? loudnessGain.getNextValue() : loudnessGain.getCurrentValue();
                for (int ch = 0; ch < numCh; ++ch)
                    buffer.setSample (ch, i, buffer.getSample (ch, i) * g);
            }

        eqUpdate (eq);

        if (processedFrames > 0)
            eqLoop (buffer, key);

        if (soundHeard)
            masterStage (sound);

        if (listening)
            listenMix (buffer);

        if (bypassFade.running)
            mix (buffer, dry, bypassOn, bypassFade);
    }

    if (!soundHeard)
        return;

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
    else if (running)
    {
        loudnessOffsetDb = 0.0f;
        setTarget (loudnessGain, 1.0f);
    }
}

// The master chain's switch fades between the stage's input and its output.
void ReferenceModel::masterStage (juce::AudioBuffer<float>& wholeBlock)
{
    masterSetSettings (readMaster());

    if (masterSettings.enabled != masterOn)
    {
        masterOn = masterSettings.enabled;
        if (masterFade.running)
        {
            ++events.masterReversals;
            if (masterFade.done == 0)
                ++events.reversalsAtStart;
        }
        masterFade.start();
        ++events.masterFades;
    }

    if (wholeBlock.getNumSamples() == 0 || !(masterOn || masterFade.running))
        return;

    // Fading out, the chain runs only to the end of the fade.
    const int masteredFrames = masterOn ? wholeBlock.getNumSamples()
                                        : std::min (wholeBlock.getNumSamples(), masterFade.length - masterFade.done);
    juce::AudioBuffer<float> buffer (wholeBlock.getArrayOfWritePointers(), wholeBlock.getNumChannels(), 0,
                                     masteredFrames);
    juce::AudioBuffer<float> unmastered;
    unmastered.makeCopyOf (buffer);
    masterLoop (buffer);

    if (masterFade.running)
        mix (buffer, unmastered, masterOn, masterFade);
}

void ReferenceModel::eqLoop (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key)
{
    const int numCh = buffer.getNumChannels();
    if (numCh == 0)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            inputGain.getNextValue();
            outputGain.getNextValue();
            if (eqFade.running)
                eqFade.advance();
            countFrame();
        }
        return;
    }

    float* x0 = buffer.getWritePointer (0);
    float* x1 = numCh > 1 ? buffer.getWritePointer (1) : nullptr;
    const bool two = numCh >= 2;

    for (auto* signal : { &heardSignal, &fadedSignal })
        for (auto& path : *signal)
            path.assign ((size_t) buffer.getNumSamples(), 0.0f);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float gIn = inputGain.getNextValue();
        const float gOut = outputGain.getNextValue();

        const float L = gIn * x0[i];
        const float R = two ? gIn * x1[i] : L;

        // The key as it comes (no input gain): a mono key on both sides, silence without one.
        const int keyChannels = key != nullptr && i < key->getNumSamples() ? key->getNumChannels() : 0;
        const float KL = keyChannels > 0 ? key->getSample (0, i) : 0.0f;
        const float KR = keyChannels > 1 ? key->getSample (1, i) : KL;

        for (int b = 0; b < 12; ++b)
        {
            const auto& band = eqSettings.bands[(size_t) b];
            if (!band.dynamic)
                continue;
            float inL = 0.0f, inR = 0.0f;
            detectorInput (b, two, L, R, KL, KR, inL, inR);
            const float dL = detectorFilters[0][(size_t) b].processSample (inL);
            const float dR = detectorFilters[1][(size_t) b].processSample (inR);
            const float level = std::sqrt ((dL * dL + dR * dR) * 0.5f + 1e-12f);
            const float env = envelopes[(size_t) b];
            const float t = level > env ? band.attack : band.release;
            const float k = std::exp (-1.0f / (t * 0.001f * (float) eqRate));
            envelopes[(size_t) b] = level * (1.0f - k) + env * k;
        }

        // The bands listened to hear what their detectors would, through filters of their own.
        for (const bool isHeard : { true, false })
        {
            const int b = isHeard ? heard : faded;
            if (b < 0 || (!isHeard && i >= fadedFrames))
                continue;
            float inL = 0.0f, inR = 0.0f;
            detectorInput (b, two, L, R, KL, KR, inL, inR);
            auto& filters = listenFilters[(size_t) (isHeard ? heardSlot : 1 - heardSlot)];
            auto& signal = isHeard ? heardSignal : fadedSignal;
            signal[0][(size_t) i] = filters[0].processSample (inL);
            signal[1][(size_t) i] = filters[1].processSample (inR);
        }

        const float raw0 = x0[i], raw1 = two ? x1[i] : 0.0f;
        float y0 = 0.0f, y1 = 0.0f;
        runWay (switches, bandFilters[(size_t) current], L, R, raw0, raw1, gOut, two, y0, y1);

        if (eqFade.running)
        {
            float o0 = 0.0f, o1 = 0.0f;
            runWay (oldSwitches, bandFilters[(size_t) (1 - current)], L, R, raw0, raw1, gOut, two, o0, o1);
            const float p = eqFade.weight();
            y0 = o0 * (1.0f - p) + y0 * p;
            y1 = o1 * (1.0f - p) + y1 * p;
            eqFade.advance();
        }

        x0[i] = y0;
        if (two)
            x1[i] = y1;

        countFrame();
    }
}

// What band b's detector hears: a placed band its own part of the image on both filters,
// of the main input or, with its side-chain on, of the key. A one-channel main input is
// heard whole.
void ReferenceModel::detectorInput (int b, bool two, float L, float R, float KL, float KR, float& inL, float& inR) const
{
    const auto& band = eqSettings.bands[(size_t) b];
    const bool fromKey = band.sidechain;
    const float sl = fromKey ? KL : L, sr = fromKey ? KR : R;
    inL = sl;
    inR = sr;
    if (fromKey || two)
    {
        if (band.placement == 2)
            inR = sl;
        else if (band.placement == 3)
            inL = sr;
        else if (band.placement == 4 || band.placement == 5)
            inL = inR = band.placement == 4 ? (sl + sr) * 0.5f : (sl - sr) * 0.5f;
    }
}

// One way through the band chain for one frame: encode in the way's processing mode, its
// enabled bands in ascending order on its filter states, decode (Mid and Side take the
// other component from the buffer's raw contents), output gain.
void ReferenceModel::runWay (const Switches& way, FilterSet& filters, float L, float R, float raw0, float raw1,
                             float gOut, bool two, float& y0, float& y1)
{
    const int mode = way.processing;

    // Any band placed on its own part of the image: each enabled band in turn acts on its
    // part (Global: the processing mode's) of left and right, then the output gain. One
    // channel: every band on it, through path 0.
    if (std::any_of (way.placement.begin(), way.placement.end(), [] (int p) { return p != 0; }))
    {
        for (size_t b = 0; b < 12; ++b)
        {
            if (!way.enabled[b])
                continue;
            int p = way.placement[b];
            if (p == 0)
                p = mode == 1 ? 4 : mode == 2 ? 5 : 1;
            if (!two)
                p = 2;

            if (p == 1)
            {
                L = filters[0][b].processSample (L);
                R = filters[1][b].processSample (R);
            }
            else if (p == 2)
                L = filters[0][b].processSample (L);
            else if (p == 3)
                R = filters[1][b].processSample (R);
            else
            {
                float M = (L + R) * 0.5f;
                float S = (L - R) * 0.5f;
                if (p == 4)
                    M = filters[0][b].processSample (M);
                else
                    S = filters[1][b].processSample (S);
                L = M + S;
                R = M - S;
            }
        }

        y0 = gOut * L;
        y1 = two ? gOut * R : 0.0f;
        return;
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

    for (size_t b = 0; b < 12; ++b)
    {
        if (!way.enabled[b])
            continue;
        A = filters[0][b].processSample (A);
        B = filters[1][b].processSample (B);
    }

    if (!two)
    {
        y0 = gOut * A;
    }
    else if (mode == 1)
    {
        const float S = (raw0 - raw1) * 0.5f;
        y0 = gOut * (A + S);
        y1 = gOut * (A - S);
    }
    else if (mode == 2)
    {
        const float M = (raw0 + raw1) * 0.5f;
        y0 = gOut * (M + B);
        y1 = gOut * (M - B);
    }
    else
    {
        y0 = gOut * A;
        y1 = gOut * B;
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
