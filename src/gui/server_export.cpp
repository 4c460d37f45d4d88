// Export: the servers to a CSV file.
#include "gui/server_export.h"

#include "core/exchange/export_csv.h"
#include "core/store/config_file.h"
#include "core/store/list_credentials.h"
#include "gui/dialogs.h"
#include "gui/dialogs/export_dialog.h"
#include "gui/server_list_widget.h"
#include "gui/server_table_model.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"

#include <QDir>

namespace {

const QString kExportTitle = QStringLiteral("导出服务器");

} // namespace

ServerExport::ServerExport(WindowContext &window) : QObject(&window), w_(window) {}

void ServerExport::export_servers()
{
    // The two counts are those at opening; save() reads the rows again. The question about
    // passwords runs later and finds its parent through dialog_.
    auto *dialog = new ExportDialog(w_.window, w_.list->model()->rowCount(), w_.list->selected_rows().size(), [this] {
        return w_.dialogs.ask_yes_no(dialog_, QStringLiteral("导出的文件将以明文保存密码，任何拿到该文件的人都能登录这些服务器。\n"
                                                             "确定要包含密码吗?"));
    });
    QObject::connect(dialog, &ExportDialog::export_requested, this, &ServerExport::save);
    dialog->adjustSize();
    center_window(dialog);
    // Set before the dialog is shown, because both the password question and save() reach the
    // dialog through this pointer.
    dialog_ = dialog;
    show_modal(dialog, dialog->first_focus());
}

void ServerExport::save(bool selected_only, bool with_passwords)
{
    // The QPointer turns null once the dialog is destroyed, and then there is nothing to export
    // for.
    ExportDialog *dialog = dialog_;
    if (!dialog)
        return;
    // Taken before the file dialog: the table may change while it is open.
    const QList<ServerBook::RecordId> ids = selected_only ? w_.list->selected_records() : w_.list->model()->shown_records();
    const QString path = w_.dialogs.choose_file_to_save(dialog, kExportTitle, QStringLiteral("servers.csv"),
                                                       QStringLiteral("CSV 表格 (*.csv)"));
    // Cancelling the file choice leaves the export dialog open with its settings.
    if (path.isEmpty())
        return;

    QList<ServerRecord> servers;
    servers.reserve(ids.size());
    for (ServerBook::RecordId id : ids) {
        const ServerRecord *record = w_.book->record(id);
        if (!record)
            continue; // deleted by another copy meanwhile
        ServerRecord server = *record;
        // The field is overwritten in both cases, so without passwords the copy carries an empty
        // one whatever the record held.
        server.password = with_passwords ? w_.book->password(id) : QString();
        servers.append(std::move(server));
    }
    if (const QString error = write_file_atomically(path, servers_to_csv(servers, with_passwords, w_.credentials->current()),
                                                      with_passwords ? Readers::OwnerOnly : Readers::AsBefore); !error.isEmpty()) {
        // The dialog is accepted only after a successful write, so the user can try another path
        // from here.
        w_.dialogs.show_error(dialog, QStringLiteral("导出失败: ") + error);
        return;
    }
    dialog->accept();
    // Counts the servers written, so a skipped one is left out: 5 ids with 1 deleted meanwhile
    // report 4.
    w_.say(QStringLiteral("已导出 %1 台服务器到 %2").arg(servers.size()).arg(QDir::toNativeSeparators(path)));
}
