#pragma once

#include "core/launch/signing_certificate.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "连接文件签名…": the certificate that signs the session files, so that
// the Remote Desktop client knows their publisher instead of warning of
// every file. Making and trusting a certificate are the window's.
class SigningDialog final : public QDialog
{
    Q_OBJECT

public:
    SigningDialog(QWidget *parent, const QString &current_thumbprint);

    // The certificates with a private key, again; `select` chosen if listed.
    void list_certificates(const QString &select);
    // Empty: the files go unsigned.
    QString chosen_thumbprint() const;
    // Where the keyboard starts.
    QWidget *first_focus() const;

signals:
    // The certificate chosen (its thumbprint): to the clipboard, to the
    // trusted roots; a new personal one made.
    void copy_requested(const QString &thumbprint);
    void trust_requested(const QString &thumbprint);
    void make_requested();

private:
    QComboBox *certificate_combobox = nullptr;
    QLineEdit *thumbprint_entry = nullptr; // for the group policy: selectable, not editable
    QLabel *details_label = nullptr;
    QPushButton *make_button = nullptr;
    QPushButton *trust_button = nullptr;
    QPushButton *copy_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *cancel_button = nullptr;

    void show_chosen();

    QList<SigningCertificate> certificates_;
};
