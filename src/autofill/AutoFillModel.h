#pragma once

#include "core/records/Item.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class Store;
class Vault;

// The provider's request: the sites being filled, whether a password or a one-time code is
// wanted and the record the system proposes, the provider's own vault over what the app left
// in the shared container, and the three ways the views end the request. Main thread only.
class AutoFillModel final : public QObject
{
    Q_OBJECT
public:
    enum class Mode { password, oneTimeCode };
    using Clock = std::function<QDateTime()>;

    // A locked vault on the process's Store::shared() (the provider's own settings).
    explicit AutoFillModel(QObject* parent = nullptr);
    // The same on another store (tests).
    explicit AutoFillModel(Store& store, QObject* parent = nullptr);
    ~AutoFillModel() override;

    Vault& vault() const { return *m_vault; }

    // Published.
    const QStringList& domains() const { return m_domains; }
    void setDomains(QStringList domains);
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);

    std::optional<QString> recordId;

    std::function<void()> cancel = [] {};
    std::function<void(const Item& item, const std::optional<QString>& code)> complete =
        [](const Item&, const std::optional<QString>&) {};
    std::function<void(const QString& code)> completeCode = [](const QString&) {};

    // The site of the first identifier that has one; app identifiers are skipped.
    std::optional<QString> host() const;

    // Ends the request with the item: its one-time code, or its user name and password with the
    // current code (when it has a secret that gives one) for pasting afterwards. A code that
    // cannot be computed leaves a one-time-code request open.
    void fill(const Item& item);

    // The time source of the codes (tests fix it).
    void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void domainsChanged();
    void modeChanged();

private:
    std::unique_ptr<Vault> m_vault;
    QStringList m_domains;
    Mode m_mode = Mode::password;
    Clock m_clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace ostrel
