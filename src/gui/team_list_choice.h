#pragma once

#include "core/store/team_address.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class Dialogs;
class QWidget;
class TeamListDialog;

// "团队列表…" while its dialog is open: an address tried (on a worker, as
// libpq may wait), its certificate shown, and the choice made. It goes with
// its dialog; what follows a choice is the window's, by the signals.
class TeamListChoice final : public QObject
{
    Q_OBJECT

public:
    // `worker_owner`: joins the tries' threads (the window: a dialog closed
    // meanwhile must not wait for libpq). `switch_to`: the list from now on
    // is this team list; false where it could not be (said).
    TeamListChoice(TeamListDialog *dialog, Dialogs *dialogs, QObject *worker_owner,
                   std::function<bool(const TeamListAddress &, const QString &password)> switch_to);

signals:
    // The team list is in use; `kept_note` says where its password was kept.
    void used(const TeamListAddress &address, const QString &kept_note);
    void local_requested();
    void import_requested();
    void rotate_key_requested();
    void export_key_requested(QWidget *parent);
    void import_key_requested();

private:
    using Given = std::pair<TeamListAddress, QString>;
    // The address and the password as the dialog has them; nullopt after
    // saying what is wrong.
    std::optional<Given> read() const;
    void browse();
    void test();
    void use();
    // Tries the address; the dialog says so and takes no second try
    // meanwhile. `then` gets what went wrong ("" for nothing) and the summary.
    void try_list(const Given &given, std::function<void(const QString &, const QString &)> then);

    TeamListDialog *dialog_;
    Dialogs *dialogs_;
    QObject *worker_owner_;
    std::function<bool(const TeamListAddress &, const QString &)> switch_to_;
};
