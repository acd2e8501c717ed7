#pragma once

#include <QByteArray>
#include <QList>

// The small DER reader and writer that moves RSA keys between the encodings they travel in
// (SubjectPublicKeyInfo, PKCS #8) and the bare PKCS #1 form the key store takes. Failures throw
// VaultCryptoError.
namespace ostrel::ASN1 {

// One tag-length-value element with a single-byte tag.
struct Element
{
    quint8 tag = 0;
    QByteArray content;

    friend bool operator==(const Element&, const Element&) = default;
};

// AlgorithmIdentifier of rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters, 15 bytes.
const QByteArray& rsaAlgorithm();

// Reads the element at position and moves position past it. Throws "Clé RSA tronquée" when the
// data ends early and "Clé RSA invalide" for a length of indefinite or over-long form.
Element read(const QByteArray& bytes, qsizetype& position);

// Every element of bytes, one after another, with read()'s errors.
QList<Element> children(const QByteArray& bytes);

// Tag, DER length (shortest form), content.
QByteArray encode(quint8 tag, const QByteArray& content);

// The PKCS #1 private key inside a PKCS #8 PrivateKeyInfo; throws "Clé privée PKCS#8 invalide"
// when the structure is not one.
QByteArray pkcs8ToPkcs1(const QByteArray& pkcs8);

// A PKCS #1 private key wrapped as PKCS #8 PrivateKeyInfo (version 0, rsaEncryption).
QByteArray pkcs1ToPkcs8(const QByteArray& pkcs1);

// A PKCS #1 public key wrapped as SubjectPublicKeyInfo.
QByteArray pkcs1ToSpki(const QByteArray& pkcs1);

} // namespace ostrel::ASN1
