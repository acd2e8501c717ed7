// The module's entry: the attachment preview finds this object through QPluginLoader.
#include <QObject>
#include <QPdfDocument>
#include <QPdfView>

#include "screens/PdfViewModule.h"

namespace ostrel {

namespace {

// The view owns its document and closes it while the view is still whole: a document that
// outlives the view's own destructor, as a plain child does, tells the half-destroyed view that
// it closed.
class OwningPdfView final : public QPdfView
{
public:
    using QPdfView::QPdfView;
    ~OwningPdfView() override { delete document(); }
};

} // namespace

class PdfViewPlugin final : public QObject, public PdfViewModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_PDF_VIEW_MODULE_IID)
    Q_INTERFACES(ostrel::PdfViewModule)

public:
    QWidget* createView(const QString& path, QWidget* parent) override
    {
        auto* view = new OwningPdfView(parent);
        auto* document = new QPdfDocument(view);
        document->load(path);
        view->setDocument(document);
        view->setPageMode(QPdfView::PageMode::MultiPage);
        view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        return view;
    }
};

} // namespace ostrel

#include "PdfViewPlugin.moc"
