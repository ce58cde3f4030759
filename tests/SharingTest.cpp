// The processor's part in sharing spectra between instances: what it publishes (its output
// and its name) and what it keeps in its state (the name the user gave it and the other
// instance its editor compares with). The sharing itself is tested in tests/share/.

#include "plugin/PluginProcessor.h"
#include "plugin/PluginStateTree.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// The sample rate passed to both prepareToPlay and fillSine, and the rate the shared spectrum is
// expected to report back in sampleRate.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Feeds `blocks` stereo blocks of a sine at level 0.5 with an empty MIDI buffer. The offset b *
// blockSize carries the phase on, so the blocks join without a jump.
void play (VelmoraRurezazaProcessor& p, double frequency, int blocks)
{
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        signals::fillSine (block, frequency, rate, 0.5f, b * blockSize);
        p.processBlock (block, midi);
    }
}

// The other instance called `name` as `viewer` lists it, waiting up to two seconds for it to
// be published with output.
std::optional<PeerSpectrum> waitForPeer (const VelmoraRurezazaProcessor& viewer, const std::string& name)
{
    // Polls every 20 ms until the deadline. A peer only counts once one of its magnitudes is above
    // zero, so an entry listed before any output reached it is skipped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    while (std::chrono::steady_clock::now() < until)
    {
        for (auto& peer : viewer.sharedSpectrum().others())
            if (peer.name == name && *std::max_element (peer.magnitudes.begin(), peer.magnitudes.end()) > 0.0f)
                return peer;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return std::nullopt;
}

int loudestBin (const PeerSpectrum& peer)
{
    // Searches from index 1, skipping bin 0, but returns the index within the whole array, so it
    // compares directly with a bin number.
    return (int) (std::max_element (peer.magnitudes.begin() + 1, peer.magnitudes.end()) - peer.magnitudes.begin());
}

juce::AudioProcessor::TrackProperties track (const juce::String& name)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    return properties;
}

juce::MemoryBlock stateOf (VelmoraRurezazaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::String textOf (const juce::MemoryBlock& block)
{
    // Skips the header and leaves out the last byte, the terminating zero that the length written
    // by blockOf also counts.
    return juce::String::fromUTF8 ((const char*) block.getData() + PluginState::headerSize,
                                   (int) block.getSize() - PluginState::headerSize - 1);
}

// A state block holding `xml`.
juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    const auto utf8 = xml.toRawUTF8();
    // The length includes the terminating zero. The block is the 4-byte magic, then this length in
    // host byte order, then the text with its zero.
    const auto length = (juce::uint32) std::strlen (utf8) + 1;
    block.append (&PluginState::magic, 4);
    block.append (&length, 4);
    block.append (utf8, length);
    return block;
}
} // namespace

TEST (InstanceSharing, TwoInstancesSeeEachOthersOutputAndNameUntilOneIsRemoved)
{
    VelmoraRurezazaProcessor viewer;
    viewer.prepareToPlay (rate, blockSize);
    // Heap-allocated so it can be destroyed part way through, while the viewer lives on.
    auto vocals = std::make_unique<VelmoraRurezazaProcessor>();
    vocals->prepareToPlay (rate, blockSize);
    vocals->updateTrackProperties (track ("Vocals"));

    play (*vocals, 1000.0, 16);
    const auto seen = waitForPeer (viewer, "Vocals");
    ASSERT_TRUE (seen.has_value());
    EXPECT_EQ (seen->sampleRate, rate);
    // The expected bin is frequency / rate * fftSize. With an fftSize of 4096, 1000 / 48000 * 4096
    // ≈ 85.3, so bin 85 or 86 passes the tolerance of 1.
    EXPECT_NEAR (loudestBin (*seen), 1000.0 / rate * SpectrumAnalyser::fftSize, 1.0);

    // Both ways round, and the viewer under its default name.
    const auto viewerName = viewer.getPublishedName().toStdString();
    // rfind at position 0 returns 0 only when the name starts with the product name followed by a
    // space.
    EXPECT_EQ (viewerName.rfind (ZADIDARO_PRODUCT_NAME " ", 0), 0u) << viewerName;
    const auto others = vocals->sharedSpectrum().others();
    ASSERT_EQ (others.size(), 1u);
    EXPECT_EQ (others[0].name, viewerName);

    // Destroying an instance must withdraw it at once, with no wait, from what every other
    // instance lists.
    vocals.reset();
    EXPECT_TRUE (viewer.sharedSpectrum().others().empty());
}

TEST (InstanceSharing, ThePublishedNameIsTheUsersThenTheTracksThenTheDefault)
{
    VelmoraRurezazaProcessor p;
    const auto defaultName = p.getPublishedName();
    EXPECT_TRUE (defaultName.startsWith (ZADIDARO_PRODUCT_NAME " ")) << defaultName;

    // The steps run in order and each expectation depends on the ones before. A user's name beats
    // the track's name, which beats the default; an empty user name or an empty track name falls
    // through to the next.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        juce::String published;
    } steps[] = {
        { "the host names the track", [&] { p.updateTrackProperties (track ("Guitars")); }, "Guitars" },
        { "the user names the instance", [&] { p.setInstanceName ("  Rhythm gtr  "); }, "Rhythm gtr" },
        { "the host renames the track", [&] { p.updateTrackProperties (track ("Gtr bus")); }, "Rhythm gtr" },
        { "the user clears the name", [&] { p.setInstanceName (""); }, "Gtr bus" },
        { "the host gives no name", [&] { p.updateTrackProperties (track ({})); }, defaultName },
        { "a name of control characters", [&] { p.setInstanceName ("a\x01z"); }, defaultName },
    };

    for (auto& step : steps)
    {
        step.action();
        // The user's name is trimmed of surrounding spaces. A name containing a control character
        // is not kept, so the default shows.
        EXPECT_EQ (p.getPublishedName(), step.published) << step.what;
    }

    // The rejected control-character name leaves the instance name empty rather than storing it.
    EXPECT_TRUE (p.getInstanceName().isEmpty());
}

TEST (InstanceSharing, TheUsersNameAndTheComparedInstanceAreSavedInTheState)
{
    VelmoraRurezazaProcessor a;
    const auto plain = stateOf (a);
    // Without names the saved text has no name attribute at all.
    EXPECT_FALSE (textOf (plain).contains ("name=")) << "a state without names is as before";

    a.setInstanceName ("Bass & <Drums> \"bus\"");
    a.setCompareWith (juce::String::fromUTF8 ("Vocal \xc3\xa9t\xc3\xa9"));
    // The track name is set on `a` but not saved. `b` keeps its own "Track 9", and the restored
    // user's name still wins over it.
    a.updateTrackProperties (track ("Track 4")); // the host's name is not saved

    VelmoraRurezazaProcessor b;
    b.updateTrackProperties (track ("Track 9"));
    const auto saved = stateOf (a);
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.getInstanceName(), "Bass & <Drums> \"bus\"");
    EXPECT_EQ (b.getCompareWith(), juce::String::fromUTF8 ("Vocal \xc3\xa9t\xc3\xa9"));
    EXPECT_EQ (b.getPublishedName(), "Bass & <Drums> \"bus\"");
    // Restoring and saving again gives the same bytes, quotes and ampersands included.
    EXPECT_EQ (stateOf (b), saved);

    // A state without names (every state saved before there were any) clears them; one that
    // is not acceptable changes nothing.
    const juce::MemoryBlock damaged ("garbage", 7);
    // Seven bytes that are not a valid state are ignored, so the names restored above survive.
    b.setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_EQ (b.getInstanceName(), "Bass & <Drums> \"bus\"");
    b.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_TRUE (b.getInstanceName().isEmpty());
    EXPECT_TRUE (b.getCompareWith().isEmpty());
    // With the user's name cleared, the name falls back to b's own track name.
    EXPECT_EQ (b.getPublishedName(), "Track 9");
}

TEST (InstanceSharing, NamesFromAStateAreChecked)
{
    // Forty copies of this character are 80 bytes; the expected 31 copies show that a cut never
    // splits a character.
    const juce::String e = juce::String::fromUTF8 ("\xc3\xa9"); // two bytes

    struct Case
    {
        juce::String attribute; // as written in the XML
        juce::String kept;
    } cases[] = {
        { "Lead", "Lead" },
        { "  Lead  ", "Lead" },
        { "", "" },
        { "Lead&#10;vocal", "" },   // a line break
        { "Lead&#x7f;", "" },       // DEL
        { "Lead&#x85;", "" },       // a C1 control
        { "&lt;&amp;&gt;", "<&>" }, // references are text
        { juce::String::repeatedString ("n", 200), juce::String::repeatedString ("n", PluginState::maxNameBytes) },
        { juce::String::repeatedString ("n", 30000), juce::String::repeatedString ("n", PluginState::maxNameBytes) },
        { "ab" + juce::String::repeatedString (" ", 70) + "c", "ab" }, // cut among spaces: none kept at the end
        { juce::String::repeatedString (e, 40), juce::String::repeatedString (e, 31) }, // cut between characters
    };

    for (auto& c : cases)
    {
        VelmoraRurezazaProcessor p;
        // The same attribute text feeds both name and compare, so both go through the same checks.
        const auto block = blockOf ("<STATE name=\"" + c.attribute + "\" compare=\"" + c.attribute + "\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p.getInstanceName(), c.kept) << c.attribute;
        EXPECT_EQ (p.getCompareWith(), c.kept) << c.attribute;
        // The published name, whether the user's or the default, never exceeds maxNameBytes.
        EXPECT_LE (p.getPublishedName().getNumBytesAsUTF8(), (size_t) PluginState::maxNameBytes);
    }
}
