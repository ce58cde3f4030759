// The editor as an LV2 X11 UI. It reaches the processor through instance access and
// reports every parameter change that did not come from the host's ports back to the
// host (the UI's write function, with ui:touch around the editor's gestures when the
// host offers it), so that the host's controls and automation show the real values.

#include "lv2/Lv2Features.h"
#include "lv2/Lv2MessageLoop.h"
#include "lv2/Lv2Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#if !defined(ZADIDARO_LV2_URI) || !defined(ZADIDARO_LV2_KEY_URI)
#error "ZADIDARO_LV2_URI and ZADIDARO_LV2_KEY_URI name the plain and the keyed plug-in"
#endif

namespace
{
class Lv2Ui final : private juce::Component, private juce::ComponentListener, private juce::AudioProcessorListener
{
public:
    Lv2Ui (Lv2Plugin& pluginIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent,
           const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn)
        : plugin (pluginIn)
        , write (writeIn)
        , controller (controllerIn)
        , resizeFeature (resizeIn)
        , touchFeature (touchIn)
        , known (plugin.getPorts().size(), std::numeric_limits<float>::quiet_NaN())
        , portChangesSeen (plugin.getPorts().size(), 0)
    {
        for (uint32_t i = 0; i < plugin.getPorts().size(); ++i)
            if (auto* p = plugin.getPorts()[i].parameter)
                portOfParameter[p->getParameterIndex()] = i;

        editor.reset (plugin.getProcessor().createEditorIfNeeded());

        if (editor == nullptr)
            return;

        setOpaque (true);
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        addToDesktop (0, parent);
        setVisible (true);
        editor->addComponentListener (this);
        plugin.getProcessor().addListener (this);
        requestHostResize();
    }

    ~Lv2Ui() override
    {
        if (editor == nullptr)
            return;

        plugin.getProcessor().removeListener (this);
        editor->removeComponentListener (this);
        plugin.getProcessor().editorBeingDeleted (editor.get());
        editor.reset();
    }

    bool hasEditor() const noexcept { return editor != nullptr; }
    LV2UI_Widget widget() { return (LV2UI_Widget) getWindowHandle(); }

    // The host tells the value it holds for a port (at start-up and after each change).
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format == 0 && size == sizeof (float) && port < known.size() && buffer != nullptr)
            known[port] = *static_cast<const float*> (buffer);
    }

    // The host's idle call: JUCE's messages, then the values to report.
    int idle()
    {
        loop.dispatchPending();
        reportChangedValues();
        return 0;
    }

    int hostResized (int width, int height)
    {
        const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
        setSize (width, height);
        return 0;
    }

private:
    void reportChangedValues()
    {
        for (uint32_t i = 0; i < known.size(); ++i)
            report (i);
    }

    // Writes a port's value to the host when the parameter holds another value than the
    // host does. A value the host's own port has just set is known to the host already.
    void report (uint32_t i)
    {
        const auto& port = plugin.getPorts()[i];

        if (port.parameter == nullptr)
            return;

        const auto changes = plugin.changesByPort (i);
        const auto value = Lv2Ports::portFromParameter (port);

        if (changes != portChangesSeen[i])
        {
            portChangesSeen[i] = changes;

            if (value == plugin.valueSetByPort (i))
            {
                known[i] = value;
                return;
            }
        }

        if (value == known[i])
            return;

        known[i] = value;
        write (controller, i, sizeof (float), 0, &value);
    }

    void touch (int parameterIndex, bool grabbed)
    {
        const auto it = portOfParameter.find (parameterIndex);

        if (it == portOfParameter.end())
            return;

        if (!grabbed)
            report (it->second); // the gesture's last value before it ends

        if (touchFeature != nullptr && touchFeature->touch != nullptr)
            touchFeature->touch (touchFeature->handle, it->second, grabbed);
    }

    // Gestures begin and end on the message thread, which is this UI's thread while it
    // is open. Value changes arrive on any thread (the audio thread among them) and are
    // reported from idle().
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            touch (index, true);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            touch (index, false);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void resized() override
    {
        if (editor != nullptr)
        {
            const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
            editor->setBoundsConstrained (getLocalBounds());
        }
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized && !resizingForHost)
            requestHostResize();
    }

    void requestHostResize()
    {
        const auto w = editor->getWidth(), h = editor->getHeight();
        setSize (w, h);

        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, w, h);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    Lv2MessageLoop::HostDriven loop; // first: the editor is made and destroyed on this thread
    Lv2Plugin& plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resizeFeature;
    const LV2UI_Touch* touchFeature;
    std::vector<float> known; // the value the host holds for each port, as far as we know
    std::vector<uint32_t> portChangesSeen;
    std::map<int, uint32_t> portOfParameter;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingForHost = false;
};

Lv2Ui& self (LV2UI_Handle handle)
{
    return *static_cast<Lv2Ui*> (handle);
}

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* plugin = static_cast<Lv2Plugin*> (const_cast<void*> (lv2FeatureData (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (lv2FeatureData (features, LV2_UI__parent));

    if (plugin == nullptr || parent == nullptr || pluginUri == nullptr ||
        (std::strcmp (pluginUri, ZADIDARO_LV2_URI) != 0 && std::strcmp (pluginUri, ZADIDARO_LV2_KEY_URI) != 0))
        return nullptr;

    // One editor per instance: a second UI would share, and then delete, the first one's.
    if (plugin->getProcessor().getActiveEditor() != nullptr)
        return nullptr;

    // The editor is made (and, below, destroyed) with this thread as JUCE's message thread.
    Lv2MessageLoop::HostDriven onThisThread;
    auto ui = std::make_unique<Lv2Ui> (*plugin, write, controller, parent,
                                       static_cast<const LV2UI_Resize*> (lv2FeatureData (features, LV2_UI__resize)),
                                       static_cast<const LV2UI_Touch*> (lv2FeatureData (features, LV2_UI__touch)));

    if (!ui->hasEditor())
        return nullptr;

    *widget = ui->widget();
    return ui.release();
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle h) { return self (h).idle(); } };
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle h, int width, int height)
                                       { return self (h).hostResized (width, height); } };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;

    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;

    return nullptr;
}

const std::string uiUri = std::string (ZADIDARO_LV2_URI) + ":UI";

const LV2UI_Descriptor descriptor {
    uiUri.c_str(),
    instantiate,
    [] (LV2UI_Handle h)
    {
        Lv2MessageLoop::HostDriven onThisThread;
        delete static_cast<Lv2Ui*> (h);
    },
    [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    { self (h).portEvent (port, size, format, buffer); },
    extensionData,
};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
