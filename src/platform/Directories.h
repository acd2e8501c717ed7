#pragma once

#include "platform/Bundle.h"

#include <QString>

#include <optional>

namespace ostrel::platform {

// The folders a deliverable may keep files in, under the XDG base directories. Folders that are
// created here are private to the user (0700); folders that already exist are left as they are.
class Directories final
{
public:
    Directories() = delete;

    // Where the user-defaults suites live: $XDG_CONFIG_HOME/Ostrel/Preferences.
    static QString preferences();

    // The container that the deliverables entitled to an app group share:
    // $XDG_DATA_HOME/Ostrel/Shared/<group>. Nothing when the bundle is not entitled to that group
    // or the folder cannot be made; created on demand otherwise.
    static std::optional<QString> groupContainer(const QString& group,
                                                 const Bundle& bundle = Bundle::main());

    // The deliverable's own Application Support folder (not shared with the other deliverable):
    // $XDG_DATA_HOME/Ostrel/<bundle identifier>/Application Support. Not created here.
    static QString applicationSupport(const Bundle& bundle = Bundle::main());

    // The deliverable's temporary folder, in the user's runtime directory (memory-backed on most
    // systems) when there is one: $XDG_RUNTIME_DIR/Ostrel/<bundle identifier>. Not created here.
    static QString temporary(const Bundle& bundle = Bundle::main());

    // Creates path and its missing parents, each new one 0700. True when path is a folder after.
    static bool makePrivatePath(const QString& path);

    // A name usable as one path component of ours: letters, digits, '.', '_' and '-', not
    // starting with '.', at most 200 characters.
    static bool isSafeName(const QString& name);
};

} // namespace ostrel::platform
