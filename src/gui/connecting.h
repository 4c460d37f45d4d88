#pragma once

#include "core/launch/launcher.h"
#include "core/model/server_book.h"
#include "core/session/remote_session.h"
#include "core/store/list_credentials.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <deque>
#include <memory>

class CredentialRoom;
class SessionWindow;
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
    // The selected server where its session opens (see session_choice).
    void connect_selected();
    // The same, in the external client's window, or in a tab of the session
    // window ("会话"), whatever was chosen.
    void connect_in_window();
    void connect_in_tab();
    // The one selected server's place ("127.0.0.5:3389"), if one is selected.
    std::optional<QString> selected_place() const;
    // It opens in a tab, which this computer can show.
    bool selected_opens_in_tab() const;
    // Sessions in tabs can be opened here (their engine is installed).
    bool tabs_offered() const;
    int open_sessions() const;
    void end_sessions();
    void connect_many();
    void clear_credentials();
    void choose_signing_certificate();

private:
    struct Chosen
    {
        ServerRecord record;
        LaunchLogin login;
    };
    // The selected server and how to log on to it, asked where it must be;
    // nullopt when cancelled or none is selected (said).
    std::optional<Chosen> chosen_login();
    std::optional<Chosen> login_for(ServerBook::RecordId id);
    void launch(const std::optional<Chosen> &chosen);
    // A tab's session goes to the external client's window.
    void pop_out(const QString &place);
    // Where the certificates accepted for good in tabs are kept.
    static QString certificate_folder();
    QSize session_size() const;
    RemoteSession::Target target_for(const ServerRecord &record, const LaunchLogin &login) const;
    // `why_asked`: why the client will ask for the password, for the status line.
    void start_launch(LaunchRequest request, const QString &why_asked = {});
    void launch_in_turn(std::shared_ptr<std::deque<LaunchRequest>> pending);

    WindowContext &w_;
    CredentialRoom &credentials_;
    QPointer<SessionWindow> sessions_;
};
