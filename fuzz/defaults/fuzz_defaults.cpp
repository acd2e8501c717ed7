// Any bytes as a settings file: reading never crashes, and what was read is written back and
// read again unchanged.
#include "platform/Defaults.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::platform::Defaults;
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QVariantMap> values = Defaults::parse(contents);
    if (!values) {
        return 0;
    }
    const std::optional<QVariantMap> again = Defaults::parse(Defaults::serialize(*values));
    if (!again || *again != *values) {
        std::abort();
    }
    return 0;
}
