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
    // `binds`: the list stores a MAC with each server (see row_binding).
    explicit TeamPasswords(std::shared_ptr<const PasswordCodec> codec, QByteArray salt = {}, bool binds = false);

    const QByteArray &salt() const { return salt_; }
    bool seals() const { return cipher_ != nullptr; }
    const std::shared_ptr<const PasswordCodec> &codec() const { return codec_; }
    bool binds() const { return binds_; }
    // The same key with another list's salt.
    std::shared_ptr<const TeamPasswords> with_salt(QByteArray salt) const;
    std::shared_ptr<const TeamPasswords> with_bindings(bool binds) const;

    // What decides where a server's password (its own, or a credential's)
    // goes: its row, address, port, account, group (whose default
    // credential it may use) and connection settings (the credential, the
    // gateway, the redirections), under the team key. "" without a cipher.
    QString row_binding(const TeamCipher::Binding &binding, QStringView group, QStringView settings) const;
    // Whether a server's stored binding is the team key's for these fields.
    // A list without bindings (older tables) trusts every row, as before.
    bool row_bound(QStringView mac, const TeamCipher::Binding &binding, QStringView group, QStringView settings) const;
    // The same for the credentials' document (accounts, which are shared or
    // personal, the groups' defaults).
    QString document_binding(QStringView document) const;
    bool document_bound(QStringView mac, QStringView document) const;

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
    bool binds_ = false;
    std::shared_ptr<const TeamCipher> cipher_;
};
