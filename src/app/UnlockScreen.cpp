/*
 * Shows the locked account as a card with an avatar, name and e-mail, an offline banner, a
 * password field and unlock buttons, and stacks a recovery screen over the card on demand.
 * Password and biometric unlocks both run through the screen's Busy, so only one runs at a time
 * and their errors land in the same error line. refresh recomputes everything that depends on the
 * profile, the biometric flag and the busy state, and every change of those calls it. Each
 * non-spontaneous show of the card, and each return from recovery, refreshes the profile and may
 * try biometrics.
 */
#include "app/UnlockScreen.h"

#include <QPointer>
#include <QShowEvent>
#include <QStackedLayout>

#include "app/RecoverScreen.h"
#include "app/SignInParts.h"
#include "app/VaultBanner.h"
#include "components/AuthCard.h"
#include "components/Avatar.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/OfflineBanner.h"
#include "components/TextButton.h"
#include "components/VaultField.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "platform/LocalAuth.h"
#include "session/Vault.h"
#include "session/transport/ApiError.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The subtitle: the e-mail, after the name when there is one.
QString subtitleOf(const Profile& profile)
{
    // For example name N and e-mail E give "N · E"; an empty name gives E alone.
    return profile.name.isEmpty() ? profile.email : profile.name + u" \u00B7 "_s + profile.email;
}

} // namespace

UnlockScreen::UnlockScreen(Vault& vault, Profile profile, bool biometric, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_profile(std::move(profile))
    , m_biometric(biometric)
    , m_busy(new Busy(this))
{
    // The stack's first page is the card; a recovery screen is added as a second page only while
    // recovering.
    m_pages = new QStackedLayout(this);
    m_avatar = new Avatar(m_profile, 84);
    m_card = new AuthCard({}, subtitleOf(m_profile), m_avatar);
    m_pages->addWidget(m_card);

    m_banner = vaultBanner(m_vault);
    m_card->addContent(m_banner);

    m_password = SignIn::passwordField();
    m_card->addContent(m_password);

    m_error = new ErrorText;
    m_error->follow(m_busy);
    m_card->addContent(m_error);

    m_unlock = new PrimaryButton({});
    connect(m_unlock, &QAbstractButton::clicked, this, &UnlockScreen::submit);
    m_card->addContent(m_unlock);

    // The biometric button's label: the device's kind of biometry and the text.
    auto* label = new QWidget;
    // The row holds the symbol and a tinted text; SignIn::setTitle later finds that text as the
    // first ui::Text child of the label.
    auto* row = ui::hstack(label, 8, {}, Qt::AlignCenter);
    m_biometricMark = new ui::SymbolView(QString(), 18, label);
    m_biometricMark->setTinted(true);
    row->addWidget(m_biometricMark, 0, Qt::AlignVCenter);
    auto* text = new ui::Text({}, ui::TextStyle::Body, label);
    text->setStyle(ui::TextStyle::Body, QFont::DemiBold);
    text->setTinted(true);
    row->addWidget(text, 0, Qt::AlignVCenter);
    m_biometricButton = new SecondaryButton(label);
    connect(m_biometricButton, &QAbstractButton::clicked, this, &UnlockScreen::unlockBiometric);
    m_card->addContent(m_biometricButton);

    auto* links = new QWidget;
    auto* linkRow = ui::hstack(links, 8, {}, Qt::AlignVCenter);
    m_forgot = new TextButton({}, ui::TextStyle::Subheadline, links);
    connect(m_forgot, &QAbstractButton::clicked, this, [this] { setRecovering(true); });
    linkRow->addWidget(m_forgot);
    ui::addSpacer(linkRow);
    m_logout = new TextButton({}, ui::TextStyle::Subheadline, links);
    // Not through Busy, and never disabled: logging out always ends the session.
    connect(m_logout, &QAbstractButton::clicked, this, [vault = &m_vault] { vault->logout(); });
    linkRow->addWidget(m_logout);
    m_card->addContent(links);

    connect(m_password, &VaultField::submitted, this, &UnlockScreen::submit);
    connect(m_password, &VaultField::textChanged, this, &UnlockScreen::refresh);
    connect(m_busy, &Busy::busyChanged, this, &UnlockScreen::refresh);
    SignIn::translate(this, [this] { retranslate(); });
}

QString UnlockScreen::biometricSymbol() const
{
    platform::AuthContext context;
    // The policy check lets the context learn the biometry; its answer is not needed here.
    (void)context.canEvaluatePolicy(platform::AuthPolicy::deviceOwnerAuthenticationWithBiometrics);
    // Any biometry other than Face ID, an unknown one included, gets the touchid symbol.
    return context.biometryType() == platform::BiometryType::faceID ? u"faceid"_s : u"touchid"_s;
}

void UnlockScreen::setProfile(Profile profile)
{
    m_profile = std::move(profile);
    // Only refresh runs, and it leaves the password field alone, so typed text survives.
    refresh();
}

void UnlockScreen::setBiometric(bool biometric)
{
    m_biometric = biometric;
    refresh();
}

void UnlockScreen::retranslate()
{
    m_card->setTitle(L10n::string(u"unlock_title"_s));
    m_password->setLabel(L10n::string(u"master_password"_s));
    m_unlock->setTitle(L10n::string(u"unlock"_s));
    SignIn::setTitle(m_biometricButton, L10n::string(u"unlock_biometric"_s));
    m_forgot->setTitle(L10n::string(u"forgot_password"_s));
    m_logout->setTitle(L10n::string(u"logout"_s));
    // The constructor calls refresh only through here, because SignIn::translate runs retranslate
    // at once; so the card's first states come from this call.
    refresh();
}

void UnlockScreen::refresh()
{
    m_card->setSubtitle(subtitleOf(m_profile));
    m_avatar->setProfile(m_profile);
    m_unlock->setBusy(m_busy->busy());
    m_unlock->setAllowed(!m_password->text().isEmpty());
    m_biometricButton->setVisible(m_biometric);
    // The biometric button stays visible but is disabled while any operation runs, since Busy
    // would ignore a second run anyway.
    m_biometricButton->setEnabled(!m_busy->busy());
    if (m_biometric) {
        // The symbol is asked of the platform on every refresh while biometrics are offered.
        m_biometricMark->setName(biometricSymbol());
    }
    // Forgot-password is offered only when the profile says the account has a recovery key.
    m_forgot->setVisible(m_profile.hasRecoveryKey);
}

void UnlockScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the background is no new appearance of the card.
    if (!event->spontaneous() && !m_recover) {
        // While recovery is on top, the card is covered, so nothing here is focused or refreshed.
        SignIn::focusFirstEmpty(this, {m_password});
        cardAppeared();
    }
}

void UnlockScreen::cardAppeared()
{
    // The profile may have changed on the server (a new master password, a recovery key).
    [](Vault* vault) -> QCoro::Task<> {
        // The lambda is a coroutine that is started and not awaited. The vault goes in as an
        // argument, not a capture, because the lambda object dies after this statement while the
        // coroutine frame keeps its parameters. Any failure of the refresh is dropped.
        try {
            co_await vault->refreshProfile();
        } catch (...) {
        }
    }(&m_vault);
    // m_triedBiometric limits the automatic attempt to once per screen; later attempts need the
    // button.
    if (m_biometric && !m_triedBiometric) {
        m_triedBiometric = true;
        unlockBiometric();
    }
}

void UnlockScreen::setRecovering(bool recovering)
{
    // Asking for the current state again does nothing, so a second tap cannot stack two recovery
    // screens.
    if (recovering == (m_recover != nullptr)) {
        return;
    }
    if (recovering) {
        // The recovery screen gets a callback that brings back the card. The callback runs from
        // inside that screen, which is why it is deleted later rather than at once.
        m_recover =
            new RecoverScreen(m_vault, m_profile.email, [this] { setRecovering(false); });
        m_pages->addWidget(m_recover);
        m_pages->setCurrentWidget(m_recover);
        m_recover->codeField()->setFocus();
        return;
    }
    RecoverScreen* leaving = m_recover;
    m_recover = nullptr;
    m_pages->setCurrentWidget(m_card);
    // The card is made current before the recovery page is removed, so the stack never has nothing
    // to show; deleteLater lets the recovery screen's own handler return first.
    m_pages->removeWidget(leaving);
    leaving->hide();
    leaving->deleteLater();
    // Coming back counts as a new appearance: the profile is refreshed and, if not yet tried,
    // biometrics start.
    cardAppeared();
    m_password->setFocus();
}

void UnlockScreen::submit()
{
    const QString password = m_password->text();
    // Empty input is ignored even when submit is called directly, just as the button is not
    // allowed then.
    if (password.isEmpty()) {
        return;
    }
    m_busy->run([vault = &m_vault, password]() -> QCoro::Task<> {
        co_await vault->unlockWithPassword(password);
    });
}

void UnlockScreen::unlockBiometric()
{
    // Only the vault is captured; the coroutine never touches the screen.
    m_busy->run([vault = &m_vault]() -> QCoro::Task<> {
        std::optional<QByteArray> key;
        try {
            key = co_await Biometric::unlock(L10n::string(u"biometric_unlock_subtitle"_s));
        } catch (const Biometric::Failure& failure) {
            switch (failure.kind) {
            // A cancel leaves key empty, so the operation ends quietly with no error.
            case Biometric::Failure::Kind::cancelled:
                break;
            case Biometric::Failure::Kind::invalidated:
                // Both failures are thrown as VaultCryptoError, so Busy::describe shows their
                // text. An invalidated key gets its own localized message, and other failures
                // carry the platform's message.
                throw VaultCryptoError(L10n::string(u"biometric_invalidated"_s));
            case Biometric::Failure::Kind::other:
                throw VaultCryptoError(failure.message);
            }
        }
        if (!key) {
            co_return;
        }
        // The vault's own profile: the refresh may have renewed it since the screen was built.
        const std::optional<Profile> profile = vault->profile();
        if (!profile) {
            // Without a profile in the vault, the unlock cannot go on; this is reported as an
            // unexpected response.
            throw ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
        }
        co_await vault->unlock(*key, *profile, true);
    });
}

} // namespace ostrel
