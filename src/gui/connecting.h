#pragma once

#include "core/launch/launcher.h"

#include <QObject>

#include <deque>
#include <memory>

class CredentialRoom;
class WindowContext;

// Connecting: the quick-connect form, a server of the table, many at once;
// the launches' progress in the status line; the client's saved logins and
// the session files' signing.
class Connecting final : public QObject
{
    Q_OBJECT

public:
    Connecting(WindowContext &window, CredentialRoom &credentials);

    void connect_quick();
    void connect_selected();
    void connect_many();
    void clear_credentials();
    void choose_signing_certificate();

private:
    // `why_asked`: why the client will ask for the password, for the status line.
    void start_launch(LaunchRequest request, const QString &why_asked = {});
    void launch_in_turn(std::shared_ptr<std::deque<LaunchRequest>> pending);

    WindowContext &w_;
    CredentialRoom &credentials_;
};
