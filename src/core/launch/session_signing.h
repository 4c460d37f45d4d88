#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A signed session file, as the Remote Desktop client checks it: the
// settings it protects, named in a "signscope" line in the client's own
// order, and a "signature" line with a detached PKCS #7 signature over
// those lines. Making the signature itself is the certificate store's
// (signing_certificate.h); this is the format around it.
struct SessionSigning
{
    QStringList lines;  // the file's lines, "alternate full address" added
    QString scope;      // the signed settings' names, joined by ","
    QByteArray message; // what is signed: UTF-16LE, each signed line with CR LF, the signscope line, one NUL
};

SessionSigning prepare_session_signing(const QStringList &lines);

// The file's lines once signed: the lines, "signscope:s:…" and
// "signature:s:…" (Base64 of a 12-byte header and `pkcs7`).
QStringList signed_session_lines(const SessionSigning &signing, const QByteArray &pkcs7);
