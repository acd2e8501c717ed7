#pragma once

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace ostrel {

class Logo;

// The opening animation after an unlock: the logo over the app's background grows and fades away
// in 0.45 s, uncovering the vault. It lets every mouse event through, so the vault below can be
// used at once. With reduce motion on it is over at once.
class VaultOpening final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int durationMs = 450;

    // done is called once, when the animation is over.
    explicit VaultOpening(std::function<void()> done, QWidget* parent = nullptr);

    // From 0 (logo at rest, opaque) to 1 (logo 14 times larger, transparent).
    qreal progress() const { return m_progress; }
    QVariantAnimation* animation() const { return m_animation; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void finish();

    std::function<void()> m_done;
    bool m_started = false;
    bool m_finished = false;
    qreal m_progress = 0;
    Logo* m_logo = nullptr;
    QVariantAnimation* m_animation = nullptr;
};

} // namespace ostrel
