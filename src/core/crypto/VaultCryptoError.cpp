/*
 * Builds the texts of the two vault error types. A VaultCryptoError keeps its localized message
 * and a UTF-8 copy of it for what(). A CipherError turns its kind into a fixed text.
 */
#include "core/crypto/VaultCryptoError.h"

#include "core/l10n/L10n.h"

namespace ostrel {

namespace {

QString localized(const char* key)
{
    return L10n::string(QString::fromLatin1(key));
}

} // namespace

// m_what is built from message after the move. This works because message is declared before
// m_what. The pointer that what() returns stays valid as long as the error lives.
VaultCryptoError::VaultCryptoError(QString text)
    : message(std::move(text)), m_what(message.toUtf8())
{}

const char* VaultCryptoError::what() const noexcept
{
    return m_what.constData();
}

const VaultCryptoError& VaultCryptoError::wrongPassword()
{
    static const VaultCryptoError error(localized("wrong_master_password"));
    return error;
}

VaultCryptoError VaultCryptoError::recoveryInvalid()
{
    return VaultCryptoError(localized("recovery_invalid"));
}

QString CipherError::message() const
{
    // The texts from what() contain accented letters, so they are read back as UTF-8.
    return QString::fromUtf8(what());
}

const char* CipherError::what() const noexcept
{
    switch (kind) {
    case Kind::AuthenticationFailure:
        return "Échec de l'authentification des données chiffrées";
    case Kind::KeySize:
        return "Taille de clé incorrecte";
    case Kind::NonceSize:
        return "Taille de vecteur d'initialisation incorrecte";
    }
    // Reached only when kind holds a value outside the three enumerators.
    return "Erreur de chiffrement";
}

} // namespace ostrel
