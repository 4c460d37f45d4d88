#pragma once

#include "core/model/server_record.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The one owner of the server list: the records, the custom groups and the
// rows the table shows. Every record has an id that never changes while it
// exists, so a row always acts on its own record, even where two records
// share an address and port. Used on the UI thread only.
//
// Records keep the list's order; new ones go to the end. The rows are the
// table's contents in table order: the records of the group last shown
// that match the search, plus records added since (a new record always gets
// a row, at the end or at its place in the sort order). Rows have ids of
// their own, new for every row, so that a worker can tell that "its" row
// has left the table even when the same record is shown again.
class ServerBook final : public QObject
{
    Q_OBJECT

public:
    using RecordId = quint64;
    using RowId = quint64;
    // Turns a stored password's encoded text into the password.
    using Decoder = std::function<QString(QStringView encoded)>;

    struct Row
    {
        RowId id = 0;
        RecordId record = 0;
        bool testing = false; // shows "测试中" in place of the record's status
        // While sorted: the sorted field's value when the row took its place.
        // The table's order is by these, so it holds while the monitor or an
        // edit changes the values (rows never move under the mouse for that).
        QString sorted_by = {};
    };

    explicit ServerBook(Decoder decoder = {}, QObject *parent = nullptr);

    // Records, in list order.
    qsizetype size() const { return records_.size(); }
    bool isEmpty() const { return records_.isEmpty(); }
    const QList<ServerRecord> &records() const { return records_; }
    const ServerRecord &at(qsizetype index) const { return records_.at(index); }
    RecordId id_at(qsizetype index) const { return record_ids_.at(index); }
    // nullptr once the record is gone.
    const ServerRecord *record(RecordId id) const;
    // The password itself, decoded if the record holds it encoded.
    QString password(RecordId id) const;
    // Whether any record has this address and port (exact text).
    bool contains(const QString &ip, const QString &port) const;

    // Appends records read from the file, each with a row. `groups` replaces
    // the custom groups when the file had a groups line.
    void load(QList<ServerRecord> records, const std::optional<QStringList> &groups);
    // Appends a record and its row, whatever group the rows show.
    RecordId add(ServerRecord record);
    // Removes these records and their rows.
    void remove(const QList<RecordId> &ids);
    // Replaces a record's fields in place; its rows show them, not "测试中".
    void replace(RecordId id, ServerRecord record);
    // The same for many records at once, in one pass and one change signal.
    void replace_many(QList<std::pair<RecordId, ServerRecord>> records);
    // Moves these records to `group`, which becomes a custom group unless it
    // is the default group or one already.
    void assign_group(const QList<RecordId> &ids, const QString &group);
    // Moves the group's records to the default group and forgets the name.
    void delete_group(const QString &group);
    // Takes changes made elsewhere (another copy of the list): `removed` go,
    // `changed` take their new fields in place (their rows stay, "测试中"
    // too, so the selection holds), `added` are appended, each with a row
    // where the group shown and the search would show it, and the custom
    // groups become `groups`. Returns the ids of the added records.
    QList<RecordId> take_changes(const QList<RecordId> &removed, QList<std::pair<RecordId, ServerRecord>> changed,
                                 QList<ServerRecord> added, const QStringList &groups);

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

    // The rows, in table order.
    int row_count() const { return int(rows_.size()); }
    const Row &row(int index) const { return rows_.at(index); }
    const ServerRecord &record_of_row(int index) const;
    // The row's position, or nullopt once it has left the table.
    std::optional<int> row_of(RowId id) const;
    QList<RowId> row_ids() const;
    // The status a row shows.
    QString shown_status(int index) const;
    // Shows the records of `group` ("所有分组": every record), in list order,
    // that also match the search.
    void show_group(const QString &group);
    const QString &group_shown() const { return group_shown_; }
    // Shows, of the group shown, the records whose address, port, account,
    // remark or group contain every blank-separated word of `text`, ignoring
    // case; a word "address:port" also names the server with that address
    // and port. An empty text matches every record.
    void set_search(const QString &text);
    bool matches_search(const ServerRecord &record) const;

    // The fields the rows can be sorted by, in the table's column order.
    enum SortField { ByIp, ByPort, ByUsername, ByStatus, ByRemark, ByGroup };
    // Orders the rows by a field (addresses and ports as numbers, the rest
    // by the user's locale), stably; the order holds through later filter
    // changes, and new rows take their place in it.
    void sort_rows(SortField field, Qt::SortOrder order);
    // The row shows "测试中"; its record keeps its status.
    void set_testing(RowId id);
    // A probe's result: the row (if still shown) and its record take it.
    // With `measured`, only while the record still has that address and
    // port: a result belongs to the address it was measured for.
    void apply_status(RowId id, const QString &status, const std::optional<ServerKey> &measured = std::nullopt);
    // The same by record, whatever rows show it now: a record hidden by a
    // filter takes its result, and shows it once shown again.
    void set_testing_record(RecordId id);
    void apply_record_status(RecordId id, const ServerKey &measured, const QString &status);

signals:
    void rows_about_to_be_reset();
    void rows_reset();
    void rows_about_to_be_inserted(int first, int last);
    void rows_inserted();
    void rows_about_to_be_removed(int first, int last);
    void rows_removed();
    // What rows first..last show changed.
    void rows_changed(int first, int last);
    // The rows were put in another order: row i is now at moved_to[i].
    void rows_about_to_be_reordered();
    void rows_reordered(const QList<int> &moved_to);

private:
    qsizetype index_of(RecordId id) const;
    void ensure_key_index() const;
    void emit_changed_rows(const QList<int> &rows);
    QList<int> rows_showing(const QList<RecordId> &sorted_ids) const;
    // Puts the records in place; their rows end "测试中" unless `keep_testing`.
    void put_records(QList<std::pair<RecordId, ServerRecord>> records, bool keep_testing);
    QStringList with_distinct_groups(QStringList names) const;

    Decoder decoder_;
    void sort_in_place();
    // Whether value x of the sorted field goes before value y.
    bool sorts_before(const QString &x, const QString &y) const;
    void invalidate_row_index() { row_index_valid_ = false; }

    QString group_shown_ = group_name::all;
    std::optional<std::pair<SortField, Qt::SortOrder>> sort_;
    // The row showing a record; a record has one row at most.
    std::optional<int> row_showing(RecordId id) const;
    void ensure_row_index() const;
    mutable QHash<RowId, int> row_index_;
    mutable QHash<RecordId, int> record_row_index_;
    mutable bool row_index_valid_ = false;
    QStringList search_words_;
    QList<ServerRecord> records_;
    QList<RecordId> record_ids_; // grows with the list: sorted
    RecordId next_record_id_ = 1;
    QStringList custom_groups_;
    QList<Row> rows_;
    RowId next_row_id_ = 1;

    mutable QHash<ServerKey, int> key_counts_;
    mutable bool key_index_valid_ = false;
};
