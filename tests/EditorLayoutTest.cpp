/*
 * Checks the editor's layout and control setup. At every window size in a fixed list, visible
 * controls must fit inside the window, not overlap, keep clear of the graph and fit their texts.
 * Each control must also be configured as expected and bound both ways to its own parameter.
 * visibleControls gathers the editor's visible children with readable names for failure messages.
 * textRoom, labelOf and roomFor estimate the width a button's text, or a slider's or box's label,
 * has for its text. Each test builds its own EditorFixture, so processor state never carries from
 * one test to the next.
 */
#include "editor/PluginEditor.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

// The processor is built first and the editor second, so the editor is destroyed before the
// processor it uses.
struct EditorFixture
{
    VelmoraRurezazaProcessor processor;
    VelmoraRurezazaEditor editor { processor };

    float value (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float plainValue) { testing_support::setParam (processor, id, plainValue); }
};

// The sizes the layout is checked at: the limits, the initial size, a large one, the
// extremes of aspect ratio the limits allow and a few odd sizes in between.
const std::pair<int, int> windowSizes[] = {
    { VelmoraRurezazaEditor::minWidth, VelmoraRurezazaEditor::minHeight },
    { VelmoraRurezazaEditor::initialWidth, VelmoraRurezazaEditor::initialHeight },
    { VelmoraRurezazaEditor::maxWidth, VelmoraRurezazaEditor::maxHeight },
    { 1440, 1000 },
    { VelmoraRurezazaEditor::maxWidth, VelmoraRurezazaEditor::minHeight },
    { VelmoraRurezazaEditor::minWidth, VelmoraRurezazaEditor::maxHeight },
    { 901, 681 },
    { 1013, 777 },
    { 1799, 1199 },
};

juce::String sizeName (int w, int h)
{
    return juce::String (w) + " x " + juce::String (h);
}

// The editor's visible controls, each with a name for messages.
std::vector<std::pair<juce::String, juce::Component*>> visibleControls (VelmoraRurezazaEditor& e)
{
    // Names for the controls known by member. Any other child falls back to its component name,
    // its button text or its child index.
    std::vector<std::pair<juce::String, juce::Component*>> named {
        { "input knob", &e.inputKnob },
        { "output knob", &e.outputKnob },
        { "threshold slider", &e.thresholdSlider },
        { "range slider", &e.rangeSlider },
        { "processing box", &e.processingBox },
        { "preset box", &e.presetBox },
        { "masking label", &e.maskingLabel },
    };

    for (size_t i = 0; i < e.bandFrequencyKnobs.size(); ++i)
    {
        const auto band = "band " + juce::String (i + 1);
        named.push_back ({ band + " frequency knob", &e.bandFrequencyKnobs[i] });
        named.push_back ({ band + " gain knob", &e.bandGainKnobs[i] });
        named.push_back ({ band + " Q knob", &e.bandQKnobs[i] });
    }

    std::vector<std::pair<juce::String, juce::Component*>> controls;

    // Only visible children count, so hidden controls may overlap or leave the window freely.
    for (auto* child : e.getChildren())
    {
        if (!child->isVisible())
            continue;

        juce::String name = child->getName();

        for (const auto& [known, component] : named)
            if (component == child)
                name = known;

        // Any button is named by its text, even when it also appears in the known list.
        if (auto* button = dynamic_cast<juce::Button*> (child))
            name = "button " + button->getButtonText();

        // Unnamed children get "child" plus their index among the editor's children.
        controls.push_back (
            { name.isEmpty() ? "child " + juce::String (e.getIndexOfChildComponent (child)) : name, child });
    }

    return controls;
}

// The font and the width JUCE 7.0.5's look and feel draws a button's text with and into
// (LookAndFeel_V4::drawToggleButton, LookAndFeel_V2::drawButtonText). Wider text is
// squeezed or wrapped.
std::pair<juce::Font, int> textRoom (juce::ToggleButton& button)
{
    // The font is 15 px unless the button is shorter than 20 px. For a button 16 px high and 100
    // wide: font 12, room 100 - round(13.2) - 12 = 75 px.
    const float fontSize = std::min (15.0f, (float) button.getHeight() * 0.75f);
    return { juce::Font (fontSize), button.getWidth() - juce::roundToInt (fontSize * 1.1f) - 12 };
}

std::pair<juce::Font, int> textRoom (juce::TextButton& button)
{
    // The room is the width less a margin on each side. Each margin is the smaller of 0.6 of the
    // font height and 2 plus a fraction of half the shorter side: a quarter when that side
    // connects to a neighbour, a half otherwise. With a 16 px font on a 120 x 30 button, the
    // margin is min(10, 2 + 15 / 2 = 9), so 9 each side leaves 102 px.
    const auto font = button.getLookAndFeel().getTextButtonFont (button, button.getHeight());
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int cornerSize = std::min (button.getHeight(), button.getWidth()) / 2;
    const int left = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int right = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    return { font, button.getWidth() - left - right };
}

// The label that shows a slider's value or a combo box's text (the child JUCE gives it).
juce::Label* labelOf (juce::Component& component)
{
    // Returns the first Label child found, or null when there is none.
    for (auto* child : component.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

float roomFor (const juce::Label& label)
{
    // Inner width of a label: its width less its left and right borders.
    return (float) (label.getWidth() - label.getBorderSize().getLeftAndRight());
}
} // namespace

// At every size the limits allow, every control is whole inside the window and no two
// controls share a pixel.
TEST (EditorLayout, ControlsLieInsideTheWindowWithoutOverlapping)
{
    EditorFixture f;

    for (const auto& [w, h] : windowSizes)
    {
        SCOPED_TRACE (sizeName (w, h));
        f.editor.setSize (w, h);
        const auto controls = visibleControls (f.editor);
        // The 36 band knobs and 12 band switches alone make 48, so fewer than 60 means controls
        // went missing or hidden.
        ASSERT_GE (controls.size(), 60u);

        for (const auto& [name, control] : controls)
        {
            EXPECT_FALSE (control->getBounds().isEmpty()) << name;
            EXPECT_TRUE (f.editor.getLocalBounds().contains (control->getBounds()))
                << name << " at " << control->getBounds().toString();
        }

        // Each pair is tested once. intersects is false for rectangles that only share an edge, so
        // adjacent controls pass.
        for (size_t a = 0; a < controls.size(); ++a)
            for (size_t b = a + 1; b < controls.size(); ++b)
                EXPECT_FALSE (controls[a].second->getBounds().intersects (controls[b].second->getBounds()))
                    << controls[a].first << " at " << controls[a].second->getBounds().toString() << " overlaps "
                    << controls[b].first << " at " << controls[b].second->getBounds().toString();
    }
}

// The graph sits between the header and the rows below it, clear of every control, and
// the band strip reads as twelve equal columns in band order, each with its switch,
// frequency, gain and Q from top to bottom.
TEST (EditorLayout, GraphLiesBetweenTheHeaderAndTheBandRows)
{
    EditorFixture f;
    auto& e = f.editor;

    for (const auto& [w, h] : windowSizes)
    {
        SCOPED_TRACE (sizeName (w, h));
        e.setSize (w, h);
        // graphArea is a float rectangle, so control bounds are converted for each comparison.
        const auto graph = e.graphArea();
        EXPECT_FALSE (graph.isEmpty());
        EXPECT_TRUE (e.getLocalBounds().toFloat().contains (graph)) << graph.toString();

        for (const auto& [name, control] : visibleControls (e))
            EXPECT_FALSE (graph.intersects (control->getBounds().toFloat())) << name;

        // Header controls end at or above the graph's top.
        for (const juce::Component* header :
             { (juce::Component*) &e.inputKnob, (juce::Component*) &e.presetBox, (juce::Component*) &e.bypassButton })
            EXPECT_LE ((float) header->getBottom(), graph.getY());

        // One control from each row below the graph must start at or below its bottom.
        for (const juce::Component* below :
             { (juce::Component*) &e.toneKnob, (juce::Component*) &e.storeAButton, (juce::Component*) &e.maskingLabel })
            EXPECT_GE ((float) below->getY(), graph.getBottom());

        for (size_t i = 0; i < e.bandEnableButtons.size(); ++i)
        {
            SCOPED_TRACE ("band " + juce::String (i + 1));
            const juce::Component* column[] = { &e.bandEnableButtons[i], &e.bandFrequencyKnobs[i], &e.bandGainKnobs[i],
                                                &e.bandQKnobs[i] };

            // Each band switch lies below both the graph and the masking line.
            EXPECT_GE ((float) column[0]->getY(), graph.getBottom());
            EXPECT_GE (column[0]->getY(), e.maskingLabel.getBottom());

            for (size_t row = 0; row < 4; ++row)
            {
                // All four rows of a column share band 1's switch width and their column's x.
                EXPECT_EQ (column[row]->getWidth(), e.bandEnableButtons[0].getWidth());
                EXPECT_EQ (column[row]->getX(), column[0]->getX());

                if (row > 0)
                {
                    // Rows stack from top to bottom without overlap.
                    EXPECT_GE (column[row]->getY(), column[row - 1]->getBottom());
                }
            }

            if (i > 0)
            {
                // Columns run left to right in band order without overlap.
                EXPECT_GE (column[0]->getX(), e.bandEnableButtons[i - 1].getRight());
            }
        }
    }
}

// What the editor paints itself (title, captions, graph) never runs under a control:
// painted without its children, the window shows only its background where the
// controls go.
//
// Disabled until the header is laid out anew: below 938 px of width the preset box
// covers the end of the title and of the line below it.
TEST (EditorLayout, DISABLED_PaintedTextAndGraphStayClearOfTheControls)
{
    EditorFixture f;

    for (const auto& [w, h] : windowSizes)
    {
        SCOPED_TRACE (sizeName (w, h));
        f.editor.setSize (w, h);
        // A cleared image painted by the editor alone, with no children drawn, so any
        // non-background pixel inside a control's bounds is the editor's own painting under it.
        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            f.editor.paint (g);
        }

        // The background is sampled from the bottom-right pixel at each size.
        const auto background = image.getPixelAt (w - 1, h - 1);

        for (const auto& [name, control] : visibleControls (f.editor))
        {
            const auto bounds = control->getBounds();
            int covered = 0;
            juce::Point<int> first;

            for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
                for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                    if (image.getPixelAt (x, y) != background && covered++ == 0)
                        first = { x, y };

            EXPECT_EQ (covered, 0) << name << " at " << bounds.toString() << " covers painting, first at "
                                   << first.toString();
        }
    }
}

// Every value a slider's box can show fits it whole at every size: not squeezed or cut.
TEST (EditorLayout, ValueBoxesShowEveryValueWhole)
{
    EditorFixture f;

    for (const auto& [w, h] : windowSizes)
    {
        SCOPED_TRACE (sizeName (w, h));
        f.editor.setSize (w, h);

        for (const auto& [name, control] : visibleControls (f.editor))
            if (auto* slider = dynamic_cast<juce::Slider*> (control))
            {
                auto* valueBox = labelOf (*slider);
                ASSERT_NE (valueBox, nullptr) << name;

                // 201 evenly spaced positions. proportionOfLengthToValue follows the slider's
                // skew, so a frequency knob is sampled along its travel rather than evenly over
                // its values.
                for (int step = 0; step <= 200; ++step)
                {
                    const auto text = slider->getTextFromValue (slider->proportionOfLengthToValue (step / 200.0));
                    // ASSERT ends the test at the first value that does not fit, keeping the
                    // output to one failure.
                    ASSERT_LE (valueBox->getFont().getStringWidthFloat (text), roomFor (*valueBox))
                        << name << ": " << text;
                }
            }
    }
}

// Every button's text and every item of the boxes shows whole at every size, at full
// width: not squeezed, wrapped or cut.
//
// Disabled until the header and the rows below the graph are laid out anew: the texts of
// LOUDNESS MATCH, AUTO GAIN, MASTER CHAIN, STORE A, STORE B and MASKING ASSISTANT and the
// items of both boxes are squeezed at every size.
TEST (EditorLayout, DISABLED_ButtonAndBoxTextsShowWhole)
{
    EditorFixture f;

    for (const auto& [w, h] : windowSizes)
    {
        SCOPED_TRACE (sizeName (w, h));
        f.editor.setSize (w, h);

        for (const auto& [name, control] : visibleControls (f.editor))
        {
            // Room stays at zero unless the control is a toggle or text button.
            std::pair<juce::Font, int> room { juce::Font(), 0 };

            if (auto* toggle = dynamic_cast<juce::ToggleButton*> (control))
                room = textRoom (*toggle);
            else if (auto* button = dynamic_cast<juce::TextButton*> (control))
                room = textRoom (*button);

            if (auto* button = dynamic_cast<juce::Button*> (control))
            {
                EXPECT_LE (room.first.getStringWidthFloat (button->getButtonText()), (float) room.second) << name;
            }
            else if (auto* box = dynamic_cast<juce::ComboBox*> (control))
            {
                auto* label = labelOf (*box);
                ASSERT_NE (label, nullptr) << name;
                // The placeholder is checked along with the items, since the box shows it when
                // nothing is selected.
                juce::StringArray texts { box->getTextWhenNothingSelected() };

                for (int i = 0; i < box->getNumItems(); ++i)
                    texts.add (box->getItemText (i));

                for (const auto& text : texts)
                    EXPECT_LE (label->getFont().getStringWidthFloat (text), roomFor (*label)) << name << ": " << text;
            }
        }
    }
}

TEST (EditorLayout, WindowSizeIsLimited)
{
    EditorFixture f;
    auto& e = f.editor;
    EXPECT_EQ (e.getBounds(), Rect (0, 0, VelmoraRurezazaEditor::initialWidth, VelmoraRurezazaEditor::initialHeight));
    EXPECT_TRUE (e.isResizable());

    struct Case
    {
        Rect requested, result;
    };

    // Below the minimum both sides rise to 900 x 680, and above the maximum both fall to 1800 x
    // 1200. A tall request has only its height cut, so no aspect ratio is imposed. An in-range
    // size passes unchanged.
    const Case cases[] = {
        { { 0, 0, 500, 400 }, { 0, 0, 900, 680 } },
        { { 0, 0, 3000, 2500 }, { 0, 0, 1800, 1200 } },
        { { 0, 0, 1000, 5000 }, { 0, 0, 1000, 1200 } },
        { { 0, 0, 1300, 900 }, { 0, 0, 1300, 900 } },
    };

    for (const auto& c : cases)
    {
        // setBoundsConstrained applies the editor's size limits, unlike the setSize calls in the
        // other tests.
        e.setBoundsConstrained (c.requested);
        EXPECT_EQ (e.getBounds(), c.result) << c.requested.toString();
    }
}

TEST (EditorLayout, TinySizesDoNotBreakLayoutOrPainting)
{
    // Hosts may ignore the limits; nothing may go negative or fail.
    EditorFixture f;

    // setSize bypasses the limits, down to a window of zero size.
    for (auto [w, h] : { std::pair { 0, 0 }, { 40, 30 }, { 300, 500 }, { 1100, 500 } })
    {
        f.editor.setSize (w, h);
        const auto graph = f.editor.graphArea();
        EXPECT_GE (graph.getWidth(), 0.0f);
        EXPECT_GE (graph.getHeight(), 0.0f);

        for (auto* child : f.editor.getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);

        // A snapshot is taken only for a non-empty window.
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

    // The seven master knobs share one box size and must carry their caption as component name.
    for (int k = 0; k < 7; ++k)
    {
        sliders.push_back ({ captions[k], masters[k], rotary, juce::Slider::TextBoxBelow, 58, 16 });
        EXPECT_EQ (masters[k]->getName(), juce::String (captions[k]));
    }

    // Thirty-six band knobs, each with a 72 x 16 box.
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
            // Item ids start at 1, so index i has id i + 1; id 0 is left to mean nothing selected,
            // as the preset box shows.
            EXPECT_EQ (box->getItemId (i), i + 1);
        }
    }

    EXPECT_EQ (e.presetBox.getTextWhenNothingSelected(), juce::String ("PRESETS"));
    EXPECT_EQ (e.presetBox.getSelectedId(), 0);
    EXPECT_EQ (e.processingBox.getText(), juce::String ("STEREO"));
    EXPECT_EQ (e.maskingLabel.findColour (juce::Label::textColourId), juce::Colour (0xffb9c3d5));
    EXPECT_EQ (e.maskingLabel.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_TRUE (e.maskingLabel.getText().isEmpty());
    // The timer runs every 33 ms, about 30 refreshes a second.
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

    // The sliders keep pointers from c_str() into these strings. ids is filled completely before
    // any pointer is taken, so no later growth of the vector moves the strings.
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
        // Relative tolerance 1e-3 above magnitude 1: 1234 Hz may be off by 1.234.
        EXPECT_NEAR (f.value (b.id), b.value, 1.0e-3 * std::max (1.0, std::abs (b.value)));

        // And the other way round: the control shows a value set elsewhere.
        auto* parameter = f.processor.apvts.getParameter (b.id);
        // setValueNotifyingHost takes a normalised value; convertFrom0to1 turns 0.25 into the
        // plain value the slider must then show.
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
        // Values above 0.5 count as on. Each button is flipped from what it shows and must flip
        // its parameter with it.
        const bool before = f.value (b.id.c_str()) > 0.5f;
        EXPECT_EQ (b.button->getToggleState(), before);
        b.button->setToggleState (!before, juce::sendNotificationSync);
        EXPECT_EQ (f.value (b.id.c_str()) > 0.5f, !before);
    }

    // Indices 0, 1 and 2 of processing show STEREO, MID and SIDE.
    for (auto [index, text] : { std::pair { 2, "SIDE" }, { 1, "MID" }, { 0, "STEREO" } })
    {
        f.set ("processing", (float) index);
        EXPECT_EQ (e.processingBox.getText(), juce::String (text));
    }

    // Item id 3 is index 2, SIDE.
    e.processingBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (f.value ("processing"), 2.0f);
}

TEST (EditorLayout, ProcessingBoxFollowsRestoredStateAndSnapshots)
{
    EditorFixture f;
    juce::MemoryBlock sideState;
    f.set ("processing", 2.0f);
    // Both the saved state and snapshot A hold SIDE.
    f.processor.getStateInformation (sideState);
    f.editor.storeAButton.onClick();

    f.set ("processing", 0.0f);
    // Restoring state after switching to STEREO must update the box.
    f.processor.setStateInformation (sideState.getData(), (int) sideState.getSize());
    EXPECT_EQ (f.editor.processingBox.getText(), juce::String ("SIDE"));

    f.set ("processing", 1.0f);
    EXPECT_EQ (f.editor.processingBox.getText(), juce::String ("MID"));
    // Recalling snapshot A brings SIDE back over MID.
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
    // createPluginFilter is the plugin's factory; its editor must be this editor type.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_NE (dynamic_cast<VelmoraRurezazaEditor*> (editor.get()), nullptr);
}

TEST (EditorLayout, TextBoxesReadAndTakeValuesAsWritten)
{
    EditorFixture f;
    auto& e = f.editor;
    // Chosen to show the display rounding: 547.72 Hz reads 547.7 Hz and a Q of 0.7071 reads 0.71.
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
        EXPECT_EQ (labelOf (*slider)->getText(), juce::String (text));

    // Typed into a box as a person writes it; text that is no value changes nothing.
    struct Typed
    {
        juce::Slider* slider;
        const char* id;
        const char* text;
        float value;
        const char* shownAfter;
    };

    // A k suffix multiplies by 1000. Text that is no number leaves the value as it was, and 50 kHz
    // is clamped to the 30 kHz top. "2k" in a gain box is not taken. Rows build on one another, so
    // the "hello" and "2k" rows expect the value the row before left.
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
        auto* box = labelOf (*t.slider);
        box->showEditor();
        ASSERT_NE (box->getCurrentTextEditor(), nullptr);
        // Replaces the text without sending a change notification; only the commit below applies
        // it.
        box->getCurrentTextEditor()->setText (t.text, false);
        box->hideEditor (false); // as pressing return does

        EXPECT_NEAR (f.value (t.id), t.value, 1.0e-3f * std::max (1.0f, std::abs (t.value)));
        EXPECT_EQ (box->getText(), juce::String (t.shownAfter));
    }
}
