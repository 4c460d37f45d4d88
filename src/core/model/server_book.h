#pragma once

#include "core/model/connection_settings.h"
#include "core/model/server_change.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The one owner of the server list: the records and the custom groups.
// Every record has an id that never changes while it exists, so a command
// always acts on its own record, even where two records share an address
// and port. Records keep the list's order; new ones go to the end. What the
// table shows of them (group, search, sort, "测试中") is the view's.
class ServerBook final : public QObject
{
    Q_OBJECT

public:
    using RecordId = quint64;
    // How many records have each address and port.
    using KeyCounts = QHash<ServerKey, int>;
    // Turns a stored password's encoded text into the password.
    using Decoder = std::function<QString(QStringView encoded)>;

    // Whether new records are shown whatever the table's group and search.
    enum class Shown { Always, IfMatching };
    // How records changed: by the user's edit here, or otherwise (another
    // copy's change, a group move, a measured status).
    enum class Change { Edited, Other };

    explicit ServerBook(Decoder decoder = {}, QObject *parent = nullptr);

    // Records, in list order.
    qsizetype size() const { return records_.size(); }
    bool isEmpty() const { return records_.isEmpty(); }
    const QList<ServerRecord> &records() const { return records_; }
    const ServerRecord &at(qsizetype index) const { return records_.at(index); }
    RecordId id_at(qsizetype index) const { return record_ids_.at(index); }
    const QList<RecordId> &record_ids() const { return record_ids_; }
    // nullptr once the record is gone.
    const ServerRecord *record(RecordId id) const;
    // The password itself, decoded if the record holds it encoded.
    QString password(RecordId id) const;
    // Whether any record has this address and port (exact text).
    bool contains(const QString &ip, const QString &port) const;
    // Whether a record other than `except` has this address and port: a
    // record may not move onto another's.
    bool taken_by_other(const ServerKey &key, RecordId except) const;
    // "address:port" of each server that would share its address and port
    // with another record were these records given `port`.
    QStringList clashes_with_port(const QList<RecordId> &ids, const QString &port) const;
    // The record's editable fields as a form shows them; nullopt once gone.
    std::optional<ServerFields> fields(RecordId id) const;
    // A copy that shares its data until either side changes: safe to read
    // on another thread while the book goes on.
    KeyCounts key_counts() const;

    // Appends records read from the file. `groups` replaces the custom
    // groups when the file had a groups line.
    void load(QList<ServerRecord> records, const std::optional<QStringList> &groups);
    // Appends a record, shown whatever group the table shows.
    RecordId add(ServerRecord record);
    // Room for `count` more records, made at once: a large import grows the
    // list in parts without copying it at each.
    void reserve_more(qsizetype count);
    // Appends many, with one signal; returns their ids in order.
    QList<RecordId> add_many(QList<ServerRecord> records);
    void remove(const QList<RecordId> &ids);
    // Replaces a record's fields in place.
    void replace(RecordId id, ServerRecord record);
    // The same for many records at once, in one pass and one change signal.
    void replace_many(QList<std::pair<RecordId, ServerRecord>> records);
    // A person's change, applied to each record as it is now: only the
    // change's fields are set, and the status goes back to "未检测". Records
    // gone meanwhile are skipped. One change signal (Edited).
    // `settings` lays the parts it sets over each record's own.
    void apply(const QList<RecordId> &ids, const ServerChange &change, const ConnectionSettingsEdit &settings = {});
    // Moves these records to `group`, which becomes a custom group unless it
    // is the default group or one already.
    void assign_group(const QList<RecordId> &ids, const QString &group);
    // Moves the group's records to the default group and forgets the name.
    void delete_group(const QString &group);
    // Takes changes made elsewhere (another copy of the list): `removed` go,
    // `changed` take their new fields in place, `added` are appended (shown
    // where the table's group and search would show them), and the custom
    // groups become `groups`. Returns the ids of the added records.
    QList<RecordId> take_changes(const QList<RecordId> &removed, QList<std::pair<RecordId, ServerRecord>> changed,
                                 QList<ServerRecord> added, const QStringList &groups);
    // A probe's result. Taken only while the record still has the address
    // and port it was measured for: a result belongs to its address.
    void set_status(RecordId id, const ServerKey &measured, ServerStatus status);

    // Custom groups.
    const QStringList &custom_groups() const { return custom_groups_; }
    void add_custom_group(const QString &name);
    // A reserved name, a custom group or some record's group.
    bool group_exists(const QString &name) const;
    // The group filter box's list: both reserved names, the custom groups,
    // then the records' groups, each name once.
    QStringList filter_list() const;
    // The edit dialog's list: "默认分组", the custom groups, then the
    // records' groups, each name once.
    QStringList edit_dialog_list() const;

signals:
    void records_added(const QList<ServerBook::RecordId> &ids, ServerBook::Shown shown);
    // Before the records go; `ids` sorted.
    void records_about_to_be_removed(const QList<ServerBook::RecordId> &ids);
    // Before the fields of these records change (not a measured status).
    void records_about_to_change(const QList<ServerBook::RecordId> &ids);
    // `ids` sorted.
    void records_changed(const QList<ServerBook::RecordId> &ids, ServerBook::Change change);
    // Any record may have changed.
    void all_records_changed();
    // This copy's own change to the records or the custom groups: what its
    // store writes next. Not a measured status, nor others' changes taken in.
    void edited();
    // The groups the filter box lists may differ now.
    void groups_changed();

private:
    qsizetype index_of(RecordId id) const;
    void ensure_key_index() const;
    void put_records(QList<std::pair<RecordId, ServerRecord>> records, Change change);
    void remove_records(const QList<RecordId> &ids);
    void changed_here();
    QStringList with_distinct_groups(QStringList names) const;

    Decoder decoder_;
    QList<ServerRecord> records_;
    QList<RecordId> record_ids_; // grows with the list: sorted
    RecordId next_record_id_ = 1;
    QStringList custom_groups_;

    mutable KeyCounts key_counts_;
    mutable bool key_index_valid_ = false;
};
