#include "platform/MotionPreference.h"

#include <gio/gio.h>

#include <atomic>

namespace ostrel::platform::MotionPreference {

namespace {

// -1: read the desktop, 0 / 1: the override.
std::atomic<int> overridden{-1};

bool desktopReducesMotion()
{
    // Asking GSettings for a schema that is not installed aborts the process: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        return false;
    }
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) {
        return false;
    }
    bool reduce = false;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        reduce = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return reduce;
}

} // namespace

bool reduceMotion()
{
    const int value = overridden.load();
    if (value >= 0) {
        return value == 1;
    }
    return desktopReducesMotion();
}

void overrideReduceMotion(std::optional<bool> reduce)
{
    overridden.store(reduce ? (*reduce ? 1 : 0) : -1);
}

} // namespace ostrel::platform::MotionPreference
