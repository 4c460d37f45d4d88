/*
 * Turns passwords from the codec's form into the list's sealed one and back, and makes or checks
 * the MACs that tie a server row or the credentials' document to the key. Everything turns on
 * whether the constructor built a cipher, which it does only for a non-empty salt. with_salt and
 * with_bindings build a new object around the same codec.
 */
#include "core/store/team_passwords.h"

namespace {

constexpr QLatin1StringView kServerPurpose{"server"};
constexpr QLatin1StringView kCredentialsPurpose{"credentials"};

} // namespace

TeamPasswords::TeamPasswords(std::shared_ptr<const PasswordCodec> codec, QByteArray salt, bool binds)
    : codec_(std::move(codec)), salt_(std::move(salt)), binds_(binds)
{
    if (!salt_.isEmpty())
        cipher_ = std::make_shared<const TeamCipher>(codec_->key(), salt_);
}

std::shared_ptr<const TeamPasswords> TeamPasswords::with_salt(QByteArray salt) const
{
    return std::make_shared<const TeamPasswords>(codec_, std::move(salt), binds_);
}

std::shared_ptr<const TeamPasswords> TeamPasswords::with_bindings(bool binds) const
{
    return std::make_shared<const TeamPasswords>(codec_, salt_, binds);
}

// The fields and their order must match row_bound, or bindings already stored no longer verify.
QString TeamPasswords::row_binding(const TeamCipher::Binding &binding, QStringView group, QStringView settings) const
{
    if (!cipher_)
        return {};
    return cipher_->authenticate(kServerPurpose,
                                 {binding.server_id, binding.address, binding.port, binding.account, group, settings});
}

bool TeamPasswords::row_bound(QStringView mac, const TeamCipher::Binding &binding, QStringView group,
                              QStringView settings) const
{
    if (!binds_)
        return true;
    // A list that binds but has no cipher here fails the check instead of being trusted.
    return cipher_ && cipher_->verify(mac, kServerPurpose,
                                      {binding.server_id, binding.address, binding.port, binding.account, group, settings});
}

QString TeamPasswords::document_binding(QStringView document) const
{
    return cipher_ ? cipher_->authenticate(kCredentialsPurpose, {document}) : QString();
}

bool TeamPasswords::document_bound(QStringView mac, QStringView document) const
{
    if (!binds_)
        return true;
    return cipher_ && cipher_->verify(mac, kCredentialsPurpose, {document});
}

QString TeamPasswords::key_check() const
{
    return cipher_ ? cipher_->key_check() : codec_->key_check();
}

QString TeamPasswords::to_book(const QString &stored, const TeamCipher::Binding &binding, bool *opened) const
{
    if (opened)
        *opened = true;
    if (stored.isEmpty() || !cipher_)
        return stored;
    if (const std::optional<QString> plain = cipher_->open(stored, binding))
        return plain->isEmpty() ? QString() : codec_->encrypt_password(*plain);
    if (opened)
        *opened = false;
    return stored;
}

std::optional<QString> TeamPasswords::to_stored(const QString &book_form, const TeamCipher::Binding &binding) const
{
    // A value that to_book could not open is still sealed here, and must not be sealed a second
    // time.
    if (book_form.isEmpty() || !cipher_ || TeamCipher::is_sealed(book_form))
        return book_form;
    const QString plain = codec_->decrypt_password(book_form);
    if (plain.isEmpty())
        return QString();
    QString sealed = cipher_->seal(plain, binding);
    // An empty seal means failure; passed on, it would be stored as a server without a password.
    if (sealed.isEmpty())
        return std::nullopt;
    return sealed;
}
