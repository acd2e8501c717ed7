#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/ScenePhase.h"
#include "session/VaultState.h"

#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace ostrel {

class Vault;
class VaultOpening;
class VaultTheme;

// The app's window content: the screen that fits the session state, the opening animation after
// an unlock, and the privacy cover that hides the unlocked vault while the app is not active
// (the desktop's window switcher and previews). It applies the account's theme and deletes the
// opened attachments' files whenever the vault stops being unlocked.
class RootView final : public QWidget
{
    Q_OBJECT
public:
    explicit RootView(Vault& vault, QWidget* parent = nullptr);
    ~RootView() override;

    // Whether biometric unlock can be offered now: switched on in the app group's settings and
    // the device can evaluate biometrics.
    static bool biometricOffered();

    QWidget* screen() const { return m_screen; }
    VaultOpening* opening() const { return m_opening; }
    bool coverShown() const { return m_coverShown; }
    QWidget* cover() const { return m_cover; }
    VaultTheme* theme() const { return m_theme; }

    // The covers over the app's other windows while the main one is covered.
    QList<QWidget*> windowCovers() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged();
    void lockChanged();
    void showScreen(const VaultState& state);
    void setOpening(bool opening);
    void updateCover();
    void coverOtherWindows(bool cover);
    void coverWindow(QWidget* widget);
    void layoutLayers();

    Vault& m_vault;
    VaultTheme* m_theme = nullptr;
    QWidget* m_screen = nullptr;
    std::optional<VaultState::Case> m_screenCase;
    QString m_screenProfileId;
    VaultOpening* m_opening = nullptr;
    QWidget* m_cover = nullptr;
    QGraphicsOpacityEffect* m_coverFade = nullptr;
    QPropertyAnimation* m_coverAnimation = nullptr;
    QList<QPointer<QWidget>> m_windowCovers;
    bool m_coverShown = false;
    bool m_unlocked = false;
    platform::ScenePhase::Phase m_phase = platform::ScenePhase::Phase::active;
};

} // namespace ostrel
