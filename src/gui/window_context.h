#pragma once

#include "core/model/server_book.h"
#include "core/model/server_change.h"
#include "gui/manager_options.h"
#include "gui/status_line.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class ImportSession;
class Launcher;
class ListCredentials;
class ListOwner;
class ListStore;
class PasswordCodec;
class QuickConnectForm;
class ServerListWidget;
class QLabel;
class QWidget;

// What every room of the window works with: the list and its store, the
// boxes, the status line, the quick-connect form and the table's selection.
// The window makes it and outlives the rooms that hold it.
class WindowContext final : public QObject
{
    Q_OBJECT

public:
    WindowContext(QWidget *window, ManagerOptions &options, Dialogs &dialogs);

    QWidget *const window; // where boxes go, and dialogs belong
    ManagerOptions &options;
    Dialogs &dialogs;

    // The program that draws sessions in tabs; "" where there is none (tabs
    // are then not offered).
    QString session_engine() const;
    bool tabs_offered() const;
    // Set once, as the window is built.
    ServerBook *book = nullptr;
    ListOwner *lists = nullptr;
    ListCredentials *credentials = nullptr;
    Launcher *launcher = nullptr;
    ServerListWidget *list = nullptr;
    QuickConnectForm *form = nullptr;
    StatusLine *status = nullptr;
    QLabel *list_label = nullptr; // which list is in use, and its state: always in sight

    // The list file, where the window keeps one.
    QString config_file;
    // The password key; a new team key replaces it.
    std::shared_ptr<const PasswordCodec> codec;
    // The list's passwords were written with another key.
    bool other_key = false;
    bool rotating_key = false; // "更换团队密钥…" is under way: no edits meanwhile
    // What the last save said of others' changes it took in, or "".
    QString last_merge_note;
    // The import under way, if any.
    QPointer<ImportSession> import;

    void say(const QString &text, const StatusTopic &topic = {});
    ListStore &store() const;

    // While the list cannot be changed (the team list's connection lost, a
    // key change under way), says so before a command changes anything.
    // `input_kept`: a form still holds what the user typed.
    bool read_only(bool input_kept = false);
    // The same, where what stays and what goes is said by the caller ("" for
    // nothing of either).
    bool read_only_saying(const QString &what_stays);
    // See ListOwner::save and ListOwner::when_saved.
    void save(std::function<void(bool saved)> then = {});
    void after_save(std::function<void(bool saved)> then);
    // Where a box about a save goes: the dialog, while it is still shown.
    QWidget *box_parent(QWidget *dialog) const;
    // On a list of another key, a password typed here cannot be written: it
    // leaves the change, and true says so.
    bool drop_new_password(ServerChange &change) const;
    // The one selected row's record; otherwise shows the warning for none or
    // for several and returns nullopt.
    std::optional<ServerBook::RecordId> single_selected(const QString &none_selected, const QString &several_selected);
    // The group a server added from the window goes to.
    QString group_for_new_server() const;
    QString group_shown() const;
    // The table and the credentials' dialog show the credentials anew.
    void refresh_credentials() { emit credentials_changed(); }

signals:
    void credentials_changed();
};
