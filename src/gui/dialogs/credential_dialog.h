#pragma once

#include "core/model/credentials.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// "凭据管理": the list's named credentials, each with its account and how
// many servers use it. What the buttons ask for is said by signals
// (CredentialManagement carries it out); the dialog shows the credentials
// it is given.
class CredentialDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit CredentialDialog(QWidget *parent);

    // `groups`: those a default credential can be chosen for; `passwords`:
    // what each credential's password is here ("已设置", "未设置密码", …);
    // `team`: the list is a team's, where a credential is shared or personal.
    void show_credentials(const CredentialSet &credentials, const QHash<QString, int> &use_counts,
                          const QStringList &groups, const QHash<QString, QString> &passwords = {}, bool team = false);
    // The chosen credential's id, or "".
    QString chosen() const;
    // Says why nothing can be changed (a damaged file, another key), or
    // nothing for "".
    void show_problem(const QString &text);
    // Where the keyboard starts.
    QWidget *first_focus() const;

signals:
    void add_requested();
    // Of the chosen credential (see chosen()).
    void rename_requested();
    void password_requested();
    void delete_requested();
    // The user chose `id` ("" for none) as the group's default credential.
    void group_default_chosen(const QString &group, const QString &id);

private:
    QTreeWidget *credential_list = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *rename_button = nullptr;
    QPushButton *password_button = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *close_button = nullptr;
    // A group's default credential: for its servers without an account.
    QComboBox *group_combobox = nullptr;
    QComboBox *group_credential_combobox = nullptr;

    void update_buttons();
    void show_group_default();

    CredentialSet credentials_;
    bool filling_ = false;

    QLabel *problem_label_ = nullptr;
};
