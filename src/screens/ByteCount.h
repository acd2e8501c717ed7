#pragma once

#include <QString>

namespace ostrel {

// A file size as the platform writes it for files: decimal units (1 KB = 1000 bytes), no
// fraction for bytes and kilobytes, one digit for megabytes and two from gigabytes on, trailing
// zeros left out, "Zero KB" for nothing; in the words and number format of the language
// ("fr", "en", "de", "es"; any other language is written as in English).
QString fileByteCount(qint64 bytes, const QString& language);

} // namespace ostrel
