#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// How other connection managers seal the passwords in their files, opened
// for an import. Each gives nullopt for a value that is not of its form or
// does not open (a wrong password, an altered byte), never a guess.
namespace foreign_cipher {

// mRemoteNG: Base64 of salt (16 bytes) ‖ nonce (16) ‖ AES-256-GCM ciphertext
// ‖ tag (16), the key PBKDF2-HMAC-SHA1 of the master password (one byte per
// character) over that salt, `iterations` rounds, the salt as associated data.
std::optional<QByteArray> open_mremoteng(QStringView base64, QStringView master_password, int iterations);

// mRemoteNG before its 1.76 (files without EncryptionEngine): Base64 of IV
// (16 bytes) ‖ AES-128-CBC ciphertext with PKCS #7 padding, the key the MD5
// of the master password's UTF-8. The padding is the only check: a result
// that is no UTF-8 text is taken as a wrong password.
std::optional<QByteArray> open_mremoteng_legacy(QStringView base64, QStringView master_password);

// Remmina: Base64 of 3DES-CBC over the zero-padded text, under the first 24
// bytes of remmina.pref's secret (Base64 of 32 bytes) and the last 8 as IV.
// Refused where the result is no text: CBC cannot tell a wrong secret otherwise.
std::optional<QByteArray> open_remmina(QStringView base64, QStringView secret);

} // namespace foreign_cipher
