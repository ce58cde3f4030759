// Comparing with another instance in the editor: the "Compare with" menu, the third
// outline and its name, the fade when the other goes, the choice found again by name, the
// two-track advice and "Make room". The other instances here are in this process; the
// sharing between processes is tested in tests/share/ and with the built programs.

#include "editor/GraphScale.h"
#include "editor/PluginEditor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// A processor playing a tone of its own, under a name of its own.
struct Track
{
    explicit Track (const juce::String& name, double hz)
        : frequency (hz)
    {
        processor.prepareToPlay (rate, blockSize);
        processor.setInstanceName (name);
    }

    void play (int blocks = 16)
    {
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b, ++played)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            signals::fillSine (block, frequency, rate, 0.25f, played * blockSize);
            processor.processBlock (block, midi);
        }
    }

    VelmoraRurezazaProcessor processor;
    double frequency;
    int played = 0;
};

struct MenuEntry
{
    int id;
    juce::String text;
    bool enabled, ticked;
};

std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked });
    }

    return entries;
}

const MenuEntry* entryNamed (const std::vector<MenuEntry>& entries, const juce::String& text)
{
    for (auto& e : entries)
        if (e.text == text)
            return &e;

    return nullptr;
}

// Polls until `condition` holds (the others publish ten times a second), up to two seconds.
template <typename Condition>
bool within2s (Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

// Until the editor of `viewer` shows `other`'s spectrum with its tone in it.
bool shows (VelmoraRurezazaEditor& editor, const VelmoraRurezazaProcessor& viewer, Track& other)
{
    const auto name = other.processor.getPublishedName().toStdString();
    const auto published = [&]
    {
        for (auto& peer : viewer.sharedSpectrum().others())
            if (peer.name == name)
                return *std::max_element (peer.magnitudes.begin(), peer.magnitudes.end()) > 0.0f;

        return false;
    };

    return within2s (
        [&]
        {
            other.play (2);
            editor.refreshPeers();
            return published() && editor.isComparedInstancePresent() && !editor.getCompareSpectrumPath().isEmpty();
        });
}
} // namespace

TEST (EditorCompare, TheMenuListsTheOthersAndTheChosenOneIsDrawnWithItsName)
{
    Track self ("Bass", 80.0), guitars ("Guitars", 250.0);
    VelmoraRurezazaProcessor unnamed;
    VelmoraRurezazaEditor editor (self.processor);
    editor.setSize (VelmoraRurezazaEditor::initialWidth, VelmoraRurezazaEditor::initialHeight);

    auto entries = entriesOf (editor.createCompareMenu());
    EXPECT_NE (entryNamed (entries, "Rename this instance..."), nullptr);
    ASSERT_NE (entryNamed (entries, "None"), nullptr);
    EXPECT_TRUE (entryNamed (entries, "None")->ticked);
    ASSERT_NE (entryNamed (entries, "Guitars"), nullptr);
    EXPECT_NE (entryNamed (entries, unnamed.getPublishedName()), nullptr);
    EXPECT_EQ (entryNamed (entries, "Bass"), nullptr) << "this instance is not among the others";
    EXPECT_FALSE (editor.makeRoomButton.isEnabled());

    editor.handleCompareMenuItem (entryNamed (entries, "Guitars")->id);
    EXPECT_EQ (self.processor.getCompareWith(), "Guitars");
    ASSERT_TRUE (shows (editor, self.processor, guitars));
    EXPECT_EQ (editor.getCompareOpacity(), 1.0f);
    EXPECT_TRUE (editor.makeRoomButton.isEnabled());
    EXPECT_TRUE (editor.graphArea().expanded (1.0f).contains (editor.getCompareSpectrumPath().getBounds()));

    // The outline peaks at the other's tone, and the legend names it in the outline's colour.
    juce::Point<float> top { 0.0f, 1.0e9f };

    for (juce::Path::Iterator it (editor.getCompareSpectrumPath()); it.next();)
        if (it.y1 < top.y)
            top = { it.x1, it.y1 };

    EXPECT_NEAR (top.x, GraphScale { editor.graphArea() }.xOf (250.0f), 3.0f);

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const juce::Colour compareColour (0xffc58cff);
    int coloured = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            coloured += image.getPixelAt (x, y) == compareColour;

    EXPECT_GT (coloured, 20);

    entries = entriesOf (editor.createCompareMenu());
    EXPECT_TRUE (entryNamed (entries, "Guitars")->ticked);
    EXPECT_FALSE (entryNamed (entries, "None")->ticked);

    editor.handleCompareMenuItem (VelmoraRurezazaEditor::compareNoneItem);
    EXPECT_TRUE (self.processor.getCompareWith().isEmpty());
    EXPECT_TRUE (editor.getCompareSpectrumPath().isEmpty());
    EXPECT_FALSE (editor.makeRoomButton.isEnabled());
}

TEST (EditorCompare, AnInstanceThatGoesFadesOutAndOneOfItsNameIsFoundAgain)
{
    Track self ("Bass", 80.0);
    auto guitars = std::make_unique<Track> ("Guitars", 250.0);
    self.processor.setCompareWith ("Guitars");

    // The choice is the processor's, as a restored session holds it: a new editor finds it.
    auto editor = std::make_unique<VelmoraRurezazaEditor> (self.processor);
    editor->setSize (VelmoraRurezazaEditor::initialWidth, VelmoraRurezazaEditor::initialHeight);
    ASSERT_TRUE (shows (*editor, self.processor, *guitars));

    guitars.reset();
    editor->timerCallback();
    editor->refreshPeers();
    EXPECT_FALSE (editor->isComparedInstancePresent());
    EXPECT_FALSE (editor->makeRoomButton.isEnabled());

    const auto entries = entriesOf (editor->createCompareMenu());
    const auto* gone = entryNamed (entries, "Guitars (gone)");
    ASSERT_NE (gone, nullptr);
    EXPECT_TRUE (gone->ticked);
    EXPECT_FALSE (gone->enabled);

    // Half-way (unless this machine slept much longer than asked).
    const auto goneAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    editor->timerCallback();
    EXPECT_LT (editor->getCompareOpacity(), 1.0f);

    if (std::chrono::steady_clock::now() - goneAt < std::chrono::milliseconds (900))
    {
        EXPECT_GT (editor->getCompareOpacity(), 0.0f);
        EXPECT_FALSE (editor->getCompareSpectrumPath().isEmpty());
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    editor->timerCallback();
    EXPECT_EQ (editor->getCompareOpacity(), 0.0f);
    EXPECT_TRUE (editor->getCompareSpectrumPath().isEmpty());
    EXPECT_EQ (self.processor.getCompareWith(), "Guitars") << "the choice stays";

    // The session saved and reopened: a new instance of that name is shown again.
    juce::MemoryBlock saved;
    self.processor.getStateInformation (saved);
    editor.reset();
    Track reopened ("Bass", 80.0);
    reopened.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    Track guitarsAgain ("Guitars", 250.0);
    VelmoraRurezazaEditor reopenedEditor (reopened.processor);
    reopenedEditor.setSize (VelmoraRurezazaEditor::initialWidth, VelmoraRurezazaEditor::initialHeight);
    EXPECT_TRUE (shows (reopenedEditor, reopened.processor, guitarsAgain));
}

TEST (EditorCompare, TheAdviceNamesTheCollisionAndMakeRoomCutsThere)
{
    Track self ("Keys", 250.0), guitars ("Guitars", 250.0);
    VelmoraRurezazaEditor editor (self.processor);
    editor.setSize (VelmoraRurezazaEditor::initialWidth, VelmoraRurezazaEditor::initialHeight);

    // Nothing to compare with: the advice is the track's own, and no band is added.
    EXPECT_FALSE (editor.maskingAdvice().contains ("collide"));
    EXPECT_EQ (editor.makeRoom(), -1);
    EXPECT_EQ (editor.maskingLabel.getText(), "Choose an instance to compare with first.");
    EXPECT_FALSE (self.processor.history.canUndo());

    self.processor.setCompareWith ("Guitars");
    ASSERT_TRUE (shows (editor, self.processor, guitars));
    self.play();
    editor.timerCallback(); // the output analyser's latest frame

    const auto advice = editor.maskingAdvice();
    EXPECT_TRUE (advice.contains ("Guitars and this track collide at ")) << advice;
    EXPECT_TRUE (advice.contains (": cut this track by ")) << advice;

    // Bands 1 to 4 are on by default: band 5 becomes a 3 dB cut at the collision, selected.
    const int band = editor.makeRoom();
    ASSERT_EQ (band, 4);
    EXPECT_EQ (editor.getSelectedBand(), 4);
    const auto value = [&] (Params::BandField f)
    { return self.processor.apvts.getRawParameterValue (Params::bandId (band, f))->load(); };
    EXPECT_EQ (value (Params::bandEnabled), 1.0f);
    EXPECT_NEAR (value (Params::bandFrequency), 250.0f, 30.0f);
    EXPECT_NEAR (value (Params::bandGain), -3.0f, 1.0e-4f);
    EXPECT_TRUE (editor.maskingLabel.getText().startsWith ("Band 5 cuts this track by 3 dB at "))
        << editor.maskingLabel.getText();

    self.processor.history.undo();
    EXPECT_EQ (value (Params::bandEnabled), 0.0f) << "one undo step takes it all back";
}
