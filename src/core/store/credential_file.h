#pragma once

#include "core/model/credentials.h"
#include "core/store/team_cipher.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PasswordCodec;
class QLockFile;

// The credentials of a list file, kept beside it ("server_config.credentials",
// owner-only) so that an older version, which never opens it, cannot drop
// them. JSON; each password sealed with AES-256-GCM under this user's
// password key and the file's own salt, bound to its credential's id.
//
// Any copy of the program may change it: every change is made to the file
// as it is at that moment, under a lock file beside it, and written in one
// step; nothing is held back between changes.
class CredentialFile final
{
public:
    CredentialFile(QString path, std::shared_ptr<const PasswordCodec> codec);

    static QString path_beside(const QString &list_path);
    const QString &path() const { return path_; }

    struct Reading
    {
        CredentialSet credentials;
        QByteArray salt;
        QString error;          // the file cannot be read: nothing in `credentials`
        bool other_key = false; // written with another password key: no password opens
    };
    // A missing file is no credentials, not an error.
    Reading read() const;

    // Seals a password for the credential `id` of the file being changed.
    using Sealer = std::function<QString(const QString &id, const QString &password)>;
    // Applies `change` to the file as it is now and writes it; `after` gets
    // what was written. Returns why nothing was written, or "". The change
    // may refuse by returning a reason.
    QString update(const std::function<QString(CredentialSet &, const Sealer &)> &change,
                   Reading *after = nullptr) const;

    // The credential's password, or nullopt where it does not open here
    // (another key, an altered file); "" for none.
    std::optional<QString> password(const NamedCredential &credential, const QByteArray &salt) const;

    // Every password sealed anew under `new_key` (a new team key): "" when
    // done or when there is nothing of this file's key in it, else why not
    // (the file then stays as it was).
    QString reseal_under(const QByteArray &new_key) const;

    static constexpr qint64 kMaxBytes = 16LL * 1024 * 1024;

private:
    // The file as it is, read under `lock` (taken here) before it is written.
    QString read_locked(QLockFile &lock, Reading *now) const;

    QString path_;
    std::shared_ptr<const PasswordCodec> codec_;
};

// The credentials and the groups' defaults, as the file and a team list
// store them; a credential's password stays as stored.
QJsonObject credentials_json(const CredentialSet &credentials);
CredentialSet credentials_from_json(const QJsonObject &root);
// What a credential's password is sealed for: its id alone, so that a rename
// keeps it and a value moved to another credential does not open.
TeamCipher::Binding credential_binding(const QString &id);

// The file's text for `credentials` (for tests and the writer alike).
QByteArray credential_file_text(const CredentialSet &credentials, const QByteArray &salt, const QString &key_check);
