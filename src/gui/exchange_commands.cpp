// Import, export and files dropped on the window.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"
#include "gui/window_geometry.h"
#include "gui/dialogs/export_dialog.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "core/store/config_file.h"
#include "core/exchange/export_csv.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Imports go from a list of paths through parsing and planning into a preview dialog, and the book
// changes only when that dialog's button leads to finish_import, which applies the plan, saves
// once and takes it back if the save fails. Exports open a dialog whose button leads to
// save_export, which copies records out of the book and writes them as CSV. Both halves rely on a
// window member, import_dialog or export_dialog, that is set once the dialog is shown; the
// finishing step returns at once when it is null.
const QString kImportTitle = QStringLiteral("导入服务器");
const QString kExportTitle = QStringLiteral("导出服务器");

} // namespace

void RemoteServerManager::import_servers()
{
    import_files(dialogs_->choose_files_to_open(
        this, kImportTitle, QStringLiteral("服务器列表 (*.csv *.txt *.rdp);;所有文件 (*)")));
}

void RemoteServerManager::import_files(const QStringList &paths)
{
    // Without this an empty list would reach the error box below with no reasons under its
    // heading.
    if (paths.isEmpty())
        return;
    if (import_dialog) { // one import at a time
        import_dialog->raise();
        return;
    }
    QList<ImportSource> sources;
    QStringList errors;
    QStringList formats;
    // One CSV whose header names its columns: the user may pick the address column.
    std::optional<std::pair<QByteArray, ImportParse>> lone_csv;
    // A bad file does not stop the others: of three paths with one unreadable, two become sources
    // and the third's message travels to the preview in plan.file_errors.
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        QString error;
        const std::optional<QByteArray> bytes = read_import_file(path, &error);
        if (!bytes) {
            errors.append(name + QStringLiteral("：") + error);
            continue;
        }
        ImportParse parsed = parse_import(*bytes, name);
        if (!parsed.error.isEmpty()) {
            errors.append(name + QStringLiteral("：") + parsed.error);
            continue;
        }
        if (!formats.contains(import_format_name(parsed.format)))
            formats.append(import_format_name(parsed.format));
        // Counts the paths given, not the files that parsed, so the column choice is offered only
        // when a single file was asked for.
        if (paths.size() == 1 && parsed.columns.size() > 1)
            lone_csv = std::pair(*bytes, parsed);
        // The entries are moved out only after lone_csv has taken its own copy of parsed.
        sources.append(ImportSource{name, std::move(parsed.entries)});
    }
    if (sources.isEmpty()) {
        dialogs_->show_error(this, QStringLiteral("无法导入：\n") + errors.join(u'\n'));
        return;
    }

    ImportPlan plan = plan_import(sources, *book);
    plan.file_errors = errors;
    const QString what = sources.size() == 1
                             ? QStringLiteral("文件：%1（%2）").arg(sources.first().file, formats.join(u'、'))
                             : QStringLiteral("%1 个文件（%2）").arg(sources.size()).arg(formats.join(u'、'));
    auto *dialog = new ImportPreviewDialog(this, std::move(plan), what, book->edit_dialog_list());
    if (lone_csv) {
        const QString name = sources.first().file;
        dialog->offer_address_columns(lone_csv->second.columns, lone_csv->second.address_column,
                                      [this, bytes = lone_csv->first, name](int column) {
                                          // Another column means parsing and planning again from
                                          // the captured bytes, so the file may change or vanish
                                          // on disk while the preview is open.
                                          ImportParse parsed = parse_import(bytes, name, column);
                                          return plan_import({ImportSource{name, std::move(parsed.entries)}}, *book);
                                      });
    }
    // Asks the dialog for its plan at each call instead of capturing one, because a new address
    // column brings a new plan.
    dialog->set_update_counter([this, dialog](std::optional<QString> forced) {
        return count_updates(dialog->plan(), *book, ImportGrouping{std::move(forced), group_for_new_server()});
    });
    QObject::connect(dialog->import_button, &QPushButton::clicked, this, &RemoteServerManager::finish_import);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->import_button);
    import_dialog = dialog;
}

void RemoteServerManager::finish_import()
{
    ImportPreviewDialog *dialog = import_dialog;
    if (!dialog)
        return;
    // The outcome serves twice: undo_import needs it to take the changes back, and the closing
    // message takes its counts from it.
    const ImportOutcome outcome = apply_import(dialog->plan(), *book, dialog->update_existing(),
                                               ImportGrouping{dialog->forced_group(), group_for_new_server()});
    // One save for the whole import; the file never holds half of it.
    if (!save_config()) {
        // Returning before accept() leaves the preview open, so the import can be tried again.
        undo_import(outcome, *book);
        return;
    }
    update_group_combobox();
    // New rows were put at the end of what is shown: show only what the
    // group filter and the search let through.
    if (group_var() != group_name::all || !search_entry->text().trimmed().isEmpty())
        table->show_group(group_var());
    dialog->accept();

    QString text = QStringLiteral("导入完成：添加 %1 台服务器").arg(outcome.added.size());
    // With 3 added, 2 replaced and 5 untouched the text names all three counts; with 0 untouched
    // the last part is left out, and without updating only the 3 is told.
    if (dialog->update_existing()) {
        text += QStringLiteral("，更新 %1 台").arg(outcome.replaced.size());
        if (const qsizetype unchanged = outcome.untouched; unchanged > 0)
            text += QStringLiteral("，%1 台无变化").arg(unchanged);
    }
    set_status(text);
    dialogs_->show_info(this, text);
}

void RemoteServerManager::export_servers()
{
    auto *dialog = new ExportDialog(this, table->rowCount(), selected_rows().size());
    QObject::connect(dialog->passwords_check, &QCheckBox::toggled, this, [this, dialog](bool on) {
        // Unticking the box below fires toggled again, this time with on false, so the question is
        // not asked twice.
        if (on && !dialogs_->ask_yes_no(dialog, QStringLiteral("导出的文件将以明文保存密码，任何拿到该文件的人都能登录这些服务器。\n"
                                                               "确定要包含密码吗?")))
            dialog->passwords_check->setChecked(false);
    });
    QObject::connect(dialog->export_button, &QPushButton::clicked, this, &RemoteServerManager::save_export);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->export_button);
    export_dialog = dialog;
}

void RemoteServerManager::save_export()
{
    ExportDialog *dialog = export_dialog;
    if (!dialog)
        return;
    // Taken before the file dialog: the table may change while it is open.
    const QList<ServerBook::RecordId> ids = dialog->selected_only() ? selected_records() : table->shown_records();
    const QString path = dialogs_->choose_file_to_save(dialog, kExportTitle, QStringLiteral("servers.csv"),
                                                       QStringLiteral("CSV 表格 (*.csv)"));
    if (path.isEmpty())
        return;

    const bool with_passwords = dialog->with_passwords();
    QList<ServerRecord> servers;
    servers.reserve(ids.size());
    for (ServerBook::RecordId id : ids) {
        const ServerRecord *record = book->record(id);
        if (!record)
            continue; // deleted by another copy meanwhile
        // Works on a copy, so the book keeps its password. The field is overwritten in both cases:
        // whatever the record itself holds there does not reach the file when passwords are left
        // out.
        ServerRecord server = *record;
        server.password = with_passwords ? book->password(id) : QString();
        servers.append(std::move(server));
    }
    // A file with passwords is written for its owner's eyes only. On failure the dialog stays open
    // and another path can be chosen.
    if (const QString error = write_file_atomically(path, servers_to_csv(servers, with_passwords),
                                                      with_passwords ? Readers::OwnerOnly : Readers::AsBefore); !error.isEmpty()) {
        dialogs_->show_error(dialog, QStringLiteral("导出失败: ") + error);
        return;
    }
    dialog->accept();
    // Counts the records written, not the ids taken earlier: 5 ids with one deleted meanwhile give
    // 4.
    set_status(QStringLiteral("已导出 %1 台服务器到 %2").arg(servers.size()).arg(QDir::toNativeSeparators(path)));
}
