#pragma once

#include "platform/Bundle.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// The app-group container that the app and the AutoFill provider share, and the data folder
// inside it (or, without a container, in the deliverable's own Application Support).
class AppGroup final
{
public:
    AppGroup() = delete;

    // The container, resolved once per process on first use; nothing when no candidate group
    // has one.
    static std::optional<QString> container();
    // The group whose container was found; nothing until container() resolved one.
    static std::optional<QString> identifier();
    // The app bundle that contains the running provider's bundle; nothing in the app.
    static std::optional<platform::Bundle> hostAppBundle();
    // The container (or Application Support) plus "Ostrel"; created on every call.
    static QString directory();

    // The steps of the resolution for a given main bundle (the statics above use the process's).
    static std::optional<platform::Bundle> hostAppBundle(const platform::Bundle& main);
    // "ALTAppGroups" of the main bundle, then of its host app, then the build's default group.
    static QStringList candidates(const platform::Bundle& main);
    struct Resolution
    {
        std::optional<QString> container;
        std::optional<QString> identifier;

        bool operator==(const Resolution&) const = default;
    };
    static Resolution resolve(const platform::Bundle& main);
};

} // namespace ostrel
