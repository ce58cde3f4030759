// A band whose detector follows the key input: it ducks the main signal while the key is
// loud and only then, from a stereo or a mono key, and hears silence when no key is there;
// in the application the key is the device's third and fourth inputs.

#include "plugin/PluginProcessor.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
using testing_support::setParam;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Band 6 as a keyed, dynamic bell at 1 kHz that cuts up to 12 dB above -30 dB; the master
// chain off, so that only the band shapes the level.
void keyedBand (VelmoraRurezazaProcessor& p)
{
    setParam (p, "band6Enabled", 1.0f);
    setParam (p, "band6Frequency", 1000.0f);
    setParam (p, "band6Gain", 0.0f);
    setParam (p, "band6Q", 1.0f);
    setParam (p, "band6Dynamic", 1.0f);
    setParam (p, "band6Threshold", -30.0f);
    setParam (p, "band6Range", -12.0f);
    setParam (p, "band6Attack", 5.0f);
    setParam (p, "band6Release", 50.0f);
    setParam (p, "band6Sidechain", 1.0f);
    setParam (p, "masterEnabled", 0.0f);
    setParam (p, "autogain", 0.0f);
}

float sine (int i, float level)
{
    return level * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate);
}

// The main output's level in dB over [from, to) seconds.
double levelDb (const juce::AudioBuffer<float>& out, double from, double to)
{
    const int start = (int) (from * rate), n = (int) ((to - from) * rate);
    return juce::Decibels::gainToDecibels ((double) out.getRMSLevel (0, start, n));
}

// 1.5 s of a steady 1 kHz main signal; the key (keyChannels of it, 0 for none) is a loud
// 1 kHz tone from 0.5 to 1 s and silent otherwise.
juce::AudioBuffer<float> run (int keyChannels, float mainLevel, bool sidechain = true)
{
    VelmoraRurezazaProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { juce::AudioChannelSet::stereo(),
                          keyChannels > 0 ? juce::AudioChannelSet::canonicalChannelSet (keyChannels)
                                          : juce::AudioChannelSet::disabled() };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    EXPECT_TRUE (p.setBusesLayout (layout));
    keyedBand (p);
    setParam (p, "band6Sidechain", sidechain ? 1.0f : 0.0f);
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    const int total = (int) (1.5 * rate);
    juce::AudioBuffer<float> out (2, total);
    juce::AudioBuffer<float> block (2 + keyChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);

        for (int i = 0; i < n; ++i)
        {
            const int t = start + i;
            const bool keyLoud = t >= (int) (0.5 * rate) && t < (int) rate;

            for (int ch = 0; ch < 2; ++ch)
                view.setSample (ch, i, sine (t, mainLevel));

            for (int ch = 0; ch < keyChannels; ++ch)
                view.setSample (2 + ch, i, keyLoud ? sine (t, 0.5f) : 0.0f);
        }

        p.processBlock (view, midi);
        out.copyFrom (0, start, view, 0, 0, n);
        out.copyFrom (1, start, view, 1, 0, n);
    }

    EXPECT_EQ (p.keyConnected.load(), keyChannels > 0);
    return out;
}
} // namespace

TEST (KeyInput, AKeyedBandDucksOnlyWhileTheKeyIsLoud)
{
    const double input = juce::Decibels::gainToDecibels (0.1 / std::sqrt (2.0));

    for (const int keyChannels : { 2, 1 })
    {
        SCOPED_TRACE (juce::String (keyChannels) + " key channels");
        const auto out = run (keyChannels, 0.1f);

        EXPECT_NEAR (levelDb (out, 0.3, 0.5), input, 0.2) << "before the key";
        EXPECT_LT (levelDb (out, 0.8, 1.0), input - 9.0) << "while the key is loud";
        EXPECT_NEAR (levelDb (out, 1.3, 1.5), input, 0.2) << "after the key";
    }
}

// Without a key the band hears silence: a main signal far above the threshold is left as it
// is, where the same band without its side-chain would cut it.
TEST (KeyInput, WithoutAKeyTheBandHearsSilence)
{
    const double input = juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0));
    EXPECT_NEAR (levelDb (run (0, 0.5f), 0.1, 1.5), input, 0.2);
    EXPECT_LT (levelDb (run (0, 0.5f, false), 0.5, 1.5), input - 9.0) << "the band listening to the main signal";
}

namespace
{
// A sound card as JUCE's device player sees it: so many active inputs and outputs at 48 kHz.
struct FakeDevice : juce::AudioIODevice
{
    FakeDevice (int ins, int outs)
        : juce::AudioIODevice ("fake", "fake")
        , numIns (ins)
        , numOuts (outs)
    {
    }

    juce::StringArray names (int n) const
    {
        juce::StringArray s;
        for (int i = 0; i < n; ++i)
            s.add ("ch " + juce::String (i + 1));
        return s;
    }

    juce::BigInteger bits (int n) const
    {
        juce::BigInteger b;
        b.setRange (0, n, true);
        return b;
    }

    juce::StringArray getOutputChannelNames() override { return names (numOuts); }
    juce::StringArray getInputChannelNames() override { return names (numIns); }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return bits (numOuts); }
    juce::BigInteger getActiveInputChannels() const override { return bits (numIns); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    int numIns, numOuts;
};

// The processor as the application makes it, played by JUCE's device player on a device
// with `ins` inputs and `outs` outputs, told that `keyChannels` of the inputs are the key.
// Device input 1 (and 2) carry the steady main signal, inputs 3 (and 4) the key of run().
// Returns the first two outputs.
juce::AudioBuffer<float> runInTheApplication (int ins, int outs, int keyChannels, bool& keyConnected)
{
    const auto loadedAs = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    VelmoraRurezazaProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = loadedAs;

    EXPECT_EQ (p.getBusCount (true), 1) << "no key bus in the application";
    keyedBand (p);
    p.deviceKeyChannels = keyChannels;

    FakeDevice device (ins, outs);
    juce::AudioProcessorPlayer player;
    player.audioDeviceAboutToStart (&device);
    player.setProcessor (&p);

    const int total = (int) (1.5 * rate);
    juce::AudioBuffer<float> in (ins, blockSize), out (outs, blockSize), result (2, total);

    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const int t = start + i;
            const bool keyLoud = t >= (int) (0.5 * rate) && t < (int) rate;

            for (int ch = 0; ch < ins; ++ch)
                in.setSample (ch, i, ch < 2 ? sine (t, 0.1f) : keyLoud ? sine (t, 0.5f) : 0.0f);
        }

        player.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), ins, out.getArrayOfWritePointers(), outs,
                                                 blockSize, {});

        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom (ch, start, out, ch, 0, std::min (blockSize, total - start));
    }

    keyConnected = p.keyConnected.load();
    player.setProcessor (nullptr);
    player.audioDeviceStopped();
    return result;
}
} // namespace

// The application: the device's third and fourth inputs are the key when the application
// says so; a mono device still feeds both sides (the processor has no key bus there, which
// JUCE's player could not fit to one input); outputs beyond the second are no key.
TEST (KeyInput, TheApplicationTakesItsKeyFromTheDevicesThirdAndFourthInputs)
{
    const double input = juce::Decibels::gainToDecibels (0.1 / std::sqrt (2.0));
    struct Case
    {
        const char* name;
        int ins, outs, keyChannels;
        bool ducks;
    };
    const Case cases[] = {
        { "four inputs, two of them the key", 4, 2, 2, true },
        { "three inputs, a mono key", 3, 2, 1, true },
        { "two inputs: no key", 2, 2, 0, false },
        { "two inputs, four outputs: no key", 2, 4, 0, false },
        { "one input", 1, 2, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool keyConnected = false;
        const auto out = runInTheApplication (c.ins, c.outs, c.keyChannels, keyConnected);
        EXPECT_EQ (keyConnected, c.keyChannels > 0);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto level = [&] (double from, double to)
            {
                const int start = (int) (from * rate), n = (int) ((to - from) * rate);
                return juce::Decibels::gainToDecibels ((double) out.getRMSLevel (ch, start, n));
            };

            EXPECT_NEAR (level (0.3, 0.5), input, 0.2) << "channel " << ch << " before the key";
            if (c.ducks)
                EXPECT_LT (level (0.8, 1.0), input - 9.0) << "channel " << ch << " while the key is loud";
            else
                EXPECT_NEAR (level (0.8, 1.0), input, 0.2) << "channel " << ch << " without a key";
        }
    }
}
