#include "core/storage/Biometric.h"

#include "core/l10n/L10n.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"

#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

using platform::AuthErrorCode::appCancel;
using platform::AuthErrorCode::systemCancel;
using platform::AuthErrorCode::userCancel;
using platform::AuthErrorCode::userFallback;
namespace Status = platform::KeychainStatus;

// The whole unlock, blocking: the prompt, then the read with the context it authenticated.
std::variant<QByteArray, Biometric::Failure> unlockBlocking(const QString& reason)
{
    platform::AuthContext context(platform::LocalAuth::evaluator());
    // No password fallback button: the unlock screen offers the master password itself.
    context.setLocalizedFallbackTitle(QString());
    const std::optional<platform::AuthError> error = context.evaluatePolicy(
        platform::AuthPolicy::deviceOwnerAuthenticationWithBiometrics, reason);
    if (error) {
        switch (error->code) {
        case userCancel:
        case systemCancel:
        case appCancel:
        case userFallback:
            return Biometric::Failure::cancelled();
        default:
            return Biometric::Failure::other(error->localizedDescription);
        }
    }

    const Keychain::Lookup lookup = Keychain::get(Biometric::itemName, &context);
    if (lookup.status == Status::itemNotFound || lookup.status == Status::authFailed) {
        // The enrolled biometry changed (or the item went away): the key cannot come back.
        Biometric::disable();
        return Biometric::Failure::invalidated();
    }
    if (lookup.status == Status::success && lookup.data) {
        return *lookup.data;
    }
    return Biometric::Failure::other(u"Trousseau : "_s + QString::number(lookup.status));
}

} // namespace

void Biometric::enable(const QByteArray& userKey)
{
    // Readable only with a passcode set, on this device, through the biometry enrolled now.
    const platform::AccessControl access{platform::Accessibility::whenPasscodeSetThisDeviceOnly,
                                         /*biometryCurrentSet=*/true};
    Keychain::set(itemName, userKey, access);
    // The add reports nothing; whether the item is there tells whether the keychain kept it.
    if (!Keychain::exists(itemName)) {
        throw Failure::other(L10n::string(u"biometric_unavailable"_s));
    }
    groupDefaults().set(Store::Key::biometricEnabled, true);
}

void Biometric::disable()
{
    Keychain::remove(itemName);
    groupDefaults().set(Store::Key::biometricEnabled, false);
}

QFuture<Biometric::Outcome> Biometric::startUnlock(QString reason)
{
    return QtConcurrent::run([reason = std::move(reason)] { return unlockBlocking(reason); });
}

} // namespace ostrel
