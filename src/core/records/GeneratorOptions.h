#pragma once

#include <QByteArray>
#include <optional>

namespace ostrel::VaultCrypto {

// The password generator's choices, kept under the "generator" setting.
struct GeneratorOptions
{
    int length = 20;
    bool upper = true;
    bool lower = true;
    bool digits = true;
    bool symbols = true;
    bool avoidAmbiguous = false;

    bool operator==(const GeneratorOptions&) const = default;

    // A JSON object with the six field names as keys.
    QByteArray toJson() const;
    // Nothing unless the data is a JSON object holding all six keys with the right types; a
    // partial record is never taken, so a damaged setting falls back to the defaults as a whole.
    static std::optional<GeneratorOptions> fromJson(const QByteArray& data);
};

} // namespace ostrel::VaultCrypto
