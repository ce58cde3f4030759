/*
 * Tests the editor's preset box and its two snapshot slots against a live processor. Each test
 * builds a PresetFixture, which owns a processor and an editor bound to it, then drives the editor
 * as a user would. choose selects a box item synchronously, and the store and recall buttons are
 * pressed through their onClick callbacks. Values are read back from the processor's state tree,
 * one at a time or as a whole id-to-value map, so a test can show that an action touched exactly
 * the parameters it should. The fixture also counts gesture begins reported to it as a listener.
 */
#include "editor/PluginEditor.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct PresetFixture : juce::AudioProcessorListener
{
    // Declared before editor, so it is constructed first and destroyed last; the editor is built
    // on it.
    VelmoraRurezazaProcessor processor;
    VelmoraRurezazaEditor editor { processor };
    // Counts calls to audioProcessorParameterChangeGestureBegin; tests reset it to zero just
    // before the action they check.
    int gestures = 0;

    // Registered for the fixture's whole life; the destructor body removes it before any member is
    // destroyed.
    PresetFixture() { processor.addListener (this); }
    ~PresetFixture() override { processor.removeListener (this); }

    // Reads the plain stored value, so a 300 Hz frequency reads as 300 rather than a normalised
    // fraction.
    float value (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float plainValue) { testing_support::setParam (processor, id, plainValue); }

    // As a click in the box's menu does it, but delivered at once.
    void choose (int itemId) { editor.presetBox.setSelectedId (itemId, juce::sendNotificationSync); }

    std::map<juce::String, float> allValues() const { return testing_support::allValues (processor); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
};

// One row of the expected preset table: bands holds frequency, gain and Q for bands 1 to 4, and
// master holds six values in the order of masterIds.
struct Expected
{
    const char* name;
    float bands[4][3];
    float master[6];
};

// Row k belongs to box item id k + 1, which the choose (index + 1) call below relies on.
const Expected expectedPresets[] = {
    { "Strings Clarity",
      { { 30, 0, 0.71f }, { 250, -2, 1.0f }, { 3200, 1.5f, 0.8f }, { 16000, 1.0f, 0.7f } },
      { 8, 25, 18, 30, 15, 8 } },
    { "Brass Control",
      { { 45, 0, 0.71f }, { 300, -3, 1.2f }, { 2800, -1.5f, 2.0f }, { 11000, 2.0f, 0.8f } },
      { -8, 45, 35, 12, 28, 12 } },
    { "Trailer Impact",
      { { 25, 0, 0.71f }, { 180, -2.5f, 0.9f }, { 4500, -2.0f, 2.5f }, { 14000, 1.5f, 0.7f } },
      { 5, 75, 42, 28, 35, 24 } },
    { "Dialogue Space",
      { { 80, 0, 0.71f }, { 350, -3.5f, 1.1f }, { 2200, -2.0f, 1.5f }, { 9000, -1.0f, 1.0f } },
      { -12, 30, 12, 22, 48, 5 } },
};

const char* const masterIds[] = { "tone", "tight", "body", "clarity", "focus", "drive" };
} // namespace

// Every parameter set here is moved off its default first. A preset that reset something outside
// its table, or failed to set something inside it, then shows up in the before/after comparison.
TEST (Presets, EachPresetSetsItsTableAndNothingElse)
{
    for (int index = 0; index < 4; ++index)
    {
        const auto& e = expectedPresets[index];
        SCOPED_TRACE (e.name);
        PresetFixture f;
        f.set ("band3Enabled", 0.0f);
        f.set ("band5Frequency", 777.0f);
        f.set ("band2Type", 5.0f);
        f.set ("band2Threshold", -33.0f);
        f.set ("band2Placement", 4.0f);
        f.set ("band6Placement", 5.0f);
        f.set ("band1Sidechain", 1.0f);
        f.set ("band7Sidechain", 1.0f);
        f.set ("ceiling", -2.0f);
        f.set ("bypass", 1.0f);
        auto before = f.allValues();
        // The set calls above may begin gestures, so the count starts from zero here; applying a
        // preset must begin none on any parameter.
        f.gestures = 0;

        f.choose (index + 1);
        EXPECT_EQ (f.editor.presetBox.getText(), juce::String (e.name));
        EXPECT_EQ (f.gestures, 0);

        auto after = f.allValues();

        for (int band = 0; band < 4; ++band)
        {
            const auto prefix = "band" + juce::String (band + 1);
            // The frequency tolerance is relative, at 0.1 percent: 3200 Hz may be off by 3.2 Hz,
            // but 30 Hz only by 0.03 Hz.
            EXPECT_NEAR (after[prefix + "Frequency"], e.bands[band][0], 1.0e-3f * e.bands[band][0]) << prefix;
            EXPECT_NEAR (after[prefix + "Gain"], e.bands[band][1], 1.0e-4f) << prefix;
            EXPECT_NEAR (after[prefix + "Q"], e.bands[band][2], 1.0e-4f) << prefix;
            EXPECT_EQ (after[prefix + "Enabled"], 1.0f) << prefix;
            EXPECT_EQ (after[prefix + "Placement"], 0.0f) << prefix << " acts as the processing mode says";
            EXPECT_EQ (after[prefix + "Sidechain"], 0.0f) << prefix << " hears its own signal";

            // Each checked key is erased from both maps, so the final comparison covers only
            // parameters the preset must leave alone.
            for (auto* field : { "Frequency", "Gain", "Q", "Enabled", "Placement", "Sidechain" })
                before.erase (prefix + field), after.erase (prefix + field);
        }

        for (int k = 0; k < 6; ++k)
        {
            EXPECT_NEAR (after[masterIds[k]], e.master[k], 1.0e-4f) << masterIds[k];
            before.erase (masterIds[k]);
            after.erase (masterIds[k]);
        }

        // For example, band2Type stays 5, band5Frequency stays 777 and bypass stays 1, all set
        // before choosing.
        EXPECT_EQ (after, before) << "every other parameter keeps its value";
    }
}

// Brass Control is item 2. Band 2 is disabled first and the preset switches it back on, while
// parameters outside its table keep their defaults.
TEST (Presets, BrassControlExample)
{
    PresetFixture f;
    f.set ("band2Enabled", 0.0f);
    f.choose (2);

    EXPECT_NEAR (f.value ("band2Frequency"), 300.0f, 0.01f);
    EXPECT_NEAR (f.value ("band2Q"), 1.2f, 1.0e-5f);
    EXPECT_FLOAT_EQ (f.value ("band2Gain"), -3.0f);
    EXPECT_EQ (f.value ("band2Enabled"), 1.0f);
    EXPECT_FLOAT_EQ (f.value ("band5Frequency"), 500.0f);
    EXPECT_EQ (f.value ("band2Type"), 0.0f);
    EXPECT_FLOAT_EQ (f.value ("band2Threshold"), -24.0f);
    EXPECT_FLOAT_EQ (f.value ("ceiling"), -1.0f);
}

// The box only notifies when its selected id changes. Re-selecting item 1 therefore keeps the
// hand-set gain of 5, while going through item 3 and back applies Strings Clarity's band 2 gain of
// -2 again.
TEST (Presets, ChoosingTheShownPresetAgainDoesNothing)
{
    PresetFixture f;
    f.choose (1);
    f.set ("band2Gain", 5.0f);

    f.choose (1);
    EXPECT_FLOAT_EQ (f.value ("band2Gain"), 5.0f);

    f.choose (3);
    f.choose (1);
    EXPECT_FLOAT_EQ (f.value ("band2Gain"), -2.0f);

    // Clearing the box selects nothing and applies nothing.
    f.set ("band2Gain", 5.0f);
    // Id 0 clears the selection, leaving the box with empty text.
    f.editor.presetBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.value ("band2Gain"), 5.0f);
    EXPECT_EQ (f.editor.presetBox.getText(), juce::String());
}

// Neither slot has been stored. Recall therefore leaves every value unchanged, band4Gain at 7
// included, and both slots stay invalid.
TEST (Snapshots, RecallingAnEmptySlotDoesNothing)
{
    PresetFixture f;
    f.set ("band4Gain", 7.0f);
    const auto before = f.allValues();

    f.editor.recallAButton.onClick();
    f.editor.recallBButton.onClick();
    EXPECT_EQ (f.allValues(), before);
    EXPECT_FALSE (f.processor.snapshotA.isValid());
    EXPECT_FALSE (f.processor.snapshotB.isValid());
}

// Slot A is stored after Dialogue Space is applied over hand-set bypass, processing and
// band12Frequency, so it holds a mix of preset and manual values.
TEST (Snapshots, StoreAndRecallBringBackEveryParameter)
{
    PresetFixture f;
    f.set ("bypass", 1.0f);
    f.set ("processing", 2.0f);
    f.set ("band12Frequency", 9000.0f);
    f.choose (4);
    const auto stored = f.allValues();
    f.editor.storeAButton.onClick();

    // Move a lot, including every band and the switches.
    for (int band = 1; band <= 12; ++band)
    {
        const auto prefix = "band" + juce::String (band);
        f.set (prefix + "Gain", (float) band - 6.0f);
        f.set (prefix + "Enabled", band % 2 == 0 ? 1.0f : 0.0f);
        f.set (prefix + "Release", 1000.0f);
    }

    f.set ("bypass", 0.0f);
    f.set ("processing", 1.0f);
    f.choose (2);
    // Guards the test: if nothing differed here, a recall that did nothing would still pass.
    ASSERT_NE (f.allValues(), stored);

    f.editor.recallAButton.onClick();
    EXPECT_EQ (f.allValues(), stored);
    EXPECT_EQ (f.editor.presetBox.getText(), juce::String ("Brass Control")) << "the box keeps what it showed";

    // The slot keeps its content: a second recall after more changes does the same.
    f.set ("band7Q", 20.0f);
    f.editor.recallAButton.onClick();
    EXPECT_EQ (f.allValues(), stored);

    // Slot B is independent and still empty.
    f.set ("band7Q", 20.0f);
    f.editor.recallBButton.onClick();
    // B was never stored, so this recall leaves band7Q at 20.
    EXPECT_FLOAT_EQ (f.value ("band7Q"), 20.0f);
}

// The slot holds only the latest store: 50 is stored, then -50 is stored over it, and recall gives
// -50.
TEST (Snapshots, SecondStoreReplacesTheFirst)
{
    PresetFixture f;
    f.set ("tone", 50.0f);
    f.editor.storeBButton.onClick();
    f.set ("tone", -50.0f);
    f.editor.storeBButton.onClick();
    f.set ("tone", 0.0f);

    f.editor.recallBButton.onClick();
    EXPECT_FLOAT_EQ (f.value ("tone"), -50.0f);
}

TEST (Snapshots, SlotsOutliveTheEditorAndIgnoreStateRestore)
{
    PresetFixture f;
    f.set ("drive", 80.0f);
    f.editor.storeAButton.onClick();

    juce::MemoryBlock saved;
    f.set ("drive", 20.0f);
    f.processor.getStateInformation (saved);

    const auto slotBefore = f.processor.snapshotA.toXmlString();
    // Restoring the saved state brings drive back to 20 but leaves slot A, which still holds drive
    // 80, as it was.
    f.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (f.processor.snapshotA.toXmlString(), slotBefore);
    EXPECT_FLOAT_EQ (f.value ("drive"), 20.0f);

    // A new editor on the same processor recalls what the first one stored.
    VelmoraRurezazaEditor second (f.processor);
    second.recallAButton.onClick();
    EXPECT_FLOAT_EQ (f.value ("drive"), 80.0f);
}
