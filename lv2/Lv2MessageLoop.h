#pragma once

#include <memory>

// JUCE needs a message thread. A plug-in instance keeps one running in the background
// (shared by all instances in the process); while an editor is open, the host's UI thread
// takes over that role and dispatches JUCE's messages from its idle callback.
namespace Lv2MessageLoop
{
// Held by every plug-in instance: the shared background message thread.
class BackgroundThread
{
public:
    BackgroundThread();
    ~BackgroundThread();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
};

// Held by every open editor: the calling (host UI) thread is JUCE's message thread
// while one exists.
class HostDriven
{
public:
    HostDriven();
    ~HostDriven();

    // Dispatches every pending message. Host UI thread only.
    void dispatchPending();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
};
} // namespace Lv2MessageLoop
