/*
 * Checks how attachments are previewed. Pictures and text are shown without loading the Qt PDF
 * library. A PDF is shown through a module that PdfViewLoader loads at run time from the
 * directories set before each case. When that module is missing or is not a library, the preview
 * shows a message and an open-with-app button. initTestCase writes every input into one temporary
 * directory: an image, a text file, a two-page PDF, an empty directory, and a directory holding a
 * fake module. The first case needs no PDF to have been shown before it, so the cases depend on
 * their declaration order.
 */
#include <QAbstractButton>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "components/Buttons.h"
#include "core/l10n/L10n.h"
#include "screens/AttachmentPreview.h"
#include "screens/PdfViewModule.h"

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool mapped(const QByteArray& name)
{
    // Reads the process's Linux memory-map listing and does a plain substring match. A failed open
    // also gives false. "libQt6Pdf" would also match any longer library name that begins with it.
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// Only labels visible relative to root are collected, so hidden labels do not count. isVisibleTo
// works even when root itself is not shown.
QStringList texts(const QWidget& root)
{
    QStringList found;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root)) {
            found.append(label->text());
        }
    }
    return found;
}

// The view is found by class name, so this test needs no Qt PDF headers. Returns the first match,
// or nullptr.
QWidget* pdfView(const QWidget& root)
{
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->inherits("QPdfView")) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Every input file lives in m_dir. English is chosen so that the PDF message can be
        // compared with a literal English text later on.
        QVERIFY(m_dir.isValid());
        L10n::use(u"en"_s);

        // The 40×30 size is what the first case looks for among the preview's pixmaps.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(file(u"scan.png"_s)));

        QFile text(file(u"notes.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("first line\nsecond line\n");
        text.close();

        // Two pages, written by Qt Gui's own PDF writer (no Qt PDF needed to make it).
        QPdfWriter writer(file(u"letter.pdf"_s));
        // Both pages are drawn through one painter, and end() finishes the file. The PDF case then
        // expects a page count of 2.
        QPainter painter(&writer);
        painter.drawText(100, 100, u"page one"_s);
        writer.newPage();
        painter.drawText(100, 100, u"page two"_s);
        painter.end();

        // A file named like the module but holding plain text, so that loading it fails. The "not
        // a library" row expects the warning to end with this relative path followed by a colon.
        // The QFile is only opened after mkpath has made its directory.
        QFile broken(m_dir.filePath(u"broken/ostrel-pdf-view.so"_s));
        QVERIFY(QDir(m_dir.path()).mkpath(u"broken"_s));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a shared library");
        broken.close();
        // A directory without the module. It is used for "not found", and to show that a directory
        // without the module is passed over.
        QVERIFY(QDir(m_dir.path()).mkpath(u"empty"_s));
    }

    // What a view hands to deleteLater() as it goes (its scroller, the renderer's thread) is
    // deleted before the next case, as the app's event loop would.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Runs first: nothing before it has shown a PDF.
    void picturesAndTextNeverLoadThePdfLibrary()
    {
        // The build's module directory is set, but only a picture and a text file are previewed,
        // so the library must still be unmapped afterwards.
        PdfViewLoader::setModuleDirectories({QStringLiteral(OSTREL_PDF_VIEW_DIR)});
        QVERIFY(!mapped("libQt6Pdf"));

        AttachmentPreview picture(file(u"scan.png"_s), u"image/png"_s);
        QCOMPARE(picture.kind(), AttachmentPreview::Kind::Image);
        const QList<QLabel*> labels = picture.findChildren<QLabel*>();
        // The image is matched by its pixmap size, since the preview may contain other labels.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->pixmap().size() == QSize(40, 30);
        }));

        AttachmentPreview text(file(u"notes.txt"_s), u"text/plain"_s);
        QCOMPARE(text.kind(), AttachmentPreview::Kind::Text);
        auto* editor = text.findChild<QPlainTextEdit*>();
        QVERIFY(editor);
        QCOMPARE(editor->toPlainText(), u"first line\nsecond line\n"_s);

        QVERIFY(!mapped("libQt6Pdf"));
    }

    void pdfIsShownByItsModule()
    {
        // The empty directory is listed first. Finding the module anyway shows that each directory
        // is searched in turn.
        PdfViewLoader::setModuleDirectories(
            {m_dir.filePath(u"empty"_s), QStringLiteral(OSTREL_PDF_VIEW_DIR)});
        AttachmentPreview preview(file(u"letter.pdf"_s), u"application/pdf"_s);
        QCOMPARE(preview.kind(), AttachmentPreview::Kind::Pdf);
        QCOMPARE(preview.unavailable(), QString());
        // The library is mapped only now, by the module that the PDF preview loaded.
        QVERIFY(mapped("libQt6Pdf"));

        QWidget* view = pdfView(preview);
        QVERIFY(view);
        QCOMPARE(view->accessibleName(), u"letter.pdf"_s);
        QObject* document = nullptr;
        // The document is found by class name among the view's direct children. If there are
        // several, the last match is kept.
        for (QObject* child : view->children()) {
            if (child->inherits("QPdfDocument")) {
                document = child;
            }
        }
        QVERIFY(document);
        QCOMPARE(document->property("pageCount").toInt(), 2);
        // The open-with-app button appears only when the module cannot be used, so there must be
        // none here.
        QVERIFY(preview.findChildren<SecondaryButton*>().isEmpty());
    }

    void missingModuleOffersTheDesktopsApplication_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no module") << u"empty"_s << u"not found"_s;
        // The reason is escaped and placed after ".*", so the warning must end with exactly this
        // text. QTest fails the case if a message it was told to ignore never arrives.
        QTest::newRow("not a library") << u"broken"_s << u"broken/ostrel-pdf-view.so: "_s;
    }
    void missingModuleOffersTheDesktopsApplication()
    {
        QFETCH(QString, directory);
        QFETCH(QString, reason);
        PdfViewLoader::setModuleDirectories({m_dir.filePath(directory)});
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^The PDF view cannot be opened: .*"_s +
                                                QRegularExpression::escape(reason)));
        AttachmentPreview preview(file(u"letter.pdf"_s), u"application/pdf"_s);

        QCOMPARE(preview.kind(), AttachmentPreview::Kind::Pdf);
        const QString why = L10n::string(u"pdf_unavailable"_s);
        // The English text is fixed here, so a changed translation fails at this line and not at
        // the comparison after it.
        QCOMPARE(why, u"This PDF cannot be shown here: the PDF viewer is not installed."_s);
        QCOMPARE(preview.unavailable(), why);
        QVERIFY(!pdfView(preview));
        const QStringList shown = texts(preview);
        QVERIFY2(shown.contains(why), qPrintable(shown.join(u" | "_s)));
        QVERIFY(shown.contains(u"letter.pdf"_s));
        const QList<SecondaryButton*> open = preview.findChildren<SecondaryButton*>();
        // Exactly one secondary button, the one that hands the file to the desktop's application.
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0]->text(), L10n::string(u"open_with_app"_s));
    }

    // A module found again after a missing one is used: the next preview tries again.
    void moduleIsLookedForAgainAfterAMiss()
    {
        PdfViewLoader::setModuleDirectories({m_dir.filePath(u"empty"_s)});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^The PDF view cannot be opened"_s));
        // module() is called directly with only the empty directory set, so it returns nothing and
        // warns. The next preview still finds the module once the real directory is set, which
        // shows that a miss is not remembered.
        QVERIFY(!PdfViewLoader::module());
        PdfViewLoader::setModuleDirectories({QStringLiteral(OSTREL_PDF_VIEW_DIR)});
        AttachmentPreview preview(file(u"letter.pdf"_s), u"application/pdf"_s);
        QVERIFY(pdfView(preview));
        QCOMPARE(preview.unavailable(), QString());
    }

private:
    // Only builds a path inside m_dir; the file does not have to exist yet.
    QString file(const QString& name) const { return m_dir.filePath(name); }

    // QTemporaryDir removes the directory and everything in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
