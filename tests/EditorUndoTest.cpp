// Undo and redo: one step per user action, all parameters, kept by the processor across
// editors, cleared by a state load, written back through the host-notifying path.
#include "editor/PluginEditor.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Test fixture that builds a processor with an editor on it and counts, through the processor
// listener interface, each parameter change the processor reports to its listeners.
struct UndoFixture : juce::AudioProcessorListener
{
    // Declared before the editor so it is built first and destroyed last, because the editor is
    // constructed from it and must not outlive it.
    VelmoraRurezazaProcessor processor;
    std::unique_ptr<VelmoraRurezazaEditor> editor = std::make_unique<VelmoraRurezazaEditor> (processor);
    // Bound to the processor, not the editor, so it stays valid when a test replaces the editor.
    ParameterHistory& history = processor.history;
    // Raised only by audioProcessorParameterChanged; tests reset it to zero before the action
    // whose notifications they count.
    int notified = 0;

    UndoFixture() { processor.addListener (this); }
    // The destructor body runs before the members are destroyed, so the listener is removed while
    // the processor still exists.
    ~UndoFixture() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++notified; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Reads the plain (not normalised) value through the parameter's atomic, so it shows what the
    // audio side would see.
    float value (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    // A change from outside the editor: the host or automation.
    void set (const juce::String& id, float plainValue) { testing_support::setParam (processor, id, plainValue); }

    std::map<juce::String, float> allValues() const { return testing_support::allValues (processor); }

    juce::MouseEvent eventAt (juce::Point<float> position) { return testing_support::mouseEventAt (*editor, position); }

    // Press on a node, drag through a few points, release.
    void dragNode (int band, std::initializer_list<juce::Point<float>> path)
    {
        // The press starts exactly on the band's node so that the drag grabs that node rather than
        // empty graph space.
        const auto start = editor->bandPoint (band);
        editor->mouseDown (eventAt (start));

        for (auto p : path)
            editor->mouseDrag (eventAt (p));

        // Releases at the last path point, so the path must not be empty or this dereferences
        // before begin.
        editor->mouseUp (eventAt (*(path.end() - 1)));
    }

    // Returns whether the editor consumed the key, which lets tests check that unbound keys are
    // passed on.
    bool key (int code, juce::ModifierKeys mods) { return editor->keyPressed (juce::KeyPress (code, mods, 0)); }

    static constexpr auto ctrl = juce::ModifierKeys::ctrlModifier;
    static constexpr auto shift = juce::ModifierKeys::shiftModifier;
};

// The tolerance is relative above magnitude 1 and absolute below it: for v = 1000 it is 0.1, for v
// = 0.5 it is 1e-4. Sizes are compared first so a missing or extra parameter fails before any
// lookup.
void expectNear (const std::map<juce::String, float>& actual, const std::map<juce::String, float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (const auto& [id, v] : expected)
        EXPECT_NEAR (actual.at (id), v, 1.0e-4f * std::max (1.0f, std::abs (v))) << id;
}
} // namespace

TEST (EditorUndo, WholeDragIsOneStepWithKeysAndMenu)
{
    UndoFixture f;
    const auto before = f.allValues();
    // Band index 2 drives the band3 parameters, so node indices are zero-based while parameter ids
    // count from one.
    f.dragNode (2, { { 500.0f, 200.0f }, { 520.0f, 260.0f }, { 550.0f, 300.0f } });
    const float draggedFrequency = f.value ("band3Frequency");
    ASSERT_NEAR (draggedFrequency, 547.7f, 0.05f);
    ASSERT_NEAR (f.value ("band3Gain"), -14.93f, 0.005f);

    // The menu offers Undo now, not Redo.
    auto menu = f.editor->createGraphMenu();
    // Walks the menu's top-level items in order, so the check below also fixes their order and
    // enabled state.
    juce::PopupMenu::MenuItemIterator it (menu);
    std::vector<std::pair<juce::String, bool>> items;
    while (it.next())
        items.emplace_back (it.getItem().text, it.getItem().isEnabled);
    const std::vector<std::pair<juce::String, bool>> expected { { "Show response curve", true },
                                                                { "Undo", true },
                                                                { "Redo", false } };
    EXPECT_EQ (items, expected);

    // Ctrl+Z takes the whole drag back in one step, through the host-notifying path.
    f.notified = 0;
    EXPECT_TRUE (f.key ('z', UndoFixture::ctrl));
    expectNear (f.allValues(), before);
    EXPECT_EQ (f.notified, 2) << "frequency and gain, each once";
    EXPECT_FALSE (f.history.canUndo());

    // Ctrl+Shift+Z and Ctrl+Y redo; the menu items do the same as the keys.
    EXPECT_TRUE (f.key ('Z', UndoFixture::ctrl | UndoFixture::shift));
    EXPECT_FLOAT_EQ (f.value ("band3Frequency"), draggedFrequency);
    f.editor->handleGraphMenuItem (VelmoraRurezazaEditor::undoItem);
    expectNear (f.allValues(), before);
    EXPECT_TRUE (f.key ('y', UndoFixture::ctrl));
    EXPECT_FLOAT_EQ (f.value ("band3Frequency"), draggedFrequency);
    f.editor->handleGraphMenuItem (VelmoraRurezazaEditor::undoItem);
    f.editor->handleGraphMenuItem (VelmoraRurezazaEditor::redoItem);
    EXPECT_FLOAT_EQ (f.value ("band3Frequency"), draggedFrequency);

    // Nothing more to redo; a plain Z is not a command.
    EXPECT_FALSE (f.history.canRedo());
    // Without Ctrl the key must be passed on (false), so typing a letter does not undo.
    EXPECT_FALSE (f.key ('z', {}));
}

TEST (EditorUndo, EachControlActionIsOneStep)
{
    UndoFixture f;

    // One editor gesture, and the parameter ids that must differ after it; other parameters are
    // left unchecked.
    struct Action
    {
        const char* name;
        std::function<void (VelmoraRurezazaEditor&)> perform;
        std::vector<const char*> changed;
    };

    const Action actions[] = {
        { "knob turn from press to release",
          [] (auto& e)
          {
              // Brackets the four setValue calls in a single begin/end gesture, which is what
              // makes the whole turn one undo step instead of four.
              juce::Slider::ScopedDragNotification drag (e.bandGainKnobs[4]);
              for (double v : { 1.0, 2.5, 4.0, 6.0 })
                  e.bandGainKnobs[4].setValue (v, juce::sendNotificationSync);
          },
          { "band5Gain" } },
        { "typed text-box value",
          [] (auto& e)
          {
              // The slider's text box is a child Label; setting its text simulates typing a value
              // into it.
              for (auto* child : e.toneKnob.getChildren())
                  if (auto* box = dynamic_cast<juce::Label*> (child))
                      box->setText ("-30", juce::sendNotificationSync);
          },
          { "tone" } },
        { "button toggle",
          [] (auto& e) { e.bypassButton.setToggleState (true, juce::sendNotificationSync); },
          { "bypass" } },
        { "processing box",
          [] (auto& e) { e.processingBox.setSelectedId (3, juce::sendNotificationSync); },
          { "processing" } },
        { "preset load",
          [] (auto& e) { e.presetBox.setSelectedId (2, juce::sendNotificationSync); },
          { "band1Frequency", "band2Gain", "band4Q", "tone", "drive" } },
    };

    // states[0] is the starting point and states[k] the values after the k-th action, so there is
    // one more state than there are actions.
    std::vector<std::map<juce::String, float>> states { f.allValues() };

    for (const auto& a : actions)
    {
        SCOPED_TRACE (a.name);
        a.perform (*f.editor);
        states.push_back (f.allValues());

        for (auto* id : a.changed)
            EXPECT_NE (states.back().at (id), states[states.size() - 2].at (id)) << id;
    }

    // Undo walks back one action at a time, redo forwards again.
    for (size_t i = states.size() - 1; i > 0; --i)
    {
        SCOPED_TRACE (actions[i - 1].name);
        ASSERT_TRUE (f.history.undo());
        expectNear (f.allValues(), states[i - 1]);
    }

    // Once every action has been undone, undo reports false instead of stepping further.
    EXPECT_FALSE (f.history.undo());

    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE (f.history.redo());
        expectNear (f.allValues(), states[i]);
    }
}

TEST (EditorUndo, SnapshotRecallIsOneStepAndANewActionDropsRedo)
{
    UndoFixture f;
    // Set through the host-side path, so these values are not recorded as undo steps.
    f.set ("band7Gain", 5.0f);
    f.set ("processing", 1.0f);
    // Stores the current values (band7Gain 5, processing 1) as snapshot A by calling the click
    // handler directly.
    f.editor->storeAButton.onClick();
    f.set ("band7Gain", -8.0f);
    f.set ("processing", 2.0f);
    EXPECT_FALSE (f.history.canUndo()) << "changes from outside the editor are not steps";

    const auto beforeRecall = f.allValues();
    f.editor->recallAButton.onClick();
    EXPECT_FLOAT_EQ (f.value ("band7Gain"), 5.0f);

    ASSERT_TRUE (f.history.undo());
    expectNear (f.allValues(), beforeRecall);
    ASSERT_TRUE (f.history.canRedo());

    auto& autoGain = f.editor->autoGainButton;
    // Any new editor action after an undo must discard the pending redo.
    autoGain.setToggleState (!autoGain.getToggleState(), juce::sendNotificationSync);
    EXPECT_FALSE (f.history.canRedo());
    EXPECT_TRUE (f.history.canUndo());
}

TEST (EditorUndo, HistoryOutlivesTheEditorAndAStateLoadClearsIt)
{
    UndoFixture f;
    const float frequency = f.value ("band2Frequency");
    f.dragNode (1, { { 700.0f, 150.0f } });
    juce::MemoryBlock saved;
    f.processor.getStateInformation (saved);

    // Closing and reopening the editor keeps the history.
    f.editor = std::make_unique<VelmoraRurezazaEditor> (f.processor);
    EXPECT_TRUE (f.key ('z', UndoFixture::ctrl));
    EXPECT_NEAR (f.value ("band2Frequency"), frequency, 1.0e-3f);

    // Any state load, good or not, starts a fresh history.
    f.key ('y', UndoFixture::ctrl);
    ASSERT_TRUE (f.history.canUndo());
    f.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (f.history.canUndo());
    EXPECT_FALSE (f.history.canRedo());
}

TEST (EditorUndo, ClearFromAnotherThreadTakesEffectOnTheMessageThread)
{
    UndoFixture f;
    f.dragNode (0, { { 300.0f, 300.0f } });
    ASSERT_TRUE (f.history.canUndo());

    // Clears the history from a second thread; after the join, the test thread must already see it
    // empty.
    std::thread loader ([&] { f.history.clear(); });
    loader.join();
    EXPECT_FALSE (f.history.canUndo());
    EXPECT_FALSE (f.history.undo());
}

TEST (EditorUndo, RightClickInTheGraphOnlyOpensTheMenu)
{
    UndoFixture f;
    const auto node3 = f.editor->bandPoint (2);
    auto event = f.eventAt (node3).withNewPosition (node3);
    // A right-button press on node 3, built field by field because eventAt gives no way to set the
    // button; it has one click and is not marked as dragged.
    const juce::MouseEvent right (event.source, node3, juce::ModifierKeys::rightButtonModifier, event.pressure,
                                  event.orientation, event.rotation, event.tiltX, event.tiltY, f.editor.get(),
                                  f.editor.get(), event.eventTime, node3, event.mouseDownTime, 1, false);
    const auto before = f.allValues();

    f.editor->mouseDown (right);
    f.editor->mouseDrag (right.withNewPosition (juce::Point<float> (400.0f, 300.0f)));
    f.editor->mouseUp (right);
    // Expected to stay 0 even though the press landed on node index 2, so a right press does not
    // select a node.
    EXPECT_EQ (f.editor->getSelectedBand(), 0);
    // Compares exactly: the right-button drag must not move any parameter at all.
    EXPECT_EQ (f.allValues(), before);
    EXPECT_FALSE (f.history.canUndo());
}
