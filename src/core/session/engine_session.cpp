/*
 * Runs a session in a separate engine process and relays between it and the view. start creates
 * the shared memory and a local socket, then launches the engine with the socket's name;
 * take_connection answers its connection with the Start message. From then on read_messages cuts
 * the stream into messages and take turns them into signals, while keys, pointer and certificate
 * answers go the other way. Pixels stay in the shared memory until picture() copies them.
 * engine_ended gives a final state where the engine gave none.
 */
#include "core/session/engine_session.h"

#include "core/session/engine_protocol.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUuid>

using engine_protocol::Kind;

// Answers cross the socket as numbers cast from RemoteSession's enum, so both enums must count
// alike; comparing the last value catches an entry added before it in one of them.
static_assert(int(RemoteSession::CertificateAnswer::AcceptAlways) == int(engine_protocol::CertificateAnswer::AcceptAlways));

namespace {

// Id128 is 32 hex digits without braces or dashes, which gives names such as "rsm-picture-" and
// the digits.
QString unique_name(const char *what)
{
    return QStringLiteral("rsm-%1-%2").arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace

// Looks beside the program first, then in libexec; the result is empty if neither holds an
// executable.
QString EngineSession::engine_program()
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &path : {here.filePath(QStringLiteral("rsm-session-engine")),
                                here.filePath(QStringLiteral("../libexec/remote-server-manager/rsm-session-engine"))}) {
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return {};
}

// The QProcess gets no parent, as it may have to outlive the session; the destructor decides what
// becomes of it.
EngineSession::EngineSession(Target target, QString engine, QObject *parent)
    : RemoteSession(parent), target_(std::move(target)), engine_path_(std::move(engine)), engine_(new QProcess)
{
    QObject::connect(engine_, &QProcess::finished, this, &EngineSession::engine_ended);
    QObject::connect(engine_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process that failed to start emits no `finished`, so engine_ended would not run. The
        // other errors are left to it.
        if (error == QProcess::FailedToStart)
            set_state(State::Failed, QStringLiteral("无法启动会话程序：%1").arg(engine_->errorString()));
    });
}

EngineSession::~EngineSession()
{
    // Going: nothing of the engine's end reaches those who listened.
    QObject::disconnect(engine_, nullptr, this, nullptr);
    blockSignals(true);
    if (socket_)
        socket_->abort();
    // A process that is not running will send no `finished` to delete it later, so it goes now.
    if (engine_->state() == QProcess::NotRunning) {
        delete engine_;
        return;
    }
    // The engine says goodbye to the server as its socket closes; it is
    // reaped on the event loop, never waited for here. One held in
    // FreeRDP's connection attempt would not hear the socket for seconds.
    if (state_ == State::Connecting)
        engine_->kill();
    engine_->setParent(QCoreApplication::instance()); // goes at the latest with the program
    QObject::connect(engine_, &QProcess::finished, engine_, &QObject::deleteLater);
    // The engine is the timer's context: if it ends and is deleted earlier, the kill is dropped
    // with it.
    QTimer::singleShot(kGoodbyeTime, engine_, [engine = engine_] { engine->kill(); });
}

void EngineSession::start()
{
    // Again after an end: a new engine, socket and picture.
    if (engine_->state() != QProcess::NotRunning)
        return;
    delete std::exchange(server_, nullptr);
    if (socket_)
        socket_->deleteLater();
    socket_ = nullptr;
    buffer_.clear();
    desktop_ = {};
    closing_ = false;
    set_state(State::Connecting);
    // The system makes a segment's key from the name's file, and two names
    // may meet there: another name then.
    for (int tries = 0; tries < 5; ++tries) {
        // A taken key is the one error worth another try; success or any other error leaves the
        // loop. isAttached() below then tells the two apart.
        memory_ = std::make_unique<QSharedMemory>();
        memory_->setNativeKey(unique_name("picture"));
        if (memory_->create(engine_protocol::kPictureBytes) || memory_->error() != QSharedMemory::AlreadyExists)
            break;
    }
    if (!memory_->isAttached()) {
        set_state(State::Failed, QStringLiteral("无法为会话的画面分配内存：%1").arg(memory_->errorString()));
        return;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(1);
    // The socket must be listening before the engine starts, since the engine is given its name to
    // connect to.
    if (!server_->listen(unique_name("session"))) {
        set_state(State::Failed, QStringLiteral("无法与会话程序通信：%1").arg(server_->errorString()));
        return;
    }
    QObject::connect(server_, &QLocalServer::newConnection, this, &EngineSession::take_connection);
    engine_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The command line carries just the socket's name; the target and its password follow in the
    // Start message.
    engine_->start(engine_path_, {server_->fullServerName()});
}

void EngineSession::take_connection()
{
    QLocalSocket *socket = server_->nextPendingConnection();
    if (!socket || socket_) {
        delete socket;
        return;
    }
    socket_ = socket;
    // Closing the server ends the listening; the accepted socket stays open.
    server_->close(); // one engine, one connection
    QObject::connect(socket, &QLocalSocket::readyRead, this, &EngineSession::read_messages);
    // Fields are written without names, so their order and integer widths are the protocol: the
    // engine must read exactly these.
    socket->write(engine_protocol::message(Kind::Start, target_.host, target_.port, target_.username, target_.domain,
                                           target_.password, quint32(target_.size.width()),
                                           quint32(target_.size.height()), memory_->nativeKey(),
                                           target_.certificate_folder));
}

void EngineSession::read_messages()
{
    // The socket may deliver messages in pieces or several at once. With 40 bytes buffered and a
    // body of 30, the message takes 34 with its length, and the other 6 wait here for the rest of
    // the next.
    buffer_ += socket_->readAll();
    for (;;) {
        bool broken = false;
        const std::optional<QByteArray> body = engine_protocol::take_message(buffer_, &broken);
        if (broken) {
            // Failed is set before the abort, so engine_ended finds a final state and this reason
            // stands.
            set_state(State::Failed, QStringLiteral("会话程序发来了无法识别的内容"));
            socket_->abort();
            return;
        }
        if (!body)
            return;
        take(*body);
    }
}

// Fields missing from a short body read as 0, so a Frame cut off before its height fails the size
// check.
void EngineSession::take(const QByteArray &body)
{
    QDataStream in(body);
    quint8 kind = 0;
    in >> kind;
    switch (Kind(kind)) {
    case Kind::State: {
        quint8 state = 0;
        QString reason;
        in >> state >> reason;
        static_assert(int(State::Failed) == int(engine_protocol::EngineState::Failed));
        // Tested before the cast, so a number outside the enum never becomes a state.
        if (state <= quint8(engine_protocol::EngineState::Failed))
            set_state(State(state), reason);
        break;
    }
    case Kind::Frame: {
        qint32 x = 0, y = 0, w = 0, h = 0, width = 0, height = 0;
        in >> x >> y >> w >> h >> width >> height;
        // picture() reads width * height * 4 bytes by these numbers, so they must stay within the
        // segment: 3840 * 2160 * 4 is 33177600, its whole size.
        if (width <= 0 || height <= 0 || width > engine_protocol::kMostWidth || height > engine_protocol::kMostHeight)
            return;
        desktop_ = QSize(width, height);
        emit picture_changed(QRect(x, y, w, h).intersected(QRect(QPoint(0, 0), desktop_)));
        break;
    }
    case Kind::CertificateQuestion:
    case Kind::CertificateChanged: {
        Certificate certificate;
        in >> certificate.host >> certificate.port >> certificate.subject >> certificate.issuer
            >> certificate.fingerprint >> certificate.old_fingerprint;
        // A question waits for answer_certificate; a changed certificate is only reported.
        if (Kind(kind) == Kind::CertificateQuestion)
            emit certificate_asked(certificate);
        else
            emit certificate_changed(certificate);
        break;
    }
    case Kind::Cursor: {
        quint8 shape = 0;
        qint32 width = 0, height = 0, x = 0, y = 0;
        QByteArray pixels;
        in >> shape >> width >> height >> x >> y >> pixels;
        using engine_protocol::PointerShape;
        const int most = engine_protocol::kMostPointerSide;
        // QImage will read width * height * 4 bytes, so the data must be exactly that long: 4096
        // for 32 by 32. A picture that fails any test is shown as the arrow.
        if (PointerShape(shape) == PointerShape::Image && width > 0 && height > 0 && width <= most && height <= most
            && pixels.size() == qsizetype(width) * height * 4) {
            const QImage image(reinterpret_cast<const uchar *>(pixels.constData()), width, height, width * 4,
                               QImage::Format_ARGB32);
            // `image` merely points into `pixels`, which ends with this case, hence the copy. The
            // hot spot is held inside the picture: 40 in a width of 32 becomes 31.
            emit pointer_changed(image.copy(), QPoint(qBound(0, x, width - 1), qBound(0, y, height - 1)), false);
        } else {
            emit pointer_changed({}, {}, PointerShape(shape) == PointerShape::Hidden);
        }
        break;
    }
    default:
        break; // nothing else comes from an engine
    }
}


// Null until the first Frame has given a size; start() clears that size for each new engine.
QImage EngineSession::picture() const
{
    if (desktop_.isEmpty() || !memory_ || !memory_->isAttached())
        return {};
    // A copy: the engine goes on drawing into the memory meanwhile.
    const QImage shared(static_cast<const uchar *>(memory_->constData()), desktop_.width(), desktop_.height(),
                        desktop_.width() * 4, QImage::Format_RGB32);
    return shared.copy();
}

void EngineSession::send_key(quint16 scancode, bool down)
{
    if (socket_ && state_ == State::Connected)
        socket_->write(engine_protocol::message(Kind::Key, scancode, down));
}

void EngineSession::send_pointer(quint16 flags, QPoint at)
{
    if (socket_ && state_ == State::Connected)
        socket_->write(engine_protocol::message(Kind::Pointer, flags, qint32(at.x()), qint32(at.y())));
}

// Unlike keys, not held back until Connected, as a certificate can be asked about before that.
void EngineSession::answer_certificate(CertificateAnswer answer)
{
    if (socket_)
        socket_->write(engine_protocol::message(Kind::CertificateAnswer, quint8(answer)));
}

void EngineSession::close()
{
    // Lets engine_ended report the coming end as Disconnected instead of a failure. An engine that
    // has not connected yet has no socket to close and is told to terminate.
    closing_ = true;
    if (socket_)
        socket_->disconnectFromServer();
    else if (engine_->state() != QProcess::NotRunning)
        engine_->terminate();
}

void EngineSession::set_state(State state, const QString &reason)
{
    if (state == state_ && reason.isEmpty())
        return;
    state_ = state;
    emit state_changed(state, reason);
}

// Relies on State messages having been taken first: a final state already told, with its reason,
// is kept.
void EngineSession::engine_ended()
{
    // An engine says how its session ended before it goes; one that goes
    // without a word crashed, was killed or hung up.
    if (state_ == State::Failed || state_ == State::Disconnected)
        return;
    if (closing_)
        set_state(State::Disconnected);
    else
        set_state(State::Failed, QStringLiteral("会话程序意外结束"));
}
