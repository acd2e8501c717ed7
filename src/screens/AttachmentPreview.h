#pragma once

#include <QDialog>
#include <QString>

namespace ostrel {

// The in-app preview of an opened attachment file: pictures, PDF documents and plain text are
// shown inside; anything else shows its name and size and can be opened with the desktop's
// application for it.
class AttachmentPreview final : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { Image, Pdf, Text, Other };

    AttachmentPreview(const QString& path, const QString& mime, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    Kind kind() const { return m_kind; }

    // What the file is shown as: by its content first, then by its media type.
    static Kind kindOf(const QString& path, const QString& mime);

private:
    QString m_path;
    Kind m_kind;
};

} // namespace ostrel
