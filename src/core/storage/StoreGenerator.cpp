#include "core/records/GeneratorOptions.h"
#include "core/storage/Store.h"

namespace ostrel {

VaultCrypto::GeneratorOptions Store::generatorOptions() const
{
    // A missing, damaged or partial record gives the defaults as a whole, never a mix.
    const std::optional<QByteArray> data = m_defaults.data(Key::generator);
    if (!data) {
        return {};
    }
    return VaultCrypto::GeneratorOptions::fromJson(*data).value_or(VaultCrypto::GeneratorOptions{});
}

void Store::setGeneratorOptions(const VaultCrypto::GeneratorOptions& options)
{
    const QByteArray json = options.toJson();
    if (json.isEmpty()) {
        m_defaults.remove(Key::generator);
        return;
    }
    m_defaults.set(Key::generator, json);
}

} // namespace ostrel
