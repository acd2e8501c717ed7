/*
 * Decides how an opened attachment file is previewed and builds a dialog for it. kindOf looks at
 * the content first: an image format Qt can read, then a leading PDF header, then valid UTF-8
 * without NUL bytes when the media type allows text. The constructor then builds one body for that
 * kind. PDF views come from a module opened on demand through PdfViewLoader; when it cannot be
 * opened, the PDF gets the same file card as an unknown file, and the reason is kept in
 * m_unavailable. Every kind ends with a Close button that rejects the dialog.
 */
#include "screens/AttachmentPreview.h"

#include "components/Buttons.h"
#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "platform/Module.h"
#include "screens/ByteCount.h"
#include "screens/PdfViewModule.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace PdfViewLoader {

namespace {

// The module is looked for again when tests name other folders: the views it made are gone
// with their previews.
platform::ModuleFile& file()
{
    // A function-local static, created on the first call and shared by every later caller, so
    // directories set through setModuleDirectories stay in force for later opens.
    static platform::ModuleFile value(QStringLiteral("ostrel-pdf-view.so"),
                                      QStringLiteral("not a PDF view module"),
                                      QStringLiteral("The PDF view cannot be opened"));
    return value;
}

} // namespace

QString moduleFileName()
{
    return file().fileName();
}

QStringList moduleDirectories()
{
    return file().directories();
}

void setModuleDirectories(QStringList directories)
{
    file().setDirectories(std::move(directories), platform::ModuleFile::Opened::forget);
}

PdfViewModule* module()
{
    // Null when the module cannot be opened; the constructor takes null as the signal to fall back
    // to the file card.
    return file().open<PdfViewModule>();
}

} // namespace PdfViewLoader

namespace {
// Text files larger than this are offered to the desktop's application instead.
constexpr qint64 maxTextBytes = 4 * 1024 * 1024;

bool isPdf(const QString& path)
{
    QFile file(path);
    // Only five bytes are read, so a file that is shorter than that or cannot be opened is not a
    // PDF.
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
}

bool isPlainText(const QString& path)
{
    QFile file(path);
    // The size is checked on the unopened file, by its path, so a file over 4 MiB is turned down
    // before anything is read.
    if (file.size() > maxTextBytes || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A NUL byte marks the content as binary even when the bytes would otherwise decode as UTF-8.
    if (bytes.contains('\0')) {
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // Text only when the decoder reported no error and gave a non-null string.
    return !text.isNull() && !utf8.hasError();
}
} // namespace

AttachmentPreview::Kind AttachmentPreview::kindOf(const QString& path, const QString& mime)
{
    // Content wins over the media type: a picture labelled text/plain is still shown as a picture,
    // because this check comes first.
    if (!QImageReader::imageFormat(path).isEmpty()) {
        return Kind::Image;
    }
    if (isPdf(path)) {
        return Kind::Pdf;
    }
    // The text check runs only for these media types. For example, UTF-8 bytes typed
    // application/octet-stream become Text, while the same bytes typed application/zip become
    // Other.
    if ((mime.startsWith(u"text/"_s) || mime.isEmpty() || mime == u"application/json"_s
         || mime == u"application/octet-stream"_s) && isPlainText(path)) {
        return Kind::Text;
    }
    return Kind::Other;
}

AttachmentPreview::AttachmentPreview(const QString& path, const QString& mime, QWidget* parent)
    : QDialog(parent), m_path(path), m_kind(kindOf(path, mime))
{
    const QFileInfo info(path);
    setWindowTitle(info.fileName());
    setAccessibleName(info.fileName());
    // Window-modal, so only the parent window is blocked while the preview is open.
    setWindowModality(Qt::WindowModal);
    resize(720, 560);
    auto* stack = ui::vstack(this, 12, ui::padding(16));

    switch (m_kind) {
    case Kind::Image: {
        auto* scroll = new QScrollArea(this);
        scroll->setAlignment(Qt::AlignCenter);
        auto* picture = new QLabel;
        // A fresh reader on the path; auto-transform applies the image's orientation metadata
        // before the pixmap is made.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        picture->setPixmap(QPixmap::fromImage(reader.read()));
        picture->setAccessibleName(info.fileName());
        scroll->setWidget(picture);
        stack->addWidget(scroll, 1);
        break;
    }
    case Kind::Pdf: {
        // Qt PDF is loaded only now, with its module; without the module the file is offered
        // to the desktop's application, as a file of another kind is, with the reason.
        if (PdfViewModule* pdf = PdfViewLoader::module()) {
            // The module builds the view for the path; the break skips the fallback card below.
            QWidget* view = pdf->createView(path, this);
            view->setAccessibleName(info.fileName());
            stack->addWidget(view, 1);
            break;
        }
        // Reached only when the module could not be opened; the reason passed here is what
        // unavailable() returns.
        addFileCard(stack, info, L10n::string(u"pdf_unavailable"_s));
        break;
    }
    case Kind::Text: {
        QFile file(path);
        auto* text = new QPlainTextEdit(this);
        if (file.open(QIODevice::ReadOnly)) {
            // kindOf already found the content to be valid UTF-8; if the file cannot be opened
            // now, the view stays empty.
            text->setPlainText(QString::fromUtf8(file.readAll()));
        }
        text->setReadOnly(true);
        text->setAccessibleName(info.fileName());
        stack->addWidget(text, 1);
        break;
    }
    case Kind::Other:
        // An empty reason leaves m_unavailable empty, as unavailable() states for kinds never
        // shown inside.
        addFileCard(stack, info, QString());
        break;
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(L10n::string(u"close"_s));
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(L10n::string(u"close"_s));
    // The Close button emits rejected, so the dialog ends through reject().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    stack->addWidget(buttons);
}

void AttachmentPreview::addFileCard(QBoxLayout* stack, const QFileInfo& info,
                                    const QString& reason)
{
    // Stretches above and below centre the card vertically in the stack.
    stack->addStretch();
    auto* name = new ui::Text(info.fileName(), ui::TextStyle::Headline, this);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    stack->addWidget(name);
    auto* size = new ui::Text(fileByteCount(info.size(), L10n::language()),
                              ui::TextStyle::Footnote, this);
    size->setColor(Palette::secondaryText());
    size->setAlignment(Qt::AlignCenter);
    stack->addWidget(size);
    if (!reason.isEmpty()) {
        auto* why = new ui::Text(reason, ui::TextStyle::Footnote, this);
        why->setAlignment(Qt::AlignCenter);
        why->setWordWrap(true);
        stack->addWidget(why);
        // Only a non-empty reason is stored, so the PDF fallback is the one path that sets
        // unavailable().
        m_unavailable = reason;
    }
    auto* open = new SecondaryButton(L10n::string(u"open_with_app"_s));
    // The path is copied into the lambda, so the click handler needs nothing from info, which is
    // the caller's object.
    const QString path = info.filePath();
    connect(open, &QAbstractButton::clicked, this,
            [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
    stack->addWidget(open);
    stack->addStretch();
}

} // namespace ostrel
