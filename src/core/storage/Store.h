#pragma once

#include "core/records/GeneratorOptions.h"
#include "platform/Defaults.h"

#include <QDateTime>
#include <QLatin1String>
#include <QString>

#include <optional>

namespace ostrel {

// The settings store on user defaults: typed getters with their defaults, the refresh token in
// the keychain and the writer of the cache files. Screens and the Vault write settings straight
// into defaults() under the keys below. Nothing here reports an error.
class Store final
{
public:
    struct Key
    {
        static constexpr QLatin1String showWaves{"showWaves"};
        static constexpr QLatin1String hideInSwitcher{"hideInSwitcher"};
        static constexpr QLatin1String openingAnimation{"openingAnimation"};
        static constexpr QLatin1String clipboardSeconds{"clipboardSeconds"};
        static constexpr QLatin1String autoLockMinutes{"autoLockMinutes"};
        static constexpr QLatin1String generator{"generator"};
        static constexpr QLatin1String vaultSyncedAt{"vaultSyncedAt"};
        static constexpr QLatin1String serverUrl{"serverUrl"};
        static constexpr QLatin1String serverConfig{"serverConfig"};
        static constexpr QLatin1String lastEmail{"lastEmail"};
        // In groupDefaults().
        static constexpr QLatin1String biometricEnabled{"biometricEnabled"};
        static constexpr QLatin1String pendingLinks{"pendingLinks"};
    };

    // The keychain item of the refresh token.
    static constexpr QLatin1String refreshTokenItem{"refreshToken"};

    // The process's one Store, created on first use: the app group's suite when the group is
    // already known and its suite opens, else the deliverable's standard defaults.
    static Store& shared();

    explicit Store(platform::Defaults defaults);

    const platform::Defaults& defaults() const { return m_defaults; }

    bool showWaves() const;        // true
    bool hideInSwitcher() const;   // true
    bool openingAnimation() const; // true
    // 30; 0 means copied values never expire.
    qint64 clipboardSeconds() const;
    // 5; 0 locks when the app goes to the background, -1 never locks.
    qint64 autoLockMinutes() const;
    std::optional<QDateTime> vaultSyncedAt() const;

    // The generator's options under "generator": the defaults when absent or not a whole record.
    VaultCrypto::GeneratorOptions generatorOptions() const;
    void setGeneratorOptions(const VaultCrypto::GeneratorOptions& options);

    // Nothing deletes the "refreshToken" item; a text replaces it with its UTF-8 bytes. Answers
    // whether the keychain took the text in (a keychain that is locked and stays so, or that
    // does not answer, does not); the removal always counts as done.
    static bool setRefreshToken(const std::optional<QString>& token);

    // Writes content to AppGroup::directory()/name atomically (0600), or removes that file when
    // content is absent. Temporary copies that earlier writes left when they were cut short go
    // too (on a write only those old enough to belong to no running write). Errors, including a
    // name that is not a plain file name, are ignored.
    static void writeFile(const QString& name, const std::optional<QString>& content);

private:
    platform::Defaults m_defaults;
};

// The app group's suite, built on the spot; the standard defaults while the group is unknown or
// its suite does not open. Holds "biometricEnabled" and "pendingLinks".
platform::Defaults groupDefaults();

} // namespace ostrel
