#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Stores the password for TERMSRV/{ip}, where the Remote Desktop client
// looks for it, so that it logs on without asking. `then` gets "" or, where
// it is known, why the password could not be stored (the user then types it
// in the client's window).
//
// On Windows the credential is written with CredWriteW: a generic
// credential named TERMSRV/{ip}, the user name, and the password as its
// UTF-16 blob, kept for the local machine. No process runs, so the password
// never stands on a command line that other processes can read, and `then`
// runs before this returns. When it cannot be written (too long a password
// or user name), an older generic TERMSRV/{ip} credential is removed, so the
// client never logs on with a stale password. Elsewhere `cmdkey` is run with the three values
// as arguments of their own, as a child of `context`, and `then` runs once it
// ended or after `timeout`, unless `context` is destroyed first.
void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds timeout, QObject *context,
                     std::function<void(const QString &problem)> then);

// Whether this platform has a credential store that the program writes
// (Windows); elsewhere the credential tool's outcome is not known.
bool credential_store_available();
// Removes the credential this program wrote for the address, if any.
void forget_credential(const QString &ip);
// Removes every TERMSRV entry this program wrote (it keeps their names in
// the per-user settings, "written_credentials"), and only those. Returns
// how many it removed.
int clear_written_credentials();

// The longest password the credential store takes, in UTF-16 units
// (CRED_MAX_CREDENTIAL_BLOB_SIZE is 5 * 512 bytes).
inline constexpr qsizetype kMaxCredentialPasswordLength = 5 * 512 / 2;

#ifdef Q_OS_WIN
struct StoredCredential
{
    QString user;
    QString password;
    bool generic = false;     // CRED_TYPE_GENERIC
    bool local_machine = false; // CRED_PERSIST_LOCAL_MACHINE
};
// The credential named TERMSRV/{ip}, read back with CredReadW.
std::optional<StoredCredential> read_credential(const QString &ip);
void delete_credential(const QString &ip);
#endif
