#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <optional>

class QObject;

namespace ostrel::platform {

// Finds and opens a module (a Qt plug-in) that the program loads only when a feature first
// needs it, so that the library it carries is not loaded at start. One instance per module and
// process; it never unloads what it opened, as the objects the module made may live as long as
// the process.
class ModuleFile
{
public:
    // fileName: the module's file; kind: how a plug-in of another kind is reported ("not a
    // browser-sheet module"); failure: the start of the warning logged when none can be opened.
    ModuleFile(QString fileName, QString kind, QString failure);

    QString fileName() const { return m_fileName; }

    // The folders searched, in order: by default the program's own folder, then lib/ostrel
    // beside the folder of the program, unless setDirectories named others.
    QStringList directories() const;
    // Tests, whose programs live elsewhere in the build, name the module's folder. With
    // Opened::forget the next open() looks again in the new folders.
    enum class Opened { keep, forget };
    void setDirectories(QStringList directories, Opened opened);

    // The first module found whose root object is an Interface (always the same Interface for
    // one instance), opened once and kept; nothing when none can be opened, with every
    // folder's reason logged. A failed open is tried again on the next call.
    template <typename Interface>
    Interface* open()
    {
        return static_cast<Interface*>(
            openRoot([](QObject* root) -> void* { return qobject_cast<Interface*>(root); }));
    }

private:
    void* openRoot(void* (*cast)(QObject*));

    const QString m_fileName;
    const QString m_kind;
    const QString m_failure;
    mutable QMutex m_mutex;
    std::optional<QStringList> m_directories;
    void* m_opened = nullptr;
};

} // namespace ostrel::platform
