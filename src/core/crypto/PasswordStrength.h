#pragma once

#include <QString>

namespace ostrel::VaultCrypto {

// A rough strength score from 0 (very weak) to 4 (very strong): the entropy of the character
// pool, forced down for common passwords, keyboard runs, repetitions and word-plus-digits shapes.
int strength(const QString& password);

} // namespace ostrel::VaultCrypto
