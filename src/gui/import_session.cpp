// An import: the files read, the preview, the servers written together.
#include "gui/import_session.h"

#include "core/exchange/credential_import.h"
#include "core/process/worker_thread.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"
#include "gui/dialogs.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "gui/server_list_widget.h"
#include "gui/server_table_model.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kImportTitle = QStringLiteral("导入服务器");

} // namespace

namespace {

// Larger imports are made in steps behind a progress dialog, so that the
// window goes on answering; smaller ones take less than a blink at once.
constexpr qint64 kStepwiseImportBytes = 1024 * 1024;
constexpr qsizetype kStepwiseImportLines = 20'000;
// Lines applied between two turns of the event loop.
constexpr qsizetype kImportLinesPerStep = 20'000;

struct ImportFile
{
    QString name;
    QByteArray bytes;
    QString path;
    std::optional<QString> master_password; // mRemoteNG's, where the user gave one
};

constexpr std::chrono::milliseconds kProgressShownAfter{400};
constexpr qint64 kLargeImportBytes = 1024 * 1024;

// "0.4 MB", or below a megabyte "12 KB".
QString size_text(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(std::max<qint64>(1, (bytes + 1023) / 1024));
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

QProgressDialog *make_progress_dialog(QWidget *parent, const QString &text, bool at_once)
{
    auto *dialog = new QProgressDialog(text, QStringLiteral("取消"), 0, ImportProgress::kWhole, parent);
    dialog->setObjectName(QStringLiteral("import_progress"));
    dialog->setWindowTitle(kImportTitle);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Small work shows none unless it takes a while: its preview comes
    // before a box would have been drawn (under Wine a first box with
    // Chinese text alone takes seconds).
    dialog->setMinimumDuration(at_once ? 0 : int(kProgressShownAfter.count()));
    dialog->setValue(0);
    if (at_once)
        dialog->show();
    return dialog;
}

} // namespace

namespace {

PreparedImport prepare_import(const QList<ImportFile> &files, const QStringList &read_errors,
                                                   const ServerBook::KeyCounts &listed, ImportProgress *progress,
                                                   const NameResolver &resolve)
{
    PreparedImport prepared;
    QStringList errors = read_errors;
    QList<ImportSource> sources;
    const int span = ImportProgress::kWhole / 2 / int(std::max<qsizetype>(files.size(), 1));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ImportFile &file = files[i];
        if (progress)
            progress->set_span(int(i) * span, int(i + 1) * span);
        ImportContext context;
        context.path = file.path;
        context.master_password = file.master_password;
        ImportParse parsed = parse_import(file.bytes, file.name, std::nullopt, progress, context);
        if (progress && progress->cancelled())
            return prepared;
        // Not given, or given wrong: asked (again), as the window decides.
        if (parsed.wants_master_password) {
            prepared.wanting_master.append(file.path);
            if (file.master_password)
                prepared.wrong_master.append(file.path);
            continue;
        }
        if (!parsed.error.isEmpty()) {
            errors.append(file.name + QStringLiteral("：") + parsed.error);
            continue;
        }
        prepared.unopened_passwords += parsed.unopened_passwords;
        if (!prepared.formats.contains(import_format_name(parsed.format)))
            prepared.formats.append(import_format_name(parsed.format));
        if (files.size() == 1 && parsed.columns.size() > 1) {
            prepared.columns = parsed.columns;
            prepared.address_column = parsed.address_column;
            prepared.lone_csv = file.bytes;
        }
        if (sources.isEmpty())
            prepared.first_file = file.name;
        sources.append(ImportSource{file.name, std::move(parsed.entries)});
    }
    prepared.sources = sources.size();
    // Other managers name their servers: the names resolved here, off the
    // window's thread.
    resolve_import_names(sources, resolve);
    if (progress)
        progress->set_span(ImportProgress::kWhole / 2, ImportProgress::kWhole);
    prepared.plan = plan_import(std::move(sources), listed, progress);
    prepared.plan.file_errors = errors;
    return prepared;
}

} // namespace

ImportSession::ImportSession(WindowContext &window) : QObject(&window), w_(window)
{
    w_.import = this;
}

ImportSession::~ImportSession()
{
    // A worker still reading stops soon, and is waited for.
    if (run_)
        run_->progress->cancel();
}

void ImportSession::raise()
{
    if (dialog_)
        dialog_->raise();
}

void ImportSession::end()
{
    if (std::exchange(ended_, true))
        return;
    if (w_.import == this)
        w_.import = nullptr;
    emit finished();
    deleteLater();
}

void ImportSession::read(const QStringList &paths, const QHash<QString, QString> &master_passwords)
{
    // A list this copy cannot write (a reader's account, the connection
    // lost) is said before any file is read.
    if (w_.read_only()) {
        end();
        return;
    }
    QList<ImportFile> files;
    QStringList errors;
    qint64 total_bytes = 0;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        QString error;
        std::optional<QByteArray> bytes = read_import_file(path, &error);
        if (!bytes) {
            errors.append(name + QStringLiteral("：") + error);
            continue;
        }
        total_bytes += bytes->size();
        std::optional<QString> master;
        if (const auto given = master_passwords.constFind(path); given != master_passwords.cend())
            master = *given;
        files.append(ImportFile{name, std::move(*bytes), path, master});
    }
    // Other managers' files are read on the worker however small: a Remmina
    // profile may send the reading to the Secret Service (which may ask to
    // unlock its keyring), and each mRemoteNG password costs a key derivation.
    const bool slow = std::any_of(files.cbegin(), files.cend(), [](const ImportFile &file) {
        return file.name.endsWith(QLatin1String(".remmina"), Qt::CaseInsensitive)
            || file.name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
            || file.name.endsWith(QLatin1String(".rdg"), Qt::CaseInsensitive);
    });
    if (total_bytes <= kStepwiseImportBytes && !slow) {
        // Here on the window's thread only where no name needs the network.
        bool names = false;
        const NameResolver none = [&names](const QString &) {
            names = true;
            return QString();
        };
        PreparedImport prepared = prepare_import(files, errors, w_.book->key_counts(), nullptr, none);
        if (!names) {
            show_preview(std::move(prepared), paths, master_passwords);
            return;
        }
    }

    // Read on a worker thread; the window shows how far it came.
    run_ = std::make_unique<ImportRun>();
    const std::shared_ptr<ImportProgress> progress = run_->progress;
    open_progress(QStringLiteral("正在读取 %1 的服务器列表……").arg(size_text(total_bytes)),
                         total_bytes > kLargeImportBytes);
    run_on_worker<PreparedImport>(
        this,
        [files = std::move(files), errors, listed = w_.book->key_counts(), progress,
         resolve = w_.options.name_resolver ? w_.options.name_resolver : system_name_resolver()] {
            return prepare_import(files, errors, listed, progress.get(), resolve);
        },
        [this, paths, master_passwords](PreparedImport prepared) {
            const bool cancelled = run_->progress->cancelled();
            end_run();
            if (!cancelled) {
                show_preview(std::move(prepared), paths, master_passwords);
                return;
            }
            w_.say(QStringLiteral("导入已取消"));
            end();
        });
}

void ImportSession::open_progress(const QString &text, bool at_once)
{
    QProgressDialog *dialog = make_progress_dialog(w_.window, text, at_once);
    run_->dialog = dialog;
    const std::shared_ptr<ImportProgress> progress = run_->progress;
    QObject::connect(dialog, &QProgressDialog::canceled, dialog, [progress] { progress->cancel(); });
    auto *ticker = new QTimer(dialog);
    QObject::connect(ticker, &QTimer::timeout, dialog, [dialog, progress] {
        if (!progress->cancelled())
            dialog->setValue(progress->reached());
    });
    ticker->start(100);
}

void ImportSession::end_run()
{
    if (run_ && run_->dialog)
        run_->dialog->close();
    run_.reset();
}

void ImportSession::show_preview(PreparedImport prepared, const QStringList &paths,
                                 const QHash<QString, QString> &master_passwords)
{
    // Sealed under a master password of the user's: asked for, and every
    // file read again with it (a wrong one then refuses that file whole).
    if (!prepared.wanting_master.isEmpty()) {
        if (master_passwords.isEmpty())
            master_tries_.clear(); // a new import
        QHash<QString, QString> given = master_passwords;
        QStringList still = paths;
        for (const QString &path : std::as_const(prepared.wanting_master)) {
            const QString name = QFileInfo(path).fileName();
            const bool wrong = prepared.wrong_master.contains(path);
            // Three tries, as the first prompt's: then that file is left out.
            if (wrong && master_tries_.value(path) >= kMasterPasswordTries) {
                w_.dialogs.show_error(w_.window, QStringLiteral("%1 的主密码不正确（已试 %2 次），这个文件没有导入").arg(name).arg(kMasterPasswordTries));
                still.removeAll(path);
                given.remove(path);
                continue;
            }
            const std::optional<QString> typed = w_.dialogs.ask_password(
                w_.window, kImportTitle,
                wrong ? QStringLiteral("%1 的主密码不正确，请重新输入（第 %2 次，共 %3 次）：")
                            .arg(name)
                            .arg(master_tries_.value(path) + 1)
                            .arg(kMasterPasswordTries)
                      : QStringLiteral("%1 设有 mRemoteNG 主密码。\n请输入主密码：").arg(name));
            if (!typed) {
                w_.say(QStringLiteral("导入已取消"));
                end();
                return;
            }
            ++master_tries_[path];
            given.insert(path, *typed);
        }
        if (still.isEmpty())
            end();
        else
            read(still, given);
        return;
    }
    master_tries_.clear();
    if (prepared.sources == 0) {
        w_.dialogs.show_error(w_.window, QStringLiteral("无法导入：\n") + prepared.plan.file_errors.join(u'\n'));
        end();
        return;
    }
    QString what = prepared.sources == 1
                       ? QStringLiteral("文件：%1（%2）").arg(prepared.first_file, prepared.formats.join(u'、'))
                       : QStringLiteral("%1 个文件（%2）").arg(prepared.sources).arg(prepared.formats.join(u'、'));
    if (const qsizetype without = prepared.plan.coming_without_password(false); without > 0)
        what += QStringLiteral("；%1 台服务器的密码在本机解不开，将不带密码导入").arg(without);
    // A file may name anyone's credentials: a personal one (this user's own
    // login) only with a yes.
    bool take_personal = false;
    if (const QStringList personal = personal_credentials_named(prepared.plan, w_.credentials->current()); !personal.isEmpty()) {
        take_personal = w_.dialogs.ask_yes_no(
            w_.window, QStringLiteral("要导入的服务器使用您的个人凭据“%1”：连接它们时会发送您自己的账号和密码。\n"
                                 "只有您信任这个文件中的地址时才选“是”；选“否”则这些服务器使用文件中的账号。\n"
                                 "让它们使用您的个人凭据吗？")
                      .arg(personal.join(QStringLiteral("”、“"))));
    }
    credentials_ =
        link_import_credentials(prepared.plan, w_.credentials->current(), w_.credentials->available(), take_personal);
    group_defaults_ = w_.credentials->available() ? prepared.group_defaults : QHash<QString, QString>();
    auto *dialog = new ImportPreviewDialog(w_.window, std::move(prepared.plan), what, w_.book->edit_dialog_list());
    if (!prepared.columns.isEmpty()) {
        dialog->offer_address_columns(prepared.columns, prepared.address_column,
                                      [this, bytes = prepared.lone_csv, name = prepared.first_file, take_personal](int column) {
                                          ImportParse parsed = parse_import(bytes, name, column);
                                          ImportPlan plan = plan_import({ImportSource{name, std::move(parsed.entries)}}, *w_.book);
                                          credentials_ = link_import_credentials(
                                              plan, w_.credentials->current(), w_.credentials->available(), take_personal);
                                          return plan;
                                      });
    }
    dialog->set_update_counter([this, dialog](std::optional<QString> forced) {
        return count_updates(dialog->plan(), *w_.book, ImportGrouping{std::move(forced), w_.group_for_new_server()});
    });
    QObject::connect(dialog, &ImportPreviewDialog::import_requested, this, &ImportSession::carry_out);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->first_focus());
    dialog_ = dialog;
    // Closed without importing: over.
    QObject::connect(dialog, &QObject::destroyed, this, [this] {
        if (!run_ && !credentials_pending_)
            end();
    });
}

void ImportSession::carry_out()
{
    if (w_.read_only(true))
        return;
    ImportPreviewDialog *dialog = dialog_;
    if (!dialog || run_)
        return;
    // The credentials the servers will refer to exist before the servers do
    // (on a team list once the database has them): then the import goes on.
    if (!credentials_.isEmpty() || !group_defaults_.isEmpty()) {
        if (std::exchange(credentials_pending_, true))
            return;
        w_.credentials->update(making_credentials(credentials_, group_defaults_), [this](const QString &error) {
            credentials_pending_ = false;
            if (!error.isEmpty()) {
                w_.dialogs.show_error(dialog_ ? static_cast<QWidget *>(dialog_) : w_.window,
                                     QStringLiteral("导入失败: ") + error);
                if (!dialog_)
                    end();
                return;
            }
            credentials_.clear();
            group_defaults_.clear();
            w_.refresh_credentials();
            if (dialog_)
                carry_out();
            else
                end();
        });
        return;
    }
    run_ = std::make_unique<ImportRun>();
    run_->applier = std::make_unique<ImportApplier>(
        dialog->plan(), *w_.book, dialog->update_existing(),
        ImportGrouping{dialog->forced_group(), w_.group_for_new_server(), groups_with_default_login(w_.credentials->current())});
    // The list never holds half an import: its servers are written together.
    w_.lists->hold_saves();
    run_->holds_saves = true;
    if (dialog->plan().lines.size() <= kStepwiseImportLines) {
        run_->applier->apply_some(dialog->plan().lines.size());
        release_saves(false);
        return;
    }
    open_progress(QStringLiteral("正在导入 %1 行……").arg(dialog->plan().lines.size()), true);
    apply_step();
}

void ImportSession::apply_step()
{
    ImportRun &run = *run_;
    if (run.progress->cancelled() || !dialog_) {
        end_import(QStringLiteral("导入已取消"));
        return;
    }
    const bool done = run.applier->apply_some(kImportLinesPerStep);
    const ImportPlan &plan = dialog_->plan();
    run.progress->report(run.applier->lines_done(), plan.lines.size() + plan.lines.size() / 4);
    if (!done) {
        QTimer::singleShot(0, this, &ImportSession::apply_step);
        return;
    }
    // The list's text is made on a worker: for a list this large it takes seconds.
    if (run.dialog) {
        run.dialog->setLabelText(QStringLiteral("正在保存……"));
        run.dialog->setCancelButton(nullptr);
    }
    release_saves(true);
}

void ImportSession::release_saves(bool background)
{
    run_->holds_saves = false;
    w_.lists->release_saves(true, background,
                          [this](bool saved) { end_import(saved ? std::optional<QString>() : QString()); });
}

void ImportSession::end_import(std::optional<QString> not_done)
{
    ImportPreviewDialog *dialog = dialog_;
    const ImportOutcome outcome = run_->applier->outcome();
    const bool held = run_->holds_saves;
    end_run();
    if (not_done) {
        groups_.clear();
        // Cancelled, or the save failed (its box said why): the list is as
        // before, and its undoing is nothing to write.
        if (!held)
            w_.lists->hold_saves();
        undo_import(outcome, *w_.book);
        w_.lists->release_saves(false);
        if (!not_done->isEmpty())
            w_.say(*not_done);
        // The box comes with the list as it was before, not with the rows
        // the import is taking back.
        if (const QString error = std::exchange(save_error_, {}); !error.isEmpty())
            w_.dialogs.show_error(w_.window, QStringLiteral("保存配置失败: ") + error);
        // The preview, still open, may be tried again.
        if (!dialog_)
            end();
        return;
    }
    // Custom groups of a list file copied in, those without servers too:
    // written together.
    const QStringList groups = std::exchange(groups_, {});
    w_.lists->hold_saves();
    for (const QString &group : groups) {
        if (!w_.book->group_exists(group))
            w_.book->add_custom_group(group);
    }
    w_.lists->release_saves(true);
    // New rows were put at the end of what is shown: show only what the
    // group filter and the search let through.
    if (w_.group_shown() != group_name::all || !w_.list->search_box()->text().trimmed().isEmpty())
        w_.list->model()->show_group(w_.group_shown());
    const bool update_existing = dialog && dialog->update_existing();
    if (dialog)
        dialog->accept();

    QString text = QStringLiteral("导入完成：添加 %1 台服务器").arg(outcome.added.size());
    if (update_existing) {
        text += QStringLiteral("，更新 %1 台").arg(outcome.replaced.size());
        if (const qsizetype unchanged = outcome.untouched; unchanged > 0)
            text += QStringLiteral("，%1 台无变化").arg(unchanged);
    }
    w_.say(text);
    w_.dialogs.show_info(w_.window, text);
    end();
}

void ImportSession::preview(PreparedImport prepared, const QStringList &groups)
{
    groups_ = groups;
    show_preview(std::move(prepared));
}
