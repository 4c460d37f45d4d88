#pragma once

// The system's Remote Desktop control as COM knows it: its class, its
// events' interface and numbers, and the two interfaces scripts cannot
// reach, which MinGW has no header for (declared as their vtables lie).
// Windows only; the control's session and the tests' stand-in share it.
#include <windows.h>
#include <oaidl.h>

// COM objects end through Release, never through a base's destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Not an anonymous namespace: a compiler that sees no class implementing
// these in a file must not conclude that a call through them never happens.
namespace rdp_control {

// MsRdpClient9NotSafeForScripting, the control of Windows 8.1 and later.
inline constexpr wchar_t kControlName[] = L"{8B918B82-7985-4C24-89DF-C33AD2BBFBCD}";
inline constexpr CLSID kControlClass = {0x8b918b82, 0x7985, 0x4c24, {0x89, 0xdf, 0xc3, 0x3a, 0xd2, 0xbb, 0xfb, 0xcd}};
// IMsTscAxEvents: what the control says as a connection goes.
inline constexpr IID kEvents = {0x336d5562, 0xefa8, 0x482e, {0x8c, 0xb3, 0xc5, 0xc0, 0xfc, 0x7a, 0x7d, 0xb6}};
// IMsTscNonScriptable and IMsRdpClientNonScriptable.
inline constexpr IID kNonScriptable = {0xc1e6743a, 0x41c1, 0x4a74, {0x83, 0x2a, 0x0d, 0xd0, 0x6c, 0x1c, 0x7a, 0x0e}};
inline constexpr IID kClientNonScriptable = {0x2f079c4c, 0x87b2, 0x4afd, {0x97, 0xab, 0x20, 0xcd, 0xb4, 0x30, 0x38, 0xae}};

// The events' numbers.
enum Event : long { Connecting = 1, Connected = 2, LoginComplete = 3, Disconnected = 4, FatalError = 10 };

struct NonScriptable : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE put_ClearTextPassword(BSTR password) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PortablePassword(BSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PortablePassword(BSTR *) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PortableSalt(BSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PortableSalt(BSTR *) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BinaryPassword(BSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BinaryPassword(BSTR *) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BinarySalt(BSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BinarySalt(BSTR *) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetPassword() = 0;
};

struct ClientNonScriptable : NonScriptable
{
    virtual HRESULT STDMETHODCALLTYPE NotifyRedirectDeviceChange(UINT_PTR wparam, LONG_PTR lparam) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendKeys(long count, VARIANT_BOOL *key_up, long *key_data) = 0;
};

} // namespace rdp_control

#pragma GCC diagnostic pop
