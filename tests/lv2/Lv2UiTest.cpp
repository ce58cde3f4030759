// The plug-in's editor as an LV2 host opens it: the UI library's descriptor, instance
// access to a plug-in that lilv runs, an X11 parent window (the test runs on a virtual
// display). What the editor shows must reach the host through the UI's port writes:
// after a state restore the ports hold the old values, and the editor reports the
// restored ones; values the host's own ports set are not echoed back.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros would break its templates.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct Urids
{
    std::vector<std::string> uris { "" };
    std::unordered_map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           {
                               auto& self = *static_cast<Urids*> (h);
                               const auto [it, added] = self.ids.emplace (uri, (LV2_URID) self.uris.size());
                               if (added)
                                   self.uris.emplace_back (uri);
                               return it->second;
                           } };
};

// The plug-in run by lilv, with a float for every control port.
struct Host
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    Urids urids;
    std::vector<float> controls;
    std::map<std::string, uint32_t> indexOf;
    std::vector<float> audio = std::vector<float> (4 * 256, 0.0f);

    Host()
    {
        auto* bundle = lilv_new_file_uri (world, nullptr, (std::string (ZADIDARO_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        auto* uri = lilv_new_uri (world, ZADIDARO_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
            return;

        const LV2_Feature map { LV2_URID__map, &urids.feature };
        const LV2_Feature* features[] = { &map, nullptr };
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);

        if (instance == nullptr)
            return;

        const auto n = lilv_plugin_get_num_ports (plugin);
        controls.assign (n, 0.0f);
        std::vector<float> defaults (n, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);

        for (uint32_t i = 0, audioPorts = 0; i < n; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            indexOf[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = i;

            if (lilv_port_is_a (plugin, port, audioClass))
                lilv_instance_connect_port (instance, i, audio.data() + 256 * audioPorts++);
            else
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }

        lilv_node_free (audioClass);
        lilv_instance_activate (instance);
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        lilv_world_free (world);
    }

    void run() { lilv_instance_run (instance, 256); }

    const LV2_State_Interface* state() const
    {
        return static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    // The plug-in's own state (what a host keeps in its project), without port values.
    std::string save()
    {
        std::string text;
        state()->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
            {
                static_cast<std::string*> (h)->assign (static_cast<const char*> (value), size);
                return LV2_STATE_SUCCESS;
            },
            &text, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return text;
    }

    void restore (std::string& text)
    {
        struct Source
        {
            std::string* text;
            LV2_URID type;
        } source { &text, urids.feature.map (urids.feature.handle, "http://lv2plug.in/ns/ext/atom#String") };

        state()->restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto& s = *static_cast<Source*> (h);
                *size = s.text->size();
                *type = s.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return s.text->data();
            },
            &source, 0, nullptr);
    }
};

// The editor opened through the UI library's own descriptor.
struct Ui
{
    Display* display = XOpenDisplay (nullptr);
    Window parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::vector<std::pair<uint32_t, float>> writes; // what the editor told the host

    explicit Ui (Host& host)
    {
        if (display == nullptr)
            return;

        // As GUI hosts do (GTK and Qt install their own): an X error is reported, not fatal.
        // Without a window manager some atoms a plug-in's toolkit asks for do not exist.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow (display, parent);
        XFlush (display);

        const auto* ui =
            lilv_uis_get (lilv_plugin_get_uis (host.plugin), lilv_uis_begin (lilv_plugin_get_uis (host.plugin)));
        char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        library = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        lilv_free (path);

        if (library == nullptr)
            return;

        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;

        if (descriptor == nullptr)
            return;

        const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (host.instance) };
        const LV2_Feature parentFeature { LV2_UI__parent, (void*) parent };
        const LV2_Feature map { LV2_URID__map, &host.urids.feature };
        const LV2_Feature* features[] = { &access, &parentFeature, &map, nullptr };
        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (
            descriptor, ZADIDARO_LV2_URI, ZADIDARO_LV2_BUNDLE,
            [] (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
            {
                if (format == 0 && size == sizeof (float))
                    static_cast<Ui*> (c)->writes.emplace_back (port, *static_cast<const float*> (buffer));
            },
            this, &widget, features);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        // As hosts do: every control port's current value, once.
        for (uint32_t i = 0; i < host.controls.size(); ++i)
            if (handle != nullptr)
                descriptor->port_event (handle, i, sizeof (float), 0, &host.controls[i]);
    }

    ~Ui()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);

        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
        // The library stays loaded: JUCE's statics live in it until the process ends.
    }

    void runIdle (int times = 5)
    {
        for (int i = 0; i < times; ++i)
            idle->idle (handle);
    }
};

float writtenTo (const Ui& ui, uint32_t port)
{
    float value = NAN;

    for (const auto& [p, v] : ui.writes)
        if (p == port)
            value = v;

    return value;
}
} // namespace

TEST (Lv2Ui, OpensAndReportsWhatTheHostDoesNotKnow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    Host host;
    ASSERT_NE (host.instance, nullptr);
    host.run();

    Ui ui (host);
    ASSERT_NE (ui.display, nullptr);
    ASSERT_NE (ui.handle, nullptr) << "the UI did not open";
    ASSERT_NE (ui.idle, nullptr);

    // Opening the editor tells the host nothing: it already holds every value.
    ui.runIdle();
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.size() << " writes, the first to port " << ui.writes[0].first;

    // A change the host makes through a port is not echoed back.
    const auto gain = host.indexOf.at ("band1Gain"), processing = host.indexOf.at ("processing"),
               enabled = host.indexOf.at ("enabled");
    host.controls[gain] = 6.0f;
    host.run();
    ui.runIdle();
    EXPECT_TRUE (ui.writes.empty());

    // A state restore changes the parameters behind the host's back: the ports still
    // hold the old values, and the editor reports the restored ones.
    host.controls[processing] = 2.0f; // Side
    host.controls[enabled] = 0.0f;    // bypassed
    host.run();
    auto saved = host.save();
    host.controls[gain] = 0.0f;
    host.controls[processing] = 0.0f;
    host.controls[enabled] = 1.0f;
    host.run();
    ui.runIdle();
    ASSERT_TRUE (ui.writes.empty());

    host.restore (saved);
    host.run(); // takes the ports as seen: they must not undo the restore
    ui.runIdle();
    EXPECT_EQ (writtenTo (ui, gain), 6.0f);
    EXPECT_EQ (writtenTo (ui, processing), 2.0f);
    EXPECT_EQ (writtenTo (ui, enabled), 0.0f);
    EXPECT_EQ (ui.writes.size(), 3u);

    // Once the host has the values, nothing more is written.
    for (const auto& [port, value] : ui.writes)
        host.controls[port] = value;

    ui.writes.clear();
    host.run();
    ui.runIdle();
    EXPECT_TRUE (ui.writes.empty());
}
