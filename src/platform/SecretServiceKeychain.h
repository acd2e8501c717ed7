#pragma once

#include "platform/Bundle.h"
#include "platform/KeychainBackend.h"

#include <chrono>

namespace ostrel::platform {

// The desktop's keychain: items in the user's Secret Service (the default collection), one item
// per service, account and access group, under this program's own schema. Every D-Bus wait is
// bounded by the timeout: a Secret Service that does not answer makes writes fail and reads find
// nothing (notAvailable). A prompt that the service shows (a locked keyring asking for its
// password) is waited for as long as it is on screen; the timeout starts again once it is
// answered, and a dismissed prompt fails the call. Nothing is ever kept on disk by this class.
class SecretServiceKeychain final : public KeychainBackend
{
public:
    SecretServiceKeychain(QStringList accessGroups, std::shared_ptr<BiometricEvaluator> evaluator,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The keychain of the running deliverable: its entitled access groups, the process's
    // biometric evaluator.
    static std::shared_ptr<KeychainBackend> forBundle(const Bundle& bundle = Bundle::main());

protected:
    int findItems(const QString& service, const QString& account,
                  const std::optional<QString>& group, QList<StoredItem>* items) override;
    int readData(const StoredItem& item, QByteArray* data) override;
    int insertItem(const StoredItem& item, const QByteArray& data) override;
    int eraseItems(const QString& service, const QString& account, const QString& group) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace ostrel::platform
