#include "editor/PluginEditor.h"

#include "analysis/MaskingAssistant.h"
#include "analysis/TrackComparison.h"
#include "editor/EditorSettings.h"
#include "editor/GraphScale.h"
#include "editor/NodeLabel.h"
#include "editor/SpectrumOutline.h"
#include "plugin/MakeRoom.h"
#include "state/FactoryPresets.h"

#include <cmath>

namespace
{
// Window layout, in pixels.
constexpr int margin = 24;
constexpr float graphTop = 94.0f;
constexpr int graphBottomReserve = 428;
constexpr int headerHeight = 62;
constexpr int graphStripExtra = 18;
constexpr int spacerHeight = 38;
constexpr int knobRowHeight = 74;
constexpr int buttonRowHeight = 34;
constexpr int maskingRowHeight = 30;
constexpr int bandButtonHeight = 24;
constexpr int bandKnobHeight = 54;
constexpr int timerIntervalMs = 33;
constexpr int peerRefreshTicks = 3; // the other instances are looked at every third tick
constexpr int compareButtonWidth = 150, makeRoomButtonWidth = 110;

// Graph scales (GraphScale): 10 Hz ... 30000 Hz on a log axis, +24 ... -24 dB linear.
constexpr float gainLimitDb = (float) GraphScale::gainLimitDb;
constexpr float graphCornerSize = 12.0f;
constexpr int numGridLines = 7;
constexpr float nodeRadius = 7.0f;
constexpr float bindingDistance = 28.0f;

namespace Colours
{
const juce::Colour background { 0xff090b10 };
const juce::Colour graphBox { 0xff171b24 };
const juce::Colour grid { 0xff2b3240 };
const juce::Colour inputSpectrum { 0x553e78ff };
const juce::Colour outputSpectrum { 0xff5cf2c7 };
const juce::Colour node { 0xff5cf2c7 };
const juce::Colour selectedNode { 0xffffc857 };
const juce::Colour nodeNumber { 0xff090b10 };
const juce::Colour caption { 0xffaeb8c8 };
const juce::Colour title { juce::Colours::white };
const juce::Colour subtitle { 0xff7d8799 };
const juce::Colour maskingText { 0xffb9c3d5 };
const juce::Colour responseCurve { 0xffe8eef7 };
const juce::Colour axisLabel { 0xff7d8799 };
const juce::Colour dynamicBar { 0xffff8a5c };
const juce::Colour hoverBox { 0xf0242a36 };
const juce::Colour hoverOutline { 0xff3a4252 };
const juce::Colour hoverText { 0xffe8eef7 };
const juce::Colour listening { 0xffff5c8a };
const juce::Colour compareSpectrum { 0xffc58cff };
} // namespace Colours

// Response view: frequency labels along the bottom edge, dB labels at the grid lines.
const std::pair<float, const char*> frequencyLabels[] = {
    { 20.0f, "20" },   { 50.0f, "50" },   { 100.0f, "100" }, { 200.0f, "200" },   { 500.0f, "500" },
    { 1000.0f, "1k" }, { 2000.0f, "2k" }, { 5000.0f, "5k" }, { 10000.0f, "10k" }, { 20000.0f, "20k" },
};

// Q changes by this many octaves per unit of wheel movement (a notch is about 0.2).
constexpr float wheelOctavesPerUnit = 1.25f;

// Value boxes: the default look with a narrower margin beside the text, so that the
// widest values ("30.00 kHz", "-24.0 dB") fit whole without being squeezed.
struct ValueBoxLook : juce::LookAndFeel_V4
{
    juce::Label* createSliderTextBox (juce::Slider& slider) override
    {
        auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
        box->setBorderSize ({ 1, 2, 1, 2 });
        return box;
    }
};

void makeRotary (juce::Slider& slider, juce::LookAndFeel& look, int textBoxWidth, int textBoxHeight)
{
    slider.setLookAndFeel (&look);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
}

void makeLinear (juce::Slider& slider, juce::LookAndFeel& look)
{
    slider.setLookAndFeel (&look);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 18);
}
} // namespace

const std::array<VelmoraRurezazaEditor::MasterKnob, 7> VelmoraRurezazaEditor::masterKnobs { {
    { &VelmoraRurezazaEditor::toneKnob, "TONE", Params::Global::tone },
    { &VelmoraRurezazaEditor::tightKnob, "TIGHT", Params::Global::tight },
    { &VelmoraRurezazaEditor::bodyKnob, "BODY", Params::Global::body },
    { &VelmoraRurezazaEditor::clarityKnob, "CLARITY", Params::Global::clarity },
    { &VelmoraRurezazaEditor::focusKnob, "FOCUS", Params::Global::focus },
    { &VelmoraRurezazaEditor::driveKnob, "DRIVE", Params::Global::drive },
    { &VelmoraRurezazaEditor::ceilingKnob, "CEILING", Params::Global::ceiling },
} };

VelmoraRurezazaEditor::VelmoraRurezazaEditor (VelmoraRurezazaProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , valueBoxLook (std::make_unique<ValueBoxLook>())
    , settingsFile (EditorSettings::defaultFile())
{
    auto& state = processor.apvts;

    setSize (initialWidth, initialHeight);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);

    for (auto* knob : { &inputKnob, &outputKnob })
    {
        addAndMakeVisible (*knob);
        makeRotary (*knob, *valueBoxLook, 60, 18);
    }

    addAndMakeVisible (bypassButton);
    addAndMakeVisible (autoGainButton);
    addAndMakeVisible (loudnessMatchButton);

    addAndMakeVisible (processingBox);
    processingBox.addItemList ({ "STEREO", "MID", "SIDE" }, 1);

    addAndMakeVisible (placementBox);
    placementBox.addItemList ({ "GLOBAL", "STEREO", "LEFT", "RIGHT", "MID", "SIDE" }, 1);

    addAndMakeVisible (presetBox);
    for (int i = 0; i < FactoryPresets::numPresets; ++i)
        presetBox.addItem (FactoryPresets::presets[(size_t) i].name, i + 1);
    presetBox.setTextWhenNothingSelected ("PRESETS");
    presetBox.onChange = [this]
    {
        const int index = presetBox.getSelectedItemIndex();

        if (index >= 0)
        {
            processor.history.beginAction();
            Params::applyFactoryPreset (processor.apvts, index);
            processor.history.endAction();
        }
    };

    for (auto* button : { &storeAButton, &recallAButton, &storeBButton, &recallBButton, &maskingButton })
        addAndMakeVisible (*button);

    storeAButton.onClick = [this] { storeSnapshot (processor.snapshotA); };
    recallAButton.onClick = [this] { recallSnapshot (processor.snapshotA); };
    storeBButton.onClick = [this] { storeSnapshot (processor.snapshotB); };
    recallBButton.onClick = [this] { recallSnapshot (processor.snapshotB); };
    maskingButton.onClick = [this] { maskingLabel.setText (maskingAdvice(), juce::dontSendNotification); };

    for (auto* button : { &compareButton, &makeRoomButton })
        addAndMakeVisible (*button);

    compareButton.onClick = [this]
    {
        createCompareMenu().showMenuAsync (
            juce::PopupMenu::Options().withTargetComponent (&compareButton),
            [safe = juce::Component::SafePointer<VelmoraRurezazaEditor> (this)] (int result)
            {
                if (safe != nullptr && result != 0)
                    safe->handleCompareMenuItem (result);
            });
    };
    makeRoomButton.onClick = [this] { makeRoom(); };
    makeRoomButton.setEnabled (false);

    addAndMakeVisible (maskingLabel);
    maskingLabel.setColour (juce::Label::textColourId, Colours::maskingText);
    maskingLabel.setJustificationType (juce::Justification::centredLeft);

    for (auto* slider : { &thresholdSlider, &rangeSlider })
    {
        addAndMakeVisible (*slider);
        makeLinear (*slider, *valueBoxLook);
    }

    addAndMakeVisible (dynamicButton);
    addAndMakeVisible (keyButton);
    addAndMakeVisible (masterButton);

    for (const auto& master : masterKnobs)
    {
        auto& knob = this->*master.knob;
        addAndMakeVisible (knob);
        knob.setName (master.caption);
        makeRotary (knob, *valueBoxLook, 58, 16);
    }

    sliderAttachments.push_back (std::make_unique<SliderAttachment> (state, Params::input, inputKnob));
    sliderAttachments.push_back (std::make_unique<SliderAttachment> (state, Params::output, outputKnob));
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (state, Params::bypass, bypassButton));
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (state, Params::autogain, autoGainButton));
    loudnessMatchAttachment = std::make_unique<ButtonAttachment> (state, Params::loudnessMatch, loudnessMatchButton);
    processingAttachment = std::make_unique<ComboBoxAttachment> (state, Params::processing, processingBox);
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (state, Params::masterEnabled, masterButton));

    for (const auto& master : masterKnobs)
        sliderAttachments.push_back (
            std::make_unique<SliderAttachment> (state, Params::global (master.parameter).id, this->*master.knob));

    for (int i = 0; i < Params::numBands; ++i)
    {
        auto& enableButton = bandEnableButtons[(size_t) i];
        addAndMakeVisible (enableButton);
        enableButton.setButtonText (juce::String (i + 1));
        buttonAttachments.push_back (
            std::make_unique<ButtonAttachment> (state, Params::bandId (i, Params::bandEnabled), enableButton));

        const std::pair<juce::Slider*, Params::BandField> knobs[] = {
            { &bandFrequencyKnobs[(size_t) i], Params::bandFrequency },
            { &bandGainKnobs[(size_t) i], Params::bandGain },
            { &bandQKnobs[(size_t) i], Params::bandQ },
        };

        for (const auto& [knob, field] : knobs)
        {
            addAndMakeVisible (*knob);
            makeRotary (*knob, *valueBoxLook, 72, 16);
        }

        for (const auto& [knob, field] : knobs)
            sliderAttachments.push_back (std::make_unique<SliderAttachment> (state, Params::bandId (i, field), *knob));
    }

    attachSelectedBand();
    setWantsKeyboardFocus (true);
    responseView = EditorSettings::readResponseCurve (settingsFile);
    refreshPeers();
    startTimer (timerIntervalMs);
}

VelmoraRurezazaEditor::~VelmoraRurezazaEditor()
{
    endWheelRun();
    endPress();

    // Listening is the editor's: it ends with it.
    processor.listenTo (-1);
}

//==============================================================================
juce::Rectangle<float> VelmoraRurezazaEditor::graphArea() const
{
    auto area = getLocalBounds().toFloat().reduced ((float) margin);
    area.removeFromBottom ((float) graphBottomReserve);
    area.setTop (graphTop);
    return area;
}

void VelmoraRurezazaEditor::resized()
{
    auto area = getLocalBounds().reduced (margin);

    auto top = area.removeFromTop (headerHeight);
    inputKnob.setBounds (top.removeFromRight (64));
    outputKnob.setBounds (top.removeFromRight (64));
    bypassButton.setBounds (top.removeFromRight (78));
    autoGainButton.setBounds (top.removeFromRight (92));
    loudnessMatchButton.setBounds (top.removeFromRight (125));
    processingBox.setBounds (top.removeFromRight (92).reduced (3, 16));
    presetBox.setBounds (top.removeFromRight (130).reduced (3, 16));

    area.removeFromTop ((int) graphArea().getHeight() + graphStripExtra);
    area.removeFromTop (spacerHeight);

    auto knobRow = area.removeFromTop (knobRowHeight);
    masterButton.setBounds (knobRow.removeFromLeft (112).reduced (2, 22));

    for (const auto& master : masterKnobs)
        (this->*master.knob).setBounds (knobRow.removeFromLeft (82));

    auto row = area.removeFromTop (buttonRowHeight);
    const std::pair<juce::Component*, int> rowItems[] = {
        { &storeAButton, 72 },  { &recallAButton, 35 },  { &storeBButton, 72 },  { &recallBButton, 35 },
        { &dynamicButton, 90 }, { &keyButton, 56 },      { &placementBox, 100 }, { &thresholdSlider, 115 },
        { &rangeSlider, 115 },  { &maskingButton, 155 },
    };

    for (const auto& [component, width] : rowItems)
        component->setBounds (row.removeFromLeft (width));

    placementBox.setBounds (placementBox.getBounds().reduced (3, 5));

    auto maskingRow = area.removeFromTop (maskingRowHeight);
    makeRoomButton.setBounds (maskingRow.removeFromRight (makeRoomButtonWidth).reduced (2, 2));
    compareButton.setBounds (maskingRow.removeFromRight (compareButtonWidth).reduced (2, 2));
    maskingLabel.setBounds (maskingRow);

    const int columnWidth = area.getWidth() / Params::numBands;

    for (size_t i = 0; i < (size_t) Params::numBands; ++i)
    {
        auto column = area.removeFromLeft (columnWidth);
        bandEnableButtons[i].setBounds (column.removeFromTop (bandButtonHeight));
        bandFrequencyKnobs[i].setBounds (column.removeFromTop (bandKnobHeight));
        bandGainKnobs[i].setBounds (column.removeFromTop (bandKnobHeight));
        bandQKnobs[i].setBounds (column.removeFromTop (bandKnobHeight));
    }
}

void VelmoraRurezazaEditor::attachSelectedBand()
{
    auto& state = processor.apvts;

    // Each old attachment goes before its replacement is made, so that re-binding
    // only shows the new band's value and writes nothing.
    dynamicAttachment.reset();
    dynamicAttachment =
        std::make_unique<ButtonAttachment> (state, Params::bandId (selectedBand, Params::bandDynamic), dynamicButton);
    thresholdAttachment.reset();
    thresholdAttachment = std::make_unique<SliderAttachment> (
        state, Params::bandId (selectedBand, Params::bandThreshold), thresholdSlider);
    rangeAttachment.reset();
    rangeAttachment =
        std::make_unique<SliderAttachment> (state, Params::bandId (selectedBand, Params::bandRange), rangeSlider);
    keyAttachment.reset();
    keyAttachment =
        std::make_unique<ButtonAttachment> (state, Params::bandId (selectedBand, Params::bandSidechain), keyButton);
    placementAttachment.reset();
    placementAttachment = std::make_unique<ComboBoxAttachment> (
        state, Params::bandId (selectedBand, Params::bandPlacement), placementBox);
}

//==============================================================================
float VelmoraRurezazaEditor::plainValue (int bandIndex, Params::BandField field) const
{
    return parameterHandles.get (bandIndex, field);
}

float VelmoraRurezazaEditor::plainValue (int bandIndex, Params::LaterBandField field) const
{
    return parameterHandles.get (bandIndex, field);
}

juce::Point<float> VelmoraRurezazaEditor::bandPoint (int bandIndex) const
{
    const GraphScale scale { graphArea() };
    return { scale.xOf (plainValue (bandIndex, Params::bandFrequency)),
             scale.yOf (plainValue (bandIndex, Params::bandGain)) };
}

bool VelmoraRurezazaEditor::isInGraph (juce::Point<float> position) const
{
    const auto area = graphArea();
    return position.x >= area.getX() && position.y >= area.getY() && position.x < area.getRight() &&
           position.y < area.getBottom();
}

void VelmoraRurezazaEditor::paint (juce::Graphics& g)
{
    const auto area = graphArea();

    {
        // The background goes everywhere except well inside the box, which covers that
        // opaquely: the same pixels for a fifth less of the graph's repaint.
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (area.reduced (graphCornerSize, 0.0f).getSmallestIntegerContainer().reduced (1));
        g.excludeClipRegion (area.reduced (0.0f, graphCornerSize).getSmallestIntegerContainer().reduced (1));
        g.fillAll (Colours::background);
    }

    g.setColour (Colours::graphBox);
    g.fillRoundedRectangle (area, graphCornerSize);

    if (area.getWidth() > 0.0f)
    {
        g.setColour (Colours::grid);

        for (int k = 1; k <= numGridLines; ++k)
            g.drawHorizontalLine ((int) (area.getY() + area.getHeight() * (float) k / (float) (numGridLines + 1)),
                                  area.getX(), area.getRight());
    }

    g.setColour (Colours::inputSpectrum);
    g.strokePath (inputSpectrumPath, juce::PathStrokeType (1.0f));
    g.setColour (Colours::outputSpectrum);
    g.strokePath (outputSpectrumPath, juce::PathStrokeType (2.0f));

    if (compareOpacity > 0.0f)
    {
        g.setColour (Colours::compareSpectrum.withMultipliedAlpha (compareOpacity));
        g.strokePath (compareSpectrumPath, juce::PathStrokeType (1.5f));
    }

    paintCompareLegend (g, area);

    if (responseView)
        paintResponse (g, area);

    for (int i = 0; i < Params::numBands; ++i)
    {
        if (plainValue (i, Params::bandEnabled) < 0.5f)
            continue;

        const auto p = bandPoint (i);

        // The band being listened to wears a ring.
        if (i == drawnListenBand)
        {
            g.setColour (Colours::listening);
            g.drawEllipse (p.x - nodeRadius - 4.0f, p.y - nodeRadius - 4.0f, 2.0f * nodeRadius + 8.0f,
                           2.0f * nodeRadius + 8.0f, 2.0f);
        }

        g.setColour (i == selectedBand ? Colours::selectedNode : Colours::node);
        g.fillEllipse (p.x - nodeRadius, p.y - nodeRadius, 2.0f * nodeRadius, 2.0f * nodeRadius);
        g.setColour (Colours::nodeNumber);
        g.drawText (juce::String (i + 1), (int) p.x - 7, (int) p.y - 7, 14, 14, juce::Justification::centred, true);

        // A band placed on its own part of the image carries its letter beside the number; a
        // dynamic band following a key that is not there says so below it.
        if (const auto letter = placementLetter ((int) plainValue (i, Params::bandPlacement)); letter.isNotEmpty())
        {
            g.setColour (i == selectedBand ? Colours::selectedNode : Colours::node);
            g.drawText (letter, (int) (p.x + nodeRadius) + 2, (int) p.y - 7, 20, 14, juce::Justification::centredLeft,
                        false);
        }

        if (plainValue (i, Params::bandSidechain) > 0.5f && plainValue (i, Params::bandDynamic) > 0.5f &&
            !processor.keyConnected.load (std::memory_order_relaxed))
        {
            g.setColour (Colours::caption);
            g.drawText ("no key", (int) p.x - 20, (int) (p.y + nodeRadius) + 1, 40, 12, juce::Justification::centred,
                        false);
        }
    }

    if (drawnListenBand >= 0)
    {
        g.setColour (Colours::listening);
        g.setFont (13.0f);
        g.drawText ("LISTENING TO BAND " + juce::String (drawnListenBand + 1),
                    area.reduced (12.0f, 8.0f).removeFromTop (16.0f), juce::Justification::centredTop, false);
    }

    paintHoverLabel (g, area);

    g.setColour (Colours::caption);
    g.setFont (10.0f);

    for (const auto& master : masterKnobs)
    {
        const auto bounds = (this->*master.knob).getBounds().toFloat();
        g.drawText ((this->*master.knob).getName(), bounds.withY (bounds.getY() - 12.0f).withHeight (12.0f),
                    juce::Justification::centred, true);
    }

    g.setColour (Colours::title);
    g.setFont (26.0f);
    g.drawText ("velmora  ZADIDARO", juce::Rectangle<float> (24.0f, 18.0f, 420.0f, 34.0f), juce::Justification::left,
                true);

    g.setColour (Colours::subtitle);
    g.setFont (12.0f);
    g.drawText ("DYNAMIC EQ + INTEGRATED MASTER CONTROL", juce::Rectangle<float> (26.0f, 48.0f, 520.0f, 20.0f),
                juce::Justification::left, true);
}

//==============================================================================
void VelmoraRurezazaEditor::mouseDown (const juce::MouseEvent& e)
{
    endWheelRun();

    // A right-click in the graph only opens its menu (on a node, with the node's items).
    if (e.mods.isPopupMenu())
    {
        if (isInGraph (e.position))
            showGraphMenu (nodeUnder (e.position));

        return;
    }

    // A press whose release never arrived ends here.
    endPress();

    // Everything from this press to its release is one step of the history.
    processor.history.beginAction();
    pressOpen = true;

    // Only a visible node within reach is picked up; a press anywhere else moves nothing.
    const int band = isInGraph (e.position) ? nodeUnder (e.position) : -1;

    if (band < 0)
        return;

    selectedBand = band;
    attachSelectedBand();

    // Alt held on the press: the band is heard alone until the release (dragging it moves
    // what is heard).
    if (e.mods.isAltDown())
        listenTo (band, true);

    // The drag is one host gesture per parameter, from this press to the release.
    draggedBand = band;

    for (auto field : { Params::bandFrequency, Params::bandGain })
        if (auto* parameter = processor.apvts.getParameter (Params::bandId (band, field)))
            parameter->beginChangeGesture();

    repaint();
}

void VelmoraRurezazaEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedBand < 0 || e.mods.isPopupMenu() || !isInGraph (e.position))
        return;

    const GraphScale scale { graphArea() };
    setFromDrag (Params::bandId (draggedBand, Params::bandFrequency), scale.frequencyAt (e.position.x));
    setFromDrag (Params::bandId (draggedBand, Params::bandGain), scale.gainAt (e.position.y));
    hoveredBand = draggedBand; // the dragged node shows its values
    repaint();
}

void VelmoraRurezazaEditor::setFromDrag (const juce::String& parameterId, float value)
{
    if (auto* parameter = processor.apvts.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void VelmoraRurezazaEditor::endPress()
{
    if (draggedBand >= 0)
    {
        for (auto field : { Params::bandFrequency, Params::bandGain })
            if (auto* parameter = processor.apvts.getParameter (Params::bandId (draggedBand, field)))
                parameter->endChangeGesture();

        draggedBand = -1;
    }

    if (pressOpen)
    {
        pressOpen = false;
        processor.history.endAction();
    }

    if (listeningWhileHeld)
        listenTo (-1, false);
}

void VelmoraRurezazaEditor::listenTo (int band, bool whileHeld)
{
    processor.listenTo (band);
    listeningWhileHeld = band >= 0 && whileHeld;
    drawnListenBand = band;
    repaintGraph();
}

int VelmoraRurezazaEditor::listeningTo() const noexcept
{
    return processor.listeningTo();
}

void VelmoraRurezazaEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || !isInGraph (e.position) || nodeUnder (e.position) >= 0)
        return;

    // On an empty place: the first band that is off comes on there, as a bell.
    int band = 0;

    while (band < Params::numBands && plainValue (band, Params::bandEnabled) >= 0.5f)
        ++band;

    if (band == Params::numBands)
        return;

    const GraphScale scale { graphArea() };
    const std::pair<Params::BandField, float> values[] = {
        { Params::bandType, (float) Params::bell },
        { Params::bandFrequency, scale.frequencyAt (e.position.x) },
        { Params::bandGain, scale.gainAt (e.position.y) },
        { Params::bandEnabled, 1.0f },
    };

    processor.history.beginAction();

    for (const auto& [field, value] : values)
    {
        if (auto* parameter = processor.apvts.getParameter (Params::bandId (band, field)))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    }

    processor.history.endAction();

    selectedBand = band;
    attachSelectedBand();
    setHoveredBand (band);
    repaint();
}

void VelmoraRurezazaEditor::focusLost (FocusChangeType)
{
    // The window lost the mouse and the keyboard in the middle of a press: no release will come.
    endPress();
}

void VelmoraRurezazaEditor::timerCallback()
{
    if (wheelBand >= 0 && juce::Time::getMillisecondCounter() - lastWheelTime >= wheelPauseMs)
        endWheelRun();

    const auto area = graphArea();
    const bool changedIn = SpectrumOutline::createPath (processor.inputAnalyser, inputSpectrumPath, area);
    const bool changedOut = SpectrumOutline::createPath (processor.outputAnalyser, outputSpectrumPath, area);

    // With the response view on, a parameter or a dynamic offset that moved redraws the curve.
    const bool responseChanged = responseView && (!responsePathValid || currentResponseInputs() != responseInputs);
    const bool labelChanged = hoverText() != drawnHoverText;
    const bool listenChanged = listeningTo() != drawnListenBand;
    drawnListenBand = listeningTo();

    bool compareChanged = false;

    // The others are listed only while one is compared with (and when the menu opens).
    if (++timerTicks % peerRefreshTicks == 0 && (comparedPresent || processor.getCompareWith().isNotEmpty()))
    {
        refreshPeers();
        compareChanged = comparedPresent;
    }

    const float opacityBefore = compareOpacity;
    updateCompareOutline();
    compareChanged = compareChanged || compareOpacity != opacityBefore;

    if (changedIn || changedOut || responseChanged || labelChanged || listenChanged || compareChanged)
        repaintGraph();
}

//==============================================================================
const PeerSpectrum* VelmoraRurezazaEditor::comparedPeer() const
{
    const auto name = processor.getCompareWith().toStdString();

    if (name.empty())
        return nullptr;

    // Of several of that name, the one chosen in this session; else the first.
    const PeerSpectrum* found = nullptr;

    for (auto& peer : peers)
    {
        if (peer.name != name)
            continue;

        if (peer.pid == comparedKey.first && peer.instanceId == comparedKey.second)
            return &peer;

        if (found == nullptr)
            found = &peer;
    }

    return found;
}

void VelmoraRurezazaEditor::refreshPeers()
{
    processor.sharedSpectrum().others (peers);
    const auto* peer = comparedPeer();
    const bool wasPresent = comparedPresent;
    comparedPresent = peer != nullptr;

    if (peer != nullptr)
    {
        comparedKey = { peer->pid, peer->instanceId };
        compareOpacity = 1.0f;
        SpectrumOutline::createPath (peer->magnitudes, peer->sampleRate, compareSpectrumPath, graphArea());
    }
    else if (wasPresent)
    {
        compareGoneSince = juce::Time::getMillisecondCounter();
    }

    makeRoomButton.setEnabled (comparedPresent);
}

void VelmoraRurezazaEditor::updateCompareOutline()
{
    if (comparedPresent || compareOpacity <= 0.0f)
        return;

    const auto elapsed = (double) (juce::Time::getMillisecondCounter() - compareGoneSince) / 1000.0;
    compareOpacity = (float) juce::jmax (0.0, 1.0 - elapsed / compareFadeSeconds);

    if (compareOpacity <= 0.0f)
        compareSpectrumPath.clear();
}

void VelmoraRurezazaEditor::paintCompareLegend (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto name = processor.getCompareWith();

    if (name.isEmpty() || area.getWidth() < 200.0f)
        return;

    // Top right in the graph: a stroke of the outline's colour and the name, or that it is gone.
    auto line = area.reduced (14.0f, 10.0f).removeFromTop (16.0f).removeFromRight (240.0f);
    const float opacity = juce::jmax (compareOpacity, 0.35f);
    g.setFont (13.0f);

    if (comparedPresent || compareOpacity > 0.0f)
    {
        g.setColour (Colours::compareSpectrum.withMultipliedAlpha (opacity));
        auto sample = line.removeFromLeft (22.0f);
        g.drawLine (sample.getX(), sample.getCentreY(), sample.getRight() - 6.0f, sample.getCentreY(), 2.0f);
        g.drawText (name, line, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (Colours::caption);
        g.drawText (name + " (gone)", line.withTrimmedLeft (22.0f), juce::Justification::centredLeft, true);
    }
}

juce::PopupMenu VelmoraRurezazaEditor::createCompareMenu()
{
    refreshPeers();

    juce::PopupMenu menu;
    menu.addSectionHeader ("This instance: " + processor.getPublishedName());
    menu.addItem (renameItem, "Rename this instance...");
    menu.addSectionHeader ("Compare with");

    const auto chosen = processor.getCompareWith();
    const auto* current = comparedPeer();
    menu.addItem (compareNoneItem, "None", true, chosen.isEmpty());

    menuPeers.clear();

    for (auto& peer : peers)
    {
        menu.addItem (firstPeerItem + (int) menuPeers.size(), juce::String::fromUTF8 (peer.name.c_str()), true,
                      &peer == current);
        menuPeers.emplace_back (peer.pid, peer.instanceId);
    }

    if (chosen.isNotEmpty() && current == nullptr)
        menu.addItem (compareNoneItem + 1, chosen + " (gone)", false, true);
    else if (peers.empty())
        menu.addItem (compareNoneItem + 1, "No other instance is running", false);

    return menu;
}

void VelmoraRurezazaEditor::handleCompareMenuItem (int itemId)
{
    if (itemId == renameItem)
    {
        // Without a window (tests, tools) there is nowhere to ask.
        if (!isShowing())
            return;

        auto* window = new juce::AlertWindow ("Rename this instance",
                                              "The name the other instances list this one by. Left empty, it "
                                              "is the track's name, or the default.",
                                              juce::MessageBoxIconType::NoIcon, this);
        window->addTextEditor ("name", processor.getInstanceName());
        window->addButton ("Rename", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        window->enterModalState (
            true,
            juce::ModalCallbackFunction::create (
                [safe = juce::Component::SafePointer<VelmoraRurezazaEditor> (this), window] (int result)
                {
                    if (safe != nullptr && result == 1)
                        safe->renameInstance (window->getTextEditorContents ("name"));
                }),
            true);
        return;
    }

    if (itemId == compareNoneItem)
    {
        processor.setCompareWith ({});
        comparedKey = { 0, 0 };
    }
    else if (const auto index = (size_t) (itemId - firstPeerItem); itemId >= firstPeerItem && index < menuPeers.size())
    {
        const auto key = menuPeers[index];
        const auto peer =
            std::find_if (peers.begin(), peers.end(),
                          [&] (const PeerSpectrum& p) { return p.pid == key.first && p.instanceId == key.second; });

        if (peer == peers.end())
            return;

        processor.setCompareWith (juce::String::fromUTF8 (peer->name.c_str()));
        comparedKey = key;
    }
    else
    {
        return;
    }

    comparedPresent = false;
    compareOpacity = 0.0f;
    compareSpectrumPath.clear();
    refreshPeers();
    repaintGraph();
    sessionChanged();
}

void VelmoraRurezazaEditor::renameInstance (const juce::String& name)
{
    processor.setInstanceName (name);
    sessionChanged();
}

// The names are saved with the session but are no parameters: the host is told that the
// state changed, so that it offers to save it.
void VelmoraRurezazaEditor::sessionChanged()
{
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

juce::String VelmoraRurezazaEditor::maskingAdvice()
{
    auto text = buildMaskingAdvice (processor.outputAnalyser);
    refreshPeers();

    if (const auto* other = comparedPeer())
    {
        const auto regions = TrackComparison::compare (
            { processor.outputAnalyser.magnitudes, processor.outputAnalyser.sampleRate.load() },
            { other->magnitudes, other->sampleRate });
        text << "  " << TrackComparison::advice (regions, processor.getCompareWith());
    }

    return text;
}

int VelmoraRurezazaEditor::makeRoom()
{
    refreshPeers();
    const auto* other = comparedPeer();

    if (other == nullptr)
    {
        maskingLabel.setText ("Choose an instance to compare with first.", juce::dontSendNotification);
        return -1;
    }

    const auto name = processor.getCompareWith();
    const auto regions =
        TrackComparison::compare ({ processor.outputAnalyser.magnitudes, processor.outputAnalyser.sampleRate.load() },
                                  { other->magnitudes, other->sampleRate });

    if (regions.empty())
    {
        maskingLabel.setText (TrackComparison::advice (regions, name), juce::dontSendNotification);
        return -1;
    }

    const bool keyed = processor.keyConnected.load (std::memory_order_relaxed);
    const auto& worst = regions.front();
    const int band = MakeRoom::apply (processor, worst, keyed);

    if (band < 0)
    {
        maskingLabel.setText ("Every band is in use: switch one off to make room.", juce::dontSendNotification);
        return -1;
    }

    selectedBand = band;
    attachSelectedBand();
    const auto where = TrackComparison::frequencyText (worst.worstCentreHz);
    maskingLabel.setText (keyed ? "Band " + juce::String (band + 1) + " ducks this track by up to 3 dB at " + where +
                                      " while the key is loud."
                                : "Band " + juce::String (band + 1) + " cuts this track by 3 dB at " + where +
                                      " to make room for " + name + ".",
                          juce::dontSendNotification);
    repaint();
    return band;
}

void VelmoraRurezazaEditor::repaintGraph()
{
    repaint (graphArea().getSmallestIntegerContainer().getIntersection (getLocalBounds()));
}

//==============================================================================
void VelmoraRurezazaEditor::storeSnapshot (juce::ValueTree& slot)
{
    slot = processor.apvts.copyState();
}

void VelmoraRurezazaEditor::recallSnapshot (const juce::ValueTree& slot)
{
    // A slot that was never stored is invalid: recalling it does nothing.
    if (slot.isValid())
    {
        processor.history.beginAction();
        processor.apvts.replaceState (slot.createCopy());
        processor.history.endAction();
    }
}

//==============================================================================
void VelmoraRurezazaEditor::mouseUp (const juce::MouseEvent& e)
{
    endPress();

    setHoveredBand (isInGraph (e.position) ? nodeUnder (e.position) : -1);
}

void VelmoraRurezazaEditor::mouseMove (const juce::MouseEvent& e)
{
    setHoveredBand (isInGraph (e.position) ? nodeUnder (e.position) : -1);
}

void VelmoraRurezazaEditor::mouseExit (const juce::MouseEvent&)
{
    setHoveredBand (-1);
}

// The nearest enabled node within the press's binding distance, or -1.
int VelmoraRurezazaEditor::nodeUnder (juce::Point<float> position) const
{
    int nearest = -1;
    float best = bindingDistance;

    for (int i = 0; i < Params::numBands; ++i)
    {
        if (plainValue (i, Params::bandEnabled) < 0.5f)
            continue;

        const float distance = position.getDistanceFrom (bandPoint (i));

        if (distance < best)
        {
            best = distance;
            nearest = i;
        }
    }

    return nearest;
}

void VelmoraRurezazaEditor::setHoveredBand (int band)
{
    if (band != hoveredBand)
    {
        hoveredBand = band;
        repaintGraph();
    }
}

juce::String VelmoraRurezazaEditor::hoverText() const
{
    if (hoveredBand < 0 || plainValue (hoveredBand, Params::bandEnabled) < 0.5f)
        return {};

    const auto band = EQEngine::read (parameterHandles).bands[(size_t) hoveredBand];
    const float offset = processor.dynamicOffsetsDb[(size_t) hoveredBand].load (std::memory_order_relaxed);
    juce::String typeName;

    if (auto* type = dynamic_cast<juce::AudioParameterChoice*> (
            processor.apvts.getParameter (Params::bandId (hoveredBand, Params::bandType))))
        typeName = type->getCurrentChoiceName();

    return nodeLabelText (hoveredBand, typeName, band, std::isfinite (offset) ? offset : 0.0f);
}

void VelmoraRurezazaEditor::paintHoverLabel (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawnHoverText = hoverText();

    if (drawnHoverText.isEmpty())
        return;

    const juce::Font font (12.0f);
    const float width = font.getStringWidthFloat (drawnHoverText) + 14.0f, height = 20.0f;
    const auto p = bandPoint (hoveredBand);

    // Right of the node, or left of it near the right edge; always inside the graph.
    float x = p.x + nodeRadius + 8.0f;

    if (x + width > area.getRight())
        x = p.x - nodeRadius - 8.0f - width;

    x = juce::jmax (area.getX(), x);
    const float y =
        juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), p.y - height * 0.5f);
    const juce::Rectangle<float> box (x, y, width, height);

    g.setColour (Colours::hoverBox);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (Colours::hoverOutline);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
    g.setColour (Colours::hoverText);
    g.setFont (font);
    g.drawText (drawnHoverText, box, juce::Justification::centred, false);
}

//==============================================================================
ResponseCurve::Inputs VelmoraRurezazaEditor::currentResponseInputs() const
{
    return ResponseCurve::read (parameterHandles, processor.dynamicOffsetsDb,
                                processor.outputAnalyser.sampleRate.load (std::memory_order_acquire));
}

void VelmoraRurezazaEditor::paintResponse (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (area.isEmpty())
        return;

    const auto inputs = currentResponseInputs();

    if (!responsePathValid || inputs != responseInputs || area != responseArea)
    {
        responsePlot.update (inputs, area);
        responseInputs = inputs;
        responseArea = area;
        responsePathValid = true;
    }

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());

    g.setColour (Colours::axisLabel);
    g.setFont (10.0f);

    for (const auto& [frequency, text] : frequencyLabels)
    {
        const float x = GraphScale { area }.xOf (frequency);
        g.drawText (text, juce::Rectangle<float> (x - 20.0f, area.getBottom() - 14.0f, 40.0f, 12.0f),
                    juce::Justification::centred, false);
    }

    for (int k = 1; k <= numGridLines; ++k)
    {
        const int y = (int) (area.getY() + area.getHeight() * (float) k / (float) (numGridLines + 1));
        const int db = (int) gainLimitDb - 6 * k;
        const auto text = db > 0 ? "+" + juce::String (db)
                                 : (db < 0 ? juce::String::fromUTF8 ("\xe2\x88\x92") + juce::String (-db) : "0");
        g.drawText (text, juce::Rectangle<float> (area.getX() + 6.0f, (float) y - 12.0f, 40.0f, 11.0f),
                    juce::Justification::left, false);
    }

    // How far each enabled dynamic band is moving now: from its set gain to the gain applied.
    g.setColour (Colours::dynamicBar);

    for (int i = 0; i < Params::numBands; ++i)
    {
        const auto& band = inputs.bands[(size_t) i];
        const bool takesGain =
            band.type == Params::bell || band.type == Params::lowShelf || band.type == Params::highShelf;

        if (!band.enabled || !band.dynamic || !takesGain)
            continue;

        const auto node = bandPoint (i);
        const float applied = node.y - area.getHeight() * inputs.offsetsDb[(size_t) i] / (2.0f * gainLimitDb);
        g.fillRect (
            juce::Rectangle<float> (node.x - 1.5f, juce::jmin (node.y, applied), 3.0f, std::abs (applied - node.y)));
    }

    g.setColour (Colours::responseCurve);
    g.strokePath (responsePlot.getPath(), juce::PathStrokeType (2.0f));
}

void VelmoraRurezazaEditor::setResponseViewShown (bool shouldShow)
{
    if (shouldShow == responseView)
        return;

    responseView = shouldShow;
    responsePathValid = false;
    EditorSettings::writeResponseCurve (settingsFile, shouldShow);
    repaintGraph();
}

//==============================================================================
juce::PopupMenu VelmoraRurezazaEditor::createGraphMenu (int band) const
{
    juce::PopupMenu menu;

    if (band >= 0)
    {
        menu.addItem (listenItem, "Listen to band " + juce::String (band + 1), true, listeningTo() == band);
        menu.addSeparator();
    }

    menu.addItem (showResponseItem, "Show response curve", true, responseView);
    menu.addItem (undoItem, "Undo", processor.history.canUndo());
    menu.addItem (redoItem, "Redo", processor.history.canRedo());
    return menu;
}

void VelmoraRurezazaEditor::handleGraphMenuItem (int itemId, int band)
{
    switch (itemId)
    {
        case listenItem:
            if (band >= 0)
                listenTo (listeningTo() == band ? -1 : band, false);
            break;
        case showResponseItem:
            setResponseViewShown (!responseView);
            break;
        case undoItem:
            undo();
            break;
        case redoItem:
            redo();
            break;
        default:
            break;
    }
}

void VelmoraRurezazaEditor::showGraphMenu (int band)
{
    // Without a window (tests, tools) there is nowhere to show it.
    if (!isShowing())
        return;

    createGraphMenu (band).showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
        [safe = juce::Component::SafePointer<VelmoraRurezazaEditor> (this), band] (int result)
        {
            if (safe != nullptr)
                safe->handleGraphMenuItem (result, band);
        });
}

bool VelmoraRurezazaEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());

    if (mods.isCommandDown() && !mods.isAltDown())
    {
        if (code == 'z' && !mods.isShiftDown())
            undo();
        else if ((code == 'z' && mods.isShiftDown()) || (code == 'y' && !mods.isShiftDown()))
            redo();
        else
            return false;

        return true;
    }

    if (code == 'c' && !mods.isAltDown() && !mods.isCtrlDown())
    {
        setResponseViewShown (!responseView);
        return true;
    }

    return false;
}

void VelmoraRurezazaEditor::undo()
{
    if (processor.history.undo())
        repaint();
}

void VelmoraRurezazaEditor::redo()
{
    if (processor.history.redo())
        repaint();
}

//==============================================================================
void VelmoraRurezazaEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int band = isInGraph (e.position) ? nodeUnder (e.position) : -1;
    auto* q = band >= 0 ? processor.apvts.getParameter (Params::bandId (band, Params::bandQ)) : nullptr;

    if (q == nullptr)
    {
        juce::AudioProcessorEditor::mouseWheelMove (e, wheel);
        return;
    }

    // A run of wheel events over one node is one host gesture and one step of the history.
    if (band != wheelBand)
    {
        endWheelRun();
        wheelBand = band;
        processor.history.beginAction();
        q->beginChangeGesture();
    }

    const float delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    const float current = q->convertFrom0to1 (q->getValue());
    q->setValueNotifyingHost (q->convertTo0to1 (current * std::exp2 (delta * wheelOctavesPerUnit)));
    lastWheelTime = juce::Time::getMillisecondCounter();
    hoveredBand = band;
    repaintGraph();
}

void VelmoraRurezazaEditor::endWheelRun()
{
    if (wheelBand < 0)
        return;

    if (auto* q = processor.apvts.getParameter (Params::bandId (wheelBand, Params::bandQ)))
        q->endChangeGesture();

    wheelBand = -1;
    processor.history.endAction();
}
