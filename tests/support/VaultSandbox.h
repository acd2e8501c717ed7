#pragma once

#include "core/records/Profile.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {
class Vault;
}

namespace ostrel::test {

class DevServer;

// The device side of a vault suite: a throw-away home (settings, app group folder), the
// session's Secret Service as keychain under a random team, a scripted biometric evaluator and
// a fresh settings suite per test.
class VaultSandbox
{
public:
    // Call from initTestCase(), before anything reads the directories.
    bool start();
    ~VaultSandbox();
    // Call from init(): a new settings suite, no refresh token, no cache files, French texts.
    void reset();
    // Whether the server has answered every request it received and no background task (a
    // keychain write, a decryption) is still running; a test waits for this in cleanup() so
    // that no exchange or write of it runs into the next test.
    static bool settled(DevServer& server);
    // Call from cleanupTestCase().
    void stop();

    // A new vault on the current settings suite. Vaults are kept until the process ends: a
    // background task of one (the sync after an unlock) may still be running when the test
    // that made it is over, and the app's one vault never goes away either.
    Vault& newVault();

    Store& store() { return *m_store; }
    const platform::Defaults& defaults() const { return m_store->defaults(); }
    platform::ScriptedEvaluator& evaluator() { return *m_evaluator; }

    // What a finished login leaves on the device, done through plain requests: the server
    // address, the refresh token and "profile.json". Returns the profile, or nothing (and the
    // reason in lastError()) when the server refused.
    std::optional<Profile> signIn(DevServer& server, const QString& email, const QString& password);
    QString lastError() const { return m_lastError; }

    // The file's path in the app group's folder, and its content (nothing when absent).
    static QString dataFile(const QString& name);
    static std::optional<QByteArray> readData(const QString& name);
    static bool writeData(const QString& name, const QByteArray& bytes);

private:
    QTemporaryDir m_home;
    std::shared_ptr<platform::ScriptedEvaluator> m_evaluator;
    std::shared_ptr<platform::KeychainBackend> m_backend;
    std::optional<Store> m_store;
    std::vector<std::unique_ptr<Vault>> m_vaults;
    QString m_lastError;
};

} // namespace ostrel::test
