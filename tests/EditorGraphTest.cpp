#include "editor/PluginEditor.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changes.push_back (index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        begins.push_back (index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }

    std::vector<int> changes, begins, ends;
};

struct GraphFixture
{
    VelmoraRurezazaProcessor processor;
    VelmoraRurezazaEditor editor { processor };

    float value (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float plainValue) { testing_support::setParam (processor, id, plainValue); }

    juce::MouseEvent eventAt (juce::Point<float> position) { return testing_support::mouseEventAt (editor, position); }

    void press (juce::Point<float> position) { editor.mouseDown (eventAt (position)); }
    void drag (juce::Point<float> position) { editor.mouseDrag (eventAt (position)); }

    // Pixels of exactly `colour` in the 14 x 14 square around a node centre.
    int pixelsAround (juce::Point<float> centre, juce::Colour colour)
    {
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
        int count = 0;

        for (int y = (int) centre.y - 7; y <= (int) centre.y + 7; ++y)
            for (int x = (int) centre.x - 7; x <= (int) centre.x + 7; ++x)
                count += image.getPixelAt (x, y) == colour ? 1 : 0;

        return count;
    }
};

const juce::Colour nodeColour { 0xff5cf2c7 };
const juce::Colour selectedColour { 0xffffc857 };
} // namespace

TEST (EditorGraph, NodeCentres)
{
    struct Case
    {
        int w, h;
        float frequency, gainDb, x, y;
    };

    const Case cases[] = {
        { 1100, 800, 1000.0f, 0.0f, 629.10f, 221.0f },    { 1100, 800, 10.0f, 24.0f, 24.0f, 94.0f },
        { 1100, 800, 30000.0f, -24.0f, 1076.0f, 348.0f }, { 1100, 800, 100.0f, 12.0f, 326.55f, 157.5f },
        { 900, 680, 1000.0f, 0.0f, 514.06f, 161.0f },     { 1800, 1200, 1000.0f, 0.0f, 1031.73f, 421.0f },
    };

    GraphFixture f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + ", " + juce::String (c.frequency) + " Hz");
        f.editor.setSize (c.w, c.h);
        f.set ("band6Frequency", c.frequency);
        f.set ("band6Gain", c.gainDb);

        const auto p = f.editor.bandPoint (5);
        EXPECT_NEAR (p.x, c.x, 0.01f);
        EXPECT_NEAR (p.y, c.y, 0.01f);
    }
}

TEST (EditorGraph, DragMapsPositionToFrequencyAndGain)
{
    struct Case
    {
        float x, y, frequency, gainDb, frequencyTolerance;
    };

    const Case cases[] = {
        { 550.0f, 300.0f, 547.7f, -14.93f, 0.05f },
        { 24.0f, 94.0f, 10.0f, 24.0f, 0.001f },
        { 629.1f, 221.0f, 1000.0f, 0.0f, 0.05f },
        { 1075.99f, 347.99f, 29980.0f, -24.0f, 20.0f },
    };

    GraphFixture f; // band 1 is selected in a new editor
    GestureCounter gestures;
    f.processor.addListener (&gestures);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        gestures = {};
        f.drag ({ c.x, c.y });

        EXPECT_NEAR (f.value ("band1Frequency"), c.frequency, c.frequencyTolerance);
        EXPECT_NEAR (f.value ("band1Gain"), c.gainDb, 0.005f);

        // One complete gesture per parameter, frequency first.
        const std::vector<int> frequencyThenGain { 16, 17 };
        EXPECT_EQ (gestures.begins, frequencyThenGain);
        EXPECT_EQ (gestures.ends, frequencyThenGain);
    }

    f.processor.removeListener (&gestures);
}

TEST (EditorGraph, EventsOutsideTheGraphAreIgnored)
{
    GraphFixture f;
    f.press (f.editor.bandPoint (2)); // select band 3
    ASSERT_EQ (f.editor.getSelectedBand(), 2);
    f.set ("band3Frequency", 500.0f);
    f.set ("band3Gain", 3.0f);

    // Just above, left of, right of and below the graph (24, 94, 1052, 254).
    const juce::Point<float> outside[] = {
        { 550.0f, 93.0f }, { 23.9f, 200.0f }, { 1076.0f, 200.0f }, { 550.0f, 348.0f }
    };

    for (const auto& p : outside)
    {
        f.press (p);
        f.drag (p);
        EXPECT_EQ (f.editor.getSelectedBand(), 2) << p.toString();
        EXPECT_FLOAT_EQ (f.value ("band3Frequency"), 500.0f) << p.toString();
        EXPECT_FLOAT_EQ (f.value ("band3Gain"), 3.0f) << p.toString();
    }
}

TEST (EditorGraph, PressSelectsNearestAndRebindsOnlyWhenClose)
{
    GraphFixture f;
    f.set ("band2Dynamic", 1.0f);
    f.set ("band2Threshold", -10.0f);
    f.set ("band2Range", 4.0f);
    const auto node2 = f.editor.bandPoint (1);

    // 30 px below band 2's node: band 2 is highlighted, the details stay on band 1.
    f.press (node2 + juce::Point<float> (0.0f, 30.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 1);
    EXPECT_FALSE (f.editor.dynamicButton.getToggleState());
    EXPECT_DOUBLE_EQ (f.editor.thresholdSlider.getValue(), -24.0);
    EXPECT_GT (f.pixelsAround (node2, selectedColour), 60);
    EXPECT_EQ (f.pixelsAround (f.editor.bandPoint (0), selectedColour), 0);

    f.editor.thresholdSlider.setValue (-30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.value ("band1Threshold"), -30.0f) << "still bound to band 1";
    EXPECT_FLOAT_EQ (f.value ("band2Threshold"), -10.0f);

    // 20 px away: the details follow band 2 and nothing is written by re-binding.
    f.press (node2 + juce::Point<float> (0.0f, 20.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 1);
    EXPECT_TRUE (f.editor.dynamicButton.getToggleState());
    EXPECT_DOUBLE_EQ (f.editor.thresholdSlider.getValue(), -10.0);
    EXPECT_DOUBLE_EQ (f.editor.rangeSlider.getValue(), 4.0);
    EXPECT_FLOAT_EQ (f.value ("band1Threshold"), -30.0f);
    EXPECT_FLOAT_EQ (f.value ("band1Dynamic"), 0.0f);
}

TEST (EditorGraph, SelectingAnotherBandLeavesTheFormerOneAlone)
{
    GraphFixture f;
    f.set ("band5Frequency", 2000.0f);
    f.set ("band5Threshold", -60.0f);
    f.set ("band5Range", 12.0f);

    f.press (f.editor.bandPoint (2));
    ASSERT_EQ (f.editor.getSelectedBand(), 2);
    f.editor.dynamicButton.setToggleState (true, juce::sendNotificationSync);
    f.editor.thresholdSlider.setValue (-12.0, juce::sendNotificationSync);
    f.editor.rangeSlider.setValue (-3.0, juce::sendNotificationSync);

    f.press (f.editor.bandPoint (4));
    ASSERT_EQ (f.editor.getSelectedBand(), 4);
    EXPECT_FLOAT_EQ (f.value ("band3Dynamic"), 1.0f);
    EXPECT_FLOAT_EQ (f.value ("band3Threshold"), -12.0f);
    EXPECT_FLOAT_EQ (f.value ("band3Range"), -3.0f);
    EXPECT_FALSE (f.editor.dynamicButton.getToggleState());
    EXPECT_DOUBLE_EQ (f.editor.thresholdSlider.getValue(), -60.0);
    EXPECT_DOUBLE_EQ (f.editor.rangeSlider.getValue(), 12.0);
    EXPECT_FLOAT_EQ (f.value ("band5Threshold"), -60.0f);

    // A new editor starts on band 1 whatever the previous one showed.
    VelmoraRurezazaEditor second (f.processor);
    EXPECT_EQ (second.getSelectedBand(), 0);
    EXPECT_DOUBLE_EQ (second.thresholdSlider.getValue(), -24.0);
    second.thresholdSlider.setValue (-40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.value ("band1Threshold"), -40.0f);
}

TEST (EditorGraph, DisabledBandHasNoNodeButCanBePickedAndDragged)
{
    GraphFixture f;
    ASSERT_FLOAT_EQ (f.value ("band6Enabled"), 0.0f);
    const auto node6 = f.editor.bandPoint (5); // 1000 Hz, 0 dB: (629.1, 221)

    EXPECT_EQ (f.pixelsAround (node6, nodeColour), 0);
    EXPECT_GT (f.pixelsAround (f.editor.bandPoint (1), nodeColour), 60) << "enabled band 2 is drawn";
    EXPECT_GT (f.pixelsAround (f.editor.bandPoint (0), selectedColour), 60) << "band 1 starts selected";

    f.press (node6 + juce::Point<float> (3.0f, 4.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 5);
    f.drag ({ 550.0f, 300.0f });
    EXPECT_NEAR (f.value ("band6Frequency"), 547.7f, 0.05f);
    EXPECT_NEAR (f.value ("band6Gain"), -14.93f, 0.005f);
    EXPECT_FLOAT_EQ (f.value ("band6Enabled"), 0.0f);
    EXPECT_FLOAT_EQ (f.value ("band1Gain"), 0.0f);
}

TEST (EditorGraph, CoincidentNodesPickTheLowerBand)
{
    GraphFixture f;

    for (const char* band : { "band9", "band7", "band5" })
    {
        f.set (juce::String (band) + "Frequency", 700.0f);
        f.set (juce::String (band) + "Gain", 6.0f);
    }

    f.press (f.editor.bandPoint (6) + juce::Point<float> (10.0f, 0.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 4);
}

TEST (EditorGraph, PaintDrawsBackgroundBoxAndGrid)
{
    GraphFixture f;
    const auto image = f.editor.createComponentSnapshot (f.editor.getLocalBounds());

    struct Probe
    {
        int x, y;
        juce::uint32 argb;
    };

    // Grid lines at (int) (94 + 254 k / 8): 125, 157, 189, 221, 252, 284, 316.
    const Probe probes[] = {
        { 5, 5, 0xff090b10 },     { 1090, 790, 0xff090b10 }, { 100, 124, 0xff171b24 }, { 100, 125, 0xff2b3240 },
        { 100, 126, 0xff171b24 }, { 100, 252, 0xff2b3240 },  { 100, 253, 0xff171b24 }, { 900, 316, 0xff2b3240 },
        { 900, 330, 0xff171b24 }, { 900, 221, 0xff2b3240 },
    };

    for (const auto& p : probes)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), p.argb) << p.x << ", " << p.y;

    // Somewhere in the title's box there is white text.
    bool white = false;

    for (int y = 18; y < 52 && !white; ++y)
        for (int x = 24; x < 200 && !white; ++x)
            white = image.getPixelAt (x, y) == juce::Colours::white;

    EXPECT_TRUE (white);
}

TEST (EditorGraph, TimerTurnsNewBlocksIntoOutlines)
{
    GraphFixture f;
    f.processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int n = 0; n < 9; ++n) // 4608 samples: one complete run
    {
        for (int i = 0; i < 512; ++i)
        {
            const float s = 0.5f * (float) std::sin (0.05 * (n * 512 + i));
            block.setSample (0, i, s);
            block.setSample (1, i, s);
        }

        f.processor.processBlock (block, midi);
    }

    EXPECT_TRUE (f.editor.getInputSpectrumPath().isEmpty());
    f.editor.timerCallback();

    for (const auto* path : { &f.editor.getInputSpectrumPath(), &f.editor.getOutputSpectrumPath() })
    {
        ASSERT_FALSE (path->isEmpty());
        const auto bounds = path->getBounds();
        EXPECT_FLOAT_EQ (bounds.getX(), 24.0f);
        EXPECT_NEAR (bounds.getRight(), 24.0f + 1052.0f * 0.99994f, 0.05f);
        EXPECT_LE (bounds.getBottom(), 348.0f);
    }

    // No new block: the outlines stay as they are.
    const auto before = f.editor.getOutputSpectrumPath().getBounds();
    f.editor.setSize (1400, 900);
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getOutputSpectrumPath().getBounds(), before);
}
