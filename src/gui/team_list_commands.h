#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ListInUse;
class TeamListDialog;
class WindowContext;

// "团队列表…" and what its dialog offers beside the choice: the list file's
// servers copied in, a new team key, and the key to a file and back.
class TeamListCommands final : public QObject
{
    Q_OBJECT

public:
    TeamListCommands(WindowContext &window, ListInUse &list);

    void choose_team_list();

private:
    // Copies the list file's servers and groups into the team list, through
    // the import's preview.
    void import_list_file_to_team();
    // "更换团队密钥…": the team list's passwords sealed under a new key, which
    // becomes this user's; the list then opened anew with it.
    void rotate_team_key();
    // "导出密钥…" and "导入密钥…": the password key to a file, and back
    // (`force`: another key kept here is replaced, after the user agreed).
    void export_key(QWidget *parent);
    void import_key(bool force = false, const QString &chosen = {});

    WindowContext &w_;
    ListInUse &list_;
    QPointer<TeamListDialog> dialog_;
};
