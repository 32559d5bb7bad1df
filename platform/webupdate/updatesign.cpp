// Signing and checking update information with libsodium (see signature.h).

#include "signature.h"
#include "updateinfo.h"

#include "kinderror.h"

#include <sodium.h>

namespace webupdate {

namespace {

[[noreturn]] void refuse(const QString &text)
{
    throw KindError(QString::fromLatin1(ErrorKind), text);
}

// sodium_init may be called repeatedly: it returns 1 when the library is already running, and only
// a negative result is a failure.
void initSodium()
{
    if (sodium_init() < 0)
        refuse(QStringLiteral("The cryptography library could not start."));
}

} // namespace

// Reports every failure as false and does not throw. The lengths are tested first because
// libsodium reads a fixed 32 key bytes and 64 signature bytes through the bare pointers.
bool signature::verify(const QByteArray &sig, const QByteArray &message, const QByteArray &publicKey)
{
    return sodium_init() >= 0 && publicKey.size() == crypto_sign_PUBLICKEYBYTES && sig.size() == crypto_sign_BYTES
           && crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()),
                                          reinterpret_cast<const unsigned char *>(message.constData()),
                                          static_cast<unsigned long long>(message.size()),
                                          reinterpret_cast<const unsigned char *>(publicKey.constData()))
                  == 0;
}

// Replaces an existing signature line, so signing the same text again does not pile up signatures.
// The body is not parsed here.
QByteArray signUpdateInfo(const QByteArray &text, const QByteArray &secretSeed)
{
    initSodium();
    if (secretSeed.size() != crypto_sign_SEEDBYTES)
        refuse(QStringLiteral("The secret key is not %1 bytes.").arg(crypto_sign_SEEDBYTES));
    QByteArray body = unsignedBody(text);
    // The signature key must begin a line to be found again. A body "a=1" becomes "a=1\n" before
    // signing, so the added newline is covered by the signature too.
    if (!body.isEmpty() && !body.endsWith('\n'))
        body += '\n';
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(secretSeed.constData()));
    QByteArray sig(crypto_sign_BYTES, '\0');
    // The length pointer may be null because an Ed25519 signature has a fixed size.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(body.constData()),
                         static_cast<unsigned long long>(body.size()), sk);
    // sodium_memzero is used because a compiler may drop a plain memset on an array that is not
    // read again.
    sodium_memzero(sk, sizeof sk);
    return body + signature::LineKey + sig.toBase64() + '\n';
}

// Returns the 32-byte seed, not the longer expanded key, which is wiped; the seed is enough to
// derive both keys again.
std::pair<QByteArray, QByteArray> generateKeyPair()
{
    initSodium();
    QByteArray seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), static_cast<size_t>(seed.size()));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(seed.constData()));
    sodium_memzero(sk, sizeof sk);
    return {QByteArray(reinterpret_cast<const char *>(pk), sizeof pk), seed};
}

// The derivation is deterministic: the same seed gives the public key that generateKeyPair
// returned with it.
QByteArray publicKeyFor(const QByteArray &secretSeed)
{
    initSodium();
    if (secretSeed.size() != crypto_sign_SEEDBYTES)
        refuse(QStringLiteral("The secret key is not %1 bytes.").arg(crypto_sign_SEEDBYTES));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(secretSeed.constData()));
    sodium_memzero(sk, sizeof sk);
    return QByteArray(reinterpret_cast<const char *>(pk), sizeof pk);
}

} // namespace webupdate
