#pragma once

// The window's import while it runs: shared by the import commands and
// the window's saves, which wait for the import's own.
#include "core/exchange/import_plan.h"

#include <QHash>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>

#include <memory>

// What the files hold, planned: made on a worker thread for a large import.
struct PreparedImport
{
    ImportPlan plan;
    QStringList formats;
    QString first_file;
    qsizetype sources = 0;
    // One CSV whose header names its columns: the user may pick the address
    // column, and the file is read again with it.
    QStringList columns;
    int address_column = -1;
    QByteArray lone_csv;
    // Files sealed under a master password that was not given (their paths):
    // asked for, and read again.
    QStringList wanting_master;
    QStringList wrong_master; // of those, the ones whose given master password was wrong
    // Servers that come without their password: this computer cannot open it.
    qsizetype unopened_passwords = 0;
    // Another list's groups' default credentials (group → credential name),
    // carried along where the groups have none here.
    QHash<QString, QString> group_defaults = {};
};

// An import made in steps, while it runs.
struct ImportRun
{
    std::shared_ptr<ImportProgress> progress = std::make_shared<ImportProgress>();
    QPointer<QProgressDialog> dialog;
    std::unique_ptr<ImportApplier> applier;
    // The list's saves are held while the import's servers go in.
    bool holds_saves = false;
};

