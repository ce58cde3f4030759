/*
 * Drives the editor's frequency-response graph with mouse events built here and with direct
 * parameter writes. The tests check where band nodes sit, how a press, drag or double-click picks,
 * moves or adds a band, and what reaches the host as change gestures and undo steps. They also
 * check what is painted and how the timer turns processed audio into spectrum outlines. Each
 * GraphFixture owns its own processor and editor, so a fresh fixture starts from default
 * parameters and an empty history. The expected coordinates assume the graph rectangle (24, 94,
 * 1052, 254) of an 1100 x 800 window, which tests that never resize also rely on.
 */
#include "editor/PluginEditor.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace
{
// Records the parameter index of each host notification in arrival order. Tests can then compare
// the sequence of changes, gesture begins and gesture ends, not only how many arrived.
// Whole-processor changes are ignored.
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

// Members are built in order, so the editor is built after the processor it refers to and
// destroyed before it. The mouse helpers call the editor's handlers directly with events at
// editor-local positions, so no window or message loop is involved.
struct GraphFixture
{
    VelmoraRurezazaProcessor processor;
    VelmoraRurezazaEditor editor { processor };

    // Reads the plain value the parameter tree holds right now, not the normalised one.
    float value (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float plainValue) { testing_support::setParam (processor, id, plainValue); }

    juce::MouseEvent eventAt (juce::Point<float> position) { return testing_support::mouseEventAt (editor, position); }

    void press (juce::Point<float> position) { editor.mouseDown (eventAt (position)); }
    void drag (juce::Point<float> position) { editor.mouseDrag (eventAt (position)); }
    void release (juce::Point<float> position) { editor.mouseUp (eventAt (position)); }

    // Press, drag through `path`, release at its end.
    void dragFrom (juce::Point<float> start, std::initializer_list<juce::Point<float>> path)
    {
        press (start);

        for (auto p : path)
            drag (p);

        // Releases at the last point of the path, so the path must not be empty: an empty list
        // would read before its start.
        release (*(path.end() - 1));
    }

    // A double-click as the mouse delivers it: two presses and releases, then the double-click.
    void doubleClick (juce::Point<float> position)
    {
        // Two press-release pairs run first, so the editor's press handling has already run at
        // that position before the double-click handler sees it.
        for (int click = 0; click < 2; ++click)
        {
            press (position);
            release (position);
        }

        editor.mouseDoubleClick (eventAt (position));
    }

    // Pixels of exactly `colour` in the 14 x 14 square around a node centre.
    int pixelsAround (juce::Point<float> centre, juce::Colour colour)
    {
        // Takes a fresh snapshot on each call, so it reflects any selection or enable state
        // changed since the previous call.
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
        int count = 0;

        // The loops cover offsets -7 to +7 on each axis, 225 pixels in all, and count only exact
        // matches. Antialiased edge pixels therefore add nothing, and the tests ask for more than
        // 60 to mean a drawn node.
        for (int y = (int) centre.y - 7; y <= (int) centre.y + 7; ++y)
            for (int x = (int) centre.x - 7; x <= (int) centre.x + 7; ++x)
                count += image.getPixelAt (x, y) == colour ? 1 : 0;

        return count;
    }
};

// Every parameter back where it was, as far as a round trip through the normalised value allows.
void expectValuesNear (const std::map<juce::String, float>& actual, const std::map<juce::String, float>& expected)
{
    // Sizes must match first; otherwise at() below could throw for an id missing from actual.
    ASSERT_EQ (actual.size(), expected.size());

    for (const auto& [id, v] : expected)
        EXPECT_NEAR (actual.at (id), v, 1.0e-4f * std::max (1.0f, std::abs (v))) << id;
}

// Exact fill colours of an unselected and a selected node, matched pixel for pixel by
// pixelsAround.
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

    // At 1100 x 800, x follows 24 + 1052 * ln(f / 10) / ln(3000) and y follows 221 - 254 * gain /
    // 48. So 1000 Hz gives 24 + 1052 * 0.5752 = 629.10, 100 Hz gives 326.55, and 12 dB gives 221 -
    // 63.5 = 157.5. 10 Hz, 30 kHz, +24 dB and -24 dB land on the edges. The other widths put 1000
    // Hz at 24 + 0.5752 * (width - 48).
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

        // bandPoint takes a zero-based index, so 5 is band 6; its position is computed even though
        // band 6 is never enabled here.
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

    // Inverse of the node mapping. (550, 300) is halfway across, so f = 10 * 3000^0.5 = 547.7 Hz.
    // It is 206 of 254 px down, so gain = 24 - 48 * 206 / 254 = -14.93 dB. The last case stops
    // just inside the right and bottom edges, hence 29980 Hz with a wide tolerance.
    const Case cases[] = {
        { 550.0f, 300.0f, 547.7f, -14.93f, 0.05f },
        { 24.0f, 94.0f, 10.0f, 24.0f, 0.001f },
        { 629.1f, 221.0f, 1000.0f, 0.0f, 0.05f },
        { 1075.99f, 347.99f, 29980.0f, -24.0f, 20.0f },
    };

    GraphFixture f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        // Each case starts on band 1's current node, which the previous case moved, so the drag
        // always picks band 1 up where it was left.
        f.dragFrom (f.editor.bandPoint (0), { { c.x, c.y } });

        EXPECT_EQ (f.editor.getSelectedBand(), 0);
        EXPECT_NEAR (f.value ("band1Frequency"), c.frequency, c.frequencyTolerance);
        EXPECT_NEAR (f.value ("band1Gain"), c.gainDb, 0.005f);
    }
}

TEST (EditorGraph, OneDragIsOneGesturePerParameter)
{
    // However the press ends, the host sees one begin and one end per parameter, frequency
    // first, around all of the drag's values, and the history one step.
    struct Ending
    {
        const char* name;
        std::function<void (GraphFixture&)> end;
    };

    const Ending endings[] = {
        { "release",
          [] (GraphFixture& f) {
              f.release ({ 550.0f, 300.0f });
          } },
        { "the window loses focus",
          [] (GraphFixture& f) { f.editor.focusLost (juce::Component::focusChangedByMouseClick); } },
        { "a press whose release never came is followed by another",
          [] (GraphFixture& f) {
              f.press ({ 1000.0f, 120.0f });
          } },
    };

    // Host indices of band 3's frequency and gain: band index 2 times a stride of 10 after the
    // first 14 parameters, plus each parameter's offset within a band. The vector's order asserts
    // that frequency begins before gain.
    const std::vector<int> band3FrequencyThenGain { 14 + 2 * 10 + Params::bandFrequency,
                                                    14 + 2 * 10 + Params::bandGain };

    for (const auto& ending : endings)
    {
        SCOPED_TRACE (ending.name);
        GraphFixture f;
        const auto before = testing_support::allValues (f.processor);
        GestureCounter gestures;
        f.processor.addListener (&gestures);

        // The gestures open on the press itself, before any movement.
        f.press (f.editor.bandPoint (2));
        EXPECT_EQ (gestures.begins, band3FrequencyThenGain) << "begun on the press";
        EXPECT_TRUE (gestures.ends.empty());

        // Eleven drag events (x = 500, 505 ... 550), each writing frequency and gain, hence the 22
        // changes and no further begins.
        for (float x = 500.0f; x <= 550.0f; x += 5.0f)
            f.drag ({ x, 300.0f });

        EXPECT_EQ (gestures.begins.size(), 2u) << "no gesture per drag event";
        EXPECT_TRUE (gestures.ends.empty());
        EXPECT_EQ (gestures.changes.size(), 22u);

        // Each ending must close both gestures once, in the order they opened.
        ending.end (f);
        EXPECT_EQ (gestures.begins, band3FrequencyThenGain);
        EXPECT_EQ (gestures.ends, band3FrequencyThenGain);

        // After the end, further drag events of that press move nothing.
        f.drag ({ 300.0f, 150.0f });
        // The last real drag left x at 550, so band 3 still reads 547.7 Hz; the stray drag after
        // the end moved nothing.
        EXPECT_NEAR (f.value ("band3Frequency"), 547.7f, 0.05f);
        f.release ({ 300.0f, 150.0f });
        // A late release of the ended press sends no second pair of ends.
        EXPECT_EQ (gestures.ends.size(), 2u);

        // One undo restores every parameter, so the whole drag formed a single history step.
        ASSERT_TRUE (f.processor.history.undo());
        expectValuesNear (testing_support::allValues (f.processor), before);
        EXPECT_FALSE (f.processor.history.canUndo()) << "one step for the drag";
        f.processor.removeListener (&gestures);
    }
}

// The editor exists only in the inner block. Destroying it mid-drag has to end both open gestures
// and close the undo step, which canUndo then shows.
TEST (EditorGraph, EditorClosedDuringADragEndsItsGestures)
{
    VelmoraRurezazaProcessor processor;
    GestureCounter gestures;
    processor.addListener (&gestures);

    {
        VelmoraRurezazaEditor editor (processor);
        editor.mouseDown (testing_support::mouseEventAt (editor, editor.bandPoint (1)));
        editor.mouseDrag (testing_support::mouseEventAt (editor, { 700.0f, 150.0f }));
    }

    EXPECT_EQ (gestures.begins.size(), 2u);
    EXPECT_EQ (gestures.ends, gestures.begins);
    EXPECT_TRUE (processor.history.canUndo()) << "the step is closed";
    processor.removeListener (&gestures);
}

TEST (EditorGraph, EventsOutsideTheGraphAreIgnored)
{
    GraphFixture f;
    f.press (f.editor.bandPoint (2)); // select band 3
    ASSERT_EQ (f.editor.getSelectedBand(), 2);
    // Set after selecting, so the checks below compare against known values rather than band 3's
    // defaults.
    f.set ("band3Frequency", 500.0f);
    f.set ("band3Gain", 3.0f);

    // Just above, left of, right of and below the graph (24, 94, 1052, 254).
    const juce::Point<float> outside[] = {
        { 550.0f, 93.0f }, { 23.9f, 200.0f }, { 1076.0f, 200.0f }, { 550.0f, 348.0f }
    };

    // Each point lies just past an edge of (24, 94, 1052, 254). y 93 and x 23.9 are one step
    // before the top and left. x 1076 and y 348 are the right and bottom edges, which count as
    // outside. Presses there keep band 3 selected, and drags move it nowhere.
    for (const auto& p : outside)
    {
        f.press (p);
        f.drag (p);
        EXPECT_EQ (f.editor.getSelectedBand(), 2) << p.toString();
        EXPECT_FLOAT_EQ (f.value ("band3Frequency"), 500.0f) << p.toString();
        EXPECT_FLOAT_EQ (f.value ("band3Gain"), 3.0f) << p.toString();
    }
}

TEST (EditorGraph, PressSelectsAndRebindsOnlyWithinReach)
{
    GraphFixture f;
    // Band 2 gets details unlike band 1's, so the panel's values reveal which band it is bound to.
    f.set ("band2Dynamic", 1.0f);
    f.set ("band2Threshold", -10.0f);
    f.set ("band2Range", 4.0f);
    const auto node2 = f.editor.bandPoint (1);

    // 30 px below band 2's node: nothing is selected, the details stay on band 1.
    f.press (node2 + juce::Point<float> (0.0f, 30.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 0);
    EXPECT_FALSE (f.editor.dynamicButton.getToggleState());
    // -24 is band 1's threshold, shown because the miss left band 1 selected.
    EXPECT_DOUBLE_EQ (f.editor.thresholdSlider.getValue(), -24.0);
    EXPECT_EQ (f.pixelsAround (node2, selectedColour), 0);
    EXPECT_GT (f.pixelsAround (f.editor.bandPoint (0), selectedColour), 60);

    // Writing through the slider proves the binding itself, not just the displayed value.
    f.editor.thresholdSlider.setValue (-30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.value ("band1Threshold"), -30.0f) << "still bound to band 1";
    EXPECT_FLOAT_EQ (f.value ("band2Threshold"), -10.0f);

    // 20 px away: band 2 is selected, the details follow it and re-binding writes nothing.
    f.press (node2 + juce::Point<float> (0.0f, 20.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 1);
    EXPECT_GT (f.pixelsAround (node2, selectedColour), 60);
    EXPECT_TRUE (f.editor.dynamicButton.getToggleState());
    EXPECT_DOUBLE_EQ (f.editor.thresholdSlider.getValue(), -10.0);
    EXPECT_DOUBLE_EQ (f.editor.rangeSlider.getValue(), 4.0);
    // Re-binding to band 2 left band 1 untouched, so loading a band into the controls writes
    // nothing back to the previous one.
    EXPECT_FLOAT_EQ (f.value ("band1Threshold"), -30.0f);
    EXPECT_FLOAT_EQ (f.value ("band1Dynamic"), 0.0f);
}

TEST (EditorGraph, SelectingAnotherBandLeavesTheFormerOneAlone)
{
    GraphFixture f;
    // Band 5 gets details unlike band 3's, so any leakage between the two selections would show.
    f.set ("band5Enabled", 1.0f);
    f.set ("band5Frequency", 2000.0f);
    f.set ("band5Threshold", -60.0f);
    f.set ("band5Range", 12.0f);

    f.press (f.editor.bandPoint (2));
    ASSERT_EQ (f.editor.getSelectedBand(), 2);
    f.editor.dynamicButton.setToggleState (true, juce::sendNotificationSync);
    f.editor.thresholdSlider.setValue (-12.0, juce::sendNotificationSync);
    f.editor.rangeSlider.setValue (-3.0, juce::sendNotificationSync);

    // Switching must leave band 3 with what was set while it was selected, and show band 5's own
    // values.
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
    // The new editor's slider is bound to band 1, not to the band the other editor showed.
    second.thresholdSlider.setValue (-40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.value ("band1Threshold"), -40.0f);
}

TEST (EditorGraph, OnlyVisibleNodesArePickedUp)
{
    // Band 6 is off (1000 Hz, 0 dB: no node at (629.1, 221)); band 5 is off too, but lies
    // under band 2's node.
    GraphFixture f;
    ASSERT_FLOAT_EQ (f.value ("band6Enabled"), 0.0f);
    // Band 5 is placed exactly on band 2's node while staying disabled.
    f.set ("band5Frequency", f.value ("band2Frequency"));
    f.set ("band5Gain", f.value ("band2Gain"));
    const auto node6 = f.editor.bandPoint (5);

    EXPECT_EQ (f.pixelsAround (node6, nodeColour), 0);
    EXPECT_GT (f.pixelsAround (f.editor.bandPoint (1), nodeColour), 60) << "enabled band 2 is drawn";
    EXPECT_GT (f.pixelsAround (f.editor.bandPoint (0), selectedColour), 60) << "band 1 starts selected";

    // Drags where a disabled band sits and in an empty corner move nothing at all.
    const auto before = testing_support::allValues (f.processor);

    // One start 5 px from band 6's hidden node (offset 3, 4) and one in an empty corner. Neither
    // may pick a band, change a value or add an undo step.
    for (const auto start : { node6 + juce::Point<float> (3.0f, 4.0f), juce::Point<float> (1060.0f, 110.0f) })
    {
        SCOPED_TRACE (start.toString());
        f.dragFrom (start, { { 550.0f, 300.0f }, { 700.0f, 150.0f } });
        EXPECT_EQ (f.editor.getSelectedBand(), 0);
        EXPECT_EQ (testing_support::allValues (f.processor), before);
    }

    EXPECT_FALSE (f.processor.history.canUndo());

    // On band 2's node, band 2 is picked, not the hidden band 5 beneath it.
    f.dragFrom (f.editor.bandPoint (1), { { 550.0f, 300.0f } });
    EXPECT_EQ (f.editor.getSelectedBand(), 1);
    EXPECT_NEAR (f.value ("band2Frequency"), 547.7f, 0.05f);
    EXPECT_FLOAT_EQ (f.value ("band5Frequency"), before.at ("band5Frequency"));
}

TEST (EditorGraph, CoincidentNodesPickTheLowerBand)
{
    GraphFixture f;

    // Bands 3, 5, 7 and 9 share one point, so the order in which they are set does not matter.
    for (const char* band : { "band9", "band7", "band5", "band3" })
    {
        f.set (juce::String (band) + "Enabled", 1.0f);
        f.set (juce::String (band) + "Frequency", 700.0f);
        f.set (juce::String (band) + "Gain", 6.0f);
    }

    f.set ("band3Enabled", 0.0f); // lower, but off

    // Ten pixels right of the shared node, within reach. Band 3 is off, so the lowest enabled band
    // there, band 5 (index 4), wins over 7 and 9.
    f.press (f.editor.bandPoint (6) + juce::Point<float> (10.0f, 0.0f));
    EXPECT_EQ (f.editor.getSelectedBand(), 4);
}

TEST (EditorGraph, DoubleClickOnAnEmptyPlaceAddsABell)
{
    GraphFixture f;
    // Band 5's type and threshold change first, to show that the double-click resets the type to
    // bell but keeps the threshold.
    f.set ("band5Type", (float) Params::notch);
    f.set ("band5Threshold", -50.0f);
    const auto before = testing_support::allValues (f.processor);

    // The first band that is off (5) comes on as a bell where the mouse is, selected.
    f.doubleClick ({ 550.0f, 300.0f });
    EXPECT_FLOAT_EQ (f.value ("band5Enabled"), 1.0f);
    EXPECT_FLOAT_EQ (f.value ("band5Type"), (float) Params::bell);
    // Same mapping as the drag test: (550, 300) gives 547.7 Hz and -14.93 dB.
    EXPECT_NEAR (f.value ("band5Frequency"), 547.7f, 0.05f);
    EXPECT_NEAR (f.value ("band5Gain"), -14.93f, 0.005f);
    EXPECT_EQ (f.editor.getSelectedBand(), 4);
    EXPECT_DOUBLE_EQ (f.editor.thresholdSlider.getValue(), -50.0) << "the details show band 5";
    EXPECT_GT (f.pixelsAround (f.editor.bandPoint (4), selectedColour), 60);

    // One step takes all of it back.
    ASSERT_TRUE (f.processor.history.undo());
    expectValuesNear (testing_support::allValues (f.processor), before);
    EXPECT_FALSE (f.processor.history.canUndo());

    // At the graph's lower right corner: the top of the frequency range, the bottom of gain;
    // with band 5 on again, band 6 is the next.
    f.set ("band5Enabled", 1.0f);
    // Just inside the bottom-right corner: about 29980 Hz and the -24 dB floor. Band 5 is on now,
    // so band 6 is the first band that is off.
    f.doubleClick ({ 1075.99f, 347.99f });
    EXPECT_FLOAT_EQ (f.value ("band6Enabled"), 1.0f);
    EXPECT_NEAR (f.value ("band6Frequency"), 29980.0f, 20.0f);
    EXPECT_FLOAT_EQ (f.value ("band6Gain"), -24.0f);
}

TEST (EditorGraph, DoubleClickAddsNothingNearANodeOutsideTheGraphOrWhenAllBandsAreOn)
{
    GraphFixture f;
    const auto before = testing_support::allValues (f.processor);

    // Near band 3's node, and just below the graph.
    for (const auto p :
         { f.editor.bandPoint (2) + juce::Point<float> (15.0f, 10.0f), juce::Point<float> (550.0f, 348.0f) })
    {
        SCOPED_TRACE (p.toString());
        f.doubleClick (p);
        EXPECT_EQ (testing_support::allValues (f.processor), before);
    }

    // With every band enabled there is no free band, so a double-click in empty space changes
    // nothing and records no step.
    for (int b = 0; b < Params::numBands; ++b)
        f.set (Params::bandId (b, Params::bandEnabled), 1.0f);

    const auto allOn = testing_support::allValues (f.processor);
    f.doubleClick ({ 1060.0f, 110.0f });
    EXPECT_EQ (testing_support::allValues (f.processor), allOn);
    EXPECT_FALSE (f.processor.history.canUndo());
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

    // (5, 5) and (1090, 790) show the window background. The rest pair each grid row with a row
    // beside it showing the graph fill, so a line drawn one pixel off fails.
    for (const auto& p : probes)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), p.argb) << p.x << ", " << p.y;

    // Somewhere in the title's box there is white text.
    bool white = false;

    // Scans the header area (x 24 to 199, y 18 to 51) for any pixel of pure white.
    for (int y = 18; y < 52 && !white; ++y)
        for (int x = 24; x < 200 && !white; ++x)
            white = image.getPixelAt (x, y) == juce::Colours::white;

    EXPECT_TRUE (white);
}

TEST (EditorGraph, TimerTurnsNewBlocksIntoOutlines)
{
    GraphFixture f;
    // At 48 kHz each bin is 48000 / 4096 = 11.72 Hz wide, the width used for the first and last
    // bins below.
    f.processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int n = 0; n < 9; ++n) // 4608 samples: one complete run
    {
        for (int i = 0; i < 512; ++i)
        {
            // A sine at 0.05 rad per sample that stays continuous across blocks, because the phase
            // uses the absolute index n * 512 + i.
            const float s = 0.5f * (float) std::sin (0.05 * (n * 512 + i));
            block.setSample (0, i, s);
            block.setSample (1, i, s);
        }

        f.processor.processBlock (block, midi);
    }

    // Processing alone builds no outline; only timerCallback does.
    EXPECT_TRUE (f.editor.getInputSpectrumPath().isEmpty());
    f.editor.timerCallback();

    // From bin 1 (11.7 Hz) to the column of bin 2047 (23988 Hz), where nodes at those
    // frequencies sit.
    f.set ("band6Frequency", 48000.0f / 4096.0f);
    const float firstX = f.editor.bandPoint (5).x;
    f.set ("band6Frequency", 2047.0f * 48000.0f / 4096.0f);
    const float lastX = f.editor.bandPoint (5).x;

    for (const auto* path : { &f.editor.getInputSpectrumPath(), &f.editor.getOutputSpectrumPath() })
    {
        ASSERT_FALSE (path->isEmpty());
        const auto bounds = path->getBounds();
        EXPECT_NEAR (bounds.getX(), firstX, 0.01f);
        EXPECT_LE (bounds.getRight(), lastX + 0.01f);
        // The right end falls in the same pixel column as bin 2047's x, though not necessarily
        // exactly on it.
        EXPECT_EQ (std::floor (bounds.getRight()), std::floor (lastX));
        // Nothing reaches below the graph's bottom at y 348.
        EXPECT_LE (bounds.getBottom(), 348.0f);
    }

    // No new block: the outlines stay as they are.
    const auto before = f.editor.getOutputSpectrumPath().getBounds();
    // A resize without a new block leaves the outlines as they are, so their bounds keep the old
    // layout.
    f.editor.setSize (1400, 900);
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getOutputSpectrumPath().getBounds(), before);
}

TEST (EditorGraph, ToneAtANodesFrequencyPeaksAtTheNode)
{
    // A tone's highest point in both outlines lies at the node of a band set to its
    // frequency, whatever the sample rate: as near as the nearest bin (half a bin's width,
    // plus half a pixel for the column).
    struct Case
    {
        double sampleRate;
        float frequency;
    };

    const Case cases[] = { { 44100.0, 1000.0f }, { 96000.0, 480.0f }, { 96000.0, 12000.0f }, { 44100.0, 100.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, tone " + juce::String (c.frequency));
        GraphFixture f;
        f.processor.prepareToPlay (c.sampleRate, 512);
        f.set ("band6Enabled", 1.0f);
        f.set ("band6Frequency", c.frequency);
        f.set ("band6Gain", 0.0f);

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        // Counts samples across all blocks, so the tone's phase runs on without a jump at block
        // boundaries.
        int position = 0;

        for (int n = 0; n < 9; ++n)
        {
            for (int i = 0; i < 512; ++i, ++position)
            {
                const float s = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * c.frequency * position /
                                                          c.sampleRate);
                block.setSample (0, i, s);
                block.setSample (1, i, s);
            }

            f.processor.processBlock (block, midi);
        }

        f.editor.timerCallback();
        const float nodeX = f.editor.bandPoint (5).x;
        // The tolerance in pixels is 1052 / ln(3000) px per unit of ln f, times the log-width of
        // half a bin, plus half a pixel. At 44.1 kHz and 1000 Hz, half a bin is 5.38 Hz, giving
        // 131.4 * 0.00537 + 0.5 = 1.21 px. At 100 Hz it grows to about 7.4 px.
        const double halfBin = c.sampleRate / 4096.0 / 2.0;
        const float tolerance = (float) (1052.0 / std::log (3000.0) * std::log1p (halfBin / c.frequency)) + 0.5f;

        for (const auto* path : { &f.editor.getInputSpectrumPath(), &f.editor.getOutputSpectrumPath() })
        {
            // Starts below any real point; the smallest y, which is the highest point drawn, is
            // kept.
            juce::Point<float> peak { 0.0f, 1.0e9f };

            // x1 and y1 are the end point of each path element, so only segment ends are compared.
            for (juce::Path::Iterator it (*path); it.next();)
                if (it.y1 < peak.y)
                    peak = { it.x1, it.y1 };

            EXPECT_NEAR (peak.x, nodeX, tolerance);
        }
    }
}
