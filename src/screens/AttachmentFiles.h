#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrel {

class Vault;

// The folder "attachments" that holds the one opened attachment, decrypted, while the vault is
// unlocked. It lives in the user's private runtime directory (owned by the user, mode 0700),
// never in the temporary directory that every user of the machine shares; its file is 0600.
namespace AttachmentFiles {

// The folder, or nothing when no private runtime directory can be had.
std::optional<QString> folder();

// The name an attachment is written under: each of / \ : * ? " < > | becomes "_"; a name left
// empty, or one that would name a folder ("." or ".."), becomes "fichier".
QString fileName(const QString& attachmentName);

// Deletes the folder with everything in it; any failure is ignored.
void clear();

// Replaces whatever the folder held with this one file, written atomically, and returns its
// path. Throws with the message to show when the folder cannot be had or the file not written;
// nothing is written then.
QString write(const QString& attachmentName, const QByteArray& bytes);

// Empties the folder whenever the vault stops being unlocked and when the program quits; once
// per vault, so a second call does nothing.
void clearWhenLocked(Vault& vault);

} // namespace AttachmentFiles

} // namespace ostrel
