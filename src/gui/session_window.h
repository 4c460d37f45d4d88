#pragma once

#include "core/session/remote_session.h"

#include <QWidget>

#include <memory>

class Dialogs;
class QTabWidget;
class SessionView;

// "会话": the sessions opened in tabs, beside the main window. A tab is named
// by its server and says how it stands; closing it ends that session.
// Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+W move and close tabs while the focus is
// not in a session (there they are the server's keys).
class SessionWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit SessionWindow(Dialogs &dialogs, QWidget *parent = nullptr);
    ~SessionWindow() override;

    // Opens `session` in a new tab named `name` and starts it.
    void open(std::unique_ptr<RemoteSession> session, const QString &name);
    int session_count() const;
    QTabWidget *tabs() const { return tabs_; }
    // Ends every session (the program ends).
    void close_all();

signals:
    void sessions_changed(int count);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void close_tab(int index);
    void show_state(SessionView *view, RemoteSession::State state, const QString &reason);
    void ask_about(SessionView *view, const RemoteSession::Certificate &certificate);
    int index_of(SessionView *view) const;

    Dialogs &dialogs_;
    QTabWidget *tabs_ = nullptr;
    QHash<SessionView *, QString> names_;
};
