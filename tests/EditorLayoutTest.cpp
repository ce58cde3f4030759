#include "editor/PluginEditor.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

struct EditorFixture
{
    VelmoraRurezazaProcessor processor;
    VelmoraRurezazaEditor editor { processor };

    float value (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float plainValue) { testing_support::setParam (processor, id, plainValue); }
};

struct Placed
{
    const char* name;
    const juce::Component* component;
    Rect bounds;
};

// Where every fixed control belongs at width w and height h, in closed form: the
// header hangs from the right edge, the rows below the graph from the bottom edge.
std::vector<Placed> expectedLayout (const VelmoraRurezazaEditor& e, int w, int h)
{
    const int right = w - 24;
    const int knobY = h - 404, rowY = h - 330, labelY = h - 296, stripY = h - 266;
    const int columnWidth = (w - 48) / 12;

    std::vector<Placed> placed {
        { "inputKnob", &e.inputKnob, { right - 64, 24, 64, 62 } },
        { "outputKnob", &e.outputKnob, { right - 128, 24, 64, 62 } },
        { "bypassButton", &e.bypassButton, { right - 206, 24, 78, 62 } },
        { "autoGainButton", &e.autoGainButton, { right - 298, 24, 92, 62 } },
        { "loudnessMatchButton", &e.loudnessMatchButton, { right - 423, 24, 125, 62 } },
        { "processingBox", &e.processingBox, { right - 512, 40, 86, 30 } },
        { "presetBox", &e.presetBox, { right - 642, 40, 124, 30 } },
        { "masterButton", &e.masterButton, { 26, knobY + 22, 108, 30 } },
        { "storeAButton", &e.storeAButton, { 24, rowY, 72, 34 } },
        { "recallAButton", &e.recallAButton, { 96, rowY, 35, 34 } },
        { "storeBButton", &e.storeBButton, { 131, rowY, 72, 34 } },
        { "recallBButton", &e.recallBButton, { 203, rowY, 35, 34 } },
        { "dynamicButton", &e.dynamicButton, { 238, rowY, 95, 34 } },
        { "thresholdSlider", &e.thresholdSlider, { 333, rowY, 170, 34 } },
        { "rangeSlider", &e.rangeSlider, { 503, rowY, 170, 34 } },
        { "maskingButton", &e.maskingButton, { 673, rowY, 155, 34 } },
        { "maskingLabel", &e.maskingLabel, { 24, labelY, w - 48, 30 } },
    };

    const juce::Slider* masters[] = { &e.toneKnob,  &e.tightKnob, &e.bodyKnob,   &e.clarityKnob,
                                      &e.focusKnob, &e.driveKnob, &e.ceilingKnob };

    for (int k = 0; k < 7; ++k)
        placed.push_back ({ "master knob", masters[k], { 136 + 82 * k, knobY, 82, 74 } });

    for (size_t i = 0; i < 12; ++i)
    {
        const int x = 24 + columnWidth * (int) i;
        placed.push_back ({ "band enable", &e.bandEnableButtons[i], { x, stripY, columnWidth, 24 } });
        placed.push_back ({ "band frequency", &e.bandFrequencyKnobs[i], { x, stripY + 24, columnWidth, 54 } });
        placed.push_back ({ "band gain", &e.bandGainKnobs[i], { x, stripY + 78, columnWidth, 54 } });
        placed.push_back ({ "band Q", &e.bandQKnobs[i], { x, stripY + 132, columnWidth, 54 } });
    }

    return placed;
}
} // namespace

TEST (EditorLayout, InitialSizeMatchesTheBoundsTable)
{
    EditorFixture f;
    const auto& e = f.editor;
    ASSERT_EQ (e.getWidth(), 1100);
    ASSERT_EQ (e.getHeight(), 800);

    const Placed table[] = {
        { "inputKnob", &e.inputKnob, { 1012, 24, 64, 62 } },
        { "outputKnob", &e.outputKnob, { 948, 24, 64, 62 } },
        { "bypassButton", &e.bypassButton, { 870, 24, 78, 62 } },
        { "autoGainButton", &e.autoGainButton, { 778, 24, 92, 62 } },
        { "loudnessMatchButton", &e.loudnessMatchButton, { 653, 24, 125, 62 } },
        { "processingBox", &e.processingBox, { 564, 40, 86, 30 } },
        { "presetBox", &e.presetBox, { 434, 40, 124, 30 } },
        { "masterButton", &e.masterButton, { 26, 418, 108, 30 } },
        { "toneKnob", &e.toneKnob, { 136, 396, 82, 74 } },
        { "ceilingKnob", &e.ceilingKnob, { 628, 396, 82, 74 } },
        { "storeAButton", &e.storeAButton, { 24, 470, 72, 34 } },
        { "recallAButton", &e.recallAButton, { 96, 470, 35, 34 } },
        { "storeBButton", &e.storeBButton, { 131, 470, 72, 34 } },
        { "recallBButton", &e.recallBButton, { 203, 470, 35, 34 } },
        { "dynamicButton", &e.dynamicButton, { 238, 470, 95, 34 } },
        { "thresholdSlider", &e.thresholdSlider, { 333, 470, 170, 34 } },
        { "rangeSlider", &e.rangeSlider, { 503, 470, 170, 34 } },
        { "maskingButton", &e.maskingButton, { 673, 470, 155, 34 } },
        { "maskingLabel", &e.maskingLabel, { 24, 504, 1052, 30 } },
        { "band 1 enable", &e.bandEnableButtons[0], { 24, 534, 87, 24 } },
        { "band 1 frequency", &e.bandFrequencyKnobs[0], { 24, 558, 87, 54 } },
        { "band 1 gain", &e.bandGainKnobs[0], { 24, 612, 87, 54 } },
        { "band 1 Q", &e.bandQKnobs[0], { 24, 666, 87, 54 } },
        { "band 12 enable", &e.bandEnableButtons[11], { 981, 534, 87, 24 } },
        { "band 12 Q", &e.bandQKnobs[11], { 981, 666, 87, 54 } },
    };

    for (const auto& p : table)
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.name;

    EXPECT_EQ (e.graphArea(), juce::Rectangle<float> (24.0f, 94.0f, 1052.0f, 254.0f));
}

TEST (EditorLayout, BoundsFollowEverySizeBetweenTheLimits)
{
    struct Size
    {
        int w, h;
        float graphHeight;
        int columnWidth;
    };

    const Size sizes[] = {
        { 1100, 800, 254.0f, 87 }, { 900, 680, 134.0f, 71 },    { 1800, 1200, 654.0f, 146 }, { 901, 681, 135.0f, 71 },
        { 1234, 957, 411.0f, 98 }, { 1799, 1199, 653.0f, 145 }, { 1013, 777, 231.0f, 80 },
    };

    EditorFixture f;

    for (const auto& s : sizes)
    {
        SCOPED_TRACE (juce::String (s.w) + " x " + juce::String (s.h));
        f.editor.setSize (s.w, s.h);

        EXPECT_EQ (f.editor.graphArea(), juce::Rectangle<float> (24.0f, 94.0f, (float) (s.w - 48), s.graphHeight));
        EXPECT_EQ (f.editor.bandEnableButtons[0].getWidth(), s.columnWidth);

        for (const auto& p : expectedLayout (f.editor, s.w, s.h))
            EXPECT_EQ (p.component->getBounds(), p.bounds) << p.name;
    }
}

TEST (EditorLayout, WindowSizeIsLimited)
{
    EditorFixture f;
    auto& e = f.editor;
    EXPECT_TRUE (e.isResizable());

    struct Case
    {
        Rect requested, result;
    };

    const Case cases[] = {
        { { 0, 0, 500, 400 }, { 0, 0, 900, 680 } },
        { { 0, 0, 3000, 2500 }, { 0, 0, 1800, 1200 } },
        { { 0, 0, 1000, 5000 }, { 0, 0, 1000, 1200 } },
        { { 0, 0, 1300, 900 }, { 0, 0, 1300, 900 } },
    };

    for (const auto& c : cases)
    {
        e.setBoundsConstrained (c.requested);
        EXPECT_EQ (e.getBounds(), c.result) << c.requested.toString();
    }
}

TEST (EditorLayout, TinySizesDoNotBreakLayoutOrPainting)
{
    // Hosts may ignore the limits; nothing may go negative or fail.
    EditorFixture f;

    for (auto [w, h] : { std::pair { 0, 0 }, { 40, 30 }, { 300, 500 }, { 1100, 500 } })
    {
        f.editor.setSize (w, h);
        const auto graph = f.editor.graphArea();
        EXPECT_GE (graph.getWidth(), 0.0f);
        EXPECT_GE (graph.getHeight(), 0.0f);

        for (auto* child : f.editor.getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);

        if (w > 0 && h > 0)
        {
            EXPECT_TRUE (f.editor.createComponentSnapshot (f.editor.getLocalBounds()).isValid());
        }
    }
}

TEST (EditorLayout, ControlsAreConfigured)
{
    EditorFixture f;
    const auto& e = f.editor;

    struct SliderCase
    {
        const char* name;
        const juce::Slider* slider;
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition box;
        int boxWidth, boxHeight;
    };

    constexpr auto rotary = juce::Slider::RotaryHorizontalVerticalDrag;
    std::vector<SliderCase> sliders {
        { "input", &e.inputKnob, rotary, juce::Slider::TextBoxBelow, 60, 18 },
        { "output", &e.outputKnob, rotary, juce::Slider::TextBoxBelow, 60, 18 },
        { "threshold", &e.thresholdSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 64, 18 },
        { "range", &e.rangeSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 64, 18 },
    };

    const juce::Slider* masters[] = { &e.toneKnob,  &e.tightKnob, &e.bodyKnob,   &e.clarityKnob,
                                      &e.focusKnob, &e.driveKnob, &e.ceilingKnob };
    const char* captions[] = { "TONE", "TIGHT", "BODY", "CLARITY", "FOCUS", "DRIVE", "CEILING" };

    for (int k = 0; k < 7; ++k)
    {
        sliders.push_back ({ captions[k], masters[k], rotary, juce::Slider::TextBoxBelow, 58, 16 });
        EXPECT_EQ (masters[k]->getName(), juce::String (captions[k]));
    }

    for (size_t i = 0; i < 12; ++i)
        for (auto* knob : { &e.bandFrequencyKnobs[i], &e.bandGainKnobs[i], &e.bandQKnobs[i] })
            sliders.push_back ({ "band knob", knob, rotary, juce::Slider::TextBoxBelow, 72, 16 });

    for (const auto& s : sliders)
    {
        SCOPED_TRACE (s.name);
        EXPECT_EQ (s.slider->getSliderStyle(), s.style);
        EXPECT_EQ (s.slider->getTextBoxPosition(), s.box);
        EXPECT_EQ (s.slider->getTextBoxWidth(), s.boxWidth);
        EXPECT_EQ (s.slider->getTextBoxHeight(), s.boxHeight);
        EXPECT_TRUE (s.slider->isTextBoxEditable());
        EXPECT_TRUE (s.slider->isVisible());
    }

    const std::pair<const juce::Button*, const char*> texts[] = {
        { &e.bypassButton, "BYPASS" },
        { &e.autoGainButton, "AUTO GAIN" },
        { &e.loudnessMatchButton, "LOUDNESS MATCH" },
        { &e.dynamicButton, "DYNAMIC" },
        { &e.masterButton, "MASTER CHAIN" },
        { &e.storeAButton, "STORE A" },
        { &e.recallAButton, "A" },
        { &e.storeBButton, "STORE B" },
        { &e.recallBButton, "B" },
        { &e.maskingButton, "MASKING ASSISTANT" },
        { &e.bandEnableButtons[0], "1" },
        { &e.bandEnableButtons[11], "12" },
    };

    for (const auto& [button, text] : texts)
    {
        EXPECT_EQ (button->getButtonText(), juce::String (text));
        EXPECT_TRUE (button->isVisible()) << text;
    }

    const std::pair<const juce::ComboBox*, juce::StringArray> boxes[] = {
        { &e.processingBox, { "STEREO", "MID", "SIDE" } },
        { &e.presetBox, { "Strings Clarity", "Brass Control", "Trailer Impact", "Dialogue Space" } },
    };

    for (const auto& [box, items] : boxes)
    {
        ASSERT_EQ (box->getNumItems(), items.size());

        for (int i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (box->getItemText (i), items[i]);
            EXPECT_EQ (box->getItemId (i), i + 1);
        }
    }

    EXPECT_EQ (e.presetBox.getTextWhenNothingSelected(), juce::String ("PRESETS"));
    EXPECT_EQ (e.presetBox.getSelectedId(), 0);
    EXPECT_EQ (e.processingBox.getText(), juce::String ("STEREO"));
    EXPECT_EQ (e.maskingLabel.findColour (juce::Label::textColourId), juce::Colour (0xffb9c3d5));
    EXPECT_EQ (e.maskingLabel.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_TRUE (e.maskingLabel.getText().isEmpty());
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 33);
}

TEST (EditorLayout, EveryControlEditsItsOwnParameter)
{
    EditorFixture f;
    auto& e = f.editor;

    struct SliderBinding
    {
        juce::Slider* slider;
        const char* id;
        double value;
    };

    std::vector<SliderBinding> sliders {
        { &e.inputKnob, "input", -7.5 },       { &e.outputKnob, "output", 3.25 },
        { &e.toneKnob, "tone", -42.0 },        { &e.tightKnob, "tight", 61.5 },
        { &e.bodyKnob, "body", 7.0 },          { &e.clarityKnob, "clarity", 88.0 },
        { &e.focusKnob, "focus", 33.3 },       { &e.driveKnob, "drive", 54.0 },
        { &e.ceilingKnob, "ceiling", -2.5 },   { &e.thresholdSlider, "band1Threshold", -50.0 },
        { &e.rangeSlider, "band1Range", 9.5 },
    };

    std::vector<std::string> ids;

    for (size_t i = 0; i < 12; ++i)
    {
        const auto n = std::to_string (i + 1);
        ids.push_back ("band" + n + "Frequency");
        ids.push_back ("band" + n + "Gain");
        ids.push_back ("band" + n + "Q");
    }

    for (size_t i = 0; i < 12; ++i)
    {
        sliders.push_back ({ &e.bandFrequencyKnobs[i], ids[3 * i].c_str(), 1234.0 + (double) i });
        sliders.push_back ({ &e.bandGainKnobs[i], ids[3 * i + 1].c_str(), -11.0 + (double) i });
        sliders.push_back ({ &e.bandQKnobs[i], ids[3 * i + 2].c_str(), 2.0 + 0.5 * (double) i });
    }

    for (const auto& b : sliders)
    {
        SCOPED_TRACE (b.id);
        b.slider->setValue (b.value, juce::sendNotificationSync);
        EXPECT_NEAR (f.value (b.id), b.value, 1.0e-3 * std::max (1.0, std::abs (b.value)));

        // And the other way round: the control shows a value set elsewhere.
        auto* parameter = f.processor.apvts.getParameter (b.id);
        parameter->setValueNotifyingHost (0.25f);
        EXPECT_NEAR (b.slider->getValue(), parameter->convertFrom0to1 (0.25f), 1.0e-3);
    }

    struct ButtonBinding
    {
        juce::Button* button;
        std::string id;
    };

    std::vector<ButtonBinding> buttons {
        { &e.bypassButton, "bypass" },
        { &e.autoGainButton, "autogain" },
        { &e.loudnessMatchButton, "loudnessMatch" },
        { &e.masterButton, "masterEnabled" },
        { &e.dynamicButton, "band1Dynamic" },
    };

    for (size_t i = 0; i < 12; ++i)
        buttons.push_back ({ &e.bandEnableButtons[i], "band" + std::to_string (i + 1) + "Enabled" });

    for (const auto& b : buttons)
    {
        SCOPED_TRACE (b.id);
        const bool before = f.value (b.id.c_str()) > 0.5f;
        EXPECT_EQ (b.button->getToggleState(), before);
        b.button->setToggleState (!before, juce::sendNotificationSync);
        EXPECT_EQ (f.value (b.id.c_str()) > 0.5f, !before);
    }

    for (auto [index, text] : { std::pair { 2, "SIDE" }, { 1, "MID" }, { 0, "STEREO" } })
    {
        f.set ("processing", (float) index);
        EXPECT_EQ (e.processingBox.getText(), juce::String (text));
    }

    e.processingBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (f.value ("processing"), 2.0f);
}

TEST (EditorLayout, ProcessingBoxFollowsRestoredStateAndSnapshots)
{
    EditorFixture f;
    juce::MemoryBlock sideState;
    f.set ("processing", 2.0f);
    f.processor.getStateInformation (sideState);
    f.editor.storeAButton.onClick();

    f.set ("processing", 0.0f);
    f.processor.setStateInformation (sideState.getData(), (int) sideState.getSize());
    EXPECT_EQ (f.editor.processingBox.getText(), juce::String ("SIDE"));

    f.set ("processing", 1.0f);
    EXPECT_EQ (f.editor.processingBox.getText(), juce::String ("MID"));
    f.editor.recallAButton.onClick();
    EXPECT_EQ (f.editor.processingBox.getText(), juce::String ("SIDE"));
}

TEST (EditorLayout, MaskingLineAppearsOnlyOnClick)
{
    EditorFixture f;
    EXPECT_TRUE (f.editor.maskingLabel.getText().isEmpty());

    // The analyser has seen nothing yet, so the click gives the all-clear line.
    f.editor.maskingButton.onClick();
    EXPECT_EQ (f.editor.maskingLabel.getText(), juce::String ("No dominant orchestral masking issue detected."));

    // A new editor starts empty again.
    VelmoraRurezazaEditor second (f.processor);
    EXPECT_TRUE (second.maskingLabel.getText().isEmpty());
}

TEST (EditorLayout, ProcessorCreatesThisEditor)
{
    VelmoraRurezazaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (dynamic_cast<VelmoraRurezazaEditor*> (editor.get()), nullptr);
}

namespace
{
// The text box of a slider (the label child JUCE gives it).
juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

std::vector<juce::Slider*> slidersWithTextBoxes (VelmoraRurezazaEditor& e)
{
    std::vector<juce::Slider*> sliders { &e.inputKnob, &e.outputKnob, &e.thresholdSlider, &e.rangeSlider,
                                         &e.toneKnob,  &e.tightKnob,  &e.bodyKnob,        &e.clarityKnob,
                                         &e.focusKnob, &e.driveKnob,  &e.ceilingKnob };

    for (size_t i = 0; i < 12; ++i)
        for (auto* knob : { &e.bandFrequencyKnobs[i], &e.bandGainKnobs[i], &e.bandQKnobs[i] })
            sliders.push_back (knob);

    return sliders;
}
} // namespace

// Every value a box can show fits in it at full width, at the initial and the smallest
// window size: nothing is cut off or squeezed.
TEST (EditorLayout, TextBoxesShowEveryValueWhole)
{
    EditorFixture f;

    for (const auto& [w, h] : { std::pair { 1100, 800 }, { 900, 680 } })
    {
        f.editor.setSize (w, h);

        for (auto* slider : slidersWithTextBoxes (f.editor))
        {
            auto* box = textBoxOf (*slider);
            ASSERT_NE (box, nullptr);
            const auto border = box->getBorderSize();
            const auto room = (float) (box->getWidth() - border.getLeftAndRight());
            for (int step = 0; step <= 200; ++step)
            {
                const auto text = slider->getTextFromValue (slider->proportionOfLengthToValue (step / 200.0));
                const auto width = box->getFont().getStringWidthFloat (text);
                ASSERT_LE (width, room) << text << " at " << w << " x " << h;
            }
        }
    }
}

TEST (EditorLayout, TextBoxesReadAndTakeValuesAsWritten)
{
    EditorFixture f;
    auto& e = f.editor;
    f.set ("band5Frequency", 547.72f);
    f.set ("band5Q", 0.7071f);

    const std::pair<juce::Slider*, const char*> shown[] = {
        { &e.bandFrequencyKnobs[0], "30.0 Hz" },
        { &e.bandFrequencyKnobs[4], "547.7 Hz" },
        { &e.bandFrequencyKnobs[11], "20.00 kHz" },
        { &e.bandGainKnobs[0], "0.0 dB" },
        { &e.bandQKnobs[4], "0.71" },
        { &e.thresholdSlider, "-24.0 dB" },
        { &e.tightKnob, "35 %" },
        { &e.ceilingKnob, "-1.0 dB" },
    };

    for (const auto& [slider, text] : shown)
        EXPECT_EQ (textBoxOf (*slider)->getText(), juce::String (text));

    // Typed into a box as a person writes it; text that is no value changes nothing.
    struct Typed
    {
        juce::Slider* slider;
        const char* id;
        const char* text;
        float value;
        const char* shownAfter;
    };

    const Typed typed[] = {
        { &e.bandFrequencyKnobs[4], "band5Frequency", "1.2k", 1200.0f, "1.20 kHz" },
        { &e.bandFrequencyKnobs[4], "band5Frequency", "800 Hz", 800.0f, "800.0 Hz" },
        { &e.bandFrequencyKnobs[4], "band5Frequency", "hello", 800.0f, "800.0 Hz" },
        { &e.bandFrequencyKnobs[4], "band5Frequency", "50 kHz", 30000.0f, "30.00 kHz" },
        { &e.bandGainKnobs[4], "band5Gain", "-3 dB", -3.0f, "-3.0 dB" },
        { &e.bandGainKnobs[4], "band5Gain", "2k", -3.0f, "-3.0 dB" },
        { &e.bandQKnobs[4], "band5Q", "2", 2.0f, "2.00" },
        { &e.tightKnob, "tight", "50%", 50.0f, "50 %" },
    };

    for (const auto& t : typed)
    {
        SCOPED_TRACE (t.text);
        auto* box = textBoxOf (*t.slider);
        box->showEditor();
        ASSERT_NE (box->getCurrentTextEditor(), nullptr);
        box->getCurrentTextEditor()->setText (t.text, false);
        box->hideEditor (false); // as pressing return does

        EXPECT_NEAR (f.value (t.id), t.value, 1.0e-3f * std::max (1.0f, std::abs (t.value)));
        EXPECT_EQ (box->getText(), juce::String (t.shownAfter));
    }
}
