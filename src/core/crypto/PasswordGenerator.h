#pragma once

#include "core/records/GeneratorOptions.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace ostrel::VaultCrypto {

// A password of 4 … 128 characters from the chosen classes, at least one of each, drawn from the
// system's secure random generator. Never fails.
QString generatePassword(const GeneratorOptions& options);

// Supplies 32 uniformly random bits per call. The secure generator is the only source in product
// code; tests substitute scripted sources to check the sampling itself.
using RandomWords = std::function<std::uint32_t()>;

// An index in 0 … bound-1 (bound ≥ 1), exactly uniform: words from the top end of the 32-bit
// range that would favour the low indices are rejected and redrawn.
std::uint32_t uniformIndex(std::uint32_t bound, const RandomWords& next);

// generatePassword with the random words taken from the given source.
QString generatePassword(const GeneratorOptions& options, const RandomWords& next);

} // namespace ostrel::VaultCrypto
