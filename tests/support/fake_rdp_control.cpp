// A stand-in for the system's Remote Desktop control, for the Windows tests
// under Wine (which has none): registered in the test's own Wine prefix
// under the real control's class id, hosted by atl.dll as the real one is.
// It appends what it is told to the file RSM_FAKE_CONTROL_LOG names, one
// line each ("Server=127.0.0.5", "AdvancedSettings9.RDPPort=3390",
// "ClearTextPassword=pw", "Connect", "UpdateSessionDisplaySettings 800x600",
// "SendKeys 6", "Disconnect"), and answers Connect and Disconnect with the
// control's events from its window's message queue. A server "127.0.0.66"
// refuses the connection (reason 516).
#include "core/session/rdp_control_com.h"

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <fstream>
#include <string>
#include <vector>

using namespace rdp_control;

namespace {

constexpr UINT kConnectLater = WM_APP + 1;
constexpr UINT kDisconnectLater = WM_APP + 2;

std::string utf8(const std::wstring &text)
{
    std::string out(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()), nullptr, nullptr);
    return out;
}

void log(const std::wstring &line)
{
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"RSM_FAKE_CONTROL_LOG", path, MAX_PATH) == 0)
        return;
    std::ofstream(path, std::ios::app | std::ios::binary) << utf8(line) << '\n';
}

std::wstring text_of(const VARIANT &value)
{
    VARIANT text;
    VariantInit(&text);
    std::wstring out;
    if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT *>(&value), VARIANT_ALPHABOOL, VT_BSTR)) && text.bstrVal)
        out = text.bstrVal;
    VariantClear(&text);
    return out;
}

// Names to numbers as they are asked for, the same name the same number.
class Names
{
public:
    DISPID id(const wchar_t *name)
    {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (_wcsicmp(names_[i].c_str(), name) == 0)
                return DISPID(i + 1);
        }
        names_.emplace_back(name);
        return DISPID(names_.size());
    }
    std::wstring name(DISPID id) const
    {
        return id >= 1 && size_t(id) <= names_.size() ? names_[size_t(id) - 1] : std::wstring();
    }

private:
    std::vector<std::wstring> names_;
};

// IDispatch with IUnknown's part; the rest is the object's own.
template<typename Object>
struct Dispatch : IDispatch
{
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
    {
        for (UINT i = 0; i < count; ++i)
            ids[i] = names_.id(names[i]);
        return S_OK;
    }
    Names names_;
};

// "AdvancedSettings9": every property set is written down.
class Settings final : public Dispatch<Settings>
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = --references_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD how, DISPPARAMS *parameters, VARIANT *, EXCEPINFO *,
                                     UINT *) override
    {
        if ((how & DISPATCH_PROPERTYPUT) && parameters && parameters->cArgs == 1) {
            log(L"AdvancedSettings9." + names_.name(id) + L"=" + text_of(parameters->rgvarg[0]));
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    LONG references_ = 1;
};

class Control final : public Dispatch<Control>,
                      public IOleObject,
                      public IConnectionPointContainer,
                      public IConnectionPoint,
                      public IOleInPlaceObject,
                      public ClientNonScriptable
{
public:
    ~Control()
    {
        if (site_)
            site_->Release();
        if (sink_)
            sink_->Release();
        if (window_)
            DestroyWindow(window_);
    }

    // IUnknown, for every interface at once.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *out = static_cast<IDispatch *>(this);
        else if (iid == IID_IOleObject)
            *out = static_cast<IOleObject *>(this);
        else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow)
            *out = static_cast<IOleInPlaceObject *>(this);
        else if (iid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer *>(this);
        else if (iid == kNonScriptable || iid == kClientNonScriptable)
            *out = static_cast<ClientNonScriptable *>(this);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = --references_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }

    // IDispatch: the control's own properties and methods.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD how, DISPPARAMS *parameters, VARIANT *result,
                                     EXCEPINFO *, UINT *) override
    {
        const std::wstring name = names_.name(id);
        const UINT count = parameters ? parameters->cArgs : 0;
        const auto argument = [&](UINT i) { return text_of(parameters->rgvarg[count - 1 - i]); };
        if (how & DISPATCH_PROPERTYPUT) {
            if (count != 1)
                return DISP_E_BADPARAMCOUNT;
            log(name + L"=" + argument(0));
            if (name == L"Server")
                server_ = argument(0);
            return S_OK;
        }
        if (name == L"AdvancedSettings9" && result) {
            VariantInit(result);
            result->vt = VT_DISPATCH;
            result->pdispVal = new Settings;
            return S_OK;
        }
        if (name == L"Connect") {
            log(L"Connect");
            PostMessageW(window_, kConnectLater, 0, 0);
            return S_OK;
        }
        if (name == L"Disconnect") {
            log(L"Disconnect");
            PostMessageW(window_, kDisconnectLater, 1, 0);
            return S_OK;
        }
        if (name == L"UpdateSessionDisplaySettings" && count == 7) {
            log(L"UpdateSessionDisplaySettings " + argument(0) + L"x" + argument(1));
            return S_OK;
        }
        if (name == L"GetErrorDescription" && count == 2 && result) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString((L"fake: reason " + argument(0)).c_str());
            return S_OK;
        }
        if (name == L"ExtendedDisconnectReason" && result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = 0;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    // IOleObject: what atl.dll's host asks of a control.
    // Kept, as every control keeps its site: the host lives as long.
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite *site) override
    {
        if (site)
            site->AddRef();
        if (site_)
            site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite **site) override
    {
        *site = site_;
        if (site_)
            site_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject *, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite *site, LONG, HWND parent, LPCRECT area) override
    {
        if (window_)
            return S_OK;
        // In place, as controls are: the host then hands over its size.
        IOleInPlaceSite *in_place = nullptr;
        if (site && SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void **>(&in_place)))) {
            in_place->OnInPlaceActivate();
            in_place->Release();
        }
        WNDCLASSW kind = {};
        kind.lpfnWndProc = &Control::window_procedure;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"RsmFakeRdpControl";
        RegisterClassW(&kind); // again for a second control: already there, as wanted
        window_ = CreateWindowExW(0, kind.lpszClassName, L"", WS_CHILD | WS_VISIBLE, area ? area->left : 0,
                                  area ? area->top : 0, area ? area->right - area->left : 1,
                                  area ? area->bottom - area->top : 1, parent, nullptr, kind.hInstance, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, LONG_PTR(this));
        log(L"DoVerb");
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID *id) override
    {
        *id = kControlClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink *, DWORD *) override { return E_NOTIMPL; }
    // Unadvise: one for IOleObject's and the events' (below).
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD *status) override
    {
        *status = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE *) override { return E_NOTIMPL; }

    // In place: its window follows the host's size.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *window) override
    {
        *window = window_;
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT area, LPCRECT) override
    {
        if (window_ && area)
            MoveWindow(window_, area->left, area->top, area->right - area->left, area->bottom - area->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }

    // The events, one listener.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint **point) override
    {
        *point = nullptr;
        if (iid != kEvents)
            return CONNECT_E_NOCONNECTION;
        *point = static_cast<IConnectionPoint *>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID *iid) override
    {
        *iid = kEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer **container) override
    {
        *container = static_cast<IConnectionPointContainer *>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown *sink, DWORD *cookie) override
    {
        if (sink_ || FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&sink_))))
            return CONNECT_E_ADVISELIMIT;
        *cookie = 1;
        log(L"Advise");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override
    {
        if (sink_)
            sink_->Release();
        sink_ = nullptr;
        log(L"Unadvise");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections **) override { return E_NOTIMPL; }

    // The password's interface: written down as it came, this being a test.
    HRESULT STDMETHODCALLTYPE put_ClearTextPassword(BSTR password) override
    {
        log(std::wstring(L"ClearTextPassword=") + (password ? password : L""));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_PortablePassword(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PortablePassword(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_PortableSalt(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PortableSalt(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_BinaryPassword(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BinaryPassword(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_BinarySalt(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BinarySalt(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResetPassword() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyRedirectDeviceChange(UINT_PTR, LONG_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SendKeys(long count, VARIANT_BOOL *, long *) override
    {
        log(L"SendKeys " + std::to_wstring(count));
        return S_OK;
    }

private:
    void fire(DISPID event, long argument = 0, bool with_argument = false)
    {
        if (!sink_)
            return;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = argument;
        DISPPARAMS parameters{with_argument ? &value : nullptr, nullptr, with_argument ? 1u : 0u, 0};
        sink_->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto *control = reinterpret_cast<Control *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (control && message == kConnectLater) {
            control->fire(1); // OnConnecting
            if (control->server_ == L"127.0.0.66") {
                control->fire(4, 516, true); // OnDisconnected: could not reach the server
            } else {
                control->fire(2); // OnConnected
                control->fire(3); // OnLoginComplete
            }
            return 0;
        }
        if (control && message == kDisconnectLater) {
            control->fire(4, long(wparam), true);
            return 0;
        }
        if (control && message == WM_PAINT) {
            // Something to look at in a picture of the tab.
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT area;
            GetClientRect(window, &area);
            HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
            FillRect(dc, &area, teal);
            DeleteObject(teal);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            const std::wstring text = L"stand-in control: " + control->server_;
            DrawTextW(dc, text.c_str(), int(text.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint(window, &paint);
            return 0;
        }
        if (control && message == WM_DESTROY)
            control->window_ = nullptr;
        return DefWindowProcW(window, message, wparam, lparam);
    }

    LONG references_ = 1;
    HWND window_ = nullptr;
    IDispatch *sink_ = nullptr;
    IOleClientSite *site_ = nullptr;
    std::wstring server_;
};

class Factory final : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto *control = new Control;
        const HRESULT result = control->QueryInterface(iid, out);
        control->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID iid, void **out)
{
    if (id != kControlClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return S_FALSE;
}
