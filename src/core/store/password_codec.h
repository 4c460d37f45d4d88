#pragma once

#include <QByteArray>
#include <QString>

// The reversible obfuscation of passwords in the list file: the password's
// UTF-8 bytes XOR a repeating key, in Base64. A file reads back only with
// the key it was written with.
class PasswordCodec final
{
public:
    explicit PasswordCodec(QByteArray key);

    QString encrypt_password(const QString &plain) const;
    // Never fails: anything that does not decode to UTF-8 text gives "", as
    // does a team list's sealed value (which this codec cannot open).
    QString decrypt_password(QStringView token) const;

    // What the list file's "#KEYCHECK|" line holds for this key: an
    // HMAC-SHA-256 of a fixed text under the key, in Base64. It tells a
    // list written with another key without telling anything of the key.
    QString key_check() const;

    // The team list derives its cipher's keys from it.
    const QByteArray &key() const { return key_; }

private:
    QByteArray xor_with_key(QByteArray bytes) const;

    QByteArray key_;
};
