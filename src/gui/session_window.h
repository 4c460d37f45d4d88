#pragma once

#include "core/session/remote_session.h"

#include <QWidget>

#include <memory>

class Dialogs;
class QAction;
class QDockWidget;
class QMainWindow;
class QTabWidget;
class SessionView;

// "会话": the sessions opened in tabs, beside the main window. A tab is named
// by its server and says how it stands; closing it ends that session.
// Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+W move and close tabs while the focus is
// not in a session (there they are the server's keys); Ctrl+Alt+Enter takes
// a session to full screen and back wherever the focus is. The window keeps
// its place for the next time. As the user chooses ("停靠在主窗口右侧"), it
// docks to the right of the main window (`parent`), which grows by as much:
// the main window's own controls keep their places and sizes.
class SessionWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit SessionWindow(Dialogs &dialogs, QWidget *parent = nullptr);
    ~SessionWindow() override;

    // Opens `session` in a new tab named `name` for the server at `place`
    // ("127.0.0.5:3389") and starts it.
    void open(std::unique_ptr<RemoteSession> session, const QString &name, const QString &place);
    int session_count() const;
    QTabWidget *tabs() const { return tabs_; }
    // The window's commands, by object name (next_tab, previous_tab,
    // close_tab, full_screen, pop_out, send_ctrl_alt_del, dock).
    QAction *action(const char *name) const;
    // Ends every session (the program ends).
    void close_all();

signals:
    void sessions_changed(int count);
    // "弹出到独立窗口": the tab's session was ended to go to the external
    // client's window.
    void pop_out_requested(const QString &place);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void close_tab(int index);
    void pop_out(int index);
    void set_full_screen(bool on);
    void set_docked(bool on);
    // Shown with its sessions, docked or on its own; put away without them.
    void present();
    void put_away();
    void grow_host(bool grow);
    void show_state(SessionView *view, RemoteSession::State state, const QString &reason);
    void ask_about(SessionView *view, const RemoteSession::Certificate &certificate);
    void refuse_changed(const RemoteSession::Certificate &certificate);
    SessionView *current_view() const;
    void show_menu_at(const QPoint &at);

    Dialogs &dialogs_;
    QTabWidget *tabs_ = nullptr;
    struct Tab
    {
        QString name;
        QString place;
    };
    QHash<SessionView *, Tab> tab_of_;
    QMainWindow *host_ = nullptr; // the main window, where it docks
    QDockWidget *dock_ = nullptr;
    bool docked_ = false;
    bool dock_after_full_screen_ = false;
    bool host_grown_ = false;
};
