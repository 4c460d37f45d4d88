/*
 * Lets the user choose the certificate for signing connection files; copying, trusting and making
 * one are only asked for by signals. Each entry of the box carries its thumbprint as item data,
 * chosen_thumbprint() reads it back, and show_chosen() brings the other widgets in line. Calling
 * list_certificates() again picks up certificates added since.
 */
#include "gui/dialogs/signing_dialog.h"
#include "gui/dialogs/dialog_frame.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SigningDialog::SigningDialog(QWidget *parent, const QString &current_thumbprint) : QDialog(parent)
{
    setObjectName(QStringLiteral("signing_dialog"));
    frame_dialog(this, QStringLiteral("连接文件签名"), parent);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("远程桌面客户端会对未签名的连接文件显示安全警告，并取消本地磁盘等重定向。"
                                            "用受信任的证书签名后，客户端即可识别发布者。"),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    certificate_combobox = new QComboBox(this);
    certificate_combobox->setObjectName(QStringLiteral("certificate_combobox"));
    certificate_combobox->setMinimumContentsLength(40);
    form->addRow(QStringLiteral("签名证书:"), certificate_combobox);
    thumbprint_entry = new QLineEdit(this);
    thumbprint_entry->setObjectName(QStringLiteral("thumbprint_entry"));
    // Read-only rather than disabled, so the text can still be selected. A SHA1 thumbprint has 40
    // hex digits; the width set below, 42 wide letters, leaves some to spare.
    thumbprint_entry->setReadOnly(true);
    // The whole thumbprint in view: it is copied by hand into a policy.
    thumbprint_entry->setMinimumWidth(thumbprint_entry->fontMetrics().horizontalAdvance(QString(42, u'D')));
    copy_button = new QPushButton(QStringLiteral("复制指纹"), this);
    auto *thumbprint_row = new QHBoxLayout;
    thumbprint_row->addWidget(thumbprint_entry, 1);
    thumbprint_row->addWidget(copy_button);
    form->addRow(QStringLiteral("SHA1 指纹:"), thumbprint_row);
    layout->addLayout(form);

    details_label = new QLabel(this);
    details_label->setWordWrap(true);
    layout->addWidget(details_label);
    auto *policy = new QLabel(QStringLiteral("整个公司使用时，可把指纹填入组策略“指定表示受信任的 .rdp 发布者的证书的 SHA1 指纹”。"),
                              this);
    policy->setWordWrap(true);
    layout->addWidget(policy);

    auto *buttons = new QHBoxLayout;
    make_button = new QPushButton(QStringLiteral("新建个人证书"), this);
    trust_button = new QPushButton(QStringLiteral("信任此证书"), this);
    save_button = new QPushButton(QStringLiteral("确定"), this);
    cancel_button = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(make_button);
    buttons->addWidget(trust_button);
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(certificate_combobox, &QComboBox::currentIndexChanged, this, &SigningDialog::show_chosen);
    connect(save_button, &QPushButton::clicked, this, &QDialog::accept);
    // The thumbprint is read at the click, so the signal carries the entry chosen then.
    connect(copy_button, &QPushButton::clicked, this, [this] { emit copy_requested(chosen_thumbprint()); });
    connect(trust_button, &QPushButton::clicked, this, [this] { emit trust_requested(chosen_thumbprint()); });
    connect(make_button, &QPushButton::clicked, this, &SigningDialog::make_requested);
    copy_button->setObjectName(QStringLiteral("copy_button"));
    trust_button->setObjectName(QStringLiteral("trust_button"));
    make_button->setObjectName(QStringLiteral("make_button"));
    save_button->setObjectName(QStringLiteral("save_button"));
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because it ends in show_chosen(), which uses the labels and buttons made above.
    list_certificates(current_thumbprint);
}

void SigningDialog::list_certificates(const QString &select)
{
    certificates_ = personal_certificates();
    // Clearing and filling the box would each emit currentIndexChanged and run show_chosen() on a
    // half-built list. The signals stay blocked until the function returns, which is why
    // show_chosen() is called by hand at the end.
    QSignalBlocker quiet(certificate_combobox);
    certificate_combobox->clear();
    // Has no item data, so choosing it gives an empty thumbprint. As index 0 it also stands for
    // "no match" in the test after the loop.
    certificate_combobox->addItem(QStringLiteral("不签名"));
    int chosen = 0;
    for (const SigningCertificate &certificate : std::as_const(certificates_)) {
        // Both values go in with one arg() call, so a "%2" inside a subject is not taken for a
        // placeholder.
        certificate_combobox->addItem(QStringLiteral("%1（至 %2）")
                                          .arg(certificate.subject, certificate.expires.toLocalTime().toString(u"yyyy-MM-dd")),
                                      certificate.thumbprint);
        // Hex digits may come in either case, so case is ignored.
        if (certificate.thumbprint.compare(select, Qt::CaseInsensitive) == 0)
            chosen = certificate_combobox->count() - 1;
    }
    // A thumbprint set elsewhere (a machine's certificate, or one gone) stays chosen.
    if (chosen == 0 && !select.isEmpty()) {
        // With two certificates listed, an unknown "ab12…" becomes entry 3 with the data "AB12…".
        // Without this entry the box would fall back to "不签名", and confirming the dialog would
        // turn signing off unnoticed.
        certificate_combobox->addItem(QStringLiteral("指纹 %1").arg(select), select.toUpper());
        chosen = certificate_combobox->count() - 1;
    }
    certificate_combobox->setCurrentIndex(chosen);
    show_chosen();
}

QString SigningDialog::chosen_thumbprint() const
{
    return certificate_combobox->currentData().toString();
}

void SigningDialog::show_chosen()
{
    const QString thumbprint = chosen_thumbprint();
    thumbprint_entry->setText(thumbprint);
    // Both buttons are off for the unsigned entry, so a click never sends an empty thumbprint.
    copy_button->setEnabled(!thumbprint.isEmpty());
    trust_button->setEnabled(!thumbprint.isEmpty());
    details_label->setText(thumbprint.isEmpty() ? QStringLiteral("连接文件不签名，客户端每次都会显示警告。")
                                                : QStringLiteral("连接文件将用此证书签名。"));
}

QWidget *SigningDialog::first_focus() const
{
    return save_button;
}
