// The audio thread and the message thread at work on one processor at the same time: the
// editor turns spectra into outlines, moves controls, chooses presets, stores and recalls
// A/B snapshots and the host saves and restores the state, all while blocks are processed.
// Built with ThreadSanitizer as well, where any unsynchronised access fails it.
#include "editor/PluginEditor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace signals;

TEST (Concurrency, EditorAndHostWorkWhileAudioRuns)
{
    VelmoraRurezazaProcessor processor;
    prepare (processor, 48000.0, 512);

    VelmoraRurezazaEditor editor (processor);

    // A state to restore and a snapshot to recall, with values known in advance.
    setParam (processor, "band3Gain", 9.0f);
    setParam (processor, "ceiling", -2.0f);
    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);

    setParam (processor, "band3Gain", -7.0f);
    setParam (processor, "processing", (float) Params::side);
    editor.storeAButton.onClick();

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, nonFinite { 0 };

    std::thread audio (
        [&]
        {
            std::mt19937 random (11);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            auto source = noise (2, 512, 0.5f, 5);

            while (running.load())
            {
                const int n = std::uniform_int_distribution<int> (1, 512) (random);
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, n);

                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, source, ch, 0, n);

                processor.processBlock (block, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        if (!std::isfinite (block.getSample (ch, i)))
                            ++nonFinite;

                ++blocks;
            }
        });

    std::mt19937 random (12);
    int outlines = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 1500;

    for (int step = 0; juce::Time::getMillisecondCounter() < deadline || step < 60; ++step)
    {
        switch (step % 6)
        {
            case 0:
                editor.timerCallback();
                outlines += editor.getOutputSpectrumPath().isEmpty() ? 0 : 1;
                break;
            case 1:
                editor.inputKnob.setValue (std::uniform_real_distribution<double> (-24.0, 24.0) (random),
                                           juce::sendNotificationSync);
                editor.bandGainKnobs[(size_t) (step % Params::numBands)].setValue (
                    std::uniform_real_distribution<double> (-24.0, 24.0) (random), juce::sendNotificationSync);
                break;
            case 2:
                editor.presetBox.setSelectedItemIndex ((int) (random() % 4), juce::sendNotificationSync);
                break;
            case 3:
                (random() % 2 == 0 ? editor.recallAButton : editor.storeBButton).onClick();
                break;
            case 4:
                processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
                break;
            default:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                EXPECT_GT (state.getSize(), 8u);
                break;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    running.store (false);
    audio.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (outlines, 0);

    // Whatever ran in between, a recall and a restore still land exactly.
    editor.recallAButton.onClick();
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("band3Gain")->load(), -7.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("processing")->load(), (float) Params::side);

    processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("band3Gain")->load(), 9.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("ceiling")->load(), -2.0f);
}
