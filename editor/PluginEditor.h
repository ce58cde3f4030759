#pragma once

#include "dsp/ParameterHandles.h"
#include "editor/ResponseCurve.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The plug-in window: header controls, the spectrum graph with draggable band nodes,
// the master chain row, snapshot and selected-band row, masking line and band strip.
// Every control edits a parameter of the processor's tree; the editor keeps no values.
//
// On top of that: an optional response view (the bands' combined curve, axis labels and
// the movement of the dynamic bands), the values of the node under the mouse, Q on the
// mouse wheel, and undo/redo through the processor's history. With the response view off
// (the default) the window looks exactly as it does without these.
class VelmoraRurezazaEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VelmoraRurezazaEditor (VelmoraRurezazaProcessor& p);
    ~VelmoraRurezazaEditor() override;

    // The processor's editor factory (VelmoraRurezazaProcessor::EditorFactory).
    static juce::AudioProcessorEditor* create (VelmoraRurezazaProcessor& p) { return new VelmoraRurezazaEditor (p); }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void focusLost (FocusChangeType cause) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

    // The response view; the choice is kept in the editor's own settings file.
    bool isResponseViewShown() const noexcept { return responseView; }
    void setResponseViewShown (bool shouldShow);

    // The graph's right-click menu and what its items do. Opened on a node (`band`), it
    // starts with listening to that band.
    enum GraphMenuItem
    {
        showResponseItem = 1,
        undoItem,
        redoItem,
        listenItem
    };

    juce::PopupMenu createGraphMenu (int band = -1) const;
    void handleGraphMenuItem (int itemId, int band = -1);

    // Comparing with another instance (of this process or another one, see
    // share/SpectrumSharing.h): its output spectrum drawn as a third outline with its name,
    // and its collisions with this track in the masking advice. The choice is the
    // processor's (saved by name, found again by name); when the chosen instance goes away
    // its outline fades out and the menu says so, and when one of that name comes back it is
    // shown again.
    //
    // The "Compare with" menu: this instance's name and "Rename this instance...", "None",
    // then every other instance by name (the chosen one ticked, or "<name> (gone)").
    enum CompareMenuItem
    {
        renameItem = 100,
        compareNoneItem,
        firstPeerItem = 200
    };

    juce::PopupMenu createCompareMenu();
    void handleCompareMenuItem (int itemId);

    // Gives the instance the user's name (empty: back to the host's or the default).
    void renameInstance (const juce::String& name);

    // The instance compared with, as last listed: its name, and whether it is still there.
    juce::String getComparedName() const { return processor.getCompareWith(); }
    bool isComparedInstancePresent() const noexcept { return comparedPresent; }
    const juce::Path& getCompareSpectrumPath() const noexcept { return compareSpectrumPath; }
    float getCompareOpacity() const noexcept { return compareOpacity; }

    // Looks at the other instances again (the timer does so ten times a second).
    void refreshPeers();

    // The masking advice: this track's own and, while another instance is compared with,
    // where the two collide (TrackComparison).
    juce::String maskingAdvice();

    // "Make room" for the compared instance at the worst collision (MakeRoom::apply). Says
    // what it did in the masking line; returns the band it switched on, or -1.
    int makeRoom();

    // How long the outline of an instance that went away takes to fade out.
    static constexpr double compareFadeSeconds = 1.0;

    // Listening to a band alone (the processor's listenTo): held while Alt is held on a
    // press of its node, or switched on and off from the node's menu. It ends when the
    // editor closes. Never a parameter: not saved, not undone.
    void listenTo (int band, bool whileHeld);
    int listeningTo() const noexcept;

    // The band whose values are shown beside its node (-1 for none), and that text.
    int getHoveredBand() const noexcept { return hoveredBand; }
    juce::String hoverText() const;

    // A run of wheel events ends after this pause, or when another node is turned.
    static constexpr juce::uint32 wheelPauseMs = 250;

    // Node centre of band `bandIndex` (0 ... 11), from its current frequency and gain.
    juce::Point<float> bandPoint (int bandIndex) const;

    // Binds DYNAMIC, KEY, placement, threshold and range to the selected band without
    // writing any value.
    void attachSelectedBand();

    // The graph rectangle for the current size: (24, 94, W - 48, H - 546), never negative.
    juce::Rectangle<float> graphArea() const;

    int getSelectedBand() const noexcept { return selectedBand; }
    const juce::Path& getInputSpectrumPath() const noexcept { return inputSpectrumPath; }
    const juce::Path& getOutputSpectrumPath() const noexcept { return outputSpectrumPath; }

    static constexpr int initialWidth = 1100, initialHeight = 800;
    static constexpr int minWidth = 900, minHeight = 680;
    static constexpr int maxWidth = 1800, maxHeight = 1200;

private:
    VelmoraRurezazaProcessor& processor;

    juce::Path inputSpectrumPath;
    juce::Path outputSpectrumPath;
    juce::Path compareSpectrumPath;

    // The sliders' value boxes, with room for a value and its unit; declared before the
    // controls that use it, so that it outlives them.
    std::unique_ptr<juce::LookAndFeel> valueBoxLook;

public:
    // The child controls, public so that tests and tools can inspect them.
    juce::Slider inputKnob;
    juce::Slider outputKnob;
    juce::Slider thresholdSlider;
    juce::Slider rangeSlider;
    juce::Slider toneKnob, tightKnob, bodyKnob, clarityKnob, focusKnob, driveKnob, ceilingKnob;

    juce::ToggleButton bypassButton { "BYPASS" };
    juce::ToggleButton autoGainButton { "AUTO GAIN" };
    juce::ToggleButton loudnessMatchButton { "LOUDNESS MATCH" };
    juce::ToggleButton dynamicButton { "DYNAMIC" };
    juce::ToggleButton keyButton { "KEY" }; // the selected band's detector follows the key input
    juce::ToggleButton masterButton { "MASTER CHAIN" };

    juce::ComboBox processingBox;
    juce::ComboBox placementBox; // the selected band's placement
    juce::ComboBox presetBox;

    juce::TextButton storeAButton { "STORE A" };
    juce::TextButton recallAButton { "A" };
    juce::TextButton storeBButton { "STORE B" };
    juce::TextButton recallBButton { "B" };
    juce::TextButton maskingButton { "MASKING ASSISTANT" };
    juce::Label maskingLabel;
    juce::TextButton compareButton { "COMPARE WITH" };
    juce::TextButton makeRoomButton { "MAKE ROOM" };

    std::array<juce::Slider, Params::numBands> bandFrequencyKnobs;
    std::array<juce::Slider, Params::numBands> bandGainKnobs;
    std::array<juce::Slider, Params::numBands> bandQKnobs;
    std::array<juce::ToggleButton, Params::numBands> bandEnableButtons;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // Declared after the controls so that they are destroyed first.
    std::vector<std::unique_ptr<SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<ButtonAttachment>> buttonAttachments;
    std::unique_ptr<ComboBoxAttachment> processingAttachment;
    std::unique_ptr<ComboBoxAttachment> placementAttachment;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    std::unique_ptr<SliderAttachment> rangeAttachment;
    std::unique_ptr<ButtonAttachment> dynamicAttachment;
    std::unique_ptr<ButtonAttachment> keyAttachment;
    std::unique_ptr<ButtonAttachment> loudnessMatchAttachment;

    int selectedBand = 0;

    const ParameterHandles parameterHandles { Params::handles (processor.apvts) };

    const juce::File settingsFile;
    bool responseView = false;

    // The curve last drawn and what it was computed from.
    ResponseCurve::Plot responsePlot;
    ResponseCurve::Inputs responseInputs;
    juce::Rectangle<float> responseArea;
    bool responsePathValid = false;

    int hoveredBand = -1;
    juce::String drawnHoverText;

    int wheelBand = -1;
    juce::uint32 lastWheelTime = 0;
    bool pressOpen = false;
    int draggedBand = -1;            // the band whose node the press holds, -1 for none
    bool listeningWhileHeld = false; // the listening ends with the press
    int drawnListenBand = -1;

    // The other instances as last listed, the compared one among them, and its outline.
    std::vector<PeerSpectrum> peers;
    const PeerSpectrum* comparedPeer() const;
    std::vector<std::pair<std::int32_t, std::uint64_t>> menuPeers; // (pid, id) of the menu's items
    std::pair<std::int32_t, std::uint64_t> comparedKey { 0, 0 };   // which of a name, this session
    bool comparedPresent = false;
    float compareOpacity = 0.0f;
    juce::uint32 compareGoneSince = 0;
    int timerTicks = 0;
    void updateCompareOutline();
    void sessionChanged();
    void paintCompareLegend (juce::Graphics& g, juce::Rectangle<float> area);

    struct MasterKnob
    {
        juce::Slider VelmoraRurezazaEditor::*knob;
        const char* caption;
        Params::Global parameter;
    };

    static const std::array<MasterKnob, 7> masterKnobs;

    bool isInGraph (juce::Point<float> position) const;
    int nodeUnder (juce::Point<float> position) const;
    void setHoveredBand (int band);
    void repaintGraph();
    ResponseCurve::Inputs currentResponseInputs() const;
    void paintResponse (juce::Graphics& g, juce::Rectangle<float> area);
    void paintHoverLabel (juce::Graphics& g, juce::Rectangle<float> area);
    void showGraphMenu (int band);
    void endWheelRun();
    void undo();
    void redo();
    float plainValue (int bandIndex, Params::BandField field) const;
    float plainValue (int bandIndex, Params::LaterBandField field) const;
    void setFromDrag (const juce::String& parameterId, float plainValue);
    void endPress();
    void storeSnapshot (juce::ValueTree& slot);
    void recallSnapshot (const juce::ValueTree& slot);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraRurezazaEditor)
};
