// Renders the editor at its initial size (or at --size, within the window's limits),
// with a few seconds of a music-like test signal run through the processor so that both
// spectrum outlines show real data, and writes the picture as a PNG. Needs no display:
// the software renderer draws it. With --response the response view is on and the mouse
// rests on band 6's node. With --compare a second instance, named "Guitars", plays a
// guitar part in the same process, and the editor compares with it.
//
//     zadidaro_editor_screenshot [--response | --compare] [--size <width>x<height>] <output.png>

#include "editor/PluginEditor.h"
#include "tests/support/Parameters.h"
#include "tests/support/TemporaryHome.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <tuple>
#include <utility>

namespace
{
using testing_support::setParam;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double seconds = 3.0;

// A small arrangement: bass, a three-note chord with harmonics, a kick every half
// second and bursts of hiss, mixed quietly enough to leave headroom.
class TestSignal
{
public:
    float next (int channel)
    {
        const double t = (double) position / sampleRate;
        const double beat = std::fmod (t, 0.5);
        double s = 0.0;

        s += 0.20 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t);

        for (double note : { 220.0, 261.63, 329.63 })
            for (int harmonic = 1; harmonic <= 8; ++harmonic)
                s += 0.05 / harmonic * std::sin (juce::MathConstants<double>::twoPi * note * harmonic * t + harmonic);

        const double kickFrequency = 45.0 + 90.0 * std::exp (-beat * 30.0);
        s += 0.4 * std::exp (-beat * 12.0) * std::sin (juce::MathConstants<double>::twoPi * kickFrequency * beat);

        const double hatEnvelope = std::exp (-std::fmod (t + 0.25, 0.25) * 40.0);
        s += 0.05 * hatEnvelope * (random.nextDouble() * 2.0 - 1.0);
        s += 0.03 * pinkNoise();

        if (channel == 1)
            ++position;

        return (float) s;
    }

private:
    // White noise through a three-pole approximation of a -3 dB per octave slope:
    // the dense floor that a room, reverb tails and many instruments leave.
    double pinkNoise()
    {
        const double white = random.nextDouble() * 2.0 - 1.0;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        return b0 + b1 + b2 + white * 0.1848;
    }

    juce::int64 position = 0;
    juce::Random random { 1234 };
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
};

// Strummed guitars: a G chord whose harmonics fall off above a body resonance around
// 250 Hz, with some presence near 2.5 kHz and pick noise, restruck every half second.
class GuitarSignal
{
public:
    float next (int channel)
    {
        const double t = (double) position / sampleRate;
        const double strum = std::exp (-std::fmod (t, 0.5) * 3.0);
        double s = 0.0;

        for (double note : { 98.0, 123.47, 146.83, 196.0, 246.94, 392.0 })
            for (int harmonic = 1; harmonic <= 16; ++harmonic)
            {
                const double f = note * harmonic;
                const double body = std::exp (-0.5 * std::pow (std::log2 (f / 250.0) / 0.8, 2.0));
                const double presence = 0.25 * std::exp (-0.5 * std::pow (std::log2 (f / 2500.0) / 0.4, 2.0));
                s += level * strum * (body + presence) / harmonic *
                     std::sin (juce::MathConstants<double>::twoPi * f * t + harmonic);
            }

        s += 0.003 * strum * (random.nextDouble() * 2.0 - 1.0);

        if (channel == 1)
            ++position;

        return (float) s;
    }

    double level = 0.15;

private:
    juce::int64 position = 0;
    juce::Random random { 99 };
};
} // namespace

int main (int argc, char** argv)
{
    bool response = false, compare = false;
    int width = VelmoraRurezazaEditor::initialWidth, height = VelmoraRurezazaEditor::initialHeight;
    const char* outputPath = nullptr;
    bool understood = true;

    for (int i = 1; i < argc && understood; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--response")
            response = true;
        else if (argument == "--compare")
            compare = true;
        else if (argument == "--size" && i + 1 < argc)
        {
            const juce::String size (argv[++i]);
            width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
            height = size.fromFirstOccurrenceOf ("x", false, false).getIntValue();
            understood = size.containsChar ('x') && width >= VelmoraRurezazaEditor::minWidth &&
                         width <= VelmoraRurezazaEditor::maxWidth && height >= VelmoraRurezazaEditor::minHeight &&
                         height <= VelmoraRurezazaEditor::maxHeight;
        }
        else if (outputPath == nullptr && !argument.startsWith ("--"))
            outputPath = argv[i];
        else
            understood = false;
    }

    if (!understood || outputPath == nullptr || (response && compare))
    {
        std::cerr << "usage: " << argv[0] << " [--response | --compare] [--size <width>x<height>] <output.png>\n"
                  << "the size lies within " << VelmoraRurezazaEditor::minWidth << "x"
                  << VelmoraRurezazaEditor::minHeight << " ... " << VelmoraRurezazaEditor::maxWidth << "x"
                  << VelmoraRurezazaEditor::maxHeight << "\n";
        return 2;
    }

    // The editor reads its settings from the home folder: give it an empty one. Its
    // instances share their spectra with each other only.
    const TemporaryHome home;
    setenv ("ZADIDARO_SHARE_SEGMENT", "off", 1);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    VelmoraRurezazaProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // Move a few bands away from their defaults, switch two more on, and place band 3 on
    // the mid and band 9 on the side.
    const std::pair<const char*, float> moves[] = {
        { "band2Frequency", 140.0f },   { "band2Gain", 4.5f },    { "band3Frequency", 420.0f },
        { "band3Gain", -6.0f },         { "band3Q", 1.4f },       { "band4Frequency", 9000.0f },
        { "band4Gain", 3.0f },          { "band6Enabled", 1.0f }, { "band6Frequency", 2500.0f },
        { "band6Gain", -3.5f },         { "band6Dynamic", 1.0f }, { "band9Enabled", 1.0f },
        { "band9Frequency", 16000.0f }, { "band9Gain", -9.0f },   { "band3Placement", 4.0f },
        { "band9Placement", 5.0f },
    };

    for (const auto& [id, value] : moves)
        setParam (processor, id, value);

    // The response picture also shows band 6 moving: a threshold the music crosses.
    if (response)
        setParam (processor, "band6Threshold", -50.0f);

    std::unique_ptr<VelmoraRurezazaProcessor> guitars;

    if (compare)
    {
        guitars = std::make_unique<VelmoraRurezazaProcessor>();
        guitars->prepareToPlay (sampleRate, blockSize);
        guitars->setInstanceName ("Guitars");
        processor.setCompareWith ("Guitars");
    }

    auto editor = std::make_unique<VelmoraRurezazaEditor> (processor);
    editor->setSize (width, height);
    editor->setResponseViewShown (response);

    // Select band 6 the way a click on its node does.
    const auto node = editor->bandPoint (5);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), node, {},
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, editor.get(),
                                  editor.get(), now, node, now, 1, false);
    editor->mouseDown (click);
    editor->mouseUp (click);

    // The mouse rests on the node (its values show beside it) or has left the window.
    if (response)
        editor->mouseMove (click);
    else
        editor->mouseExit (click);

    TestSignal signal;
    GuitarSignal guitarPart;
    juce::AudioBuffer<float> block (2, blockSize), guitarBlock (2, blockSize);
    juce::MidiBuffer midi;
    const int numBlocks = (int) (seconds * sampleRate) / blockSize;

    for (int n = 0; n < numBlocks; ++n)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, signal.next (ch));

        processor.processBlock (block, midi);

        if (guitars != nullptr)
        {
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    guitarBlock.setSample (ch, i, guitarPart.next (ch));

            guitars->processBlock (guitarBlock, midi);
        }

        // The editor's timer runs about every 33 ms; tick at that rate of audio time.
        if ((n * blockSize) % 1536 == 0)
            editor->timerCallback();
    }

    // The other instance's spectrum is published ten times a second, in real time.
    if (guitars != nullptr)
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

    editor->refreshPeers();
    editor->timerCallback();
    editor->maskingButton.onClick();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;

    if (!stream.openedOk() || !png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << file.getFullPathName() << "\n";
    editor.reset();
    guitars.reset();
    return 0;
}
