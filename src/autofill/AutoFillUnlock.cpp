/*
 * Builds the provider's unlock screen and runs its two unlock paths through one Busy runner, whose
 * failures appear in the ErrorText that follows it. The password path unlocks offline with the
 * typed text. The biometric path reads a key through Biometric::unlock and unlocks with the stored
 * profile. After either path opens the vault, fillProposed ends the request with the proposed
 * record when there is one. Whether biometrics is offered is decided once, in the constructor, and
 * the first show starts one biometric attempt by itself.
 */
#include "autofill/AutoFillUnlock.h"

#include "autofill/AutoFillBar.h"
#include "autofill/AutoFillModel.h"
#include "components/AuthCard.h"
#include "components/Avatar.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/VaultField.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/LocalAuth.h"
#include "session/Vault.h"
#include "session/transport/ApiError.h"
#include "ui/Stack.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The proposed record, when the request has one and the vault still holds it, ends the request.
void fillProposed(AutoFillModel& model)
{
    if (!model.recordId) {
        return;
    }
    // The id may name an item that the vault no longer holds; then nothing is filled and the
    // request stays open.
    if (const std::optional<Item> item = model.vault().item(model.recordId)) {
        model.fill(*item);
    }
}

} // namespace

bool AutoFillUnlock::biometricAvailable(bool enabled,
                                        const std::optional<platform::AuthError>& unavailable,
                                        const std::optional<QString>& sharedGroup)
{
    // All three facts must hold. For example, the flag on and no policy error but no shared group
    // gives false.
    return enabled && !unavailable && sharedGroup.has_value();
}

bool AutoFillUnlock::biometricAvailable()
{
    // In this order: the later checks are not made once one fails.
    if (!groupDefaults().boolean(Store::Key::biometricEnabled).value_or(false)) {
        return false;
    }
    const platform::AuthContext context;
    const std::optional<platform::AuthError> unavailable =
        context.canEvaluatePolicy(platform::AuthPolicy::deviceOwnerAuthenticationWithBiometrics);
    if (unavailable) {
        return false;
    }
    // The app's key is readable here only through the shared group.
    return biometricAvailable(true, unavailable, Keychain::sharedGroup());
}

// m_biometric is computed once here, so a later change to the setting neither adds nor removes the
// button on this screen.
AutoFillUnlock::AutoFillUnlock(AutoFillModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_busy(new Busy(this)), m_biometric(biometricAvailable())
{
    setObjectName(u"autofill.unlock"_s);
    auto* stack = ui::vstack(this, 0);

    m_bar = new AutoFillBar;
    connect(m_bar, &AutoFillBar::cancelled, this, [this] { m_model.cancel(); });
    stack->addWidget(m_bar);

    m_card = new AuthCard(L10n::string(u"autofill_unlock"_s), std::nullopt,
                          new Avatar(m_model.vault().profile(), 64));
    stack->addWidget(m_card, 1);

    VaultField::Options options;
    options.secure = true;
    options.content = VaultField::Content::Password;
    options.submitLabel = VaultField::SubmitLabel::Go;
    m_password = new VaultField(L10n::string(u"master_password"_s), options);
    m_password->setObjectName(u"autofill.password"_s);
    m_card->addContent(m_password);

    m_error = new ErrorText;
    // Tying the error text to m_busy shows the failures of both unlock paths under the password
    // field.
    m_error->follow(m_busy);
    m_card->addContent(m_error);

    m_unlock = new PrimaryButton(L10n::string(u"unlock"_s));
    m_unlock->setObjectName(u"autofill.unlockButton"_s);
    m_card->addContent(m_unlock);

    if (m_biometric) {
        const platform::AuthContext context;
        // The policy is evaluated on this context and its result dropped. Only the biometry type
        // read afterwards is used: the face symbol for faceID, the touch symbol for any other
        // type.
        Q_UNUSED(context.canEvaluatePolicy(
            platform::AuthPolicy::deviceOwnerAuthenticationWithBiometrics));
        const QString symbol = context.biometryType() == platform::BiometryType::faceID
                                   ? u"faceid"_s
                                   : u"touchid"_s;
        m_biometricButton = new SecondaryButton(L10n::string(u"unlock_biometric"_s), symbol);
        m_biometricButton->setObjectName(u"autofill.biometricButton"_s);
        m_card->addContent(m_biometricButton);
        // Not disabled while busy: Busy drops a second start.
        connect(m_biometricButton, &QAbstractButton::clicked, this,
                &AutoFillUnlock::unlockBiometric);
    }

    connect(m_password, &VaultField::submitted, this, &AutoFillUnlock::submit);
    connect(m_unlock, &QAbstractButton::clicked, this, &AutoFillUnlock::submit);
    connect(m_password, &VaultField::textChanged, this, &AutoFillUnlock::refreshAllowed);
    connect(m_busy, &Busy::busyChanged, m_unlock, &PrimaryButton::setBusy);
    // The subtitle names the host, so new identifiers redraw the texts just as a language change
    // does.
    connect(&m_model, &AutoFillModel::domainsChanged, this, &AutoFillUnlock::retranslate);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &AutoFillUnlock::retranslate);

    // Focus moves from the bar's cancel button to the password input, then to Unlock, then to the
    // biometric button when there is one.
    setTabOrder(m_bar->cancelButton(), m_password->input());
    setTabOrder(m_password->input(), m_unlock);
    if (m_biometricButton) {
        setTabOrder(m_unlock, m_biometricButton);
    }
    setFocusProxy(m_password->input());
    retranslate();
    // Calling refreshAllowed here makes the Unlock button start as not allowed, because the field
    // is empty.
    refreshAllowed();
}

void AutoFillUnlock::retranslate()
{
    m_card->setTitle(L10n::string(u"autofill_unlock"_s));
    const std::optional<QString> host = m_model.host();
    const std::optional<Profile>& profile = m_model.vault().profile();
    if (host) {
        // With a host, the subtitle uses the fill-in text for that host. Without one it falls back
        // to the profile's email, or to no subtitle when there is no profile.
        m_card->setSubtitle(L10n::format(L10n::string(u"autofill_fill_in"_s), {*host}));
    } else {
        m_card->setSubtitle(profile ? std::optional<QString>(profile->email) : std::nullopt);
    }
    m_unlock->setTitle(L10n::string(u"unlock"_s));
    m_unlock->setAccessibleName(L10n::string(u"unlock"_s));
    m_password->setAccessibleName(L10n::string(u"master_password"_s));
    m_password->input()->setAccessibleName(L10n::string(u"master_password"_s));
    if (m_biometricButton) {
        m_biometricButton->setAccessibleName(L10n::string(u"unlock_biometric"_s));
    }
}

void AutoFillUnlock::refreshAllowed()
{
    // Only emptiness is checked. submit() checks again because the field can also be submitted
    // from its Go key.
    m_unlock->setAllowed(!m_password->text().isEmpty());
}

void AutoFillUnlock::submit()
{
    const QString password = m_password->text();
    if (password.isEmpty()) {
        return;
    }
    // The screen goes away once the vault opens; the operation holds only the model, which lives
    // as long as the request.
    AutoFillModel* model = &m_model;
    // The password is captured by value, so the task keeps it after submit() returns.
    m_busy->run([model, password]() -> QCoro::Task<> {
        QCoro::Task<void> unlocking = model->vault().unlockOffline(password);
        co_await unlocking;
        fillProposed(*model);
    });
}

void AutoFillUnlock::unlockBiometric()
{
    AutoFillModel* model = &m_model;
    m_busy->run([model]() -> QCoro::Task<> {
        std::optional<Biometric::Failure> failure;
        QByteArray key;
        try {
            QCoro::Task<QByteArray> reading =
                Biometric::unlock(L10n::string(u"biometric_unlock_subtitle"_s));
            key = co_await reading;
        } catch (const Biometric::Failure& error) {
            failure = error;
        }
        // A cancelled prompt ends the task quietly, with no error shown. An invalidated key and
        // any other failure become a VaultCryptoError, carrying either the localized invalidation
        // text or the failure's own message.
        if (failure) {
            switch (failure->kind) {
            case Biometric::Failure::Kind::cancelled:
                co_return;
            case Biometric::Failure::Kind::invalidated:
                throw VaultCryptoError(L10n::string(u"biometric_invalidated"_s));
            case Biometric::Failure::Kind::other:
                throw VaultCryptoError(failure->message);
            }
        }
        const std::optional<Profile> profile = model->vault().profile();
        if (!profile) {
            // Unlocking with the key needs the stored profile. Without one the task fails with an
            // ApiError carrying status 0 and the unexpected-response text.
            throw ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
        }
        QCoro::Task<void> unlocking = model->vault().unlock(std::move(key), *profile, false);
        co_await unlocking;
        fillProposed(*model);
    });
}

void AutoFillUnlock::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_tried limits the automatic attempt to the first show; later shows leave biometrics to the
    // button.
    if (m_biometric && !m_tried) {
        m_tried = true;
        unlockBiometric();
    }
}

} // namespace ostrel
