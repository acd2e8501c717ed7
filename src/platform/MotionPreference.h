#pragma once

#include <optional>

namespace ostrel::platform {

// Whether the screens may move: the desktop's accessibility setting for motion.
namespace MotionPreference {

// Whether the user asked for less motion: the desktop's animations switched off
// (org.gnome.desktop.interface enable-animations false). False when the desktop says nothing.
bool reduceMotion();

// A value that replaces the desktop's (tests, hosts); nothing reads the desktop again.
void overrideReduceMotion(std::optional<bool> reduce);

} // namespace MotionPreference

} // namespace ostrel::platform
