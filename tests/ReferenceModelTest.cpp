// The optimised processor against a literal, per-sample reference model of its behaviour
// (tests/support/ReferenceModel): random parameter sets, random block sizes including 1
// and odd sizes, mono, stereo and three channels, sample rates from 22050 to 192000 Hz,
// parameter changes at block boundaries, a second preparation at another rate halfway
// through, and blocks without channels, whose samples still advance the gain ramps.
//
// Between blocks the sessions also automate every kind of control: large steps of band
// gain, frequency and Q (moves that span many control points), type changes, band
// switches and placements (bands on left, right, mid or side in some trials), processing
// modes, bypass (the parameter and the host's) and the master chain,
// listening to a band (on, off, band to band),
// switches flipped back within the 10 ms fade (most blocks are shorter than a fade, so
// reversals land mid-fade), a different switch change during a fade (which must wait),
// blocks of zero samples in a fade, and a state loaded from another processor.
#include "tests/support/ReferenceModel.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <utility>

namespace
{
struct Trial
{
    std::uint32_t seed;
    double sampleRate;
    int numChannels;
    bool loudnessMatch;
    bool allowBypass;
    bool hostChanges = false; // re-prepared at another rate halfway; blocks without channels
    bool placements = false;  // bands placed on parts of the image (otherwise all Global), and moved
    int keyChannels = 0;      // a key input of this many channels (0: none), and bands following it
};

const double sampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// A random plain value for every parameter, with the switches weighted so that most
// trials process audio through many enabled and dynamic bands.
void randomiseParameters (VelmoraRurezazaProcessor& p, std::mt19937& rng, bool loudnessMatch, bool allowBypass,
                          bool placements, bool sidechains, int numToChange = -1)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto& params = p.getParameters();
    std::vector<int> indices;

    if (numToChange < 0)
        for (int i = 0; i < params.size(); ++i)
            indices.push_back (i);
    else
        for (int k = 0; k < numToChange; ++k)
            indices.push_back (std::uniform_int_distribution<int> (0, params.size() - 1) (rng));

    for (int i : indices)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        const auto id = param->getParameterID();
        float normalised = unit (rng);

        if (id == Params::bypass)
            normalised = allowBypass && unit (rng) < 0.15f ? 1.0f : 0.0f;
        else if (id == Params::loudnessMatch)
            normalised = loudnessMatch ? 1.0f : 0.0f;
        else if (id == Params::masterEnabled)
            normalised = unit (rng) < 0.7f ? 1.0f : 0.0f;
        else if (id.endsWith ("Enabled"))
            normalised = unit (rng) < 0.6f ? 1.0f : 0.0f;
        else if (id.endsWith ("Dynamic"))
            normalised = unit (rng) < 0.5f ? 1.0f : 0.0f;
        else if (id.endsWith ("Placement"))
            normalised = placements ? unit (rng) : 0.0f;
        else if (id.endsWith ("Sidechain"))
            normalised = sidechains && unit (rng) < 0.5f ? 1.0f : 0.0f;

        param->setValueNotifyingHost (normalised);
    }
}

juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::AudioBuffer<float> b (numChannels, numSamples);
    const double f1 = 30.0 + 3000.0 * unit (rng), f2 = 200.0 + 12000.0 * unit (rng);
    std::normal_distribution<float> gauss (0.0f, 1.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        // Sections of different loudness so that the dynamic bands and the tightness
        // stage move; levels from about -50 dBFS to full scale.
        const int section = (int) (i / (sampleRate * 0.05));
        const float level = std::pow (10.0f, -2.5f * (float) ((section * 7919) % 11) / 10.0f);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double t = (double) i / sampleRate;
            const float tone = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * f1 * t + ch) +
                               0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * f2 * t);
            b.setSample (ch, i, level * (tone + 0.2f * gauss (rng)));
        }
    }

    return b;
}

struct Outcome
{
    double maxDiff = 0.0; // the largest difference, relative to the sample's size above 1
    int blocks = 0;
    ReferenceModel::Events events;
};

// The processor and the model side by side on one session: the same blocks, the same
// parameter tree, the same automation between blocks.
class Session
{
public:
    Session (const Trial& t, std::mt19937& r, VelmoraRurezazaProcessor& p, ReferenceModel& m)
        : trial (t)
        , rng (r)
        , processor (p)
        , reference (m)
    {
    }

    // `forProduct` holds the key's channels after the main ones when the trial has a key;
    // the model gets the key on its own.
    void process (juce::AudioBuffer<float>& forProduct, juce::AudioBuffer<float>& forModel)
    {
        juce::MidiBuffer midi;
        if (hostBypassed)
            processor.processBlockBypassed (forProduct, midi);
        else
            processor.processBlock (forProduct, midi);

        const juce::AudioBuffer<float> key (forProduct.getArrayOfWritePointers() + forModel.getNumChannels(),
                                            trial.keyChannels, forProduct.getNumSamples());
        reference.process (forModel, hostBypassed, trial.keyChannels > 0 ? &key : nullptr);
    }

    void emptyBlock (int numChannels, int numSamples = 0)
    {
        const int keyChannels = numChannels > 0 ? trial.keyChannels : 0;
        juce::AudioBuffer<float> a (numChannels + keyChannels, numSamples), b (numChannels, numSamples);
        a.clear();
        b.clear();
        process (a, b);
    }

    // One automation step between blocks, chosen at random. A switch remembers how to
    // flip back; now and then a block of zero samples follows it at once, and the flip
    // back too, so that a fade is reversed before any of its frames.
    void automate()
    {
        const int band = std::uniform_int_distribution<int> (0, Params::numBands - 1) (rng);
        auto bandValue = [&] (Params::BandField f) { return plain (Params::bandId (band, f)); };
        auto between = [&] (float low, float high) { return low + (high - low) * unit (rng); };
        auto logBetween = [&] (float low, float high) { return low * std::pow (high / low, unit (rng)); };

        switch (std::uniform_int_distribution<int> (0, 11) (rng))
        {
            case 0: // across most of the gain range
                signals::setBand (processor, band, Params::bandGain,
                                  bandValue (Params::bandGain) >= 0.0f ? between (-24.0f, -8.0f)
                                                                       : between (8.0f, 24.0f));
                break;
            case 1: // decades of frequency, up to above the highest designable at low rates
                signals::setBand (processor, band, Params::bandFrequency,
                                  bandValue (Params::bandFrequency) < 1000.0f ? logBetween (4000.0f, 30000.0f)
                                                                              : logBetween (10.0f, 200.0f));
                break;
            case 2:
                signals::setBand (processor, band, Params::bandQ,
                                  bandValue (Params::bandQ) < 2.0f ? logBetween (8.0f, 30.0f)
                                                                   : logBetween (0.1f, 0.5f));
                break;
            case 3:
                signals::setBand (processor, band, Params::bandType,
                                  (float) (((int) bandValue (Params::bandType) +
                                            std::uniform_int_distribution<int> (1, Params::numBandTypes - 1) (rng)) %
                                           Params::numBandTypes));
                break;
            case 4:
                flip (Params::bandId (band, Params::bandEnabled));
                break;
            case 5:
            {
                const float before = plain (Params::processing);
                signals::setParam (processor, Params::processing,
                                   (float) (((int) before + std::uniform_int_distribution<int> (1, 2) (rng)) % 3));
                switched ([this, before] { signals::setParam (processor, Params::processing, before); });
                break;
            }
            case 6:
                if (trial.allowBypass)
                    flip (Params::bypass);
                break;
            case 7:
                hostBypassed = !hostBypassed;
                switched ([this] { hostBypassed = !hostBypassed; });
                break;
            case 8:
                flip (Params::masterEnabled);
                break;
            case 11: // listening: off, or a band (from another band, too)
            {
                const int before = processor.listeningTo();
                listenTo (unit (rng) < 0.3f ? -1 : band);
                switched ([this, before] { listenTo (before); });
                break;
            }
            case 10:
            {
                if (!trial.placements)
                    break;
                const auto id = Params::bandId (band, Params::bandPlacement);
                const float before = plain (id);
                signals::setParam (
                    processor, id,
                    (float) (((int) before + std::uniform_int_distribution<int> (1, 5) (rng)) % Params::numPlacements));
                switched ([this, id, before] { signals::setParam (processor, id, before); });
                break;
            }
            default:
                loadState();
                break;
        }
    }

    // Flips the last switch back, if there is one.
    bool flipBack()
    {
        if (!undo)
            return false;
        std::exchange (undo, {})();
        return true;
    }

    // Out of bypass, so that most of the session is processed.
    void unbypass()
    {
        hostBypassed = false;
        signals::setParam (processor, Params::bypass, 0.0f);
    }

    bool hostBypassed = false;

private:
    float plain (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void listenTo (int band)
    {
        processor.listenTo (band);
        reference.listenTo (band);
    }

    void flip (const juce::String& id)
    {
        signals::setParam (processor, id, plain (id) > 0.5f ? 0.0f : 1.0f);
        switched ([this, id] { signals::setParam (processor, id, plain (id) > 0.5f ? 0.0f : 1.0f); });
    }

    void switched (std::function<void()> back)
    {
        undo = std::move (back);
        if (unit (rng) < 0.2f)
        {
            emptyBlock (trial.numChannels);
            flipBack();
        }
    }

    // A state saved by a differently set processor, loaded on this block boundary.
    void loadState()
    {
        VelmoraRurezazaProcessor other;
        randomiseParameters (other, rng, trial.loudnessMatch, trial.allowBypass, trial.placements,
                             trial.keyChannels > 0);
        juce::MemoryBlock state;
        other.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        reference.stateLoaded();
    }

    const Trial& trial;
    std::mt19937& rng;
    VelmoraRurezazaProcessor& processor;
    ReferenceModel& reference;
    std::function<void()> undo;
    std::uniform_real_distribution<float> unit { 0.0f, 1.0f };
};

Outcome runTrial (const Trial& trial, const ReferenceModel::Maths& maths)
{
    std::mt19937 rng (trial.seed);
    VelmoraRurezazaProcessor processor;
    randomiseParameters (processor, rng, trial.loudnessMatch, trial.allowBypass, trial.placements,
                         trial.keyChannels > 0);

    if (trial.keyChannels > 0)
    {
        const auto main = juce::AudioChannelSet::canonicalChannelSet (trial.numChannels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = { main, juce::AudioChannelSet::canonicalChannelSet (trial.keyChannels) };
        layout.outputBuses = { main };
        EXPECT_TRUE (processor.setBusesLayout (layout));
    }

    ReferenceModel reference (processor.apvts, maths);
    signals::prepare (processor, trial.sampleRate, 512);
    reference.prepare (trial.sampleRate);
    Session session (trial, rng, processor, reference);

    const int total = (int) (trial.sampleRate * 0.6);
    auto input = testSignal (trial.numChannels, total, trial.sampleRate, rng);
    auto model = input;

    // The product's blocks carry the key after the main channels: another signal, with its
    // own loud and quiet stretches.
    juce::AudioBuffer<float> product (trial.numChannels + trial.keyChannels, total);
    const auto key = testSignal (trial.keyChannels, total, trial.sampleRate * 1.37, rng);

    for (int ch = 0; ch < trial.numChannels; ++ch)
        product.copyFrom (ch, 0, input, ch, 0, total);

    for (int ch = 0; ch < trial.keyChannels; ++ch)
        product.copyFrom (trial.numChannels + ch, 0, key, ch, 0, total);

    // Most sizes are shorter than a 10 ms fade at every rate.
    const int sizes[] = { 1, 2, 3, 7, 31, 64, 99, 128, 257, 511, 512, 777, 1024, 1999 };
    std::uniform_int_distribution<int> pick (0, (int) std::size (sizes) - 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    Outcome outcome;
    int start = 0;
    bool reprepared = false;

    while (start < total)
    {
        if (trial.hostChanges && !reprepared && start >= total / 2)
        {
            // Every coefficient must follow the new rate, including designs whose
            // parameters did not change.
            double newRate = trial.sampleRate;
            while (newRate == trial.sampleRate)
                newRate = sampleRates[std::uniform_int_distribution<int> (0, (int) std::size (sampleRates) - 1) (rng)];

            signals::prepare (processor, newRate, 512);
            reference.prepare (newRate);
            reprepared = true;
        }

        if (trial.hostChanges && unit (rng) < 0.1f)
            session.emptyBlock (0, sizes[pick (rng)]);

        // Parameter changes land between blocks, seen by both at the next snapshot.
        if (unit (rng) < 0.3f)
            randomiseParameters (processor, rng, trial.loudnessMatch, trial.allowBypass, trial.placements,
                                 trial.keyChannels > 0, 3);

        // Switches flipped back within a fade, or another change during it; every kind
        // of automation step.
        if (!(unit (rng) < 0.4f && session.flipBack()) && unit (rng) < 0.4f)
            session.automate();

        if (unit (rng) < 0.05f)
            session.unbypass();

        const int n = std::min (sizes[pick (rng)], total - start);
        juce::AudioBuffer<float> a (product.getArrayOfWritePointers(), trial.numChannels + trial.keyChannels, start, n);
        juce::AudioBuffer<float> b (model.getArrayOfWritePointers(), trial.numChannels, start, n);
        session.process (a, b);

        // Now and then a block of zero samples.
        if (unit (rng) < 0.1f)
            session.emptyBlock (trial.numChannels);

        start += n;
        ++outcome.blocks;
    }

    for (int ch = 0; ch < trial.numChannels; ++ch)
        for (int i = 0; i < total; ++i)
        {
            const double expected = model.getSample (ch, i);
            const double diff = std::abs (product.getSample (ch, i) - expected);
            outcome.maxDiff = std::max (outcome.maxDiff, diff / std::max (1.0, std::abs (expected)));
        }

    for (int b = 0; b < Params::numBands; ++b)
    {
        EXPECT_EQ (processor.eqEngine.getEnvelope (b), reference.envelopes[(size_t) b]) << "band " << b;
        EXPECT_EQ (processor.eqEngine.getDynamicGainDb (b), reference.dynamicGainDb[(size_t) b]) << "band " << b;
    }

    EXPECT_EQ (processor.masteringChain.getLowEnvelope(), reference.lowEnvelope);
    EXPECT_NEAR (processor.loudnessMatch.loudnessOffsetDb, reference.loudnessOffsetDb, 1.0e-5);
    EXPECT_NEAR (processor.loudnessMatch.inputMeanSquare, reference.inputMeanSquare,
                 1.0e-6 * reference.inputMeanSquare);
    outcome.events = reference.events;
    return outcome;
}

std::vector<Trial> trials()
{
    std::vector<Trial> list;
    std::uint32_t seed = 1000;

    for (double rate : sampleRates)
        for (int channels : { 1, 2 })
            for (bool loudness : { false, true })
                list.push_back ({ seed++, rate, channels, loudness, true });

    for (double rate : sampleRates)
        for (int channels : { 2, 3 })
            list.push_back ({ seed++, rate, channels, true, true, true });

    for (double rate : sampleRates)
        list.push_back ({ seed++, rate, rate == 48000.0 ? 1 : 2, rate > 50000.0, true, false, true,
                          rate == 44100.0   ? 1
                          : rate < 100000.0 ? 2
                                            : 0 });

    return list;
}

std::string describe (const Trial& t)
{
    return (juce::String (t.sampleRate) + " Hz, " + juce::String (t.numChannels) + " ch, loudness " +
            (t.loudnessMatch ? "on" : "off") + (t.hostChanges ? ", re-prepared, blocks without channels" : "") +
            (t.placements ? ", placed bands" : "") +
            (t.keyChannels > 0 ? ", key of " + juce::String (t.keyChannels) + " ch" : "") + ", seed " +
            juce::String (t.seed))
        .toStdString();
}
} // namespace

// Everything is computed with the same operations in the same order per filter, so with
// the product's tanh, log10 and dB-to-gain in the model the rendered output is identical.
// The sessions must between them have reached every kind of fade event, or the
// comparison says nothing about it.
TEST (ReferenceModel, RandomSessionsMatchSampleForSample)
{
    ReferenceModel::Events reached;

    for (const auto& t : trials())
    {
        SCOPED_TRACE (describe (t));
        const auto outcome = runTrial (t, ReferenceModel::productMaths());
        EXPECT_EQ (outcome.maxDiff, 0.0);

        reached += outcome.events;
    }

    EXPECT_GT (reached.eqReversals, 0);
    EXPECT_GT (reached.eqDeferrals, 0);
    EXPECT_GT (reached.bypassReversals, 0);
    EXPECT_GT (reached.masterReversals, 0);
    EXPECT_GT (reached.reversalsAtStart, 0);
    EXPECT_GT (reached.typeSnaps, 0);
    EXPECT_GT (reached.listenBandToBand, 0);
    EXPECT_GT (reached.listenReversals, 0);
    EXPECT_GT (reached.listenDeferrals, 0);
}

// With the C library's tanhf in the model, the master chain's outputs differ by the few
// units in the last place that separate the two tanh implementations. Through the loudness
// match they reach the equaliser's input too, so a passage boosted well above full scale
// (with the master chain switched off) differs by a few units in the last place of its own
// size: the bound is relative above 1. (The dynamic bands' log10 and dB-to-gain are checked
// against the C library's on their own, in DecibelMathTest.)
TEST (ReferenceModel, LibraryTanhDiffersOnlyByFloatRounding)
{
    auto maths = ReferenceModel::productMaths();
    maths.tanh = ReferenceModel::libraryMaths().tanh;

    for (const auto& t : trials())
    {
        SCOPED_TRACE (describe (t));
        EXPECT_LE (runTrial (t, maths).maxDiff, 1.0e-6);
    }
}
