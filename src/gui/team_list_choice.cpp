#include "gui/team_list_choice.h"

#include "core/process/worker_thread.h"
#include "core/store/server_certificate.h"
#include "core/store/team_list.h"
#include "core/store/team_password.h"
#include "gui/dialogs.h"
#include "gui/dialogs/team_list_dialog.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

// The certificate the server shows, after a good test: for comparing with
// what the database's administrator gives.
void show_certificate(TeamListDialog *dialog, const std::pair<TeamListAddress, QString> &given, const QString &summary)
{
    read_server_certificate(given.first.host, given.first.port, dialog,
                            [dialog, summary, tested = dialog->address_text()](const std::optional<ServerCertificate> &seen,
                                                                               const QString &why) {
                                if (dialog->address_text() != tested)
                                    return; // another address is being tried
                                dialog->show_result(summary + (seen ? QStringLiteral("\n服务器证书：%1\nSHA-256 指纹：%2")
                                                                          .arg(seen->subject, seen->sha256)
                                                                    : QStringLiteral("\n未能读出服务器证书：") + why),
                                                    true);
                            });
}

} // namespace

TeamListChoice::TeamListChoice(TeamListDialog *dialog, Dialogs *dialogs, QObject *worker_owner,
                               std::function<bool(const TeamListAddress &, const QString &)> switch_to)
    : QObject(dialog), dialog_(dialog), dialogs_(dialogs), worker_owner_(worker_owner), switch_to_(std::move(switch_to))
{
    QObject::connect(dialog, &TeamListDialog::browse_requested, this, &TeamListChoice::browse);
    QObject::connect(dialog, &TeamListDialog::test_requested, this, &TeamListChoice::test);
    QObject::connect(dialog, &TeamListDialog::use_requested, this, &TeamListChoice::use);
    QObject::connect(dialog, &TeamListDialog::local_requested, this, [this] {
        emit local_requested();
        dialog_->accept();
    });
    QObject::connect(dialog, &TeamListDialog::import_requested, this, [this] {
        dialog_->accept();
        emit import_requested();
    });
    QObject::connect(dialog, &TeamListDialog::rotate_key_requested, this, [this] {
        dialog_->accept();
        emit rotate_key_requested();
    });
    QObject::connect(dialog, &TeamListDialog::export_key_requested, this, [this] { emit export_key_requested(dialog_); });
    QObject::connect(dialog, &TeamListDialog::import_key_requested, this, [this] {
        dialog_->accept();
        emit import_key_requested();
    });
}

std::optional<TeamListChoice::Given> TeamListChoice::read() const
{
    QString error;
    const std::optional<TeamListAddress> address = parse_team_list_address(dialog_->address_text(), &error);
    if (!address) {
        dialog_->show_result(error, false);
        return std::nullopt;
    }
    QString password = dialog_->password();
    if (password.isEmpty())
        password = team_password::find(*address).value_or(QString());
    return Given{*address, password};
}

void TeamListChoice::browse()
{
    const QStringList files = dialogs_->choose_files_to_open(dialog_, QStringLiteral("服务器证书的签发证书"),
                                                             QStringLiteral("证书 (*.crt *.pem *.cer);;所有文件 (*)"));
    if (!files.isEmpty())
        dialog_->set_ca_file(files.first());
}

void TeamListChoice::try_list(const Given &given, std::function<void(const QString &, const QString &)> then)
{
    dialog_->show_result(QStringLiteral("正在连接 %1…").arg(given.first.short_text()), true);
    dialog_->set_trying(true);
    run_on_worker<std::pair<QString, QString>>(
        worker_owner_,
        [given] {
            QString summary;
            QString error = TeamList::test_connection(given.first, given.second, &summary);
            return std::pair{std::move(error), std::move(summary)};
        },
        [dialog = QPointer(dialog_), then = std::move(then)](std::pair<QString, QString> tried) {
            if (!dialog)
                return; // and this choice went with it
            dialog->set_trying(false);
            then(tried.first, tried.second);
        });
}

void TeamListChoice::test()
{
    const std::optional<Given> given = read();
    if (!given)
        return;
    try_list(*given, [dialog = dialog_, given](const QString &error, const QString &summary) {
        dialog->show_result(error.isEmpty() ? summary : error, error.isEmpty());
        if (error.isEmpty())
            show_certificate(dialog, *given, summary);
    });
}

void TeamListChoice::use()
{
    const std::optional<Given> given = read();
    if (!given)
        return;
    // Tried first, so that a mistake leaves the list in use as it is.
    const QString typed = dialog_->password();
    try_list(*given, [this, given, typed](const QString &error, const QString &) {
        if (!error.isEmpty()) {
            dialog_->show_result(error, false);
            return;
        }
        QString kept;
        if (!typed.isEmpty()) {
            QString why;
            const std::optional<QString> where = team_password::keep(given->first, given->second, &why);
            kept = where ? QStringLiteral("；密码已保存在%1").arg(*where)
                         : QStringLiteral("；密码未能保存（%1），下次启动时需再次输入").arg(why);
        }
        if (!switch_to_(given->first, given->second))
            return;
        emit used(given->first, kept);
        dialog_->accept();
    });
}
