// The response view (curve, labels, dynamic bars), its remembered choice, the values shown
// beside a node under the mouse, and Q on the mouse wheel.
#include "editor/EditorSettings.h"
#include "editor/NodeLabel.h"
#include "editor/PluginEditor.h"
#include "editor/ResponseCurve.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Signals.h"
#include "tests/support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <vector>

using namespace signals;

namespace
{
const juce::Colour curveColour { 0xffe8eef7 };
const juce::Colour barColour { 0xffff8a5c };
const juce::Colour graphBoxColour { 0xff171b24 };

// Where the axis labels go: along the bottom edge (clear of the rounded corners), and
// above the +12 dB grid line.
const juce::Rectangle<int> frequencyLabelStrip { 60, 334, 1000, 14 };
const juce::Rectangle<int> plus12Label { 28, 144, 30, 12 };

// Each test starts and ends with no settings file: the default, view off.
struct ResponseFixture : ::testing::Test
{
    ResponseFixture() { EditorSettings::defaultFile().deleteFile(); }
    ~ResponseFixture() override { EditorSettings::defaultFile().deleteFile(); }

    VelmoraRurezazaProcessor processor;
    std::unique_ptr<VelmoraRurezazaEditor> editor = std::make_unique<VelmoraRurezazaEditor> (processor);

    float value (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    // Band 3 alone: a bell at 1 kHz, +9 dB, Q 1.
    void loneBell()
    {
        neutralise (processor);
        setBand (processor, 2, Params::bandEnabled, 1.0f);
        setBand (processor, 2, Params::bandType, (float) Params::bell);
        setBand (processor, 2, Params::bandFrequency, 1000.0f);
        setBand (processor, 2, Params::bandGain, 9.0f);
        setBand (processor, 2, Params::bandQ, 1.0f);
    }

    juce::MouseEvent eventAt (juce::Point<float> position, juce::ModifierKeys mods = {})
    {
        return testing_support::mouseEventAt (*editor, position, mods);
    }

    void wheel (juce::Point<float> position, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        editor->mouseWheelMove (eventAt (position), details);
    }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    static int count (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt (x, y) == colour ? 1 : 0;

        return n;
    }

    // Pixels where something (anti-aliased text, say) was drawn over the graph box.
    static int drawnOverBox (const juce::Image& image, juce::Rectangle<int> area)
    {
        return area.getWidth() * area.getHeight() - count (image, area, graphBoxColour);
    }
};

// Magnitude of a run of sections at `hz`, straight from the coefficients the engine runs.
double engineMagnitudeDb (const EQEngine& engine, const std::vector<int>& bands, double hz, double rate)
{
    std::complex<double> h (1.0, 0.0);
    const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / rate);

    for (int b : bands)
    {
        const auto& c = engine.getBandCoefficients (b);
        h *= ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z1 * z1) /
             (1.0 + (double) c.a1 * z1 + (double) c.a2 * z1 * z1);
    }

    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (ResponseCurve, MatchesWhatTheProcessorDoes)
{
    // Four bands of different types, measured with sines through the whole processor
    // (master chain, auto gain and loudness match off).
    VelmoraRurezazaProcessor p;
    neutralise (p);
    const struct
    {
        int band, type;
        float frequency, gain, q;
    } bands[] = {
        { 0, Params::lowCut, 40.0f, 0.0f, 0.7071f },
        { 3, Params::lowShelf, 200.0f, 4.0f, 0.8f },
        { 6, Params::bell, 2500.0f, -7.0f, 2.0f },
        { 10, Params::highShelf, 9000.0f, 3.0f, 0.7f },
    };

    for (const auto& b : bands)
    {
        setBand (p, b.band, Params::bandEnabled, 1.0f);
        setBand (p, b.band, Params::bandType, (float) b.type);
        setBand (p, b.band, Params::bandFrequency, b.frequency);
        setBand (p, b.band, Params::bandGain, b.gain);
        setBand (p, b.band, Params::bandQ, b.q);
    }

    prepare (p, 48000.0, 512);
    const ResponseCurve::Response response (
        ResponseCurve::read (Params::handles (p.apvts), p.dynamicOffsetsDb, 48000.0));

    for (double hz : { 30.0, 100.0, 440.0, 1000.0, 2500.0, 6000.0, 15000.0 })
    {
        SCOPED_TRACE (hz);
        EXPECT_NEAR (response.magnitudeDb (hz), gainDbAt (p, hz, 48000.0), 0.1);
    }
}

TEST (ResponseCurve, UsesThePublishedDynamicOffsetsAsTheEngineDoes)
{
    VelmoraRurezazaProcessor p;
    neutralise (p);
    const int dynamicBands[] = { 2, 5 };

    for (int b : dynamicBands)
    {
        setBand (p, b, Params::bandEnabled, 1.0f);
        setBand (p, b, Params::bandType, b == 2 ? (float) Params::bell : (float) Params::highShelf);
        setBand (p, b, Params::bandDynamic, 1.0f);
        setBand (p, b, Params::bandThreshold, -40.0f);
        setBand (p, b, Params::bandRange, b == 2 ? -12.0f : 6.0f);
    }

    prepare (p, 48000.0, 512);

    for (int block = 0; block < 12; ++block)
    {
        auto loud = noise (2, 512, 0.5f, (std::uint32_t) block);
        process (p, loud);

        // The offsets the engine designs its bands with now (the last control point ends
        // the block), published as they are: with them, the curve is the engine's own
        // response.
        for (int b = 0; b < Params::numBands; ++b)
            ASSERT_EQ (p.dynamicOffsetsDb[(size_t) b].load(), p.eqEngine.getDynamicGainDb (b)) << b;

        const ResponseCurve::Response response (
            ResponseCurve::read (Params::handles (p.apvts), p.dynamicOffsetsDb, 48000.0));

        for (double hz : { 100.0, 1000.0, 4000.0, 12000.0 })
            EXPECT_NEAR (response.magnitudeDb (hz), engineMagnitudeDb (p.eqEngine, { 2, 5 }, hz, 48000.0), 1.0e-6);
    }

    EXPECT_LT (p.dynamicOffsetsDb[2].load(), -3.0f) << "the loud band is being cut";
    EXPECT_GT (p.dynamicOffsetsDb[5].load(), 1.0f) << "the positive range lifts";
}

TEST (ResponseCurve, PathFollowsTheNodeAxesAndStopsBelowNyquist)
{
    ResponseCurve::Inputs inputs;
    auto& bell = inputs.bands[2];
    bell.enabled = true;
    bell.type = Params::bell;
    bell.frequency = 1000.0f;
    bell.gain = 9.0f;
    bell.q = 1.0f;
    inputs.sampleRate = 44100.0;

    const juce::Rectangle<float> area (24.0f, 94.0f, 1052.0f, 254.0f);
    const auto path = ResponseCurve::createPath (inputs, area);

    int points = 0;
    float previousX = -1.0f, yAtNode = 0.0f, yAt50 = 0.0f;

    for (juce::Path::Iterator it (path); it.next();)
    {
        ++points;
        EXPECT_GE (it.x1, previousX + 1.0f) << "at most one point per pixel column";
        previousX = it.x1;

        if (it.x1 == 629.0f) // 1000 Hz lies at x = 629.10
            yAtNode = it.y1;
        if (it.x1 == 165.0f) // about 50 Hz: far from the bell
            yAt50 = it.y1;
    }

    // The bell's node is at y = 348 - 254 * 33 / 48 = 173.4; 0 dB is y = 221.
    EXPECT_NEAR (yAtNode, 173.4f, 0.5f);
    EXPECT_NEAR (yAt50, 221.0f, 0.5f);
    EXPECT_GT (points, 1000);

    // 22050 Hz is at x = 1035.6: nothing is drawn beyond the Nyquist frequency.
    EXPECT_EQ (path.getBounds().getRight(), 1035.0f);

    // A notch goes to minus infinity at its centre: the path stays finite.
    inputs.bands[2].type = Params::notch;
    const auto notch = ResponseCurve::createPath (inputs, area).getBounds();
    EXPECT_TRUE (std::isfinite (notch.getBottom()));
    EXPECT_LE (notch.getBottom(), 348.0f + 254.0f);
}

TEST (ResponseCurve, KeptPlotGivesTheSamePointsAsAFreshOne)
{
    // A plot kept across changes of one band, of the set of bands, of the area and of the
    // sample rate gives exactly the points that a fresh one does, and those are the
    // response's own magnitudes, column by column.
    ResponseCurve::Inputs inputs;

    for (int b : { 1, 4, 7, 10 })
    {
        auto& band = inputs.bands[(size_t) b];
        band.enabled = true;
        band.type = b == 10 ? Params::highShelf : Params::bell;
        band.frequency = 60.0f * (float) (b + 1) * (float) (b + 1);
        band.gain = b % 2 == 0 ? 6.0f : -5.0f;
        band.q = 1.2f;
        band.dynamic = b == 4;
    }

    const juce::Rectangle<float> small (24.0f, 94.0f, 852.0f, 134.0f), large (24.0f, 94.0f, 1052.0f, 254.0f);
    ResponseCurve::Plot plot;

    const auto points = [] (const juce::Path& path)
    {
        std::vector<juce::Point<float>> result;

        for (juce::Path::Iterator it (path); it.next();)
            result.emplace_back (it.x1, it.y1);

        return result;
    };

    const struct
    {
        const char* name;
        std::function<void (ResponseCurve::Inputs&)> change;
        juce::Rectangle<float> area;
    } steps[] = {
        { "first", [] (auto&) {}, large },
        { "a dynamic offset moves", [] (auto& in) { in.offsetsDb[4] = -3.5f; }, large },
        { "a band's gain", [] (auto& in) { in.bands[7].gain = 2.0f; }, large },
        { "a band goes off", [] (auto& in) { in.bands[1].enabled = false; }, large },
        { "another comes on", [] (auto& in) { in.bands[2].enabled = true; }, large },
        { "the area", [] (auto&) {}, small },
        { "the sample rate", [] (auto& in) { in.sampleRate = 96000.0; }, small },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change (inputs);
        const auto kept = points (plot.update (inputs, step.area));
        ASSERT_EQ (kept, points (ResponseCurve::createPath (inputs, step.area)));

        const ResponseCurve::Response response (inputs);
        const double bottom = step.area.getBottom(), height = step.area.getHeight();

        for (size_t c = 0; c < kept.size(); ++c)
        {
            const double hz = 10.0 * std::exp (8.006368 * (double) c / step.area.getWidth());
            const double y = juce::jlimit (bottom - 2.0 * height, bottom + height,
                                           bottom - height * (response.magnitudeDb (hz) + 24.0) / 48.0);
            ASSERT_EQ (kept[c].y, (float) y) << "column " << c;
        }
    }
}

TEST (NodeLabel, ReadableValues)
{
    struct Case
    {
        const char* type;
        float frequency, gain, q;
        bool dynamic;
        float offset;
        const char* expected;
    };

    const Case cases[] = {
        { "Bell", 547.7f, -14.93f, 1.4f, true, -2.14f,
          "3 \xc2\xb7 Bell \xc2\xb7 547.7 Hz \xc2\xb7 \xe2\x88\x92"
          "14.9 dB \xc2\xb7 Q 1.40 \xc2\xb7 dynamic \xe2\x88\x92"
          "2.1 dB" },
        { "High Shelf", 15999.9f, 3.0f, 0.7071f, false, -5.0f,
          "3 \xc2\xb7 High Shelf \xc2\xb7 16.00 kHz \xc2\xb7 3.0 dB \xc2\xb7 Q 0.71" },
        { "Low Cut", 1000.0f, -0.04f, 30.0f, true, 0.0f,
          "3 \xc2\xb7 Low Cut \xc2\xb7 1.00 kHz \xc2\xb7 0.0 dB \xc2\xb7 Q 30.00 \xc2\xb7 dynamic 0.0 dB" },
    };

    for (const auto& c : cases)
    {
        EQEngine::BandSettings band;
        band.frequency = c.frequency;
        band.gain = c.gain;
        band.q = c.q;
        band.dynamic = c.dynamic;
        EXPECT_EQ (nodeLabelText (2, c.type, band, c.offset), juce::String::fromUTF8 (c.expected));
    }
}

TEST_F (ResponseFixture, OffByDefaultAndDrawsNothingNew)
{
    EXPECT_FALSE (editor->isResponseViewShown());
    loneBell();
    const auto image = snapshot();
    EXPECT_EQ (count (image, editor->getLocalBounds(), curveColour), 0);
    EXPECT_EQ (drawnOverBox (image, frequencyLabelStrip), 0) << "no frequency labels";
    EXPECT_EQ (drawnOverBox (image, plus12Label), 0) << "no dB labels";
}

TEST_F (ResponseFixture, CurveMeetsALoneBellsNodeAndStaysInTheGraph)
{
    loneBell();
    editor->setResponseViewShown (true);
    const auto image = snapshot();
    const auto node = editor->bandPoint (2); // (629.1, 173.4)

    // Just beside the node's disc the curve is within a pixel or two of the node's height.
    EXPECT_GT (count (image, { (int) node.x + 8, (int) node.y - 3, 4, 7 }, curveColour), 0);
    EXPECT_GT (count (image, { (int) node.x - 11, (int) node.y - 3, 4, 7 }, curveColour), 0);
    // Far from the bell it lies on 0 dB (y = 221).
    EXPECT_GT (count (image, { 150, 219, 40, 5 }, curveColour), 20);
    // Labels along the bottom edge and at the grid lines.
    EXPECT_GT (drawnOverBox (image, frequencyLabelStrip), 100);
    EXPECT_GT (drawnOverBox (image, plus12Label), 10);

    // Nothing of the curve outside the graph box, even for a band at the top of the range.
    setBand (processor, 2, Params::bandGain, 24.0f);
    setBand (processor, 2, Params::bandQ, 0.1f);
    const auto loud = snapshot();
    EXPECT_EQ (count (loud, { 0, 0, 1100, 94 }, curveColour), 0);
    EXPECT_EQ (count (loud, { 0, 348, 1100, 452 }, curveColour), 0);
}

TEST_F (ResponseFixture, DynamicBandShowsHowFarItMovesNow)
{
    loneBell();
    setBand (processor, 2, Params::bandDynamic, 1.0f);
    editor->setResponseViewShown (true);
    const auto node = editor->bandPoint (2);

    processor.dynamicOffsetsDb[2] = -6.0f; // 6 dB is 31.75 px below the node
    auto image = snapshot();
    EXPECT_GT (count (image, { (int) node.x - 2, (int) node.y + 9, 5, 20 }, barColour), 30);
    EXPECT_EQ (count (image, { (int) node.x - 2, (int) node.y + 36, 5, 10 }, barColour), 0);
    EXPECT_EQ (count (image, { (int) node.x - 2, (int) node.y - 30, 5, 22 }, barColour), 0);

    // Not dynamic: no bar, whatever was published last.
    setBand (processor, 2, Params::bandDynamic, 0.0f);
    image = snapshot();
    EXPECT_EQ (count (image, editor->getLocalBounds(), barColour), 0);
}

TEST_F (ResponseFixture, ChoiceIsRememberedAndTurnedByKeyAndMenu)
{
    editor->setResponseViewShown (true);
    editor.reset();

    VelmoraRurezazaProcessor other;
    auto second = std::make_unique<VelmoraRurezazaEditor> (other);
    EXPECT_TRUE (second->isResponseViewShown()) << "kept per user, not per processor";

    // "C" toggles, with or without Shift; Ctrl+C and Alt+C do not.
    EXPECT_TRUE (second->keyPressed (juce::KeyPress ('c')));
    EXPECT_FALSE (second->isResponseViewShown());
    EXPECT_TRUE (second->keyPressed (juce::KeyPress ('C', juce::ModifierKeys::shiftModifier, 'C')));
    EXPECT_TRUE (second->isResponseViewShown());
    EXPECT_FALSE (second->keyPressed (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (second->keyPressed (juce::KeyPress ('c', juce::ModifierKeys::altModifier, 0)));
    EXPECT_TRUE (second->isResponseViewShown());

    // The menu's tick item shows and changes the same choice.
    auto items = second->createGraphMenu();
    juce::PopupMenu::MenuItemIterator it (items);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Show response curve");
    EXPECT_TRUE (it.getItem().isTicked);
    second->handleGraphMenuItem (VelmoraRurezazaEditor::showResponseItem);
    EXPECT_FALSE (second->isResponseViewShown());

    second.reset();
    VelmoraRurezazaEditor third (other);
    EXPECT_FALSE (third.isResponseViewShown());
}

TEST (EditorSettings, OnlyWhatThisVersionWritesTurnsTheViewOn)
{
    const TemporaryHome home;
    const auto file = home.getFolder().getChildFile ("editor.settings");

    struct Case
    {
        const char* name;
        std::string content;
        bool expected;
    };

    const Case cases[] = {
        { "as written", "# comment\nresponseCurve=1\n", true },
        { "off", "responseCurve=0\n", false },
        { "spaces and CRLF", "  responseCurve = true \r\n", true },
        { "last line wins", "responseCurve=1\nresponseCurve=0\n", false },
        { "other value", "responseCurve=yes please\n", false },
        { "other key", "responseCurves=1\n", false },
        { "binary", std::string ("\xff\xfe\x00responseCurve=1", 18), false },
        { "invalid UTF-8 around a good line", "\xc3\x28\xe2\x82\nresponseCurve=1\n\xf0\x28\x8c\xbc", true },
        { "too large", std::string (5000, '\n') + "responseCurve=1\n", false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithData (c.content.data(), c.content.size()));
        EXPECT_EQ (EditorSettings::readResponseCurve (file), c.expected);
    }

    file.deleteFile();
    EXPECT_FALSE (EditorSettings::readResponseCurve (file)) << "missing";
    file.createDirectory();
    EXPECT_FALSE (EditorSettings::readResponseCurve (file)) << "a folder in its place";
    file.deleteRecursively();

    // Written into folders that do not exist yet, and read back.
    const auto nested = home.getFolder().getChildFile ("a/b/editor.settings");
    ASSERT_TRUE (EditorSettings::writeResponseCurve (nested, true));
    EXPECT_TRUE (EditorSettings::readResponseCurve (nested));
    ASSERT_TRUE (EditorSettings::writeResponseCurve (nested, false));
    EXPECT_FALSE (EditorSettings::readResponseCurve (nested));
}

TEST_F (ResponseFixture, HoverShowsTheNodesValuesWithTheViewOff)
{
    setBand (processor, 2, Params::bandFrequency, 547.7f);
    setBand (processor, 2, Params::bandGain, -14.93f);
    setBand (processor, 2, Params::bandQ, 1.4f);
    setBand (processor, 2, Params::bandDynamic, 1.0f);
    processor.dynamicOffsetsDb[2] = -2.1f;
    const auto node = editor->bandPoint (2);

    editor->mouseMove (eventAt (node + juce::Point<float> (20.0f, 0.0f)));
    ASSERT_EQ (editor->getHoveredBand(), 2);
    EXPECT_EQ (editor->hoverText(), juce::String::fromUTF8 ("3 \xc2\xb7 Bell \xc2\xb7 547.7 Hz \xc2\xb7 \xe2\x88\x92"
                                                            "14.9 dB \xc2\xb7 Q 1.40 \xc2\xb7 dynamic \xe2\x88\x92"
                                                            "2.1 dB"));

    // The label sits to the right of the node, in the label's text colour.
    const auto image = snapshot();
    EXPECT_GT (count (image, { (int) node.x + 16, (int) node.y - 10, 200, 20 }, curveColour), 30);

    // Beyond the press's 28 pixels, on a disabled band and outside the graph: no label.
    editor->mouseMove (eventAt (node + juce::Point<float> (29.0f, 0.0f)));
    EXPECT_EQ (editor->getHoveredBand(), -1);
    EXPECT_TRUE (editor->hoverText().isEmpty());
    editor->mouseMove (eventAt (editor->bandPoint (8)));
    EXPECT_EQ (editor->getHoveredBand(), -1);
    editor->mouseMove (eventAt (node));
    editor->mouseExit (eventAt ({ 5.0f, 5.0f }));
    EXPECT_EQ (editor->getHoveredBand(), -1);
    EXPECT_EQ (count (snapshot(), editor->getLocalBounds(), curveColour), 0);
}

TEST_F (ResponseFixture, WheelTurnsQLogarithmicallyAsOneGesture)
{
    struct Gestures : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { begins.push_back (i); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { ends.push_back (i); }
        std::vector<int> begins, ends;
    } gestures;

    processor.addListener (&gestures);
    const int band3Q = 14 + 2 * 10 + Params::bandQ;
    const auto node = editor->bandPoint (2);
    setBand (processor, 2, Params::bandQ, 1.0f);

    // Four notches up, then two down: a net two notches, 2^(2 * 0.2 * 1.25) = 1.41.
    for (float delta : { 0.2f, 0.2f, 0.2f, 0.2f, -0.2f, -0.2f })
        wheel (node + juce::Point<float> (5.0f, 5.0f), delta);

    EXPECT_NEAR (value ("band3Q"), std::exp2 (0.5f), 1.0e-3f);
    EXPECT_EQ (gestures.begins, std::vector<int> { band3Q });
    EXPECT_TRUE (gestures.ends.empty()) << "the run is still going";

    juce::Thread::sleep ((int) VelmoraRurezazaEditor::wheelPauseMs + 50);
    editor->timerCallback();
    EXPECT_EQ (gestures.ends, std::vector<int> { band3Q });

    // The whole run is one step back.
    ASSERT_TRUE (processor.history.canUndo());
    processor.history.undo();
    EXPECT_NEAR (value ("band3Q"), 1.0f, 1.0e-5f);
    EXPECT_FALSE (processor.history.canUndo());

    // Limited to the range; away from every node the wheel changes nothing.
    for (int i = 0; i < 40; ++i)
        wheel (node, 1.0f);
    EXPECT_FLOAT_EQ (value ("band3Q"), 30.0f);
    wheel ({ 100.0f, 330.0f }, 1.0f);
    EXPECT_FLOAT_EQ (value ("band1Q"), 0.7071f);
    EXPECT_FLOAT_EQ (value ("band3Q"), 30.0f);

    processor.removeListener (&gestures);
}

// Hearing a band alone: Alt held on a press of its node listens until the release; the
// node's menu switches it on and off (ticked while on); a press without Alt, undo and a
// closing editor leave or end it as a user expects. It is never a parameter: the state
// and the undo history do not change.
TEST_F (ResponseFixture, ListeningFollowsAltPressesAndTheNodesMenuAndEndsWithTheEditor)
{
    loneBell();
    editor->setSize (1100, 800);
    const auto node = editor->bandPoint (2);
    juce::MemoryBlock stateBefore;
    processor.getStateInformation (stateBefore);

    editor->mouseDown (eventAt (node, juce::ModifierKeys::altModifier));
    EXPECT_EQ (processor.listeningTo(), 2) << "Alt and a press on band 3's node";
    editor->mouseUp (eventAt (node, juce::ModifierKeys::altModifier));
    EXPECT_EQ (processor.listeningTo(), -1) << "the release ends it";

    editor->mouseDown (eventAt (node));
    editor->mouseUp (eventAt (node));
    EXPECT_EQ (processor.listeningTo(), -1) << "a press without Alt does not listen";

    const auto firstItem = [&]
    {
        auto menu = editor->createGraphMenu (2);
        juce::PopupMenu::MenuItemIterator it (menu);
        EXPECT_TRUE (it.next());
        return it.getItem();
    };
    EXPECT_EQ (firstItem().text, "Listen to band 3");
    EXPECT_FALSE (firstItem().isTicked);
    const juce::Rectangle<int> graphHead { 350, 96, 400, 26 };
    const int drawnBefore = drawnOverBox (snapshot(), graphHead);

    editor->handleGraphMenuItem (VelmoraRurezazaEditor::listenItem, 2);
    EXPECT_EQ (processor.listeningTo(), 2);
    EXPECT_TRUE (firstItem().isTicked);
    editor->mouseDown (eventAt (node));
    editor->mouseUp (eventAt (node));
    EXPECT_EQ (processor.listeningTo(), 2) << "switched on from the menu, it outlasts a press";

    // The graph says so.
    EXPECT_GT (drawnOverBox (snapshot(), graphHead), drawnBefore + 50);

    EXPECT_FALSE (processor.history.canUndo()) << "listening is no step of the history";
    juce::MemoryBlock stateWhileListening;
    processor.getStateInformation (stateWhileListening);
    EXPECT_EQ (stateWhileListening, stateBefore) << "nor part of the state";

    editor->handleGraphMenuItem (VelmoraRurezazaEditor::listenItem, 2);
    EXPECT_EQ (processor.listeningTo(), -1) << "chosen again, it stops";

    editor->handleGraphMenuItem (VelmoraRurezazaEditor::listenItem, 2);
    editor.reset();
    EXPECT_EQ (processor.listeningTo(), -1) << "it ends with the editor";

    // Without a node under the click there is no listen item.
    editor = std::make_unique<VelmoraRurezazaEditor> (processor);
    auto menu = editor->createGraphMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Show response curve");
}
