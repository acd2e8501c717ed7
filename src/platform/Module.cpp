#include "platform/Module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace ostrel::platform {

ModuleFile::ModuleFile(QString fileName, QString kind, QString failure)
    : m_fileName(std::move(fileName)), m_kind(std::move(kind)), m_failure(std::move(failure))
{
}

QStringList ModuleFile::directories() const
{
    const QMutexLocker lock(&m_mutex);
    if (m_directories) {
        return *m_directories;
    }
    // Beside the program in the build and in a flat install; lib/ostrel in a tree installed
    // under a prefix. Never the working folder, nor a folder named by the environment: the
    // module runs with all of the program's rights.
    const QString program = QCoreApplication::applicationDirPath();
    return {program, QDir::cleanPath(program + QStringLiteral("/../lib/ostrel"))};
}

void ModuleFile::setDirectories(QStringList directories, Opened opened)
{
    const QMutexLocker lock(&m_mutex);
    m_directories = std::move(directories);
    if (opened == Opened::forget) {
        m_opened = nullptr;
    }
}

void* ModuleFile::openRoot(void* (*cast)(QObject*))
{
    {
        const QMutexLocker lock(&m_mutex);
        if (m_opened) {
            return m_opened;
        }
    }
    QStringList reasons;
    for (const QString& directory : directories()) {
        const QString path = QDir(directory).filePath(m_fileName);
        if (!QFileInfo::exists(path)) {
            reasons.append(path + QStringLiteral(": not found"));
            continue;
        }
        // Never unloaded: the objects the module made may outlive any one use of it.
        QPluginLoader loader(path);
        QObject* root = loader.instance();
        void* found = root ? cast(root) : nullptr;
        if (!found) {
            reasons.append(path + QStringLiteral(": ") + (root ? m_kind : loader.errorString()));
            continue;
        }
        const QMutexLocker lock(&m_mutex);
        m_opened = found;
        return found;
    }
    qWarning("%s: %s", qPrintable(m_failure), qPrintable(reasons.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace ostrel::platform
