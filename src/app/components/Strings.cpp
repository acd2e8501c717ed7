/*
 * Turns a key into a QString by reading it as Latin-1; no lookup is done.
 */
#include "app/components/Strings.h"

namespace ostrel::components {

QString text(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace ostrel::components
