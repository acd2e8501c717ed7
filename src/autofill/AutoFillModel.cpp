/*
 * Holds one autofill request: the identifiers being filled, the mode, a vault on a store, and the
 * callbacks that end the request. fill() turns a chosen item into one of those callbacks.
 */
#include "autofill/AutoFillModel.h"

#include "core/crypto/Totp.h"
#include "core/storage/Store.h"
#include "session/HostOf.h"
#include "session/Vault.h"

namespace ostrel {

AutoFillModel::AutoFillModel(QObject* parent) : AutoFillModel(Store::shared(), parent) {}

AutoFillModel::AutoFillModel(Store& store, QObject* parent)
    : QObject(parent), m_vault(std::make_unique<Vault>(store))
{
}

AutoFillModel::~AutoFillModel() = default;

void AutoFillModel::setDomains(QStringList domains)
{
    m_domains = std::move(domains);
    Q_EMIT domainsChanged();
}

void AutoFillModel::setMode(Mode mode)
{
    m_mode = mode;
    Q_EMIT modeChanged();
}

std::optional<QString> AutoFillModel::host() const
{
    for (const QString& domain : m_domains) {
        // App identifiers are skipped, so the host comes from the first other identifier that
        // hostOf can read; if there is none, there is no host.
        if (domain.startsWith(u"androidapp://") || domain.startsWith(u"iosapp://")) {
            continue;
        }
        if (std::optional<QString> host = hostOf(domain)) {
            return host;
        }
    }
    return std::nullopt;
}

void AutoFillModel::fill(const Item& item)
{
    std::optional<QString> code;
    if (!item.totp().isEmpty()) {
        // Any exception while computing the code leaves code empty rather than leaving fill(). In
        // one-time-code mode nothing is completed then, while a password fill goes ahead without a
        // code.
        try {
            code = VaultCrypto::totp(item.totp(), m_clock()).code;
        } catch (...) {
            code.reset();
        }
    }
    if (m_mode == Mode::oneTimeCode) {
        if (code) {
            completeCode(*code);
        }
        return;
    }
    complete(item, code);
}

} // namespace ostrel
