/*
 * Shows a generated password with its strength, buttons to regenerate and copy it, and controls
 * for the generator options, all in a Form under a SheetBar. m_options mirrors the options kept in
 * the vault's store. Every slider or switch change goes through setOptions, which stores the new
 * options, makes a fresh password and refreshes the length label. showPassword is the one place
 * that updates m_password, the shown text and the meter together. retranslate sets the texts, and
 * runs again whenever the language changes.
 */
#include "screens/GeneratorView.h"

#include "components/StrengthMeter.h"
#include "components/Toast.h"
#include "core/crypto/PasswordGenerator.h"
#include "core/l10n/L10n.h"
#include "core/storage/SecureClipboard.h"
#include "core/storage/Store.h"
#include "screens/Form.h"
#include "session/Vault.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QKeyEvent>
#include <QSlider>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {
constexpr int kShortest = 8;
constexpr int kLongest = 64;
} // namespace

GeneratorView::GeneratorView(Vault& vault, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_options(vault.store().generatorOptions())
    // The stored options are read once more for the first password.
    , m_password(VaultCrypto::generatePassword(vault.store().generatorOptions()))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* screen = ui::vstack(this, 0);

    m_bar = new SheetBar(this);
    connect(m_bar->confirmButton(), &QAbstractButton::clicked, this,
            &GeneratorView::closeRequested);
    screen->addWidget(m_bar);

    auto* form = new Form(this);
    screen->addWidget(form, 1);

    // 1. The password, its strength, regenerate and copy.
    m_passwordSection = form->addSection();
    m_passwordText = new ui::Text;
    m_passwordText->setFont(ui::font(ui::TextStyle::Title3, std::nullopt, /*monospaced=*/true));
    m_passwordText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    m_passwordText->setWordWrap(true);
    m_passwordText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_passwordText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_passwordSection->addRow(m_passwordText);
    m_meter = new StrengthMeter;
    m_passwordSection->addRow(m_meter);
    auto* actions = ui::hstack(8);
    m_regenerate = new FormButton(FormButton::Kind::Bordered, u"arrow.triangle.2.circlepath"_s);
    connect(m_regenerate, &QAbstractButton::clicked, this, &GeneratorView::regenerate);
    actions->addWidget(m_regenerate, 0, Qt::AlignVCenter);
    ui::addSpacer(actions);
    m_copy = new FormButton(FormButton::Kind::Prominent, u"doc.on.doc"_s);
    connect(m_copy, &QAbstractButton::clicked, this, &GeneratorView::copy);
    actions->addWidget(m_copy, 0, Qt::AlignVCenter);
    m_passwordSection->addRow(actions);

    // 2. The options.
    FormSection* options = form->addSection();
    auto* length = ui::vstack(6, {}, Qt::AlignLeft);
    m_lengthLabel = new ui::Text;
    length->addWidget(m_lengthLabel);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setRange(kShortest, kLongest);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(4);
    // Set before valueChanged is connected, so opening the sheet stores nothing. A stored length
    // outside 8 to 64 is clamped by the slider, while m_options keeps the stored value.
    m_slider->setValue(m_options.length);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    length->addWidget(m_slider);
    m_slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    options->addRow(length);
    // Each distinct length the slider passes stores the options and makes a new password.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        VaultCrypto::GeneratorOptions changed = m_options;
        changed.length = value;
        setOptions(changed);
    });

    // Pointers to the boolean options, one per switch. This order decides which row retranslate
    // titles through each Switch value.
    const std::array<bool VaultCrypto::GeneratorOptions::*, 5> fields{
        &VaultCrypto::GeneratorOptions::upper, &VaultCrypto::GeneratorOptions::lower,
        &VaultCrypto::GeneratorOptions::digits, &VaultCrypto::GeneratorOptions::symbols,
        &VaultCrypto::GeneratorOptions::avoidAmbiguous};
    for (size_t i = 0; i < fields.size(); ++i) {
        auto* row = new ToggleRow;
        // Checked before the connection below, so the initial state neither stores options nor
        // makes a password.
        row->toggle()->setChecked(m_options.*fields[i]);
        const auto field = fields[i];
        connect(row->toggle(), &QAbstractButton::toggled, this, [this, field](bool on) {
            // A toggled that matches the current option is ignored, so only real changes store and
            // regenerate.
            if (m_options.*field == on) {
                return;
            }
            VaultCrypto::GeneratorOptions changed = m_options;
            changed.*field = on;
            setOptions(changed);
        });
        options->addRow(row);
        m_switches[i] = row;
    }

    m_toast = new Toast(this);


    // Keyboard order runs regenerate, copy, slider, the switches from top to bottom, then the
    // close button.
    setTabOrder(m_regenerate, m_copy);
    setTabOrder(m_copy, m_slider);
    setTabOrder(m_slider, m_switches[0]->toggle());
    for (size_t i = 1; i < m_switches.size(); ++i) {
        setTabOrder(m_switches[i - 1]->toggle(), m_switches[i]->toggle());
    }
    setTabOrder(m_switches.back()->toggle(), m_bar->confirmButton());

    // Shows the password made in the initializer list before any text is set.
    showPassword(m_password);
    retranslate();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &GeneratorView::retranslate);
}

QAbstractButton* GeneratorView::closeButton() const
{
    return m_bar->confirmButton();
}

void GeneratorView::retranslate()
{
    m_bar->setTitle(L10n::string(u"generator"_s));
    m_bar->setConfirmTitle(L10n::string(u"close"_s));
    setWindowTitle(L10n::string(u"generator"_s));
    m_passwordSection->setHeader(L10n::string(u"password"_s));
    m_passwordText->setAccessibleName(L10n::string(u"password"_s));
    m_meter->setPassword(m_password);
    m_regenerate->setTitle(L10n::string(u"regenerate"_s));
    m_copy->setTitle(L10n::string(u"copy"_s));
    const QString length =
        L10n::format(L10n::string(u"length_n"_s), {QVariant::fromValue(m_options.length)});
    m_lengthLabel->setText(length);
    m_slider->setAccessibleName(length);
    m_switches[size_t(Switch::upper)]->setTitle(L10n::string(u"gen_upper"_s));
    m_switches[size_t(Switch::lower)]->setTitle(L10n::string(u"gen_lower"_s));
    m_switches[size_t(Switch::digits)]->setTitle(L10n::string(u"gen_digits"_s));
    m_switches[size_t(Switch::symbols)]->setTitle(L10n::string(u"gen_symbols"_s));
    m_switches[size_t(Switch::avoidAmbiguous)]->setTitle(L10n::string(u"gen_ambiguous"_s));
}

void GeneratorView::showPassword(const QString& password)
{
    m_password = password;
    m_passwordText->setText(password);
    m_meter->setPassword(password);
}

void GeneratorView::regenerate()
{
    showPassword(VaultCrypto::generatePassword(m_options));
}

void GeneratorView::copy()
{
    // Copies the password on screen, not a new one. The store's clipboardSeconds value goes to
    // SecureClipboard with it.
    SecureClipboard::copy(m_password, m_vault.store().clipboardSeconds());
    m_toast->setMessage(L10n::format(L10n::string(u"copied"_s), {L10n::string(u"password"_s)}));
}

void GeneratorView::setOptions(const VaultCrypto::GeneratorOptions& options)
{
    m_options = options;
    m_vault.store().setGeneratorOptions(options);
    showPassword(VaultCrypto::generatePassword(options));
    // The length label is refreshed here as well as in retranslate, because the slider changes the
    // length without any language change.
    const QString length =
        L10n::format(L10n::string(u"length_n"_s), {QVariant::fromValue(m_options.length)});
    m_lengthLabel->setText(length);
    m_slider->setAccessibleName(length);
}

} // namespace ostrel

namespace ostrel {

void GeneratorView::keyPressEvent(QKeyEvent* event)
{
    // Escape that no control of the sheet took dismisses it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ostrel
