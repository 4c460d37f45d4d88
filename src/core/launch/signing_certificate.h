#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Certificates that sign session files, from the system's certificate
// store (Windows). Elsewhere there is no store: every call says so.

struct SigningCertificate
{
    QString thumbprint; // SHA-1, upper-case hexadecimal, as the group policy takes it
    QString subject;
    QDateTime expires;
    bool has_private_key = false;
    QStringList key_usages; // extended key usage object identifiers
    int key_bits = 0;
};

bool certificate_store_available();

// The certificate with this thumbprint in the user's, then the computer's
// "My" store.
std::optional<SigningCertificate> find_signing_certificate(const QString &thumbprint, QString *problem);

// The user's certificates that have a private key, for choosing one.
QList<SigningCertificate> personal_certificates();

// A detached PKCS #7 SignedData, SHA-256, of `message` by that certificate;
// nullopt with `problem` for a certificate that is missing, expired or has
// no key to sign with.
std::optional<QByteArray> sign_detached(const QString &thumbprint, const QByteArray &message, QString *problem);

// Makes a personal certificate: self-signed, RSA 2048, for server
// authentication, in the user's "My" store, valid until `valid_until`
// (default: five years from now). Returns its thumbprint.
std::optional<QString> make_personal_certificate(const QString &common_name, QString *problem,
                                                 const QDateTime &valid_until = {});

// Adds the certificate to the user's trusted roots; Windows asks the user
// to confirm.
bool trust_certificate(const QString &thumbprint, QString *problem);
