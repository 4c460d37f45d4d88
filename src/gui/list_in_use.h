#pragma once

#include "core/store/list_store.h"
#include "core/store/team_address.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class WindowContext;
struct TeamOpening;

// Where the team list chosen in "团队列表…" is remembered, and the address
// last used, for the dialog, after going back to the file.
namespace team_list_setting {
inline const QString chosen = QStringLiteral("team_list");
inline const QString last = QStringLiteral("team_list_last");
} // namespace team_list_setting

// Which list the window shows, and what it says of it: the list file or a
// team list opened (at start, when switching, under a new key), the label
// in the status bar, the answers of saves, others' changes and a list that
// cannot be read or was written with another key.
class ListInUse final : public QObject
{
    Q_OBJECT

public:
    explicit ListInUse(WindowContext &window);

    // The list the window starts with: the team list given or chosen
    // before, else the list file.
    void open_at_start();
    // The list file, read anew.
    void load_config();
    // The list file written from now on, the records staying as they are.
    void use_list_file(const QString &path);
    // The list from now on is this team list, opened beside the window;
    // false, with a box, while an import or a save is under way.
    bool switch_to_team_list(const TeamListAddress &address, const QString &password);
    void use_local_list();
    // The list read anew under `key`, now this user's.
    void reopen_with_key(const QByteArray &key);
    // Said after the opening's own line once the database answered.
    void say_once_opened(const QString &note) { opened_note_ = note; }

    // A team list's opening is under way; opened follows.
    bool opening() const;
    // Runs `then` once the team list's opening is over; false (and `then`
    // not run now) while it is under way. An import is planned against the
    // list as the database has it, not the copy shown meanwhile.
    bool after_opening(std::function<void()> then);
    void show_list_in_use();

signals:
    // The team list's opening is over (and its box, if any, shown).
    void opened();

private:
    void connect_list_owner();
    // What a save's answer says: a box for a failure, the status line for
    // others' changes it took in.
    void take_save_result(const ListStore::SaveResult &result);
    void keep_short_lines(int count);
    // Opens the team list of the options into the book, beside the window:
    // as last read here at once, and team_list_opened follows. False when
    // there is none.
    bool open_team_list();
    void team_list_opened(const TeamOpening &opening);
    // The team list chosen in "团队列表…" earlier, if any.
    std::optional<TeamListAddress> remembered_team_list();
    // An import or a save under way holds the list where it is (said).
    bool busy();

    WindowContext &w_;
    // What says how the team list opened, should the database not answer.
    QString start_copy_note_;
    bool start_copy_found_ = false;
    QString opened_note_;
    // Lists whose "another key" box was shown in this run: once is enough.
    QSet<QString> warned_other_key_;
};
