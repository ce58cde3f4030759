// Checks what the application did on a JACK server, for the application test:
//
//   zadidaro_jack_check audio <settings file> <sent.wav> <received.wav> <block size>
//       Renders the sent signal through the processor, with the plug-in state from the
//       settings file, at the recordings' rate and in blocks of the server's period,
//       after a second of silence (the application idles before the signal starts).
//       Finds the application's latency, at most a few periods, as the lag with the
//       smallest error, and passes when enough received samples match the rendering.
//       A sent file of four channels holds the key too (the application's third and
//       fourth inputs): it is rendered through the processor's key bus, and the key must
//       change the output (a band follows it) where it sounds and nowhere before.
//
//   zadidaro_jack_check screenshot <before.png> <during.png>
//       Two pictures of the application's window, before and while the signal plays.
//       Passes when the output spectrum has been drawn: enough pixels of the graph
//       area have the output spectrum's colour while playing and not before.
//
// Both print what they measured and exit 0 on a pass, 1 on a failure, 2 on bad input.

#include "editor/PluginEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

namespace
{
// Samples within this of the rendering (-66 dBFS) count as matching: far below the
// signal, far above float rounding. The application runs the same code on the same
// blocks, so on an undisturbed run every sample is identical.
constexpr float matchTolerance = 5.0e-4f;

// A dummy server on a busy machine occasionally drops a cycle for one client: the
// application then skips or repeats a block, and its filters and envelopes take a
// few hundred milliseconds to come back to the rendering. Nine in ten samples must
// match: a wrong processor, a wrong state, a muted input or a broken device path
// match almost nowhere.
constexpr double requiredMatchFraction = 0.9;

constexpr int maxLatencyPeriods = 4;

std::optional<juce::AudioBuffer<float>> readWav (const juce::File& file, double& sampleRate)
{
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return std::nullopt;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr || (reader->numChannels != 2 && reader->numChannels != 4) || reader->lengthInSamples <= 0)
        return std::nullopt;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return buffer;
}

bool restoreState (VelmoraRurezazaProcessor& processor, const juce::File& settingsFile)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (settingsFile, options);

    if (!settings.containsKey ("filterState"))
        return true;

    juce::MemoryBlock state;

    if (!state.fromBase64Encoding (settings.getValue ("filterState")))
        return false;

    processor.setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

// The main output for `input`: stereo, or stereo and the key (four channels), which then
// goes to the key bus.
juce::AudioBuffer<float> render (VelmoraRurezazaProcessor& processor, const juce::AudioBuffer<float>& input,
                                 double sampleRate, int blockSize)
{
    const int channels = input.getNumChannels();
    auto layout = processor.getBusesLayout();
    layout.getChannelSet (true, 1) =
        channels == 4 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();

    if (!processor.setBusesLayout (layout))
        return {};

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int n = 0; n < (int) sampleRate / blockSize; ++n)
    {
        block.clear();
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (input);

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), channels, start, n);
        processor.processBlock (view, midi);
    }

    output.setSize (2, output.getNumSamples(), true);
    return output;
}

double rms (const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);

    return std::sqrt (sum / std::max (1, b.getNumSamples() * b.getNumChannels()));
}

int checkAudio (const juce::File& settingsFile, const juce::File& sentFile, const juce::File& receivedFile,
                int blockSize)
{
    double sentRate = 0.0, receivedRate = 0.0;
    const auto sent = readWav (sentFile, sentRate);
    const auto received = readWav (receivedFile, receivedRate);

    if (!sent || !received || sentRate != receivedRate || sent->getNumSamples() != received->getNumSamples() ||
        blockSize <= 0)
    {
        std::cerr << "unreadable or mismatched recordings\n";
        return 2;
    }

    VelmoraRurezazaProcessor processor;

    if (!restoreState (processor, settingsFile))
    {
        std::cerr << "unreadable plug-in state in " << settingsFile.getFullPathName() << "\n";
        return 2;
    }

    const auto expected = render (processor, *sent, sentRate, blockSize);
    const int length = sent->getNumSamples();

    if (expected.getNumChannels() != 2)
    {
        std::cerr << "the processor refused the key bus\n";
        return 1;
    }

    // With a key: the rendering without it must differ where the key sounds (from its first
    // frame on) and be the same before.
    bool keyActs = true;

    if (sent->getNumChannels() == 4)
    {
        int keyStart = 0;

        while (keyStart + 1 < length && sent->getSample (2, keyStart) == 0.0f &&
               sent->getSample (2, keyStart + 1) == 0.0f)
            ++keyStart;

        juce::AudioBuffer<float> unkeyedInput;
        unkeyedInput.makeCopyOf (*sent);
        unkeyedInput.setSize (2, length, true);
        const auto unkeyed = render (processor, unkeyedInput, sentRate, blockSize);

        double before = 0.0, during = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < length; ++t)
            {
                const double d = std::abs ((double) expected.getSample (ch, t) - unkeyed.getSample (ch, t));
                (t < keyStart ? before : during) = std::max (t < keyStart ? before : during, d);
            }

        keyActs = keyStart < length && before == 0.0 && during > 0.02;
        std::cout << "key from frame " << keyStart << ": it changes the rendering by up to " << during
                  << " (before it: " << before << ")\n";
    }
    const int maxLag = maxLatencyPeriods * blockSize;

    // received[t] = expected[t - lag]: the lag with the least squared error.
    int bestLag = 0;
    double bestError = std::numeric_limits<double>::max();

    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double error = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int t = maxLag; t < length; ++t)
            {
                const double d = (double) received->getSample (ch, t) - expected.getSample (ch, t - lag);
                error += d * d;
            }

        if (error < bestError)
        {
            bestError = error;
            bestLag = lag;
        }
    }

    int matching = 0, compared = 0;
    float maxDifference = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int t = bestLag; t < length; ++t)
        {
            const float d = std::abs (received->getSample (ch, t) - expected.getSample (ch, t - bestLag));
            maxDifference = std::max (maxDifference, d);
            matching += d <= matchTolerance ? 1 : 0;
            ++compared;
        }

    const double fraction = (double) matching / std::max (1, compared);
    const double receivedLevel = rms (*received);
    const double expectedLevel = rms (expected);

    std::cout << "latency " << bestLag << " frames, " << juce::String (100.0 * fraction, 2) << " % of " << compared
              << " samples within " << matchTolerance << " (largest difference " << maxDifference << "), rms received "
              << receivedLevel << ", rendered " << expectedLevel << "\n";

    const bool passes = fraction >= requiredMatchFraction && receivedLevel > 0.01 && expectedLevel > 0.01 && keyActs;
    return passes ? 0 : 1;
}

bool isOutputSpectrumColour (juce::Colour c)
{
    // The editor strokes the output spectrum in this colour (its band nodes too, but
    // they stand still and so are drawn in both pictures).
    const juce::Colour reference { 0xff5cf2c7 };
    return std::abs (c.getRed() - reference.getRed()) <= 40 && std::abs (c.getGreen() - reference.getGreen()) <= 40 &&
           std::abs (c.getBlue() - reference.getBlue()) <= 40;
}

int checkScreenshot (const juce::File& beforeFile, const juce::File& duringFile)
{
    const auto before = juce::ImageFileFormat::loadFrom (beforeFile);
    const auto during = juce::ImageFileFormat::loadFrom (duringFile);

    if (!before.isValid() || !during.isValid() || before.getBounds() != during.getBounds())
    {
        std::cerr << "unreadable or mismatched screenshots\n";
        return 2;
    }

    // The window is the editor under a title bar, with borders of equal width on the
    // sides and at the bottom.
    VelmoraRurezazaProcessor processor;
    VelmoraRurezazaEditor editor (processor);
    const int border = (during.getWidth() - editor.getWidth()) / 2;
    const juce::Point<int> origin { border, during.getHeight() - editor.getHeight() - border };
    const auto graph = editor.graphArea().toNearestInt() + origin;

    if (border < 0 || origin.y < 0 || !during.getBounds().contains (graph))
    {
        std::cerr << "the screenshot does not hold the editor at its initial size\n";
        return 2;
    }

    int drawn = 0;

    for (int y = graph.getY(); y < graph.getBottom(); ++y)
        for (int x = graph.getX(); x < graph.getRight(); ++x)
            if (isOutputSpectrumColour (during.getPixelAt (x, y)) && !isOutputSpectrumColour (before.getPixelAt (x, y)))
                ++drawn;

    // A 2-pixel line across the graph covers about twice its width; half of that is
    // asked for, since parts of it may lie where the silent outline lay before.
    const int required = graph.getWidth();
    std::cout << drawn << " pixels of the output spectrum drawn in the graph area (at least " << required
              << " needed)\n";
    return drawn >= required ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::StringArray args (argv + 1, argc - 1);
    const auto file = [&args] (int i) { return juce::File::getCurrentWorkingDirectory().getChildFile (args[i]); };

    if (args.size() == 5 && args[0] == "audio")
        return checkAudio (file (1), file (2), file (3), args[4].getIntValue());

    if (args.size() == 3 && args[0] == "screenshot")
        return checkScreenshot (file (1), file (2));

    std::cerr << "usage: " << argv[0] << " audio <settings> <sent.wav> <received.wav> <block size>\n"
              << "       " << argv[0] << " screenshot <before.png> <during.png>\n";
    return 2;
}
