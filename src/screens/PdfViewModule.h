#pragma once

#include <QString>
#include <QStringList>
#include <QtPlugin>

class QWidget;

namespace ostrel {

// What the PDF view module offers the attachment preview. The module holds Qt PDF (and the PDF
// engine under it); the preview opens it only when a PDF is first shown, so the app starts
// without loading that library.
class PdfViewModule
{
public:
    virtual ~PdfViewModule() = default;

    // A view of the PDF document in the file at path: every page, one under the other, fitted
    // to the view's width. The document object is a child of the view.
    virtual QWidget* createView(const QString& path, QWidget* parent) = 0;
};

// Opens the PDF view module, once per process, and keeps it open.
namespace PdfViewLoader {

// The process's module, opened on first use; nothing when it cannot be opened (the reason is
// logged, and the next call tries again).
PdfViewModule* module();

// The folders searched for the module, in order: by default the program's own folder, then
// lib/ostrel beside the folder of the program.
QStringList moduleDirectories();
// Tests, whose programs live elsewhere in the build, name the module's folder.
void setModuleDirectories(QStringList directories);

// The module's file name.
QString moduleFileName();

} // namespace PdfViewLoader

} // namespace ostrel

#define OSTREL_PDF_VIEW_MODULE_IID "app.ostrel.PdfViewModule/1"
Q_DECLARE_INTERFACE(ostrel::PdfViewModule, OSTREL_PDF_VIEW_MODULE_IID)
