#pragma once

#include "core/store/personal_logins.h"
#include "core/store/secret_setting.h"
#include "core/store/team_address.h"

#include <QByteArray>
#include <QString>

// A new team key, as wanted once a member has left: a fresh random key
// replaces this user's password key (the old one kept until the list file
// and its credentials are written anew, in the system's keeping where
// there is one),
// every password of the team list is sealed anew under it in one
// transaction, and the list file, where it holds passwords of the old key,
// is written with the new one. The other members need the new key
// (--export-key, --import-key); until then their copies say so.
//
// Blocking (the database, the system's key store): the window runs it on a
// worker thread.
struct TeamKeyRotation
{
    QString error;          // nothing changed where set
    QByteArray new_key;     // the key from now on
    QString kept_where;     // where the system keeps it
    OldKey old_key;         // where the old key is kept meanwhile
    bool old_key_kept = false; // still needed: something here is under it
    qsizetype dropped = 0;  // passwords the old key did not open either
    QString file_note;      // about the list file, where there is something to say
};

// `personal`: where this user's own logins for personal credentials are
// kept (those sealed in the settings file follow the key); none: the
// program's own keeping.
TeamKeyRotation rotate_team_key(const TeamListAddress &address, const QString &database_password,
                                const QByteArray &old_key, const QString &list_file,
                                const PersonalLogins *personal = nullptr);

// What was done, for the user: where the new key is, the old one's backup,
// and what the other members must do.
QString rotation_report(const TeamListAddress &address, const TeamKeyRotation &rotation);
