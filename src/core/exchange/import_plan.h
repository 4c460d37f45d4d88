#pragma once

#include "core/model/server_rules.h"

#include "core/model/server_book.h"
#include "core/exchange/import_formats.h"

#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

// What an import would do, line by line, before anything changes.
struct ImportLine
{
    enum Kind {
        Add,      // a new server
        Existing, // the list has this address and port: skipped, or updated on request
        Repeated, // an earlier line of the import has it: skipped
        Refused,  // not a usable server; `note` says why
    };
    ImportEntry entry;
    Kind kind = Add;
    QString note = {};
    // It takes a credential the list had before, or names a personal one it
    // was not given (see link_import_credentials).
    bool existing_credential = false;
    bool personal_refused = false;
};

struct ImportPlan
{
    QList<ImportLine> lines;
    // Files refused whole: "name: why".
    QStringList file_errors;

    qsizetype count(ImportLine::Kind kind) const;
    // The servers that come in (added, and with `updating` those updated)
    // without the password the file holds for them.
    qsizetype coming_without_password(bool updating) const;
    // Lines of each kind, by kind, in one pass.
    std::array<qsizetype, 4> counts() const;
};

// One file's entries, named by `file` when there are several.
struct ImportSource
{
    QString file;
    QList<ImportEntry> entries;
};

// Checks every entry (address, port 1 to 65535, field lengths, group name)
// and finds those the list (`listed`) or an earlier line already has. The
// entries move into the plan. With `progress`, reports how far it came
// and stops when told to (the plan is then incomplete).
ImportPlan plan_import(QList<ImportSource> sources, const ServerBook::KeyCounts &listed,
                       ImportProgress *progress = nullptr);
ImportPlan plan_import(QList<ImportSource> sources, const ServerBook &book);

// How the import's servers are grouped.
struct ImportGrouping
{
    std::optional<QString> forced; // every server goes here, whatever the file says
    QString fallback;              // for servers the file gives no group
    // Groups with a default credential: a server the file gives no account
    // keeps none there, and logs in with its group's.
    QSet<QString> with_default_login = {};
};

// What an import changed, so that it can be taken back.
struct ImportOutcome
{
    QList<ServerBook::RecordId> added;
    QList<std::pair<ServerBook::RecordId, ServerRecord>> replaced; // with the record before
    QStringList new_groups;
    qsizetype untouched = 0; // servers the list has, that an update left as they were
};

// Adds the plan's new servers with status "未检测" (remark "导入" and user
// "administrator" where the file gives none, port 3389 likewise), creates
// new groups as custom groups and, with `update_existing`, writes the
// file's non-empty fields over the servers the list already has.
ImportOutcome apply_import(const ImportPlan &plan, ServerBook &book, bool update_existing,
                           const ImportGrouping &grouping);

// The same a part at a time, so that a window stays answering between the
// parts. The book may change between them (a status measured, another
// copy's change taken in): every part reads it afresh.
class ImportApplier
{
public:
    ImportApplier(const ImportPlan &plan, ServerBook &book, bool update_existing, ImportGrouping grouping);

    // Applies up to `count` more lines of the plan; true once every line is.
    bool apply_some(qsizetype count);
    qsizetype lines_done() const { return next_; }
    const ImportOutcome &outcome() const { return outcome_; }

private:
    QString group_for(const ImportEntry &entry);

    const ImportPlan &plan_;
    ServerBook &book_;
    bool update_existing_;
    ImportGrouping grouping_;
    QSet<QString> groups_; // every group the list knows
    QMultiHash<ServerKey, ServerBook::RecordId> existing_;
    qsizetype next_ = 0;
    ImportOutcome outcome_;
};

void undo_import(const ImportOutcome &outcome, ServerBook &book);

// Of the plan's servers that the list already has, how many an update
// would change and how many it would leave as they are.
struct UpdateCount
{
    qsizetype changed = 0;
    qsizetype unchanged = 0;
    // By the plan's line: the names of the fields an update would change
    // ("用户名", "密码", "备注", "分组", "连接设置"); empty where none.
    QList<QStringList> changes = {};
};
UpdateCount count_updates(const ImportPlan &plan, const ServerBook &book, const ImportGrouping &grouping);

inline constexpr qsizetype kMaxImportField = kMaxFieldLength;
