#pragma once
// Workbooks saved with a password to open. A workbook whose structure is protected is saved
// encrypted with a default password that spreadsheet applications try on their own, so such
// a file opens without asking: its workbook stream is decrypted here with that password (XOR
// obfuscation, RC4 and CryptoAPI RC4; the hashes are Qt's, RC4 is written out in the source).
// Any other password ends in Error::Kind::Encrypted.

#include "compoundfile.h"

#include <optional>

namespace xls::decryption {

// The workbook stream decrypted into memory when its globals start with a FILEPASS record;
// nothing when the stream is not encrypted. The FILEPASS record is turned into one the
// reader skips. Throws Error (Encrypted) when `password` does not open it.
std::optional<CompoundFile::Stream> decryptedStream(const CompoundFile::Stream &stream, const QString &password);

} // namespace xls::decryption
