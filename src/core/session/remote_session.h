#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

// RDP's pointer flags, as send_pointer takes them.
namespace pointer_flags {
constexpr quint16 kWheelNegative = 0x0100;
constexpr quint16 kWheel = 0x0200;
constexpr quint16 kMove = 0x0800;
constexpr quint16 kButton1 = 0x1000; // left
constexpr quint16 kButton2 = 0x2000; // right
constexpr quint16 kButton3 = 0x4000; // middle
constexpr quint16 kDown = 0x8000;
} // namespace pointer_flags

// A server's desktop shown in a window of ours, whatever draws it (FreeRDP
// in a process of its own on Linux, the system's control on Windows): the
// window never tells them apart.
class RemoteSession : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    enum class State { Connecting, Connected, Disconnected, Failed };

    // Where to, as whom; the password stays in memory.
    struct Target
    {
        QString host;
        quint16 port = 3389;
        QString username;
        QString domain;
        QString password;
        QSize size{1024, 768};
        // Where certificates accepted for good are kept ("": none are).
        QString certificate_folder;
    };

    // The server's certificate, where the user has not decided on it yet.
    struct Certificate
    {
        QString host;
        quint16 port = 0;
        QString subject;
        QString issuer;
        QString fingerprint;     // SHA-256, as FreeRDP gives it
        QString old_fingerprint; // a changed certificate: the one known before
    };
    // Always: this certificate, for this server, from now on (a changed one
    // is refused outright, never asked about).
    enum class CertificateAnswer { Refuse, AcceptOnce, AcceptAlways };

    // Connects; once the session has ended, connects again.
    virtual void start() = 0;
    virtual State state() const = 0;
    // The desktop as last drawn (a null image before the first frame).
    virtual QImage picture() const = 0;
    // A session that draws itself into a native window of the view's (the
    // system's control) rather than giving pictures; it is given the window
    // and its size, and follows the size from then on.
    virtual bool draws_itself() const { return false; }
    virtual void show_in(quintptr native_window, QSize size)
    {
        Q_UNUSED(native_window);
        Q_UNUSED(size);
    }
    // The area the desktop has now (a picture is scaled to it).
    virtual void resize(QSize size) { Q_UNUSED(size); }
    // The keys go to the session now.
    virtual void focus() {}
    // A key by its RDP scan code (bit 8: extended), down or up.
    virtual void send_key(quint16 scancode, bool down) = 0;
    // The pointer moved or a button changed: RDP pointer flags.
    virtual void send_pointer(quint16 flags, QPoint at) = 0;
    // The keys the local system keeps for itself, sent as the server's.
    virtual void send_ctrl_alt_del()
    {
        constexpr quint16 kCtrl = 0x1D, kAlt = 0x38, kDelete = 0x153; // Delete: extended
        for (quint16 key : {kCtrl, kAlt, kDelete})
            send_key(key, true);
        for (quint16 key : {kDelete, kAlt, kCtrl})
            send_key(key, false);
    }
    virtual void answer_certificate(CertificateAnswer answer) = 0;
    virtual void close() = 0;

signals:
    void state_changed(RemoteSession::State state, const QString &reason);
    void picture_changed(const QRect &area);
    // The server's certificate needs the user's word (answer_certificate).
    void certificate_asked(const RemoteSession::Certificate &certificate);
    // The server's certificate is not the one accepted for good: the session
    // was refused (and fails).
    void certificate_changed(const RemoteSession::Certificate &certificate);
    // The server's pointer over its desktop: `shape` with its hot spot; a
    // null shape is the system's arrow, or none at all where `hidden`.
    void pointer_changed(const QImage &shape, QPoint hot_spot, bool hidden);
};
Q_DECLARE_METATYPE(RemoteSession::Certificate)
