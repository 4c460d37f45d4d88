#pragma once

#include "core/exchange/credential_import.h"
#include "gui/import_run.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class ImportPreviewDialog;
class WindowContext;

// One import, from the files read (on a worker where they are large or
// another manager's) through the preview to its servers written together:
// the list's saves are held meanwhile, and a cancelled or refused import is
// taken back whole. It ends with `finished`, and goes.
class ImportSession final : public QObject
{
    Q_OBJECT

public:
    explicit ImportSession(WindowContext &window);
    ~ImportSession() override;

    // Reads the files and shows what an import of them would do;
    // `master_passwords` by path, for files sealed under one.
    void read(const QStringList &paths, const QHash<QString, QString> &master_passwords = {});
    // The preview of what was read elsewhere (the list file copied into a
    // team list); `groups`: its custom groups, brought along too.
    void preview(PreparedImport prepared, const QStringList &groups);
    // A second import asked for meanwhile: the preview comes forward.
    void raise();
    // Files are being read or servers written.
    bool running() const { return run_ != nullptr; }
    // A save of the list failed while it ran: said once the import is taken back.
    void keep_save_error(const QString &error) { save_error_ = error; }

signals:
    void finished();

private:
    // `paths` and `master_passwords`: what it was read from, to read again
    // with the master passwords it asks for.
    void show_preview(PreparedImport prepared, const QStringList &paths = {},
                      const QHash<QString, QString> &master_passwords = {});
    void carry_out();
    void apply_step();
    // Writes the import's servers, held until now; end_import follows.
    void release_saves(bool background);
    // `not_done`: the import was cancelled or not saved, and is taken back
    // (with what the status line says, if anything).
    void end_import(std::optional<QString> not_done);
    // `at_once`: shown now (large work), else only once it takes a while.
    void open_progress(const QString &text, bool at_once);
    void end_run();
    void end();

    WindowContext &w_;
    QPointer<ImportPreviewDialog> dialog_;
    std::unique_ptr<ImportRun> run_;
    // The custom groups an import from the list file brings along.
    QStringList groups_;
    // The credentials the import shown makes, once it is carried out.
    QList<ImportedCredential> credentials_;
    QHash<QString, QString> group_defaults_; // see PreparedImport::group_defaults
    QString save_error_;
    // A file's master password asked so far, by path.
    QHash<QString, int> master_tries_;
    static constexpr int kMasterPasswordTries = 3;
    bool credentials_pending_ = false; // being written before the import goes on
    bool ended_ = false;
};
