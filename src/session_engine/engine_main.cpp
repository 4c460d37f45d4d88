// A session's engine: one remote desktop, drawn by FreeRDP into memory the
// window shares, in a process of its own, so that a session that crashes or
// hangs takes nothing else with it. It is told where to connect (and the
// password) over the local socket named on its command line, and ends when
// that socket closes. Its one loop is FreeRDP's wait, the socket among the
// handles it waits on.
#include "core/session/engine_protocol.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QSharedMemory>

#include <freerdp/codec/color.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>
#include <freerdp/input.h>
#include <freerdp/settings.h>
#include <winpr/handle.h>
#include <winpr/synch.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using engine_protocol::Kind;
using State = engine_protocol::EngineState;

namespace {

struct Start
{
    QString host;
    quint16 port = 0;
    QString username;
    QString domain;
    QString password;
    quint32 width = 0;
    quint32 height = 0;
    QString memory_key;
    QString certificate_folder;
};

// The window's side of the conversation, on the local socket the window
// listens on. FreeRDP's own wait runs this process: the socket is one more
// of its event handles, read only when it has something.
class Window
{
public:
    ~Window()
    {
        if (event_)
            CloseHandle(event_);
        if (fd_ >= 0)
            ::close(fd_);
    }

    // A local socket connects at once, or not at all.
    bool connect(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (name.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return false;
        event_ = CreateFileDescriptorEvent(nullptr, FALSE, FALSE, fd_, WINPR_FD_READ);
        return event_ != nullptr;
    }
    bool open() const { return open_; }
    // Signalled when the window said something (or went).
    HANDLE event() const { return event_; }

    template<typename... Fields>
    void send(Kind kind, const Fields &...fields)
    {
        const QByteArray bytes = engine_protocol::message(kind, fields...);
        for (qsizetype sent = 0; open_ && sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                open_ = false;
            else if (n > 0)
                sent += n;
        }
    }

    // The next whole message the window has sent; `wait`: until one comes
    // or the window goes. nullopt for none (see open()).
    std::optional<QByteArray> next(bool wait)
    {
        for (;;) {
            bool broken = false;
            if (std::optional<QByteArray> body = engine_protocol::take_message(buffer_, &broken))
                return body;
            if (broken)
                open_ = false;
            if (!open_)
                return std::nullopt;
            if (wait)
                WaitForSingleObject(event_, INFINITE);
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0)
                buffer_.append(chunk, n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                open_ = false;
            else if (!wait)
                return std::nullopt;
        }
    }

private:
    int fd_ = -1;
    HANDLE event_ = nullptr;
    bool open_ = true;
    QByteArray buffer_;
};

struct EngineContext
{
    rdpContext context; // first: FreeRDP allocates ContextSize and hands this back
    Window *window;
    QSharedMemory *memory;
    bool certificate_changed = false;
};

Window *window_of(rdpContext *context)
{
    return reinterpret_cast<EngineContext *>(context)->window;
}

void say_state(Window &window, State state, const QString &reason = {})
{
    window.send(Kind::State, quint8(state), reason);
}

BOOL on_end_paint(rdpContext *context)
{
    rdpGdi *gdi = context->gdi;
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    if (hwnd->invalid->null)
        return TRUE;
    window_of(context)->send(Kind::Frame, qint32(hwnd->invalid->x), qint32(hwnd->invalid->y), qint32(hwnd->invalid->w),
                             qint32(hwnd->invalid->h), qint32(gdi->width), qint32(gdi->height));
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    return TRUE;
}

BOOL on_pre_connect(freerdp *)
{
    return TRUE;
}

// The server's pointer, as a picture the window sets as its cursor. FreeRDP
// allocates this (its `size` bytes) and copies the prototype into it.
struct EnginePointer
{
    rdpPointer pointer; // first
    BYTE *argb;         // malloc'd by New, freed by Free
};

using engine_protocol::PointerShape;

BOOL on_pointer_new(rdpContext *context, rdpPointer *pointer)
{
    auto *own = reinterpret_cast<EnginePointer *>(pointer);
    own->argb = nullptr;
    const int most = engine_protocol::kMostPointerSide;
    if (pointer->width == 0 || pointer->height == 0 || pointer->width > UINT32(most) || pointer->height > UINT32(most))
        return TRUE; // shown as the system's arrow
    own->argb = static_cast<BYTE *>(calloc(size_t(pointer->width) * pointer->height, 4));
    if (!own->argb)
        return FALSE;
    if (!freerdp_image_copy_from_pointer_data(own->argb, PIXEL_FORMAT_BGRA32, pointer->width * 4, 0, 0, pointer->width,
                                              pointer->height, pointer->xorMaskData, pointer->lengthXorMask,
                                              pointer->andMaskData, pointer->lengthAndMask, pointer->xorBpp,
                                              &context->gdi->palette)) {
        free(own->argb);
        own->argb = nullptr;
    }
    return TRUE;
}

void on_pointer_free(rdpContext *, rdpPointer *pointer)
{
    auto *own = reinterpret_cast<EnginePointer *>(pointer);
    free(own->argb);
    own->argb = nullptr;
}

void say_pointer(rdpContext *context, PointerShape shape, const rdpPointer *pointer = nullptr)
{
    const auto *own = reinterpret_cast<const EnginePointer *>(pointer);
    if (shape == PointerShape::Image && (!own || !own->argb))
        shape = PointerShape::Default;
    const bool image = shape == PointerShape::Image;
    const qint32 width = image ? qint32(pointer->width) : 0;
    const qint32 height = image ? qint32(pointer->height) : 0;
    window_of(context)->send(Kind::Cursor, quint8(shape), width, height, image ? qint32(pointer->xPos) : 0,
                             image ? qint32(pointer->yPos) : 0,
                             image ? QByteArray(reinterpret_cast<const char *>(own->argb), width * height * 4)
                                   : QByteArray());
}

BOOL on_pointer_set(rdpContext *context, const rdpPointer *pointer)
{
    say_pointer(context, PointerShape::Image, pointer);
    return TRUE;
}

BOOL on_pointer_set_null(rdpContext *context)
{
    say_pointer(context, PointerShape::Hidden);
    return TRUE;
}

BOOL on_pointer_set_default(rdpContext *context)
{
    say_pointer(context, PointerShape::Default);
    return TRUE;
}

BOOL on_pointer_set_position(rdpContext *, UINT32, UINT32)
{
    return TRUE; // the local pointer stays where the user put it
}

BOOL on_post_connect(freerdp *instance)
{
    auto *engine = reinterpret_cast<EngineContext *>(instance->context);
    rdpSettings *settings = instance->settings;
    const UINT32 width = freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth);
    const UINT32 height = freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight);
    if (width > UINT32(engine_protocol::kMostWidth) || height > UINT32(engine_protocol::kMostHeight))
        return FALSE;
    // Drawn straight into the memory the window shows.
    if (!gdi_init_ex(instance, PIXEL_FORMAT_BGRX32, width * 4, static_cast<BYTE *>(engine->memory->data()), nullptr))
        return FALSE;
    instance->update->EndPaint = on_end_paint;
    rdpPointer pointer = {};
    pointer.size = sizeof(EnginePointer);
    pointer.New = on_pointer_new;
    pointer.Free = on_pointer_free;
    pointer.Set = on_pointer_set;
    pointer.SetNull = on_pointer_set_null;
    pointer.SetDefault = on_pointer_set_default;
    pointer.SetPosition = on_pointer_set_position;
    graphics_register_pointer(instance->context->graphics, &pointer);
    return TRUE;
}

void send_certificate(Window &window, Kind kind, const char *host, UINT16 port, const char *subject,
                      const char *issuer, const char *fingerprint, const char *old_fingerprint)
{
    window.send(kind, QString::fromUtf8(host), quint16(port), QString::fromUtf8(subject), QString::fromUtf8(issuer),
                QString::fromUtf8(fingerprint), old_fingerprint ? QString::fromUtf8(old_fingerprint) : QString());
}

// Asked of the user, through the window; never taken silently. Accepted for
// good, FreeRDP keeps it in the folder the window named.
DWORD on_certificate(freerdp *instance, const char *host, UINT16 port, const char *, const char *subject,
                     const char *issuer, const char *fingerprint, DWORD)
{
    Window &window = *window_of(instance->context);
    send_certificate(window, Kind::CertificateQuestion, host, port, subject, issuer, fingerprint, nullptr);
    while (window.open()) {
        const std::optional<QByteArray> body = window.next(true);
        if (!body)
            continue;
        QDataStream in(*body);
        quint8 kind = 0;
        in >> kind;
        if (Kind(kind) != Kind::CertificateAnswer)
            continue; // input before the desktop exists goes nowhere
        quint8 answer = 0;
        in >> answer;
        // FreeRDP's words: 1 for good, 2 for this connection, 0 refused.
        switch (engine_protocol::CertificateAnswer(answer)) {
        case engine_protocol::CertificateAnswer::AcceptAlways:
            return 1;
        case engine_protocol::CertificateAnswer::AcceptOnce:
            return 2;
        default:
            return 0;
        }
    }
    return 0;
}

// Not the certificate accepted for good: someone may stand between us and
// the server. Refused, and the window told why; never a question a tired
// user answers with "yes".
DWORD on_changed_certificate(freerdp *instance, const char *host, UINT16 port, const char *, const char *subject,
                             const char *issuer, const char *fingerprint, const char *, const char *,
                             const char *old_fingerprint, DWORD)
{
    auto *engine = reinterpret_cast<EngineContext *>(instance->context);
    engine->certificate_changed = true;
    send_certificate(*engine->window, Kind::CertificateChanged, host, port, subject, issuer, fingerprint,
                     old_fingerprint);
    return 0;
}

std::optional<Start> read_start(Window &window)
{
    const std::optional<QByteArray> body = window.next(true);
    if (!body)
        return std::nullopt;
    QDataStream in(*body);
    quint8 kind = 0;
    Start start;
    in >> kind >> start.host >> start.port >> start.username >> start.domain >> start.password >> start.width
        >> start.height >> start.memory_key >> start.certificate_folder;
    if (Kind(kind) != Kind::Start || in.status() != QDataStream::Ok)
        return std::nullopt;
    return start;
}

void apply_settings(rdpSettings *settings, const Start &start)
{
    freerdp_settings_set_string(settings, FreeRDP_ServerHostname, start.host.toUtf8().constData());
    freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, start.port);
    freerdp_settings_set_string(settings, FreeRDP_Username, start.username.toUtf8().constData());
    if (!start.domain.isEmpty())
        freerdp_settings_set_string(settings, FreeRDP_Domain, start.domain.toUtf8().constData());
    if (!start.password.isEmpty()) {
        freerdp_settings_set_string(settings, FreeRDP_Password, start.password.toUtf8().constData());
        freerdp_settings_set_bool(settings, FreeRDP_AutoLogonEnabled, TRUE);
    }
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, start.width);
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, start.height);
    freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
    freerdp_settings_set_bool(settings, FreeRDP_SoftwareGdi, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_IgnoreCertificate, FALSE);
    // FreeRDP keeps the certificates accepted for good where the window says.
    if (!start.certificate_folder.isEmpty())
        freerdp_settings_set_string(settings, FreeRDP_ConfigPath, QFile::encodeName(start.certificate_folder).constData());
    freerdp_settings_set_uint32(settings, FreeRDP_TcpConnectTimeout, 15000);
}

// The window's input, as it comes, until the session or the window ends.
void run_session(freerdp *instance, Window &window)
{
    rdpContext *context = instance->context;
    while (!freerdp_shall_disconnect(instance) && window.open()) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
        DWORD count = freerdp_get_event_handles(context, handles, ARRAYSIZE(handles) - 1);
        if (count == 0)
            break;
        handles[count++] = window.event();
        WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (!freerdp_check_event_handles(context))
            break;
        while (std::optional<QByteArray> body = window.next(false)) {
            QDataStream in(*body);
            quint8 kind = 0;
            in >> kind;
            if (Kind(kind) == Kind::Key) {
                quint16 scancode = 0;
                bool down = false;
                in >> scancode >> down;
                freerdp_input_send_keyboard_event_ex(context->input, down, scancode);
            } else if (Kind(kind) == Kind::Pointer) {
                quint16 flags = 0;
                qint32 x = 0;
                qint32 y = 0;
                in >> flags >> x >> y;
                freerdp_input_send_mouse_event(context->input, flags, UINT16(qMax(0, x)), UINT16(qMax(0, y)));
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Window window;
    if (!window.connect(QString::fromLocal8Bit(argv[1])))
        return 3;
    const std::optional<Start> start = read_start(window);
    if (!start)
        return 4;
    QSharedMemory memory;
    memory.setNativeKey(start->memory_key);
    if (!memory.attach() || memory.size() < engine_protocol::kPictureBytes) {
        say_state(window, State::Failed, QStringLiteral("无法使用会话的画面内存"));
        return 5;
    }

    freerdp *instance = freerdp_new();
    instance->ContextSize = sizeof(EngineContext);
    instance->PreConnect = on_pre_connect;
    instance->PostConnect = on_post_connect;
    instance->VerifyCertificateEx = on_certificate;
    instance->VerifyChangedCertificateEx = on_changed_certificate;
    if (!freerdp_context_new(instance)) {
        say_state(window, State::Failed, QStringLiteral("无法创建会话"));
        return 6;
    }
    auto *engine = reinterpret_cast<EngineContext *>(instance->context);
    engine->window = &window;
    engine->memory = &memory;
    apply_settings(instance->settings, *start);

    int code = 0;
    if (freerdp_connect(instance)) {
        say_state(window, State::Connected);
        run_session(instance, window);
        const UINT32 error = freerdp_get_last_error(instance->context);
        say_state(window, State::Disconnected,
                  error == FREERDP_ERROR_SUCCESS ? QString() : QString::fromUtf8(freerdp_get_last_error_string(error)));
        freerdp_disconnect(instance);
    } else {
        const UINT32 error = freerdp_get_last_error(instance->context);
        say_state(window, State::Failed,
                  engine->certificate_changed ? QStringLiteral("服务器的证书已改变，连接已拒绝")
                                              : QString::fromUtf8(freerdp_get_last_error_string(error)));
        code = 1;
    }
    gdi_free(instance);
    freerdp_context_free(instance);
    freerdp_free(instance);
    return code;
}
