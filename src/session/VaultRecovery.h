#pragma once

#include "core/records/AuthResponses.h"
#include "session/Vault.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

// The outcome of a recovery: the new recovery code, which the user must see once, and the way
// into the vault with the session the server opened. It holds the vault weakly, so it does
// nothing once that vault is gone.
class Vault::Recovery final
{
public:
    Recovery(QString code, bool reconnect, QPointer<Vault> vault, RecoverFinishResponse answer,
             QByteArray userKey);
    Recovery(const Recovery&) = default;
    Recovery& operator=(const Recovery&) = default;
    ~Recovery();

    // The recovery code that replaces the one just used; nothing stores it.
    const QString& code() const { return m_code; }
    // Whether the server asked for a fresh sign-in.
    bool reconnect() const { return m_reconnect; }

    // Opens the vault with the session of the answer; when the server asked for a new sign-in
    // or sent no session, forgets the session instead (the user signs in with the new
    // password). Fails only with the errors of the unlock.
    QCoro::Task<void> enter() const;

private:
    // The entry itself works on copies, so the record may go away while it runs.
    static QCoro::Task<void> enterWith(QPointer<Vault> vault, RecoverFinishResponse answer,
                                       QByteArray userKey, bool reconnect);

    QString m_code;
    bool m_reconnect = false;
    QPointer<Vault> m_vault;
    RecoverFinishResponse m_answer;
    QByteArray m_userKey;
};

} // namespace ostrel
