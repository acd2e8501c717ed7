// The DER reader and key conversions, base32, base64 and recovery codes on untrusted bytes. The
// first byte picks the entry point; the rest is its input. Besides never crashing, the codings
// must round-trip what they accept.
#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCrypto.h"

#include <cstdlib>

using namespace ostrel;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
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
    try {
        switch (data[0] % 7) {
        case 0: { // elements one after another, each re-encoded as read
            QByteArray again;
            for (const ASN1::Element& element : ASN1::children(input)) {
                again += ASN1::encode(element.tag, element.content);
            }
            qsizetype position = 0;
            while (position < again.size()) {
                ASN1::read(again, position);
            }
            check(position == again.size());
            break;
        }
        case 1: { // the unlock road: PKCS #8 to PKCS #1 to a private key
            const QByteArray pkcs1 = ASN1::pkcs8ToPkcs1(input);
            VaultCrypto::secKey(pkcs1, VaultCrypto::KeyClass::Private);
            break;
        }
        case 2: // bare PKCS #1 keys of either class
            try {
                VaultCrypto::secKey(input, VaultCrypto::KeyClass::Public);
            } catch (const VaultCryptoError&) {
            }
            VaultCrypto::secKey(input, VaultCrypto::KeyClass::Private);
            break;
        case 3: { // the wrappers give back what they wrap
            check(ASN1::pkcs8ToPkcs1(ASN1::pkcs1ToPkcs8(input)) == input);
            const QList<ASN1::Element> spki = ASN1::children(ASN1::pkcs1ToSpki(input));
            check(spki.size() == 1 && spki[0].tag == 0x30);
            break;
        }
        case 4: { // base32 text decodes to bytes whose encoding decodes to them again
            const QByteArray bytes = VaultCrypto::base32Decode(QString::fromUtf8(input));
            check(VaultCrypto::base32Decode(VaultCrypto::base32Encode(bytes)) == bytes);
            break;
        }
        case 5: { // recovery codes as typed
            const VaultCrypto::Credentials credentials =
                VaultCrypto::recoveryCredentials(QString::fromUtf8(input));
            check(credentials.encKey.size() == 32);
            break;
        }
        case 6: { // strict base64 accepts exactly what it would have written
            const std::optional<QByteArray> bytes =
                VaultCrypto::fromBase64(QString::fromLatin1(input));
            if (bytes) {
                check(VaultCrypto::fromBase64(QString::fromLatin1(bytes->toBase64())) == bytes);
            }
            break;
        }
        }
    } catch (const VaultCryptoError&) {
    }
    return 0;
}
