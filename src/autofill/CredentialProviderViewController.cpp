/*
 * Bridges the platform's credential-provider controller to AutoFillModel. The prepare calls load
 * each request's identifiers, mode and proposed record into the model. viewDidLoad sets the
 * language, connects the model's three callbacks to the extension context and embeds the root
 * view. The callbacks hold the controller through a QPointer and check the context on each call,
 * so a call that comes after the controller is gone does nothing. Requests to fill without user
 * interaction are declined.
 */
#include "autofill/CredentialProviderViewController.h"

#include "autofill/AutoFillModel.h"
#include "autofill/AutoFillView.h"
#include "core/l10n/L10n.h"
#include "core/storage/SecureClipboard.h"
#include "core/storage/Store.h"
#include "session/Vault.h"

#include <QPointer>

namespace ostrel {

namespace {

QStringList identifierTexts(const QList<platform::CredentialServiceIdentifier>& identifiers)
{
    QStringList texts;
    for (const platform::CredentialServiceIdentifier& identifier : identifiers) {
        // Only the identifier strings are kept; the identifiers' other fields are not passed to
        // the model.
        texts.append(identifier.identifier);
    }
    return texts;
}

} // namespace

CredentialProviderViewController::CredentialProviderViewController(QObject* parent)
    : platform::CredentialProviderViewController(parent), m_model(std::make_unique<AutoFillModel>())
{
}

CredentialProviderViewController::CredentialProviderViewController(Store& store, QObject* parent)
    : platform::CredentialProviderViewController(parent),
      m_model(std::make_unique<AutoFillModel>(store))
{
}

CredentialProviderViewController::~CredentialProviderViewController()
{
    // The views watch the model and its vault: they go first.
    if (isViewLoaded()) {
        // m_model is destroyed after this body runs, so deleting the view here is what makes the
        // views go before the model.
        delete view();
    }
}

void CredentialProviderViewController::viewDidLoad()
{
    platform::CredentialProviderViewController::viewDidLoad();

    const std::optional<Profile>& profile = m_model->vault().profile();
    // The language comes from the stored profile's preferences; with no profile, nullopt is
    // passed.
    L10n::use(profile ? profile->preferences.language : std::nullopt);

    // The model may outlive the controller's callbacks: they hold the controller weakly.
    const QPointer<CredentialProviderViewController> weak(this);
    m_model->cancel = [weak] {
        if (weak && weak->extensionContext()) {
            weak->extensionContext()->cancelRequest(
                {platform::ExtensionError::extensionDomain,
                 platform::ExtensionErrorCode::userCanceled});
        }
    };
    m_model->complete = [weak](const Item& item, const std::optional<QString>& code) {
        if (!weak) {
            return;
        }
        if (code) {
            // Pasted after the password; the provider's own setting (30 s unless changed).
            SecureClipboard::copy(*code, Store::shared().clipboardSeconds());
        }
        if (weak->extensionContext()) {
            // The system receives only the user name and password; the code, when there is one,
            // goes only to the clipboard.
            weak->extensionContext()->completeRequest({item.username(), item.password()});
        }
    };
    m_model->completeCode = [weak](const QString& code) {
        // A context that does not support one-time-code credentials gets no completion, and the
        // request stays open.
        if (weak && weak->extensionContext() &&
            weak->extensionContext()->supportsOneTimeCodeCredentials()) {
            weak->extensionContext()->completeOneTimeCodeRequest({code});
        }
    };

    embed(new AutoFillView(*m_model));
}

void CredentialProviderViewController::prepareCredentialList(
    const QList<platform::CredentialServiceIdentifier>& identifiers)
{
    m_model->setDomains(identifierTexts(identifiers));
    m_model->setMode(AutoFillModel::Mode::password);
    // A list request has no proposed record. Resetting it keeps a record id from an earlier
    // request from being filled after unlock.
    m_model->recordId.reset();
}

void CredentialProviderViewController::prepareOneTimeCodeCredentialList(
    const QList<platform::CredentialServiceIdentifier>& identifiers)
{
    m_model->setDomains(identifierTexts(identifiers));
    m_model->setMode(AutoFillModel::Mode::oneTimeCode);
    // As for passwords, a stale proposed record is cleared so that unlocking only opens the
    // chooser.
    m_model->recordId.reset();
}

void CredentialProviderViewController::prepareInterfaceToProvideCredential(
    const platform::PasswordCredentialRequest& request)
{
    const platform::CredentialRequestIdentity& identity = request.credentialIdentity;
    m_model->setDomains({identity.serviceIdentifier.identifier});
    m_model->setMode(AutoFillModel::Mode::password);
    // The request's record identifier becomes the proposed record that fillProposed fills once the
    // vault opens.
    m_model->recordId = identity.recordIdentifier;
}

void CredentialProviderViewController::provideCredentialWithoutUserInteraction(
    const platform::PasswordCredentialRequest&)
{
    // Never filled silently: the system asks again through the interface.
    if (extensionContext()) {
        extensionContext()->cancelRequest({platform::ExtensionError::extensionDomain,
                                           platform::ExtensionErrorCode::userInteractionRequired});
    }
}

} // namespace ostrel
