#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>

#include <chrono>

class QAction;
class QButtonGroup;
class QCheckBox;
class QLineEdit;

// "快速连接": an address, port, account and password typed or taken from
// the table's selection, with the options every connection from the window
// uses (local disks, keeping the login, the resolution).
class QuickConnectForm final : public QGroupBox
{
    Q_OBJECT

public:
    // `connect`: run by the form's button and by Return in any field.
    QuickConnectForm(QAction *connect, std::chrono::milliseconds paste_split_delay, QWidget *parent);

    // What was typed, trimmed, with the defaults for an empty port and user.
    struct Values
    {
        QString ip;
        QString port;
        QString username;
        QString password;
    };
    Values values() const;
    bool local_disk() const;
    bool save_credentials() const;
    QString resolution() const;

    // A server picked in the table; the password stays masked.
    void show_server(const QString &ip, const QString &port, const QString &username, const QString &password);
    void clear_password();

private:
    QLineEdit *ip_entry_ = nullptr;
    QLineEdit *port_entry_ = nullptr;
    QLineEdit *username_entry_ = nullptr;
    QLineEdit *password_entry_ = nullptr;
    QCheckBox *local_disk_check_ = nullptr;
    QCheckBox *save_credentials_check_ = nullptr;
    QButtonGroup *res_buttons_ = nullptr;
};
