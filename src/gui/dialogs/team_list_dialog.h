#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// "团队列表…": where the team's list lives (a PostgreSQL address), its
// password and the CA that checks the server, and the buttons that test it,
// use it, go back to the local list or copy the local list in. What the
// buttons ask for is said by signals; TeamListChoice carries it out.
class TeamListDialog final : public QDialog
{
    Q_OBJECT

public:
    TeamListDialog(QWidget *parent, const QString &address, bool team_list_in_use);

    // The address as typed, with the CA file in it when one is given.
    QString address_text() const;
    QString password() const;
    void set_ca_file(const QString &path);
    void show_result(const QString &text, bool good);
    // An address is being tried: no second try meanwhile.
    void set_trying(bool trying);
    // Where the keyboard starts.
    QWidget *first_focus() const;

signals:
    void browse_requested();
    void test_requested();
    void use_requested();
    void local_requested();
    void import_requested();
    void rotate_key_requested();
    void export_key_requested();
    void import_key_requested();

private:
    QLineEdit *address_entry = nullptr;
    QLineEdit *password_entry = nullptr;
    QLineEdit *ca_entry = nullptr;
    QPushButton *browse_button = nullptr;
    QLabel *result_label = nullptr;
    QPushButton *test_button = nullptr;
    QPushButton *use_button = nullptr;
    QPushButton *local_button = nullptr;
    QPushButton *import_button = nullptr;
    QPushButton *rotate_key_button = nullptr;
    QPushButton *export_key_button = nullptr;
    QPushButton *import_key_button = nullptr;
    QPushButton *close_button = nullptr;
};
