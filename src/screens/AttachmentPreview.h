#pragma once

#include <QDialog>
#include <QString>

class QBoxLayout;
class QFileInfo;

namespace ostrel {

// The in-app preview of an opened attachment file: pictures, PDF documents and plain text are
// shown inside; anything else shows its name and size and can be opened with the desktop's
// application for it. PDF documents are shown by a module loaded with the first one; without it
// a PDF is shown as a file of another kind is, with the reason.
class AttachmentPreview final : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { Image, Pdf, Text, Other };

    AttachmentPreview(const QString& path, const QString& mime, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    Kind kind() const { return m_kind; }
    // Why the file is not shown inside although its kind could be (the PDF view is missing);
    // empty when it is shown, or is of a kind never shown inside.
    QString unavailable() const { return m_unavailable; }

    // What the file is shown as: by its content first, then by its media type.
    static Kind kindOf(const QString& path, const QString& mime);

private:
    // The file's name and size and the button that opens it with the desktop's application,
    // under the reason it is not shown inside, if any.
    void addFileCard(QBoxLayout* stack, const QFileInfo& info, const QString& reason);

    QString m_path;
    Kind m_kind;
    QString m_unavailable;
};

} // namespace ostrel
