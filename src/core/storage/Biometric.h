#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <variant>

namespace ostrel {

// Unlock with the enrolled biometry instead of the master password. While the vault is
// unlocked, the 32-byte user key goes into the keychain item "biometricUserKey", which the
// keychain releases only after a successful biometric check with the biometry enrolled at the
// time it was stored; "biometricEnabled" in groupDefaults() tells both deliverables it is there.
class Biometric final
{
public:
    Biometric() = delete;

    // Why a biometric operation gave no key.
    struct Failure
    {
        enum class Kind {
            other,       // message is the text to show
            cancelled,   // the user or the system dismissed the prompt: show nothing
            invalidated, // the stored key is gone or unreadable; biometric unlock is now off
        };

        Kind kind = Kind::other;
        QString message; // only for other

        static Failure other(QString message) { return {Kind::other, std::move(message)}; }
        static Failure cancelled() { return {Kind::cancelled, {}}; }
        static Failure invalidated() { return {Kind::invalidated, {}}; }

        bool operator==(const Failure&) const = default;
    };

    static constexpr QLatin1String itemName{"biometricUserKey"};

    // Stores the user key bound to the current biometry and sets the flag. Throws Failure
    // (other, "biometric_unavailable") when the keychain would not keep it, for example on a
    // device without a passcode or biometry; the flag is then left as it was.
    static void enable(const QByteArray& userKey);

    // Deletes the key and clears the flag. Never fails.
    static void disable();

    // Asks for the biometry (showing reason) and reads the key back with the context that was
    // authenticated, so the user is asked only once. Runs off the calling thread and resumes on
    // it. Throws Failure; an invalidated key switches biometric unlock off first.
    static QCoro::Task<QByteArray> unlock(QString reason);

private:
    using Outcome = std::variant<QByteArray, Failure>;
    // The prompt and the read, on a pool thread.
    static QFuture<Outcome> startUnlock(QString reason);
};

// Inline, so the coroutine is compiled where it is awaited, not in the vault core itself.
inline QCoro::Task<QByteArray> Biometric::unlock(QString reason)
{
    const Outcome outcome = co_await startUnlock(std::move(reason));
    if (const Failure* failure = std::get_if<Failure>(&outcome)) {
        throw *failure;
    }
    co_return std::get<QByteArray>(outcome);
}

} // namespace ostrel
