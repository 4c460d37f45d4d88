#pragma once

#include "core/store/password_codec.h"
#include "core/store/team_cipher.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Between the book's form of a password (the list file's encoding under this
// copy's key, as everything in memory and in the copy kept here holds it)
// and the team list's (sealed for its server). Immutable, so the list's
// worker thread uses it as well.
//
// Without a salt the list is of the older format, from before its
// passwords were sealed, and left so because this copy's key is not the
// one its passwords were written with: values pass through unchanged.
class TeamPasswords final
{
public:
    explicit TeamPasswords(std::shared_ptr<const PasswordCodec> codec, QByteArray salt = {});

    const QByteArray &salt() const { return salt_; }
    bool seals() const { return cipher_ != nullptr; }
    const std::shared_ptr<const PasswordCodec> &codec() const { return codec_; }
    // The same key with another list's salt.
    std::shared_ptr<const TeamPasswords> with_salt(QByteArray salt) const;

    // What the list stores to tell whether a copy has its key: the cipher's
    // HMAC, or for the older format the list file's key check.
    QString key_check() const;

    // As read from the database. A value that does not open (another key,
    // a row pointed elsewhere, altered) stays sealed: written back as it is,
    // and no password for the client, which then asks.
    QString to_book(const QString &stored, const TeamCipher::Binding &binding, bool *opened = nullptr) const;
    // For the database: sealed for `binding`; a value still sealed stays as
    // it is, and no password stays none. nullopt when it cannot be sealed
    // (no usable cipher): the save is refused, never written without it.
    std::optional<QString> to_stored(const QString &book_form, const TeamCipher::Binding &binding) const;

private:
    std::shared_ptr<const PasswordCodec> codec_;
    QByteArray salt_;
    std::shared_ptr<const TeamCipher> cipher_;
};
