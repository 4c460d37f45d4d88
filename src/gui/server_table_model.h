#pragma once

#include "core/model/credentials.h"
#include "core/model/server_book.h"

#include <QAbstractTableModel>
#include <QHash>

#include <array>
#include <optional>

// The server table: which of the book's records it shows, in which order,
// and which of them show "测试中". Six values a row, in the column order
// below, read from the row's record when the view asks; the record's id is
// under RecordIdRole, and commands act on records, never on row numbers.
//
// The rows are the records of the group last shown that match the search,
// plus records added since (a record added here always gets a row, at the
// end or at its place in the sort order).
class ServerTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Ip, Port, Username, Status, Remark, Group, ColumnCount };
    using Values = std::array<QString, ColumnCount>;
    using RecordId = ServerBook::RecordId;
    static constexpr int RecordIdRole = Qt::UserRole + 1;
    // In the status column while the server is probed.
    static inline const QString testing_text = QStringLiteral("测试中");

    explicit ServerTableModel(const ServerBook &book, QObject *parent = nullptr);

    // What a cell and its tooltip show of a value: at most this many
    // characters, then "…".
    static constexpr qsizetype kMaxShownLength = 1000;
    static QString shown_text(const QString &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Orders the rows by a column (addresses and ports as numbers, the rest
    // by the user's locale), stably. The order holds through later filter
    // changes, and new rows take their place in it; rows do not move when
    // their values change (never under the mouse).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // A row's six values, whole, and one of them.
    Values values(int row) const;
    QString value(int row, Column column) const;

    RecordId record_id(int row) const { return rows_.at(row).record; }
    const ServerRecord &record_of_row(int row) const;
    // The row showing the record, if one does.
    std::optional<int> row_of(RecordId id) const;
    // The records shown, in table order.
    QList<RecordId> shown_records() const;

    // Shows the records of `group` ("所有分组": every record), in list
    // order, that also match the search.
    void show_group(const QString &group);
    const QString &group_shown() const { return group_shown_; }
    // Shows, of the group shown, the records whose address, port, account,
    // remark or group contain every blank-separated word of `text`, ignoring
    // case; a word "address:port" also names the server with that address
    // and port. An empty text matches every record.
    void set_search(const QString &text);
    bool matches_search(const ServerRecord &record) const;

    // The account column shows, for a server that uses a credential, its
    // account and name.
    void set_credentials(const CredentialSet &credentials);

    // The record's row shows "测试中" in place of its status, or no longer.
    void set_testing(RecordId id, bool testing);
    bool is_testing(RecordId id) const;

private:
    struct Row
    {
        RecordId record = 0;
        bool testing = false;
        // While sorted: the sorted field's value when the row took its place.
        QString sorted_by = {};
    };

    void add_rows(const QList<RecordId> &ids, ServerBook::Shown shown);
    void remove_rows(const QList<RecordId> &sorted_ids);
    void rows_changed(const QList<RecordId> &sorted_ids, ServerBook::Change change);
    QList<int> rows_showing(const QList<RecordId> &sorted_ids) const;
    void emit_changed(int first, int last);
    void sort_in_place();
    bool sorts_before(const QString &x, const QString &y) const;
    void ensure_row_index() const;

    QString account_shown(const ServerRecord &record) const;

    const ServerBook &book_;
    CredentialSet credentials_;
    QList<Row> rows_;
    QString group_shown_;
    QStringList search_words_;
    std::optional<std::pair<Column, Qt::SortOrder>> sort_;
    mutable QHash<RecordId, int> row_index_;
    mutable bool row_index_valid_ = false;
};
