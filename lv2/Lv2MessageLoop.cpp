// The X11 headers come in here only, with JUCE's Linux message thread helpers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "lv2/Lv2MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

namespace Lv2MessageLoop
{
struct BackgroundThread::Holder
{
    juce::SharedResourcePointer<juce::MessageThread> thread;
};

BackgroundThread::BackgroundThread()
    : holder (std::make_unique<Holder>())
{
}
BackgroundThread::~BackgroundThread() = default;

struct HostDriven::Holder
{
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;
};

HostDriven::HostDriven()
    : holder (std::make_unique<Holder>())
{
}
HostDriven::~HostDriven() = default;

void HostDriven::dispatchPending()
{
    holder->loop->processPendingEvents();
}
} // namespace Lv2MessageLoop
