#include "core/exchange/import_plan.h"

#include <QFileInfo>

#include <algorithm>

#include "core/model/ipv4.h"
#include "core/model/server_rules.h"
#include "core/model/text_safety.h"

#include "core/model/address_check.h"
#include "core/model/connection_settings.h"

#include <QHash>
#include <QSet>

namespace {

// Given to an added server whose line has no remark; an update keeps the old remark instead.
const QString kDefaultRemark = QStringLiteral("导入");

bool is_dotted_quad(const QString &ip)
{
    if (!is_valid_ip(ip))
        return false;
    // The length test matters because toInt() yields 0 on overflow: "99999999999" would pass the
    // value test alone. "256" has three digits and fails on its value.
    for (QStringView part : QStringView(ip).split(u'.')) {
        if (part.size() > 3 || part.toInt() > 255)
            return false;
    }
    return true;
}


// Returns the first problem found, or an empty string when the entry can be used. The parser's own
// refusal comes first, since the fields of such a line may mean nothing.
QString refusal_of(const ImportEntry &entry)
{
    if (!entry.refusal.isEmpty())
        return entry.refusal;
    // Lengths are checked before the fields are scanned or quoted in a message. A field of exactly
    // kMaxImportField characters still passes.
    for (const QString *field : {&entry.ip, &entry.port, &entry.username, &entry.password, &entry.remark, &entry.group}) {
        if (field->size() > kMaxImportField)
            return QStringLiteral("字段过长（超过 %1 个字符）").arg(kMaxImportField);
    }
    for (const QString *field : {&entry.ip, &entry.port, &entry.username, &entry.password, &entry.remark, &entry.group}) {
        // Line breaks and tabs belong in a remark; other control characters
        // mean a damaged file, or one made to mislead.
        if (has_unsafe_character(*field, field == &entry.remark))
            return QStringLiteral("含有控制字符");
    }
    if (entry.ip.isEmpty())
        return QStringLiteral("缺少IP地址");
    if (!is_dotted_quad(entry.ip) || !is_exact_ipv4(entry.ip))
        return QStringLiteral("IP地址格式不正确：") + entry.ip;
    // An empty port is no error, because port_of fills in the default later.
    if (!entry.port.isEmpty()) {
        if (const std::optional<QString> problem = port_problem(entry.port))
            return *problem + QStringLiteral("：") + entry.port;
    }
    // This name is reserved, so no server may be filed under it.
    if (entry.group == group_name::all)
        return QStringLiteral("“%1”不能用作分组名").arg(group_name::all);
    if (entry.settings.size() > kMaxImportField)
        return QStringLiteral("字段过长（超过 %1 个字符）").arg(kMaxImportField);
    if (!entry.settings.isEmpty()) {
        if (const std::optional<QString> problem = connection_settings_problem(read_connection_settings(entry.settings)))
            return QStringLiteral("连接选项有误：") + *problem;
    }
    return {};
}

// Keys and new records both take the port from here, so a line without a port and one that spells
// out the default count as the same server.
QString port_of(const ImportEntry &entry)
{
    return entry.port.isEmpty() ? server_default::port : entry.port;
}

} // namespace

qsizetype ImportPlan::coming_without_password(bool updating) const
{
    return std::count_if(lines.cbegin(), lines.cend(), [updating](const ImportLine &line) {
        return line.entry.password_unopened && (line.kind == ImportLine::Add || (updating && line.kind == ImportLine::Existing));
    });
}

qsizetype ImportPlan::count(ImportLine::Kind kind) const
{
    return std::count_if(lines.cbegin(), lines.cend(), [kind](const ImportLine &line) { return line.kind == kind; });
}

// Tallies all kinds in one pass, indexed by the kind's value; a new kind needs a larger array here
// and in the callers.
std::array<qsizetype, 4> ImportPlan::counts() const
{
    std::array<qsizetype, 4> counts = {};
    for (const ImportLine &line : lines)
        ++counts[line.kind];
    return counts;
}

ImportPlan plan_import(QList<ImportSource> sources, const ServerBook::KeyCounts &listed, ImportProgress *progress)
{
    ImportPlan plan;
    const bool several = sources.size() > 1;
    qsizetype total = 0;
    for (const ImportSource &source : std::as_const(sources))
        total += source.entries.size();
    plan.lines.reserve(total);
    QHash<ServerKey, qsizetype> seen; // key -> the line that brought it
    for (ImportSource &source : sources) {
        // Taken out of the source as it goes: a large import is held once.
        QList<ImportEntry> entries = std::move(source.entries);
        for (ImportEntry &entry : entries) {
            if (progress && plan.lines.size() % ImportProgress::kEvery == 0 && !progress->report(plan.lines.size(), total))
                return plan;
            ImportLine line{std::move(entry)};
            // A file that is one server (a profile, a .rdp) is named once.
            const bool whole_file = line.entry.source == source.file
                                    || line.entry.source == QFileInfo(source.file).fileName();
            if (several && !whole_file)
                line.entry.source = source.file + u':' + line.entry.source;
            else if (whole_file)
                line.entry.source = source.file;
            if (const QString why = refusal_of(line.entry); !why.isEmpty()) {
                line.kind = ImportLine::Refused;
                line.note = why;
            } else {
                const ServerKey key{line.entry.ip, port_of(line.entry)};
                if (const auto earlier = seen.constFind(key); earlier != seen.cend()) {
                    line.kind = ImportLine::Repeated;
                    line.note = QStringLiteral("与 %1 重复").arg(plan.lines.at(*earlier).entry.source);
                } else {
                    if (listed.value(key) > 0) {
                        line.kind = ImportLine::Existing;
                        line.note = QStringLiteral("列表中已有 %1:%2").arg(key.ip, key.port);
                    }
                    seen.insert(key, plan.lines.size());
                }
                if (!line.entry.note.isEmpty())
                    line.note = line.note.isEmpty() ? line.entry.note : line.note + QStringLiteral("；") + line.entry.note;
            }
            plan.lines.append(std::move(line));
        }
    }
    return plan;
}

ImportPlan plan_import(QList<ImportSource> sources, const ServerBook &book)
{
    return plan_import(std::move(sources), book.key_counts());
}

namespace {

QString group_name_for(const ImportEntry &entry, const ImportGrouping &grouping)
{
    // A forced group wins over the entry's own, which wins over the grouping's fallback. An empty
    // result, even a forced one, ends as group_name::fallback.
    QString group = grouping.forced.value_or(entry.group.isEmpty() ? grouping.fallback : entry.group);
    return group.isEmpty() ? group_name::fallback : group;
}

// The server after an update from the file's non-empty fields, or nullopt
// when nothing would change.
std::optional<ServerRecord> updated_record(const ServerBook &book, ServerBook::RecordId id, const ImportEntry &entry,
                                           const ImportGrouping &grouping)
{
    // The id may no longer be in the book; that counts as nothing to change.
    const ServerRecord *current = book.record(id);
    if (!current)
        return std::nullopt;
    ServerRecord changed = *current;
    if (!entry.username.isEmpty())
        changed.username = entry.username;
    // The same password, however it is held, is no change.
    if (!entry.password.isEmpty() && entry.password != book.password(id)) {
        // The encoded form belongs to the old password, so it is cleared along with the change.
        changed.password = entry.password;
        changed.encoded_password.clear();
    }
    if (!entry.remark.isEmpty())
        changed.remark = entry.remark;
    // The grouping's fallback alone does not move a listed server: a line without a group leaves
    // it where it is.
    if (grouping.forced || !entry.group.isEmpty())
        changed.group = group_name_for(entry, grouping);
    if (!entry.settings.isEmpty())
        changed.settings = entry.settings;
    if (changed == *current)
        return std::nullopt;
    return changed;
}

// A multi-hash, because the book may list the same address and port more than once. Built once per
// import to spare a search of the book for each line.
QMultiHash<ServerKey, ServerBook::RecordId> records_by_key(const ServerBook &book)
{
    QMultiHash<ServerKey, ServerBook::RecordId> existing;
    existing.reserve(book.size());
    for (qsizetype i = 0; i < book.size(); ++i)
        existing.insert(ServerKey{book.at(i).ip, book.at(i).port}, book.id_at(i));
    return existing;
}

// The list's servers that an existing line names, in the list's order.
QList<ServerBook::RecordId> named_by(const QMultiHash<ServerKey, ServerBook::RecordId> &existing, const ImportEntry &entry)
{
    // values() gives the latest insertion first, hence the sort.
    QList<ServerBook::RecordId> ids = existing.values(ServerKey{entry.ip, port_of(entry)});
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Changes nothing in the book. The totals count servers, not lines: a line naming two servers, one
// of them already equal, adds one to changed and one to unchanged.
UpdateCount count_updates(const ImportPlan &plan, const ServerBook &book, const ImportGrouping &grouping)
{
    UpdateCount count;
    if (plan.count(ImportLine::Existing) == 0)
        return count;
    // Runs parallel to plan.lines, with empty lists for lines that change nothing. It stays empty
    // altogether when the plan has no existing lines, so check its size before indexing.
    count.changes.resize(plan.lines.size());
    const QMultiHash<ServerKey, ServerBook::RecordId> existing = records_by_key(book);
    for (qsizetype i = 0; i < plan.lines.size(); ++i) {
        const ImportLine &line = plan.lines.at(i);
        if (line.kind != ImportLine::Existing)
            continue;
        QStringList &fields = count.changes[i];
        for (ServerBook::RecordId id : named_by(existing, line.entry)) {
            const std::optional<ServerRecord> updated = updated_record(book, id, line.entry, grouping);
            if (!updated) {
                ++count.unchanged;
                continue;
            }
            ++count.changed;
            // Cannot be null here, since updated_record found this id.
            const ServerRecord &before = *book.record(id);
            const std::pair<QString, bool> named[] = {
                {QStringLiteral("用户名"), updated->username != before.username},
                {QStringLiteral("密码"), updated->password != before.password
                                            || updated->encoded_password != before.encoded_password},
                {QStringLiteral("备注"), updated->remark != before.remark},
                {QStringLiteral("分组"), updated->group != before.group},
                {QStringLiteral("连接设置"), updated->settings != before.settings},
            };
            for (const auto &[name, changed] : named) {
                // Several servers may match one line; a field changed in more than one is named
                // once.
                if (changed && !fields.contains(name))
                    fields.append(name);
            }
        }
    }
    return count;
}

ImportApplier::ImportApplier(const ImportPlan &plan, ServerBook &book, bool update_existing, ImportGrouping grouping)
    : plan_(plan), book_(book), update_existing_(update_existing), grouping_(std::move(grouping))
{
    // Every group the list knows, once: asking the book per line would read
    // every record per line.
    groups_ = QSet<QString>(book.custom_groups().cbegin(), book.custom_groups().cend());
    // Counted as known, so it is not created as a custom group and undo does not delete it.
    groups_.insert(group_name::fallback);
    // Groups that only records mention count as known too, so undo leaves them alone.
    for (const ServerRecord &record : book.records())
        groups_.insert(record.group);
    const std::array<qsizetype, 4> counts = plan.counts();
    if (update_existing && counts[ImportLine::Existing] > 0)
        existing_ = records_by_key(book);
    book.reserve_more(counts[ImportLine::Add]);
}

// Besides naming the group, creates it in the book on first use and notes it for undo. Call it
// only for lines that are really applied.
QString ImportApplier::group_for(const ImportEntry &entry)
{
    const QString group = group_name_for(entry, grouping_);
    if (!groups_.contains(group)) {
        groups_.insert(group);
        book_.add_custom_group(group);
        outcome_.new_groups.append(group);
    }
    return group;
}

bool ImportApplier::apply_some(qsizetype count)
{
    const qsizetype end = std::min(plan_.lines.size(), next_ + count);
    // Each part applied together: one pass over the rows, one change for the view.
    QList<ServerRecord> added;
    QList<std::pair<ServerBook::RecordId, ServerRecord>> updates;
    for (; next_ < end; ++next_) {
        const ImportLine &line = plan_.lines.at(next_);
        const ImportEntry &entry = line.entry;
        if (line.kind == ImportLine::Add) {
            const QString group = group_for(entry);
            const bool group_login = entry.username.isEmpty() && grouping_.with_default_login.contains(group);
            added.append(ServerRecord{entry.ip,
                                      port_of(entry),
                                      entry.username.isEmpty() && !group_login ? server_default::username : entry.username,
                                      entry.password,
                                      ServerStatus::Unchecked,
                                      entry.remark.isEmpty() ? kDefaultRemark : entry.remark,
                                      group,
                                      {},
                                      entry.settings});
        } else if (line.kind == ImportLine::Existing && update_existing_) {
            for (ServerBook::RecordId id : named_by(existing_, entry)) {
                std::optional<ServerRecord> changed = updated_record(book_, id, entry, grouping_);
                if (!changed) {
                    ++outcome_.untouched;
                    continue;
                }
                if (grouping_.forced || !entry.group.isEmpty())
                    group_for(entry); // a new group becomes a custom group
                outcome_.replaced.append({id, *book_.record(id)});
                updates.append({id, std::move(*changed)});
            }
        }
    }
    outcome_.added.append(book_.add_many(std::move(added)));
    book_.replace_many(std::move(updates));
    return next_ == plan_.lines.size();
}

ImportOutcome apply_import(const ImportPlan &plan, ServerBook &book, bool update_existing,
                           const ImportGrouping &grouping)
{
    ImportApplier applier(plan, book, update_existing, grouping);
    applier.apply_some(plan.lines.size());
    return applier.outcome();
}

// Groups go last, when the added servers are gone and the replaced ones are back in their former
// groups. Replaced servers get their whole old record back, so edits made to them since the import
// are lost.
void undo_import(const ImportOutcome &outcome, ServerBook &book)
{
    book.remove(outcome.added);
    book.replace_many(outcome.replaced);
    for (const QString &group : outcome.new_groups)
        book.delete_group(group);
}
