#include "app/RootView.h"

#include <QApplication>
#include <QChildEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/LoginScreen.h"
#include "app/SetMasterPasswordScreen.h"
#include "app/SetupScreen.h"
#include "app/UnlockScreen.h"
#include "app/VaultOpening.h"
#include "components/Logo.h"
#include "components/Palette.h"
#include "components/VaultTheme.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/LocalAuth.h"
#include "screens/AttachmentFiles.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "ui/Stack.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr int coverFadeMs = 200;

// The app's background over the whole window with the logo in the middle.
class PrivacyCover : public QWidget
{
public:
    explicit PrivacyCover(QWidget* parent) : QWidget(parent)
    {
        auto* stack = ui::vstack(this, 0, {}, Qt::AlignCenter);
        stack->addWidget(new Logo(72, this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Palette::background().in(this));
    }
};

// The cover of one of the app's other windows (a sheet, a dialog, a preview): the same picture
// over the whole window, kept the window's size and above everything the window adds meanwhile.
// The window's previews are taken from its own content, which the main window's cover cannot
// hide.
class WindowCover final : public PrivacyCover
{
public:
    explicit WindowCover(QWidget* window) : PrivacyCover(window)
    {
        setObjectName(u"privacyCover"_s);
        window->installEventFilter(this);
        setGeometry(window->rect());
        show();
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent()) {
            switch (event->type()) {
            case QEvent::Resize:
                setGeometry(parentWidget()->rect());
                break;
            case QEvent::ChildAdded:
                if (static_cast<QChildEvent*>(event)->child() != this) {
                    raise();
                }
                break;
            default:
                break;
            }
        }
        return false;
    }
};

} // namespace

bool RootView::biometricOffered()
{
    if (!groupDefaults().boolean(Store::Key::biometricEnabled, false)) {
        return false;
    }
    platform::AuthContext context;
    return !context.canEvaluatePolicy(
        platform::AuthPolicy::deviceOwnerAuthenticationWithBiometrics);
}

namespace {

// Empties every text widget under the screen: the fields, labels and editors that showed a
// password, a user name or notes keep their text (and the undo history of an editor its old
// texts) until they go.
void clearTextsUnder(QWidget* screen)
{
    for (QLineEdit* field : screen->findChildren<QLineEdit*>()) {
        field->clear();
    }
    for (QTextEdit* editor : screen->findChildren<QTextEdit*>()) {
        editor->clear();
        editor->document()->clearUndoRedoStacks();
    }
    for (QPlainTextEdit* editor : screen->findChildren<QPlainTextEdit*>()) {
        editor->clear();
        editor->document()->clearUndoRedoStacks();
    }
    for (QLabel* label : screen->findChildren<QLabel*>()) {
        label->clear();
    }
}

} // namespace

RootView::RootView(Vault& vault, QWidget* parent)
    : QWidget(parent), m_vault(vault), m_theme(new VaultTheme(this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMinimumSize(320, 480);

    m_cover = new PrivacyCover(this);
    m_coverFade = new QGraphicsOpacityEffect(m_cover);
    m_coverFade->setOpacity(1);
    m_cover->setGraphicsEffect(m_coverFade);
    m_coverAnimation = new QPropertyAnimation(m_coverFade, "opacity", this);
    m_coverAnimation->setDuration(coverFadeMs);
    connect(m_coverAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!m_coverShown) {
            m_cover->hide();
        }
    });
    m_cover->hide();

    m_unlocked = m_vault.isUnlocked();
    if (!m_unlocked) {
        // What a program that ended without locking (killed, crashed) left decrypted.
        AttachmentFiles::clear();
    }
    m_phase = platform::ScenePhase::shared().phase();
    connect(&m_vault, &Vault::stateChanged, this, &RootView::stateChanged);
    // Locking empties the lists before the state follows (and without a profile the state stays).
    connect(&m_vault, &Vault::itemsChanged, this, &RootView::lockChanged);
    connect(&platform::ScenePhase::shared(), &platform::ScenePhase::changed, this,
            [this](platform::ScenePhase::Phase phase) {
                m_phase = phase;
                updateCover();
            });

    // The language of the account, or the system's before anyone signed in.
    const std::optional<Profile>& profile = m_vault.state().profile();
    L10n::use(profile ? profile->preferences.language : std::nullopt);
    showScreen(m_vault.state());
}

RootView::~RootView()
{
    coverOtherWindows(false);
}

void RootView::stateChanged()
{
    showScreen(m_vault.state());
    lockChanged();
    updateCover();
}

void RootView::lockChanged()
{
    const bool unlocked = m_vault.isUnlocked();
    if (unlocked == m_unlocked) {
        return;
    }
    const bool wasUnlocked = m_unlocked;
    m_unlocked = unlocked;
    if (!unlocked) {
        AttachmentFiles::clear();
        if (m_screen && m_screenCase == VaultState::Case::unlocked) {
            // Without a profile the state, and so the screen, stays: it shows nothing more.
            clearTextsUnder(m_screen);
        }
    } else if (!wasUnlocked && m_vault.store().openingAnimation()) {
        setOpening(true);
    }
    updateCover();
}

void RootView::showScreen(const VaultState& state)
{
    const std::optional<Profile>& profile = state.profile();
    m_theme->setPreferences(profile ? std::optional(profile->preferences) : std::nullopt);

    const VaultState::Case kind = state.kind();
    const QString profileId = profile ? profile->id : QString();
    // The same screen stays (and keeps what was typed) while the state keeps its case; the
    // unlock screen of another account is a new one.
    const bool same = m_screen && m_screenCase == kind &&
                      (kind != VaultState::Case::locked || m_screenProfileId == profileId);
    if (same) {
        if (auto* unlock = qobject_cast<UnlockScreen*>(m_screen)) {
            unlock->setProfile(*profile);
            unlock->setBiometric(biometricOffered());
        } else if (auto* setMaster = qobject_cast<SetMasterPasswordScreen*>(m_screen)) {
            setMaster->setProfile(*profile);
        }
        m_screenProfileId = profileId;
        return;
    }

    QWidget* next = nullptr;
    switch (kind) {
    case VaultState::Case::needsMasterPassword:
        next = new SetMasterPasswordScreen(m_vault, *profile, this);
        break;
    case VaultState::Case::locked:
        next = new UnlockScreen(m_vault, *profile, biometricOffered(), this);
        break;
    case VaultState::Case::unlocked:
        next = new UnlockedView(m_vault, this);
        break;
    case VaultState::Case::setup:
        next = new SetupScreen(m_vault, this);
        break;
    case VaultState::Case::loggedOut:
        next = new LoginScreen(m_vault, this);
        break;
    }
    if (m_screen) {
        // An operation of the old screen may still be running: it finishes on a hidden screen,
        // which goes with the next turn of the event loop. What the unlocked vault showed goes
        // now: its texts would otherwise stay in memory while the screen waits.
        if (m_screenCase == VaultState::Case::unlocked) {
            clearTextsUnder(m_screen);
        }
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = next;
    m_screenCase = kind;
    m_screenProfileId = profileId;
    layoutLayers();
    m_screen->show();
    if (isVisible()) {
        m_screen->setFocus();
    }
}

void RootView::setOpening(bool opening)
{
    if (!opening) {
        if (m_opening) {
            m_opening->hide();
            m_opening->deleteLater();
            m_opening = nullptr;
        }
        return;
    }
    if (m_opening) {
        return;
    }
    m_opening = new VaultOpening([this] { setOpening(false); }, this);
    layoutLayers();
    m_opening->show();
}

void RootView::updateCover()
{
    const bool show = m_phase != platform::ScenePhase::Phase::active &&
                      m_vault.store().hideInSwitcher() && m_vault.isUnlocked();
    if (show == m_coverShown) {
        return;
    }
    m_coverShown = show;
    m_coverAnimation->stop();
    coverOtherWindows(show);
    if (show) {
        // Opaque at once: a preview of the window taken right now must not show the vault.
        m_coverFade->setOpacity(1);
        layoutLayers();
        m_cover->show();
        m_cover->raise();
    } else {
        m_coverAnimation->setStartValue(m_coverFade->opacity());
        m_coverAnimation->setEndValue(0.0);
        m_coverAnimation->start();
    }
}

QList<QWidget*> RootView::windowCovers() const
{
    QList<QWidget*> covers;
    for (const QPointer<QWidget>& windowCover : m_windowCovers) {
        if (windowCover) {
            covers.append(windowCover.data());
        }
    }
    return covers;
}

void RootView::coverOtherWindows(bool cover)
{
    if (!cover) {
        qApp->removeEventFilter(this);
        for (const QPointer<QWidget>& windowCover : std::as_const(m_windowCovers)) {
            delete windowCover.data();
        }
        m_windowCovers.clear();
        return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        coverWindow(widget);
    }
    // A window that opens while the app is not active is covered as it appears.
    qApp->installEventFilter(this);
}

void RootView::coverWindow(QWidget* widget)
{
    if (!widget->isWindow() || widget == window() || !widget->isVisible()) {
        return;
    }
    for (const QPointer<QWidget>& windowCover : std::as_const(m_windowCovers)) {
        if (windowCover && windowCover->parentWidget() == widget) {
            return;
        }
    }
    m_windowCovers.append(new WindowCover(widget));
}

bool RootView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && m_coverShown && watched->isWidgetType()) {
        coverWindow(static_cast<QWidget*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::layoutLayers()
{
    // Bottom to top: the screen, the opening animation, the privacy cover.
    if (m_screen) {
        m_screen->setGeometry(rect());
        m_screen->lower();
    }
    if (m_opening) {
        m_opening->setGeometry(rect());
        m_opening->raise();
    }
    m_cover->setGeometry(rect());
    m_cover->raise();
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

} // namespace ostrel
