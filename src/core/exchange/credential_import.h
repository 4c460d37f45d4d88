#pragma once

#include "core/exchange/import_plan.h"
#include "core/model/credentials.h"
#include "core/store/credential_file.h"

// A credential an import makes, from the first of its lines that names it.
struct ImportedCredential
{
    NamedCredential credential; // its password not sealed yet: see `password`
    QString password;
};

// Links the plan's servers that name a credential to the list's credential
// of that name (compared without case), or to one the import makes from
// the first line naming it (its account and password); the servers keep a
// copy of the account and no password of their own, and each line's note
// says which. A reference in a server's settings by id (a list file's) is
// taken as naming that credential. Returns the credentials to make. With
// `allowed` false (a list that keeps none), names are dropped and said
// instead.
//
// Anyone can write a file that names the team's credentials: an existing
// one is never taken silently (each line says so), and a personal one (a
// member's own login) only with `take_personal`, which the window asks the
// user for (see personal_credentials_named); else the server comes with
// the file's account and no credential.
QList<ImportedCredential> link_import_credentials(ImportPlan &plan, const CredentialSet &existing, bool allowed = true,
                                                  bool take_personal = false);
// The personal credentials of `existing` the plan's servers name.
QStringList personal_credentials_named(const ImportPlan &plan, const CredentialSet &existing);

// The change that makes them, for ListCredentials::update: refused whole
// where a name was taken meanwhile (another copy made one), so that no
// server refers to a credential that is not there.
// `group_defaults` (group → credential name, as another list had them) are
// set where the group has none yet and a credential of that name exists.
std::function<QString(CredentialSet &, const CredentialFile::Sealer &)>
making_credentials(QList<ImportedCredential> made, QHash<QString, QString> group_defaults = {});
