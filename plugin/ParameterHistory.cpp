/*
 * Builds undo steps by taking every parameter's normalised value when the first gesture or action
 * opens and comparing them when the last one closes. Listener gestures and beginAction / endAction
 * share this through the counters openGestures and openActions. Undo and redo replay a step's
 * Change list with `applying` set, so their own gestures record nothing. A clear asked for off the
 * message thread only sets an atomic flag, which clearIfRequested acts on at the start of the next
 * message-thread call.
 */
#include "plugin/ParameterHistory.h"

ParameterHistory::ParameterHistory (juce::AudioProcessor& processor)
    : parameters (processor.getParameters())
    , gestureOpen ((size_t) parameters.size(), 0)
{
    for (auto* p : parameters)
        p->addListener (this);
}

ParameterHistory::~ParameterHistory()
{
    for (auto* p : parameters)
        p->removeListener (this);
}

void ParameterHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Gestures are made by the editor on the message thread; undo and redo make their own,
    // which must not open a step of their own.
    if (applying || !juce::isPositiveAndBelow (parameterIndex, (int) gestureOpen.size()) ||
        !juce::MessageManager::existsAndIsCurrentThread())
        return;

    clearIfRequested();
    auto& isOpenForParameter = gestureOpen[(size_t) parameterIndex];

    // A repeated begin, or an end with no begin, is dropped, so openGestures stays equal to the
    // number of set flags.
    if (gestureIsStarting == (isOpenForParameter != 0))
        return; // an unmatched begin or end

    if (gestureIsStarting)
    {
        // Only the first of overlapping gestures takes the snapshot; later ones join the same
        // step.
        if (!isOpen())
            open();

        isOpenForParameter = 1;
        ++openGestures;
    }
    else
    {
        isOpenForParameter = 0;
        --openGestures;
        closeIfDone();
    }
}

void ParameterHistory::beginAction()
{
    clearIfRequested();

    if (!isOpen())
        open();

    ++openActions;
}

void ParameterHistory::endAction()
{
    // An endAction with no matching beginAction is ignored.
    if (openActions == 0)
        return;

    --openActions;
    closeIfDone();
}

void ParameterHistory::open()
{
    valuesWhenOpened = currentValues();
}

void ParameterHistory::closeIfDone()
{
    if (isOpen() || valuesWhenOpened.empty())
        return;

    const auto now = currentValues();
    Step step;

    // Values are compared exactly: a knob moved from 0.25 to 0.40 and back to 0.25 makes no change
    // and so no step.
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] != valuesWhenOpened[i])
            step.push_back ({ (int) i, valuesWhenOpened[i], now[i] });

    valuesWhenOpened.clear();

    if (step.empty())
        return;

    undoSteps.push_back (std::move (step));
    // A new step makes the old redo steps meaningless.
    redoSteps.clear();

    // At 501 steps the oldest is dropped, keeping 500.
    if (undoSteps.size() > maxSteps)
        undoSteps.erase (undoSteps.begin());
}

std::vector<float> ParameterHistory::currentValues() const
{
    std::vector<float> values;
    values.reserve ((size_t) parameters.size());

    for (auto* p : parameters)
        values.push_back (p->getValue());

    return values;
}

void ParameterHistory::apply (const Step& step, bool forwards)
{
    // ScopedValueSetter puts `applying` back when apply returns, so gestures after that are
    // recorded again.
    const juce::ScopedValueSetter<bool> guard (applying, true);

    for (const auto& change : step)
    {
        auto* p = parameters[change.index];
        p->beginChangeGesture();
        p->setValueNotifyingHost (forwards ? change.after : change.before);
        p->endChangeGesture();
    }
}

bool ParameterHistory::undo()
{
    clearIfRequested();

    // While a step is open its snapshot is still waiting to be compared, so undoing now would fold
    // the undo's own changes into that step.
    if (isOpen() || undoSteps.empty())
        return false;

    auto step = std::move (undoSteps.back());
    undoSteps.pop_back();
    apply (step, false);
    redoSteps.push_back (std::move (step));
    return true;
}

bool ParameterHistory::redo()
{
    clearIfRequested();

    if (isOpen() || redoSteps.empty())
        return false;

    auto step = std::move (redoSteps.back());
    redoSteps.pop_back();
    apply (step, true);
    undoSteps.push_back (std::move (step));
    return true;
}

void ParameterHistory::clear()
{
    clearRequested = true;

    if (juce::MessageManager::existsAndIsCurrentThread())
        clearIfRequested();
}

void ParameterHistory::clearIfRequested()
{
    // exchange reads and resets the flag in one operation, so a request raised after it stays set
    // for the next call.
    if (!clearRequested.exchange (false))
        return;

    undoSteps.clear();
    redoSteps.clear();

    // A step in progress starts again from the loaded values.
    if (isOpen())
        open();
}
