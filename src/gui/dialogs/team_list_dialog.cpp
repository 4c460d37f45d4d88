/*
 * Collects the address, password and CA file of a team's PostgreSQL list and turns button clicks
 * into signals; connecting and handling keys are left to the receiver. The constructor takes the
 * CA file out of the address into its own field, and address_text() joins them again. The receiver
 * reads the fields, holds off further tries with set_trying() and reports through show_result().
 */
#include "gui/dialogs/team_list_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

TeamListDialog::TeamListDialog(QWidget *parent, const QString &address, bool team_list_in_use) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("团队列表"));
    // The dialog deletes itself when closed, so it must be created with new and no pointer to it
    // may be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    // A CA file given in the address shows in its own field.
    QUrl url(address);
    QUrlQuery query(url);
    // Decoded, so the field shows a plain path: "sslmode=require&sslrootcert=/my%20ca.pem" puts
    // "/my ca.pem" in the field and leaves "sslmode=require" in the address.
    const QString ca = query.queryItemValue(QStringLiteral("sslrootcert"), QUrl::FullyDecoded);
    query.removeAllQueryItems(QStringLiteral("sslrootcert"));
    if (query.queryItemValue(QStringLiteral("sslmode")) == QStringLiteral("verify-full"))
        query.removeAllQueryItems(QStringLiteral("sslmode"));
    // The query is a separate copy; the removals reach the URL only here.
    url.setQuery(query);

    auto *intro = new QLabel(QStringLiteral("团队的服务器列表保存在 PostgreSQL 数据库中，由团队成员共同使用；"
                                            "服务器状态由每台电脑各自检测，不保存到数据库。"),
                             this);
    intro->setWordWrap(true);
    // An empty address skips the URL so that the placeholder shows. Otherwise the text stays
    // percent-encoded and can be parsed again by address_text().
    address_entry = new QLineEdit(address.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded), this);
    address_entry->setPlaceholderText(QStringLiteral("postgresql://用户@主机:5432/数据库?sslmode=require"));
    password_entry = new QLineEdit(this);
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setPlaceholderText(QStringLiteral("留空：使用已保存的密码，或 PGPASSWORD、~/.pgpass"));
    ca_entry = new QLineEdit(ca, this);
    ca_entry->setPlaceholderText(QStringLiteral("可选：给出后核对服务器证书和主机名"));
    browse_button = new QPushButton(QStringLiteral("浏览…"), this);
    auto *ca_row = new QHBoxLayout;
    ca_row->addWidget(ca_entry, 1);
    ca_row->addWidget(browse_button);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("数据库地址:"), address_entry);
    form->addRow(QStringLiteral("密码:"), password_entry);
    form->addRow(QStringLiteral("CA 证书:"), ca_row);

    result_label = new QLabel(team_list_in_use ? QStringLiteral("正在使用此团队列表。") : QString(), this);
    result_label->setWordWrap(true);
    // Lets the user copy a message out of the label.
    result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    test_button = new QPushButton(QStringLiteral("测试连接"), this);
    use_button = new QPushButton(QStringLiteral("使用团队列表"), this);
    local_button = new QPushButton(QStringLiteral("使用本地列表"), this);
    import_button = new QPushButton(QStringLiteral("导入到团队列表"), this);
    import_button->setToolTip(QStringLiteral("把本地列表文件中的服务器和分组复制到正在使用的团队列表（先预览）"));
    rotate_key_button = new QPushButton(QStringLiteral("更换团队密钥…"), this);
    rotate_key_button->setToolTip(QStringLiteral("生成新的团队密钥，团队列表中的所有密码改用它加密（例如有成员离开团队时）"));
    // Handing the team key to the members who stay, and taking it here.
    export_key_button = new QPushButton(QStringLiteral("导出密钥…"), this);
    export_key_button->setToolTip(QStringLiteral("把本机的密码密钥写入一个仅本用户可读的文件，交给团队中的其他成员"));
    import_key_button = new QPushButton(QStringLiteral("导入密钥…"), this);
    import_key_button->setToolTip(QStringLiteral("从导出的密钥文件取得团队密钥，由系统保存"));
    close_button = new QPushButton(QStringLiteral("关闭"), this);
    // These three work on a team list in use, and their state is set once, here; the key export
    // and import stay available either way.
    local_button->setEnabled(team_list_in_use);
    import_button->setEnabled(team_list_in_use);
    rotate_key_button->setEnabled(team_list_in_use);
    QObject::connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    // Pairs each button with the signal it emits. A button added to the dialog but not here does
    // nothing when clicked; "关闭" is connected on its own because it ends the dialog.
    const std::pair<QPushButton *, void (TeamListDialog::*)()> asks[] = {
        {browse_button, &TeamListDialog::browse_requested},         {test_button, &TeamListDialog::test_requested},
        {use_button, &TeamListDialog::use_requested},               {local_button, &TeamListDialog::local_requested},
        {import_button, &TeamListDialog::import_requested},         {rotate_key_button, &TeamListDialog::rotate_key_requested},
        {export_key_button, &TeamListDialog::export_key_requested}, {import_key_button, &TeamListDialog::import_key_requested},
    };
    for (const auto &[button, ask] : asks)
        QObject::connect(button, &QPushButton::clicked, this, ask);
    const std::pair<QWidget *, const char *> names[] = {
        {address_entry, "address_entry"},       {password_entry, "password_entry"}, {ca_entry, "ca_entry"},
        {browse_button, "browse_button"},       {result_label, "result_label"},     {test_button, "test_button"},
        {use_button, "use_button"},             {local_button, "local_button"},     {import_button, "import_button"},
        {rotate_key_button, "rotate_key_button"}, {export_key_button, "export_key_button"},
        {import_key_button, "import_key_button"}, {close_button, "close_button"},
    };
    for (const auto &[widget, name] : names) {
        if (widget->objectName().isEmpty())
            widget->setObjectName(QLatin1String(name));
    }

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {test_button, use_button, local_button, import_button, rotate_key_button})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto *key_buttons = new QHBoxLayout;
    key_buttons->addWidget(export_key_button);
    key_buttons->addWidget(import_key_button);
    key_buttons->addStretch(1);
    key_buttons->addWidget(close_button);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(result_label);
    layout->addLayout(buttons);
    layout->addLayout(key_buttons);
    // The height is asked for after the layout is filled, since it depends on the contents.
    resize(720, sizeHint().height());
}

QString TeamListDialog::address_text() const
{
    const QString typed = address_entry->text().trimmed();
    const QString ca = ca_entry->text().trimmed();
    // Without a CA file the typed text is returned as it stands, including any sslrootcert written
    // in it by hand. A CA file without an address is not enough to connect to, so the result stays
    // empty.
    if (ca.isEmpty() || typed.isEmpty())
        return typed;
    QUrl url(typed);
    QUrlQuery query(url);
    // The CA field wins over a file named in the typed address; otherwise the query would hold
    // both.
    query.removeAllQueryItems(QStringLiteral("sslrootcert"));
    // Encoded first because a query item is taken as already encoded: a file named "team%41.pem"
    // would otherwise read back as "teamA.pem". Slashes, colons and backslashes are exempt here,
    // as they have no special meaning inside the value.
    query.addQueryItem(QStringLiteral("sslrootcert"), QString::fromLatin1(QUrl::toPercentEncoding(ca, "/:\\")));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

void TeamListDialog::show_result(const QString &text, bool good)
{
    result_label->setText(text);
    // The empty style takes back the red of an earlier failure.
    result_label->setStyleSheet(good ? QString() : QStringLiteral("color: #b00000;"));
}

QString TeamListDialog::password() const
{
    // Not trimmed, unlike the address and the CA file: spaces can be part of a password.
    return password_entry->text();
}

void TeamListDialog::set_ca_file(const QString &path)
{
    ca_entry->setText(path);
}

void TeamListDialog::set_trying(bool trying)
{
    // Only the two buttons that start a connection are held. Each call with true needs one with
    // false after it, on failure too, or they stay disabled.
    test_button->setEnabled(!trying);
    use_button->setEnabled(!trying);
}

QWidget *TeamListDialog::first_focus() const
{
    return address_entry;
}
