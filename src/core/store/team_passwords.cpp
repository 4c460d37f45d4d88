/*
 * Converts passwords between the local codec's encoding and a team list's sealed form, passing
 * through plain text on the way. The salt decides once, in the constructor, whether there is a
 * cipher; without one, values pass through as they are.
 */
#include "core/store/team_passwords.h"

TeamPasswords::TeamPasswords(std::shared_ptr<const PasswordCodec> codec, QByteArray salt)
    : codec_(std::move(codec)), salt_(std::move(salt))
{
    // Reads the members, as the parameters have already been moved from.
    if (!salt_.isEmpty())
        cipher_ = std::make_shared<const TeamCipher>(codec_->key(), salt_);
}

std::shared_ptr<const TeamPasswords> TeamPasswords::with_salt(QByteArray salt) const
{
    return std::make_shared<const TeamPasswords>(codec_, std::move(salt));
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
    // A sealed empty text becomes no password at all, not an encrypted empty one.
    if (const std::optional<QString> plain = cipher_->open(stored, binding))
        return plain->isEmpty() ? QString() : codec_->encrypt_password(*plain);
    if (opened)
        *opened = false;
    return stored;
}

std::optional<QString> TeamPasswords::to_stored(const QString &book_form, const TeamCipher::Binding &binding) const
{
    if (book_form.isEmpty() || !cipher_ || TeamCipher::is_sealed(book_form))
        return book_form;
    const QString plain = codec_->decrypt_password(book_form);
    if (plain.isEmpty())
        return QString();
    QString sealed = cipher_->seal(plain, binding);
    // The plain text is not empty here, so an empty result can only mean that sealing failed.
    if (sealed.isEmpty())
        return std::nullopt;
    return sealed;
}
