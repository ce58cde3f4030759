#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// Undo and redo over every parameter of a processor, one step per user action.
//
// A step opens when the first action starts and closes when the last one ends: a change
// gesture on any parameter (the editor's attachments make one per knob turn, typed value
// or button toggle) or an action the editor marks with beginAction / endAction (a node
// drag, a wheel run, a preset load, a snapshot recall). The values of all parameters are
// captured when the step opens and compared when it closes; the parameters that moved
// make the step.
//
// Message thread only, except the parameter listener callbacks: a value change may be
// reported from any thread and is ignored, so the audio thread is never involved.
// Undo and redo write through setValueNotifyingHost, each change as a host gesture.
class ParameterHistory : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterHistory (juce::AudioProcessor& processor);
    ~ParameterHistory() override;

    void beginAction();
    void endAction();

    bool canUndo() const noexcept { return !clearRequested.load() && !undoSteps.empty(); }
    bool canRedo() const noexcept { return !clearRequested.load() && !redoSteps.empty(); }

    // Both do nothing while a step is open or when there is nothing to take back.
    bool undo();
    bool redo();

    // Forgets every step, e.g. when a whole state has been loaded. May be called from any
    // thread (hosts load states where they like); off the message thread it only raises a
    // flag that the next message-thread call acts on.
    void clear();

    static constexpr size_t maxSteps = 500;

private:
    struct Change
    {
        int index;
        float before, after;
    };

    using Step = std::vector<Change>;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    bool isOpen() const noexcept { return openActions > 0 || openGestures > 0; }
    void open();
    void closeIfDone();
    std::vector<float> currentValues() const;
    void apply (const Step& step, bool forwards);
    void clearIfRequested();

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::vector<char> gestureOpen;
    int openGestures = 0, openActions = 0;
    bool applying = false;
    std::atomic<bool> clearRequested { false };

    std::vector<float> valuesWhenOpened;
    std::vector<Step> undoSteps, redoSteps;

    JUCE_DECLARE_NON_COPYABLE (ParameterHistory)
};
