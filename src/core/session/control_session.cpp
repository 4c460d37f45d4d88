/*
 * Runs a Remote Desktop session through the system's ActiveX control. show_in builds a host window
 * with the control inside and subscribes to its events; connect_now writes the settings by name
 * and calls Connect. start and show_in may come in either order: wanted_ and control_ record what
 * has happened, and the later of the two connects. Events come back through a queued call to
 * take_event, which turns them into states, and set_state keeps state_, the host window's
 * visibility and the state_changed signal in step.
 */
#include "core/session/control_session.h"

#include "core/session/rdp_control_com.h"

#include <QPointer>
#include <QTimer>

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <ole2.h>

#include <vector>

// COM objects end through Release, never through a base's destructor.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace rdp_control;

namespace {

// COM for this thread while something here uses it.
struct ComUse
{
    HRESULT result = OleInitialize(nullptr);
    ComUse() = default;
    ComUse(const ComUse &) = delete;
    ComUse &operator=(const ComUse &) = delete;
    ~ComUse()
    {
        // S_FALSE, COM already initialised on this thread, is a success too and needs its own
        // OleUninitialize; a failed call must not be balanced.
        if (SUCCEEDED(result))
            OleUninitialize();
    }
};

// A VARIANT that clears itself.
struct Value
{
    VARIANT v;
    Value() { VariantInit(&v); }
    // Callers write 0L or long(...): a plain int converts equally well to long and to bool, and
    // the call would be ambiguous.
    explicit Value(long number) : Value()
    {
        v.vt = VT_I4;
        v.lVal = number;
    }
    explicit Value(bool flag) : Value()
    {
        v.vt = VT_BOOL;
        // VARIANT_TRUE is -1, so the bool cannot be stored as it is.
        v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    }
    explicit Value(const QString &text) : Value()
    {
        v.vt = VT_BSTR;
        // The length is given in UTF-16 units, so nothing depends on a terminator. The string
        // belongs to the VARIANT, and VariantClear frees it.
        v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.utf16()), UINT(text.size()));
    }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value() { VariantClear(&v); }
};

// Every failure comes back as DISPID_UNKNOWN, which put and call turn into DISP_E_UNKNOWNNAME, so
// a control that lacks a member gives an ordinary failed HRESULT.
DISPID id_of(IDispatch *object, const wchar_t *name)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) ? id : DISPID_UNKNOWN;
}

HRESULT put(IDispatch *object, const wchar_t *name, const Value &value)
{
    const DISPID id = id_of(object, name);
    if (id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    // A property put has to name its one argument DISPID_PROPERTYPUT, hence one argument and one
    // named argument in the parameters.
    DISPID named = DISPID_PROPERTYPUT;
    // A shallow copy: a string in it still belongs to `value`, so it must not be cleared here.
    VARIANT argument = value.v;
    DISPPARAMS parameters{&argument, &named, 1, 1};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr,
                          nullptr);
}

// A method or a property's value; `arguments` in their order.
HRESULT call(IDispatch *object, const wchar_t *name, const std::vector<const Value *> &arguments, Value *result,
             WORD how = DISPATCH_METHOD)
{
    const DISPID id = id_of(object, name);
    if (id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    // For {&code, &detail} the array holds detail, then code. These are shallow copies as well, so
    // the Values behind them must live until Invoke returns.
    std::vector<VARIANT> reversed; // IDispatch takes the last first
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back((*it)->v);
    DISPPARAMS parameters{reversed.data(), nullptr, UINT(reversed.size()), 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, how, &parameters, result ? &result->v : nullptr, nullptr,
                          nullptr);
}

// The control's events, handed to the session on the event loop: a session
// may end in answer to one, never inside the control's own call.
class Events final : public IDispatch
{
public:
    explicit Events(ControlSession *session) : session_(session) {}
    // The control may hold its reference to this sink longer than the session holds its own; from
    // here on Invoke drops what it is told.
    void forget() { session_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        // kEvents is answered with the IDispatch pointer, as events arrive through Invoke by
        // number.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kEvents) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *parameters, VARIANT *, EXCEPINFO *,
                                     UINT *) override
    {
        // Arguments come last first, so the event's first one sits at the highest index: with
        // cArgs 3 it is rgvarg[2]. It stays 0 when there is none or it does not convert to a long.
        long argument = 0;
        if (parameters && parameters->cArgs > 0) {
            Value number;
            if (SUCCEEDED(VariantChangeType(&number.v, &parameters->rgvarg[parameters->cArgs - 1], 0, VT_I4)))
                argument = number.v.lVal;
        }
        // The session is tested twice: here, as forget() may have been called, and again in the
        // lambda, as the session may be gone before the event loop reaches it. The lambda takes
        // its own QPointer and never touches this sink, which may be deleted by then.
        if (session_) {
            QMetaObject::invokeMethod(
                session_, [session = session_, id, argument] {
                    if (session)
                        session->take_event(long(id), argument);
                },
                Qt::QueuedConnection);
        }
        return S_OK;
    }

private:
    QPointer<ControlSession> session_;
    // The first reference belongs to the creator and is given back in ~Control; one that the
    // control takes is counted on top.
    LONG references_ = 1;
};

} // namespace

// `com` is declared first and so destroyed last: COM stays initialised while the destructor's body
// releases the interfaces.
struct ControlSession::Control
{
    ComUse com;
    HWND host = nullptr; // atl.dll's window, the control inside
    IDispatch *control = nullptr;
    IConnectionPoint *point = nullptr;
    DWORD cookie = 0;
    Events *events = nullptr;
    QTimer resized; // the session follows the size once the dragging stops

    // Events are cut off first, so that nothing reaches the session while the control is taken
    // down. Each step tests its own member because show_in also drops a Control that is only
    // partly built; a cookie of 0 means there is no subscription to end.
    ~Control()
    {
        if (point) {
            if (cookie)
                point->Unadvise(cookie);
            point->Release();
        }
        if (events) {
            events->forget();
            events->Release();
        }
        if (control)
            control->Release();
        if (host)
            DestroyWindow(host); // the host lets the control go
    }
};

ControlSession::ControlSession(Target target, QObject *parent) : RemoteSession(parent), target_(std::move(target))
{
}

// Disconnect goes out while the control is still whole; control_ is destroyed after this body. Its
// answer is ignored, as nobody is left to hear it.
ControlSession::~ControlSession()
{
    if (control_ && (state_ == State::Connected || state_ == State::Connecting))
        call(control_->control, L"Disconnect", {}, nullptr);
}

// Asks for the class factory alone, so no control or window is made. The factory is released
// before `com` leaves scope and gives COM back.
bool ControlSession::available()
{
    const ComUse com;
    IClassFactory *factory = nullptr;
    const HRESULT found = CoGetClassObject(kControlClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                           reinterpret_cast<void **>(&factory));
    if (SUCCEEDED(found) && factory)
        factory->Release();
    return SUCCEEDED(found);
}

// Everything is built in a local Control and moved to control_ at the end. An early return
// therefore destroys the partial one and leaves control_ null, so a later call can try again. Once
// control_ is set, further calls do nothing.
void ControlSession::show_in(quintptr native_window, QSize size)
{
    if (control_)
        return;
    size_ = size;
    auto control = std::make_unique<Control>();
    using Init = BOOL(WINAPI *)();
    using GetControl = HRESULT(WINAPI *)(HWND, IUnknown **);
    HMODULE atl = LoadLibraryW(L"atl.dll"); // kept for the program's life, as its window class is
    const auto init = atl ? reinterpret_cast<Init>(reinterpret_cast<void *>(GetProcAddress(atl, "AtlAxWinInit"))) : nullptr;
    const auto get = atl ? reinterpret_cast<GetControl>(reinterpret_cast<void *>(GetProcAddress(atl, "AtlAxGetControl")))
                         : nullptr;
    // Its window class once for the program: a second registration fails.
    static const bool host_class = init && init();
    if (!get || !host_class) {
        set_state(State::Failed, QStringLiteral("无法载入 atl.dll，不能在标签页中显示远程桌面"));
        return;
    }
    // AtlAxWin reads its window text as the name of the control to create inside itself. The sides
    // are at least 1, as the view may not have been laid out yet.
    control->host = CreateWindowExW(0, L"AtlAxWin", kControlName, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                    qMax(1, size.width()), qMax(1, size.height()),
                                    reinterpret_cast<HWND>(native_window), nullptr, GetModuleHandleW(nullptr), nullptr);
    IUnknown *unknown = nullptr;
    if (!control->host || FAILED(get(control->host, &unknown)) || !unknown
        || FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&control->control)))) {
        // The control may have been found and only its IDispatch refused, in which case this
        // reference is still ours to give back.
        if (unknown)
            unknown->Release();
        set_state(State::Failed, QStringLiteral("无法创建远程桌面控件"));
        return;
    }
    // control->control holds a reference of its own from QueryInterface.
    unknown->Release();
    // Without its events the session's states would be guesses.
    IConnectionPointContainer *points = nullptr;
    if (SUCCEEDED(control->control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&points)))) {
        if (SUCCEEDED(points->FindConnectionPoint(kEvents, &control->point))) {
            control->events = new Events(this);
            if (FAILED(control->point->Advise(control->events, &control->cookie)))
                control->cookie = 0;
        }
        points->Release();
    }
    if (!control->cookie) {
        set_state(State::Failed, QStringLiteral("远程桌面控件不报告连接状态"));
        return;
    }
    // resize restarts this timer, so during a drag only the size that stands for 300 ms is sent to
    // the server.
    control->resized.setSingleShot(true);
    control->resized.setInterval(300);
    QObject::connect(&control->resized, &QTimer::timeout, this, [this] {
        if (!control_ || state_ != State::Connected)
            return;
        // Physical size in millimetres at 96 dots an inch; scale 100 %.
        const Value width(long(size_.width())), height(long(size_.height()));
        // An inch is 25.4 mm, so the millimetres are pixels * 25.4 / 96, written with whole
        // numbers: 1920 gives 508 and 1080 gives 285, rounded down. Multiplying before dividing
        // keeps the precision.
        const Value wide(long(size_.width() * 254 / 960)), high(long(size_.height() * 254 / 960));
        const Value orientation(0L), scale(100L), device(100L);
        // The result is ignored: where the control has no such method, the desktop keeps the size
        // it had.
        call(control_->control, L"UpdateSessionDisplaySettings", {&width, &height, &wide, &high, &orientation, &scale, &device},
             nullptr);
    });
    // Must come before connect_now, which works on control_.
    control_ = std::move(control);
    if (wanted_)
        connect_now();
}

// Without a window yet, wanted_ leaves the connecting to show_in.
void ControlSession::start()
{
    wanted_ = true;
    if (control_)
        connect_now();
}

// Needs control_. The settings have to be in place before Connect, and a failure on the way ends
// in State::Failed without connecting.
void ControlSession::connect_now()
{
    wanted_ = false;
    // Borrowed from control_, so it is not released here.
    IDispatch *ax = control_->control;
    set_state(State::Connecting);
    const auto fail = [this](const QString &why) { set_state(State::Failed, why); };
    put(ax, L"Server", Value(target_.host));
    put(ax, L"UserName", Value(target_.username));
    if (!target_.domain.isEmpty())
        put(ax, L"Domain", Value(target_.domain));
    // The view's size wins; the target's own is used while the view's is empty. Each side is then
    // held to 200 to 8192, so 150 becomes 200 and 9000 becomes 8192.
    const QSize desktop = size_.isValid() && !size_.isEmpty() ? size_ : target_.size;
    put(ax, L"DesktopWidth", Value(long(qBound(200, desktop.width(), 8192))));
    put(ax, L"DesktopHeight", Value(long(qBound(200, desktop.height(), 8192))));

    // The newest settings the control has.
    IDispatch *advanced = nullptr;
    // Tried from the highest number down; a name that is unknown or yields no object just moves on
    // to the next.
    for (const wchar_t *name : {L"AdvancedSettings9", L"AdvancedSettings8", L"AdvancedSettings7", L"AdvancedSettings6",
                                L"AdvancedSettings5"}) {
        Value got;
        if (SUCCEEDED(call(ax, name, {}, &got, DISPATCH_PROPERTYGET)) && got.v.vt == VT_DISPATCH && got.v.pdispVal) {
            advanced = got.v.pdispVal;
            // `got` releases its reference when it leaves scope at the break, so `advanced` needs
            // one of its own.
            advanced->AddRef();
            break;
        }
    }
    if (!advanced)
        return fail(QStringLiteral("远程桌面控件版本过旧"));
    put(advanced, L"RDPPort", Value(long(target_.port)));
    // The server proves who it is, or the user is asked; never skipped.
    const HRESULT checked = put(advanced, L"AuthenticationLevel", Value(2L));
    put(advanced, L"EnableCredSspSupport", Value(true));
    put(advanced, L"SmartSizing", Value(true));
    put(advanced, L"ContainerHandledFullScreen", Value(1L));
    // Released before `checked` is looked at, so that the refusing return does not leak it.
    advanced->Release();
    if (FAILED(checked))
        return fail(QStringLiteral("远程桌面控件无法要求验证服务器身份，已拒绝连接"));

    // The password only through the interface scripts cannot reach; without
    // one the control asks for it.
    if (!target_.password.isEmpty()) {
        NonScriptable *secret = nullptr;
        if (SUCCEEDED(ax->QueryInterface(kNonScriptable, reinterpret_cast<void **>(&secret))) && secret) {
            BSTR password = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(target_.password.utf16()),
                                              UINT(target_.password.size()));
            secret->put_ClearTextPassword(password);
            // Wiped before it is freed, as the memory is no longer ours afterwards.
            // SecureZeroMemory is used because a compiler may drop an ordinary fill of memory that
            // is about to be freed.
            SecureZeroMemory(password, SysStringByteLen(password));
            SysFreeString(password);
            secret->Release();
        }
    }
    // The cast to quint32 keeps a negative HRESULT readable: E_FAIL shows as 0x80004005, padded to
    // eight digits.
    if (const HRESULT started = call(ax, L"Connect", {}, nullptr); FAILED(started))
        fail(QStringLiteral("无法开始连接（0x%1）").arg(quint32(started), 8, 16, QLatin1Char('0')));
}

void ControlSession::resize(QSize size)
{
    size_ = size;
    if (!control_)
        return;
    // The host window follows at once, the remote desktop when the timer runs out.
    MoveWindow(control_->host, 0, 0, qMax(1, size.width()), qMax(1, size.height()), TRUE);
    control_->resized.start();
}

void ControlSession::focus()
{
    if (!control_)
        return;
    // The keyboard must go to the control's own window, the host's child; the host is the
    // fallback.
    HWND inside = GetWindow(control_->host, GW_CHILD);
    SetFocus(inside ? inside : control_->host);
}

void ControlSession::send_ctrl_alt_del()
{
    if (!control_ || state_ != State::Connected)
        return;
    ClientNonScriptable *keys = nullptr;
    if (FAILED(control_->control->QueryInterface(kClientNonScriptable, reinterpret_cast<void **>(&keys))) || !keys)
        return;
    // Read in pairs with `codes`: Ctrl, Alt and Del go down, then come up in the reverse order.
    VARIANT_BOOL up[] = {VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE};
    long codes[] = {0x1D, 0x38, 0x53, 0x53, 0x38, 0x1D};
    keys->SendKeys(6, up, codes);
    keys->Release();
}

// Only asks for the end: the state changes when the Disconnected event arrives. Clearing wanted_
// keeps a later show_in from connecting.
void ControlSession::close()
{
    wanted_ = false;
    if (control_ && (state_ == State::Connected || state_ == State::Connecting))
        call(control_->control, L"Disconnect", {}, nullptr);
}

void ControlSession::take_event(long id, long argument)
{
    switch (id) {
    case Connecting:
        set_state(State::Connecting);
        break;
    case Connected:
    // Both events lead to Connected. The second changes no state, as set_state drops a repeat
    // without a reason, but it starts the resize timer again.
    case LoginComplete:
        set_state(State::Connected);
        if (control_)
            control_->resized.start(); // the tab's size, once the desktop is there
        break;
    case Disconnected: {
        // 1: ended here; 2: by the user there; 3: by the server. Anything
        // else is a failure the control can word.
        if (argument >= 1 && argument <= 3) {
            set_state(State::Disconnected, argument == 1 ? QString()
                                           : argument == 2 ? QStringLiteral("远程用户断开了会话")
                                                           : QStringLiteral("服务器断开了会话"));
            break;
        }
        QString why;
        if (control_) {
            Value extended;
            call(control_->control, L"ExtendedDisconnectReason", {}, &extended, DISPATCH_PROPERTYGET);
            // The control words a failure from two numbers, the event's code and the extended
            // reason, which counts as 0 if it could not be read.
            Value code(argument), detail(extended.v.vt == VT_I4 ? extended.v.lVal : 0L), text;
            if (SUCCEEDED(call(control_->control, L"GetErrorDescription", {&code, &detail}, &text))
                && text.v.vt == VT_BSTR && text.v.bstrVal)
                why = QString::fromWCharArray(text.v.bstrVal).trimmed();
        }
        // Without a text from the control, the bare code is shown.
        set_state(State::Failed, why.isEmpty() ? QStringLiteral("断开原因代码 %1").arg(argument) : why);
        break;
    }
    case FatalError:
        set_state(State::Failed, QStringLiteral("远程桌面控件出错（%1）").arg(argument));
        break;
    default:
        break;
    }
}

// A repeated state is dropped unless it brings a reason: Failed after Failed with a new text is
// still sent. The signal goes last, so listeners find state_ and the window already changed.
void ControlSession::set_state(State state, const QString &reason)
{
    if (state == state_ && reason.isEmpty())
        return;
    state_ = state;
    // Ended, the control steps aside for the view's own "重新连接".
    if (control_)
        ShowWindow(control_->host, state == State::Disconnected || state == State::Failed ? SW_HIDE : SW_SHOW);
    emit state_changed(state, reason);
}
