#pragma once

#include "platform/CredentialProvider.h"

#include <memory>

namespace ostrel {

class AutoFillModel;
class Store;

// The provider's principal class: one request, one model. The entry points describe the request
// to the model; the model's callbacks end it through the extension context.
class CredentialProviderViewController final : public platform::CredentialProviderViewController
{
    Q_OBJECT
public:
    explicit CredentialProviderViewController(QObject* parent = nullptr);
    // The same with the model's vault on another store (tests).
    explicit CredentialProviderViewController(Store& store, QObject* parent = nullptr);
    ~CredentialProviderViewController() override;

    AutoFillModel& model() const { return *m_model; }

    void viewDidLoad() override;

    void prepareCredentialList(const QList<platform::CredentialServiceIdentifier>& identifiers) override;
    void prepareOneTimeCodeCredentialList(
        const QList<platform::CredentialServiceIdentifier>& identifiers) override;
    void prepareInterfaceToProvideCredential(
        const platform::PasswordCredentialRequest& request) override;
    void provideCredentialWithoutUserInteraction(
        const platform::PasswordCredentialRequest& request) override;

private:
    std::unique_ptr<AutoFillModel> m_model;
};

} // namespace ostrel
