/*
 * Builds the sign-in scaffold. A black widget has the wave background filling it and a scroll area
 * over it; the scroll area holds a page that centres a rounded card, and a round toggle sits
 * pinned to the bottom-right corner. The card stacks the header, the title, an optional subtitle
 * and a content stack that screens fill through content() and addContent(). The waves flag is read
 * from the shared store at construction. toggleWaves flips it and writes it back, and applyWaves
 * then shows or hides the background, swaps the toggle's symbol and relabels the toggle through
 * retranslate. resizeEvent keeps the background and the scroll area at full size and re-pins the
 * toggle.
 */
#include "components/AuthCard.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/Logo.h"
#include "components/Palette.h"
#include "components/WavesBackground.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr qreal cardRadius = 18;
constexpr int cardMaxWidth = 440;
// The toggle is a 44 square placed 12 in from the right and bottom edges. On a 400 by 300 widget
// its top-left lands at (344, 244).
constexpr int toggleSide = 44;
constexpr int togglePadding = 12;

// The card: the surface, slightly see-through, with an outline along its rounded shape.
class CardFrame final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Palette::surface().in(this);
        // At 0.88 alpha the waves show faintly through the card.
        fill.setAlphaF(0.88);
        p.setPen(QPen(Palette::outline().in(this), 1));
        p.setBrush(fill);
        // The rectangle is inset by half a pixel so the 1-wide outline falls on whole pixels
        // instead of being cut by the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    }
};

// The round waves switch in the corner, light on dark whatever the appearance.
class WavesToggle final : public QAbstractButton
{
public:
    explicit WavesToggle(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(toggleSide, toggleSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    void setSymbol(const QString& name)
    {
        m_symbol = name;
        update();
    }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // The colours are fixed, not taken from the palette. Alphas are fractions of 255 passed
        // through qRound, so 0.55 gives 140.
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.55)));
        p.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.18)), 1));
        p.drawEllipse(circle);
        // The mark dims from 0.75 to 0.45 opacity while the button is held down.
        QColor ink(255, 255, 255, qRound(255 * (isDown() ? 0.45 : 0.75)));
        // A 20 square is moved onto the circle's centre; on the 44 button it sits 12 in from each
        // side.
        const QRectF mark(QPointF(0, 0), QSizeF(20, 20));
        ui::Symbol::paint(p, mark.translated(circle.center() - mark.center()), m_symbol, ink);
        // The focus ring is drawn 2 inside the rim because the button takes focus by Tab.
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 160), 1.5));
            p.drawEllipse(circle.adjusted(2, 2, -2, -2));
        }
    }

private:
    QString m_symbol;
};

// The scrolled page: the card at most 440 wide, centred, with padding 16 at the sides and 40
// above and below. Its height follows the card's height at the width it gets.
class CardPage final : public QWidget
{
public:
    explicit CardPage(QWidget* card) : m_card(card)
    {
        card->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // The card is no layout's child: when its content grows or shrinks (a message shown, a
        // block hidden), the page gives it its new height itself.
        card->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the card's own layout requests matter here. updateGeometry makes the scroll area
        // ask heightForWidth again, and placeCard applies the card's new height at once, even when
        // the page's own size does not change.
        if (watched == m_card && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            placeCard();
        }
        // The event is passed on and not consumed, so the card still handles its own layout
        // request.
        return QWidget::eventFilter(watched, event);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // For example, width 600 gives a card width of min(440, 568) = 440 and a height of the
        // card's height at 440 plus 80. Width 300 gives a card 268 wide.
        return cardHeight(cardWidth(width)) + 2 * vertical;
    }
    QSize sizeHint() const override
    {
        // The preferred width is 440 + 32 = 472.
        const int w = cardMaxWidth + 2 * horizontal;
        return {w, heightForWidth(w)};
    }
    // The minimum height follows the current width, so the page is never squeezed below the card
    // and grows a scroll bar instead.
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent*) override { placeCard(); }

    void placeCard()
    {
        const int w = cardWidth(width());
        m_card->setGeometry((width() - w) / 2, vertical, w, cardHeight(w));
    }

private:
    static constexpr int horizontal = 16;
    static constexpr int vertical = 40;

    // The result is clamped at 0: a width of 20 would give -12 and yields 0.
    static int cardWidth(int width) { return qMax(0, qMin(cardMaxWidth, width - 2 * horizontal)); }
    int cardHeight(int w) const
    {
        // A card without height-for-width falls back to its preferred height, whatever the width.
        return m_card->hasHeightForWidth() ? m_card->heightForWidth(w)
                                           : m_card->sizeHint().height();
    }

    QWidget* m_card;
};

} // namespace

// Each new card starts from the stored waves choice.
AuthCard::AuthCard(const QString& title, const std::optional<QString>& subtitle, QWidget* header,
                   QWidget* parent)
    : QWidget(parent), m_wavesOn(Store::shared().showWaves())
{
    // paintEvent fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_waves = new WavesBackground(this);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The page narrows the card to fit the viewport, so only vertical scrolling is ever needed.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The card's fields take the keyboard, and the area follows them; a focusable area would be
    // an invisible first stop for the keyboard, ahead of the first field.
    m_scroll->setFocusPolicy(Qt::NoFocus);

    m_card = new CardFrame;
    auto* cardStack = ui::vstack(m_card, 16, ui::padding(24));

    // A header passed in is reparented onto the card, which takes ownership of it.
    m_header = header ? header : new Logo(56);
    m_header->setParent(m_card);
    cardStack->addWidget(m_header, 0, Qt::AlignHCenter);

    auto* titles = ui::vstack(4);
    m_title = new ui::Text(title, ui::TextStyle::Title2, m_card);
    m_title->setStyle(ui::TextStyle::Title2, QFont::Bold);
    m_title->setColor(Palette::text());
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    titles->addWidget(m_title);
    m_subtitle = new ui::Text({}, ui::TextStyle::Subheadline, m_card);
    m_subtitle->setColor(Palette::secondaryText());
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_subtitle);
    cardStack->addLayout(titles);
    // This runs after m_subtitle exists; an absent or empty subtitle leaves it hidden.
    setSubtitle(subtitle);

    m_content = ui::vstack(14);
    cardStack->addLayout(m_content);

    // The CardPage constructor reparents the card onto the page, which the scroll area then owns.
    auto* page = new CardPage(m_card);
    m_scroll->setWidget(page);
    // The scroll area paints its page opaque by default; the waves must show through.
    page->setAutoFillBackground(false);

    auto* toggle = new WavesToggle(this);
    // The toggle is stored as a plain button; applyWaves casts it back to WavesToggle.
    m_toggle = toggle;
    connect(toggle, &QAbstractButton::clicked, this, &AuthCard::toggleWaves);

    // applyWaves needs m_waves and m_toggle to exist already, so it runs last. It also sets the
    // first accessible name.
    applyWaves();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &AuthCard::retranslate);
}

void AuthCard::retranslate()
{
    // The name describes what pressing the button would do, not the current state.
    m_toggle->setAccessibleName(m_wavesOn ? L10n::string(u"hide_animation"_s)
                                          : L10n::string(u"show_animation"_s));
}

void AuthCard::addContent(QWidget* widget)
{
    m_content->addWidget(widget);
}

void AuthCard::setTitle(const QString& title)
{
    m_title->setText(title);
}

void AuthCard::setSubtitle(const std::optional<QString>& subtitle)
{
    // An empty string is treated as no subtitle.
    const bool shown = subtitle && !subtitle->isEmpty();
    m_subtitle->setText(shown ? *subtitle : QString());
    m_subtitle->setVisible(shown);
}

QString AuthCard::subtitle() const
{
    return m_subtitle->text();
}

bool AuthCard::subtitleShown() const
{
    // isHidden reports the widget's own flag, so this stays true while the card is not on screen,
    // where isVisible would be false.
    return !m_subtitle->isHidden();
}

void AuthCard::toggleWaves()
{
    m_wavesOn = !m_wavesOn;
    // The choice is saved at once so that cards created later start from it.
    Store::shared().defaults().set(Store::Key::showWaves, m_wavesOn);
    applyWaves();
}

void AuthCard::applyWaves()
{
    m_waves->setVisible(m_wavesOn);
    // m_toggle is always the WavesToggle made in the constructor, which this cast relies on.
    auto* toggle = static_cast<WavesToggle*>(m_toggle);
    toggle->setSymbol(m_wavesOn ? u"water.waves.slash"_s : u"water.waves"_s);
    retranslate();
}

void AuthCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_waves->setGeometry(rect());
    m_scroll->setGeometry(rect());
    // raise keeps the toggle above the scroll area, which spans the whole widget.
    m_toggle->move(width() - togglePadding - toggleSide, height() - togglePadding - toggleSide);
    m_toggle->raise();
}

void AuthCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The black shows wherever the waves do not cover, and everywhere when they are hidden.
    p.fillRect(rect(), Qt::black);
}

} // namespace ostrel
