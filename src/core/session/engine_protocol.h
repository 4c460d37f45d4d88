#pragma once

// What the window and a session's engine process say to each other over
// their local socket: one message at a time, each a length and a body made
// with QDataStream. The picture itself goes through shared memory.
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <optional>

namespace engine_protocol {

enum class Kind : quint8 {
    // window → engine
    Start = 1,       // host, port, username, domain, password, width, height, shared memory key,
                     // the folder of certificates accepted for good
    Key = 2,         // scan code, down
    Pointer = 3,     // flags, x, y
    CertificateAnswer = 4, // CertificateAnswer
    // engine → window
    State = 10,      // state (EngineState), reason
    Frame = 11,      // x, y, width, height of what changed; the desktop's width and height
    CertificateQuestion = 12, // host, port, subject, issuer, fingerprint, old fingerprint
    CertificateChanged = 13,  // the same: refused, never asked about
    Cursor = 14,              // PointerShape, width, height, hot spot x and y, ARGB32 pixels
};

// The server's pointer: the system's arrow, none, or a picture of its own.
enum class PointerShape : quint8 { Default, Hidden, Image };
// A larger pointer picture is shown as the system's arrow.
constexpr int kMostPointerSide = 96;

// The user's word on a certificate (RemoteSession::CertificateAnswer's values).
enum class CertificateAnswer : quint8 { Refuse, AcceptOnce, AcceptAlways };

// A session's state as the engine says it (RemoteSession::State's values).
enum class EngineState : quint8 { Connecting, Connected, Disconnected, Failed };

// The shared picture's most: 4K, 32 bits a pixel.
constexpr int kMostWidth = 3840;
constexpr int kMostHeight = 2160;
constexpr qsizetype kPictureBytes = qsizetype(kMostWidth) * kMostHeight * 4;
// A message larger than this ends the conversation: no engine sends one.
constexpr quint32 kMostMessage = 64 * 1024;

template<typename... Fields>
QByteArray message(Kind kind, const Fields &...fields)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(kind);
    (out << ... << fields);
    QByteArray framed;
    QDataStream head(&framed, QIODevice::WriteOnly);
    head << quint32(body.size());
    return framed + body;
}

// The next whole message taken from `buffer`; nullopt while it is not all
// there. `broken` is set for one that no engine sends.
inline std::optional<QByteArray> take_message(QByteArray &buffer, bool *broken)
{
    if (buffer.size() < 4)
        return std::nullopt;
    QDataStream head(buffer);
    quint32 size = 0;
    head >> size;
    if (size == 0 || size > kMostMessage) {
        *broken = true;
        return std::nullopt;
    }
    if (buffer.size() < qsizetype(4 + size))
        return std::nullopt;
    QByteArray body = buffer.mid(4, size);
    buffer.remove(0, 4 + size);
    return body;
}

} // namespace engine_protocol
