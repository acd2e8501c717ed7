// Opening encrypted strings and attachment blobs from untrusted bytes. The first byte picks the
// entry point; the rest is its input. The only acceptable outcomes are a result or one of the
// vault's own errors.
#include "core/crypto/VaultCrypto.h"

#include <cstdlib>

using namespace ostrel;

namespace {

const QByteArray& itemKey()
{
    static const QByteArray key(32, '\x11');
    return key;
}

const QString& wrappedFileKey()
{
    static const QString wrapped = VaultCrypto::encrypt(itemKey(), QByteArray(32, '\x22'));
    return wrapped;
}

template <typename Fn> void expectVaultErrors(Fn&& fn)
{
    try {
        fn();
    } catch (const VaultCryptoError&) {
    } catch (const CipherError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArray input(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    switch (data[0] % 5) {
    case 0: // an encrypted string, as UTF-8 text
        expectVaultErrors([&] { VaultCrypto::decrypt(itemKey(), QString::fromUtf8(input)); });
        break;
    case 1: // an encrypted string, each byte one character (reaches every Latin-1 code)
        expectVaultErrors([&] { VaultCrypto::decrypt(itemKey(), QString::fromLatin1(input)); });
        break;
    case 2: // an attachment blob under a valid file key
        expectVaultErrors([&] { VaultCrypto::decryptFile(itemKey(), wrappedFileKey(), input); });
        break;
    case 3: { // a file key text, a NUL, then the blob
        const qsizetype split = input.indexOf('\0');
        const QString fileKey = QString::fromUtf8(split < 0 ? input : input.first(split));
        const QByteArray blob = split < 0 ? QByteArray() : input.sliced(split + 1);
        expectVaultErrors([&] { VaultCrypto::decryptFile(itemKey(), fileKey, blob); });
        break;
    }
    case 4: { // whatever is sealed opens to itself, and to nothing else under another key
        const QString sealed = VaultCrypto::encrypt(itemKey(), input);
        if (VaultCrypto::decrypt(itemKey(), sealed) != input) {
            std::abort();
        }
        try {
            VaultCrypto::decrypt(QByteArray(32, '\x12'), sealed);
            std::abort();
        } catch (const CipherError& e) {
            if (e.kind != CipherError::Kind::AuthenticationFailure) {
                std::abort();
            }
        }
        break;
    }
    }
    return 0;
}
