#pragma once

#include "core/model/credentials.h"
#include "core/store/credential_file.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PasswordCodec;

// The credentials of the list in use, read again whenever their file
// changed: the window's table, its dialogs and a connection all see what
// another copy changed last. A team list has none yet.
class ListCredentials final
{
public:
    // `list_path` names the list file in use, or nullopt for a team list.
    ListCredentials(std::function<std::optional<QString>()> list_path, std::shared_ptr<const PasswordCodec> codec);

    // Credentials can be kept for the list in use.
    bool available() const;
    // The credentials as the file holds them now.
    const CredentialSet &current();
    // Why the file could not be read ("" when it could).
    const QString &error();
    // Written with another password key: its passwords do not open here.
    bool other_key();

    // nullopt where it does not open here; "" for none.
    std::optional<QString> password(const NamedCredential &credential);
    // See CredentialFile::update.
    QString update(const std::function<QString(CredentialSet &, const CredentialFile::Sealer &)> &change);

    void set_codec(std::shared_ptr<const PasswordCodec> codec);

    // Servers → the credential they use, as this version writes the list
    // now: recorded so that a reference an older version drops is found.
    // Nothing is written while no credential exists.
    QString note_uses(const QList<ServerRecord> &records);

private:
    void refresh();

    std::function<std::optional<QString>()> list_path_;
    std::shared_ptr<const PasswordCodec> codec_;
    QString path_; // the credentials file last read
    QDateTime modified_;
    qint64 size_ = -1;
    CredentialFile::Reading reading_;
};

// Who a connection to `record` logs in as, and with which password.
struct LaunchLogin
{
    QString account;
    QString password;
    // Why the remote desktop client will ask for the password ("" when it has one).
    QString why_asked;
    ResolvedLogin::Source source = ResolvedLogin::Source::Own;
};
// `own_password` is the server's own, decoded.
LaunchLogin launch_login(const ServerRecord &record, const QString &own_password, ListCredentials &credentials);
