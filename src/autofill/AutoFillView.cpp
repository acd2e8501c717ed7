#include "autofill/AutoFillView.h"

#include "autofill/AutoFillBar.h"
#include "autofill/AutoFillList.h"
#include "autofill/AutoFillModel.h"
#include "autofill/AutoFillUnlock.h"
#include "components/Palette.h"
#include "components/VaultTheme.h"
#include "core/l10n/L10n.h"
#include "session/Vault.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// A centred symbol, title and description, for a screen that has nothing to offer yet.
//
// The texts wrap at the width they are given and get the height that needs. Nothing here is
// placed by a layout's own alignment: Qt sizes an aligned layout by its size hint, whose height
// is that of the texts at their preferred width, never more, so at a narrower width the wrapped
// lines above and below were cut. Stretches centre the column instead, which the texts span.
class Unavailable final : public QWidget
{
public:
    Unavailable(const QString& symbol, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* outer = ui::vstack(this, 0, ui::padding(32, 24));
        outer->addStretch(1);
        auto* row = ui::hstack(0);
        outer->addLayout(row);
        outer->addStretch(1);
        // A readable measure on a wide window; the whole width on a narrow one.
        auto* column = new QWidget;
        column->setMaximumWidth(kMeasure);
        column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addStretch(1);
        row->addWidget(column, 1000);
        row->addStretch(1);
        auto* stack = ui::vstack(column, 10);
        auto* mark = new ui::SymbolView(symbol, 56);
        mark->setColor(Palette::secondaryText());
        ui::add(stack, mark, Qt::AlignHCenter);
        m_title = new ui::Text({}, ui::TextStyle::Title3, nullptr);
        m_title->setObjectName(u"autofill.unavailable.title"_s);
        m_title->setStyle(ui::TextStyle::Title3, QFont::Bold);
        m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_title->setWordWrap(true);
        m_title->setColor(Palette::text());
        stack->addWidget(m_title);
        m_description = new ui::Text({}, ui::TextStyle::Body);
        m_description->setObjectName(u"autofill.unavailable.description"_s);
        m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_description->setWordWrap(true);
        m_description->setColor(Palette::secondaryText());
        stack->addWidget(m_description);
    }

    void setTexts(const QString& title, const QString& description)
    {
        m_title->setText(title);
        m_description->setText(description);
        setAccessibleName(title);
        setAccessibleDescription(description);
    }

private:
    static constexpr int kMeasure = 440;

    ui::Text* m_title = nullptr;
    ui::Text* m_description = nullptr;
};

} // namespace

AutoFillView::AutoFillView(AutoFillModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(u"autofill.root"_s);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    ui::vstack(this, 0);
    m_theme = new VaultTheme(this);
    connect(&m_model.vault(), &Vault::stateChanged, this, &AutoFillView::refresh);
    refresh();
}

QWidget* AutoFillView::makeSignIn()
{
    auto* screen = new QWidget;
    screen->setObjectName(u"autofill.signIn"_s);
    auto* stack = ui::vstack(screen, 0);
    auto* bar = new AutoFillBar;
    connect(bar, &AutoFillBar::cancelled, screen, [this] { m_model.cancel(); });
    stack->addWidget(bar);
    auto* notice = new Unavailable(u"person.crop.circle.badge.exclamationmark"_s);
    notice->setObjectName(u"autofill.signInNotice"_s);
    const auto retranslate = [notice] {
        notice->setTexts(L10n::string(u"autofill_sign_in_title"_s),
                         L10n::string(u"autofill_sign_in_text"_s));
    };
    retranslate();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, notice, retranslate);
    stack->addWidget(notice, 1);
    return screen;
}

void AutoFillView::refresh()
{
    const Vault& vault = m_model.vault();
    m_theme->setPreferences(vault.profile() ? std::optional(vault.profile()->preferences)
                                            : std::nullopt);
    const Screen wanted = !vault.profile()      ? Screen::signIn
                          : vault.isUnlocked() ? Screen::chooser
                                               : Screen::unlock;
    if (m_current && wanted == m_screen) {
        return;
    }
    m_screen = wanted;
    // The old screen may be the one whose operation changed the state: it goes once control
    // is back in the event loop.
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    QWidget* next = nullptr;
    switch (wanted) {
    case Screen::signIn:
        next = makeSignIn();
        break;
    case Screen::chooser:
        next = new AutoFillList(m_model);
        break;
    case Screen::unlock:
        next = new AutoFillUnlock(m_model);
        break;
    }
    m_current = next;
    layout()->addWidget(next);
    if (isVisible()) {
        next->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace ostrel

namespace ostrel {

void AutoFillView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_current) {
        m_current->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace ostrel
