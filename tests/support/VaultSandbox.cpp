/*
 * Builds the device side of vault tests. start points the XDG folders into a throw-away home and
 * installs a Secret Service keychain under a random team, sharing one scripted biometric evaluator
 * with LocalAuth. reset gives each test a fresh settings suite and clears tokens and cache files.
 * signIn performs prelogin and login through plain requests and leaves their results on the
 * device. newVault reads the store that reset fills, so reset comes before it, and the vaults it
 * makes are never destroyed.
 */
#include "support/VaultSandbox.h"

#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/storage/AppGroup.h"
#include "core/storage/Biometric.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "platform/SecretServiceKeychain.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/HttpClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace ostrel::test {

VaultSandbox::~VaultSandbox()
{
    // Left to the end of the process on purpose (see newVault): destroying a vault whose
    // coroutines still wait for the network would resume them into a destroyed object.
    // They stay reachable from a static list, so a leak checker does not count them.
    static auto* const kept = new std::vector<Vault*>;
    // Each release hands ownership to the static list, so the unique_ptr destructors that follow
    // delete nothing.
    for (std::unique_ptr<Vault>& vault : m_vaults) {
        kept->push_back(vault.release());
    }
}

Vault& VaultSandbox::newVault()
{
    // The vault is built on the store of the latest reset(), which is what fills m_store.
    m_vaults.push_back(std::make_unique<Vault>(*m_store));
    return *m_vaults.back();
}

bool VaultSandbox::start()
{
    // Without a usable temporary folder nothing is changed and the start fails.
    if (!m_home.isValid()) {
        return false;
    }
    // Settings and data go below the throw-away home rather than the user's own folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
    // The team is "T" plus the random 64-bit number as 16 zero-padded hex digits, for example
    // T00000000000000ff for 255, so each run gets its own access groups.
    const QString team =
        u"T%1"_s.arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // The one evaluator is given to the keychain backend and to LocalAuth, so a scripted biometric
    // answer governs both.
    m_evaluator = std::make_shared<platform::ScriptedEvaluator>();
    m_backend = std::make_shared<platform::SecretServiceKeychain>(
        QStringList{team + u".app.ostrel.Ostrel"_s,
                    team + BuildSettings::sharedAccessGroupSuffix()},
        m_evaluator);
    Keychain::setBackend(m_backend);
    platform::LocalAuth::setEvaluator(m_evaluator);
    return true;
}

void VaultSandbox::reset()
{
    // The vaults of earlier tests are locked: an answer that still reaches one is dropped.
    for (const std::unique_ptr<Vault>& vault : m_vaults) {
        vault->lock();
    }
    // A random number as 8 zero-padded hex digits names a new suite per test, for example
    // test.vault.0000abcd; emplace replaces the previous Store.
    const auto suite = platform::Defaults::suite(u"test.vault.%1"_s.arg(
        qulonglong(QRandomGenerator::global()->generate()), 8, 16, QLatin1Char('0')));
    m_store.emplace(*suite);
    // Pending links, the refresh token and both cache files are cleared, so nothing a previous
    // test left is read by this one.
    groupDefaults().remove(Store::Key::pendingLinks);
    Store::setRefreshToken(std::nullopt);
    Store::writeFile(u"profile.json"_s, std::nullopt);
    Store::writeFile(u"vault.json"_s, std::nullopt);
    Biometric::disable();
    // Texts are French in every test, whatever the machine's locale.
    L10n::use(u"fr"_s);
}

bool VaultSandbox::settled(DevServer& server)
{
    // A request still logged with status -1 is unanswered; dropped ones (status 0) count as
    // settled. The thread pool check covers background work that sends no request.
    const QList<LoggedRequest> requests = server.log();
    return std::all_of(requests.begin(), requests.end(),
                       [](const LoggedRequest& request) { return request.status != -1; }) &&
           QThreadPool::globalInstance()->activeThreadCount() == 0;
}

void VaultSandbox::stop()
{
    // Removes the refresh token and the two probe entries from the session's keychain.
    Store::setRefreshToken(std::nullopt);
    Keychain::remove(u"probe"_s);
    Keychain::remove(u"probe-shared"_s);
}

std::optional<Profile> VaultSandbox::signIn(DevServer& server, const QString& email,
                                            const QString& password)
{
    QNetworkAccessManager network;
    // Prelogin answers the account's KDF parameters; any status but 200 ends the sign-in with that
    // status in lastError.
    const HttpResult prelogin = sendRequest(network, "POST", server.url(u"/api/auth/prelogin"_s),
                                            QJsonObject{{u"email"_s, email}});
    if (prelogin.status != 200) {
        m_lastError = u"prelogin answered %1"_s.arg(prelogin.status);
        return std::nullopt;
    }
    const QJsonObject kdf = prelogin.json.toObject();
    // A salt that does not decode becomes an empty byte array instead of stopping here.
    const std::optional<QByteArray> salt = VaultCrypto::fromBase64(kdf.value(u"salt"_s).toString());
    const QByteArray masterKey = VaultCrypto::pbkdf2(password, salt.value_or(QByteArray()),
                                                     kdf.value(u"iterations"_s).toInteger());
    // The authHash sent is the HKDF, labelled "ostrel:auth", of the PBKDF2 master key,
    // base64-encoded.
    const QString proof =
        QString::fromLatin1(VaultCrypto::hkdf(masterKey, u"ostrel:auth"_s).toBase64());
    const HttpResult login = sendRequest(network, "POST", server.url(u"/api/auth/login"_s),
                                         QJsonObject{{u"email"_s, email},
                                                     {u"authHash"_s, proof},
                                                     {u"deviceType"_s, u"desktop"_s},
                                                     {u"deviceName"_s, u"test"_s}});
    if (login.status != 200) {
        m_lastError =
            u"login answered %1: %2"_s.arg(login.status).arg(QString::fromUtf8(login.body));
        return std::nullopt;
    }
    const QJsonObject answer = login.json.toObject();
    // The profile object is serialized again for Profile::decode; a missing profile reaches it as
    // an empty object.
    const QByteArray profileJson =
        QJsonDocument(answer.value(u"profile"_s).toObject()).toJson(QJsonDocument::Compact);
    Profile profile;
    // Any exception from decode turns into a failed sign-in, and nothing has been written to the
    // device yet.
    try {
        profile = Profile::decode(profileJson);
    } catch (...) {
        m_lastError = u"the login answer holds no readable profile"_s;
        return std::nullopt;
    }
    // Only with a readable profile are the server address, the refresh token and profile.json
    // stored.
    defaults().set(Store::Key::serverUrl, server.baseUrl());
    Store::setRefreshToken(answer.value(u"refreshToken"_s).toString());
    writeData(u"profile.json"_s, profile.encoded());
    return profile;
}

QString VaultSandbox::dataFile(const QString& name)
{
    return AppGroup::directory() + u'/' + name;
}

std::optional<QByteArray> VaultSandbox::readData(const QString& name)
{
    QFile file(dataFile(name));
    // A missing or unreadable file yields nothing rather than an empty array, so absence and
    // emptiness stay apart.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

bool VaultSandbox::writeData(const QString& name, const QByteArray& bytes)
{
    QFile file(dataFile(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // Success needs every byte written; a short write returns false with the file already
    // truncated.
    return file.write(bytes) == bytes.size();
}

} // namespace ostrel::test
