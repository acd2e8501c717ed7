// Any bytes read as a string table: no crash, no hang, and every key listed has its value.
#include "platform/StringTable.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ostrel::platform::StringTable table = ostrel::platform::StringTable::parse(text);
    for (const QString& key : table.keys()) {
        if (!table.value(key)) {
            std::abort();
        }
    }
    int previous = 0;
    for (const int line : table.damagedLines()) {
        if (line <= previous) {
            std::abort();
        }
        previous = line;
    }
    return 0;
}
