#include "screens/AttachmentFiles.h"

#include "core/l10n/L10n.h"
#include "platform/Directories.h"
#include "session/Vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// A folder of ours that nobody else can read or replace: a real folder (not a link), owned by
// this user, with no access for group or others.
bool isPrivateFolder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

std::optional<QString> AttachmentFiles::folder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !isPrivateFolder(runtime)) {
        return std::nullopt;
    }
    return QDir::cleanPath(runtime) + u"/Ostrel/attachments"_s;
}

QString AttachmentFiles::fileName(const QString& attachmentName)
{
    static const QRegularExpression unsafe(uR"([/\\:*?"<>|])"_s);
    QString name = attachmentName;
    name.replace(unsafe, u"_"_s);
    // A NUL would cut the path short wherever the name is handed to the system.
    name.replace(QChar(0), u'_');
    if (name.isEmpty() || name == u"."_s || name == u".."_s) {
        return u"fichier"_s;
    }
    return name;
}

void AttachmentFiles::clear()
{
    const std::optional<QString> path = folder();
    if (!path) {
        return;
    }
    // A link is removed itself, never followed.
    const QFileInfo info(*path);
    if (info.isSymLink() || info.isFile()) {
        QFile::remove(*path);
    } else if (info.isDir()) {
        QDir(*path).removeRecursively();
    }
}

QString AttachmentFiles::write(const QString& attachmentName, const QByteArray& bytes)
{
    const std::optional<QString> path = folder();
    if (!path) {
        fail(L10n::string(u"attachment_no_private_folder"_s));
    }
    clear();
    if (!platform::Directories::makePrivatePath(*path) || !isPrivateFolder(*path)
        || !isPrivateFolder(QFileInfo(*path).path())) {
        fail(L10n::string(u"attachment_write_failed"_s));
    }
    const QString target = *path + u'/' + fileName(attachmentName);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(L10n::string(u"attachment_write_failed"_s));
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        fail(L10n::string(u"attachment_write_failed"_s));
    }
    return target;
}

void AttachmentFiles::clearWhenLocked(Vault& vault)
{
    static const char* const watched = "ostrelAttachmentFilesWatched";
    if (vault.property(watched).toBool()) {
        return;
    }
    vault.setProperty(watched, true);
    // A lock drops the key and empties the lists before (or without) a change of state.
    const auto clearUnlessUnlocked = [&vault] {
        if (!vault.isUnlocked() || !vault.state().isUnlocked()) {
            clear();
        }
    };
    QObject::connect(&vault, &Vault::stateChanged, &vault, clearUnlessUnlocked);
    QObject::connect(&vault, &Vault::itemsChanged, &vault, clearUnlessUnlocked);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, &vault, [] { clear(); });
    }
}

} // namespace ostrel
