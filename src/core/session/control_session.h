#pragma once

#include "core/session/remote_session.h"

#include <memory>

// A session drawn by the system's Remote Desktop control, hosted in a window
// of ours through atl.dll and driven by name through IDispatch (Windows).
// It draws itself: the view gives it a native window and its size. The
// server's identity is checked by the control, never turned off.
class ControlSession final : public RemoteSession
{
    Q_OBJECT

public:
    explicit ControlSession(Target target, QObject *parent = nullptr);
    ~ControlSession() override;

    // The control is installed (its class can be created here); without it a
    // session opens in the external client instead.
    static bool available();

    void start() override;
    State state() const override { return state_; }
    QImage picture() const override { return {}; }
    bool draws_itself() const override { return true; }
    void show_in(quintptr native_window, QSize size) override;
    void resize(QSize size) override;
    void focus() override;
    void send_key(quint16, bool) override {} // the control takes its keys from the system
    void send_pointer(quint16, QPoint) override {}
    void send_ctrl_alt_del() override;
    void answer_certificate(CertificateAnswer) override {} // the control asks itself
    void close() override;

    // What the control said, for the session's states (its event numbers).
    void take_event(long id, long argument);

private:
    struct Control;
    void set_state(State state, const QString &reason = {});
    bool create();
    void connect_now();

    Target target_;
    State state_ = State::Connecting;
    bool wanted_ = false; // started before the window was given
    QSize size_;
    std::unique_ptr<Control> control_;
};
