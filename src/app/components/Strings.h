#pragma once

#include <QString>

namespace ostrel::components {

// The components' own fixed texts, looked up by key.
QString text(const char* key);

} // namespace ostrel::components
