#pragma once
// Ed25519 signatures of update information over libsodium. The program checks them through the
// network module (VerifySymbol), which links libsodium, so that the library stays out of the
// start; the signing tool and the tests link pl_updatesign itself.

#include <QByteArray>

namespace webupdate::signature {

inline constexpr char LineKey[] = "signature=";

// Whether sig is the maker's signature of message; false also for keys or signatures of the
// wrong size, or when the library cannot start.
bool verify(const QByteArray &sig, const QByteArray &message, const QByteArray &publicKey);

using VerifyFunction = bool (*)(const QByteArray &sig, const QByteArray &message, const QByteArray &publicKey);
inline constexpr char VerifySymbol[] = "pl_verifySignature";

} // namespace webupdate::signature
