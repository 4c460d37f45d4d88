#pragma once

#include "core/model/server_book.h"
#include "core/store/team_list_copy.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <optional>

// What the team's database last had of each server of the book, by record
// id: the base of the field-by-field merge and of the copy kept on this
// machine.
//
// The rows read at an opening are, record for record, what the book was
// loaded with. They are kept as row numbers only, beside the book's records,
// and a record is copied just before the book changes or removes it: a base
// of 100,000 copied records would cost the opening more time and memory than
// the book itself.
class TeamListBase
{
public:
    using RecordId = ServerBook::RecordId;

    // Listens to the book for the changes it is about to make.
    explicit TeamListBase(ServerBook *book);
    ~TeamListBase();
    TeamListBase(const TeamListBase &) = delete;
    TeamListBase &operator=(const TeamListBase &) = delete;

    void clear();
    // The book holds these rows' records as read, under consecutive ids
    // from `first` in the same order.
    void adopt(RecordId first, const QList<RowNumbers> &numbers);

    bool contains(RecordId id) const;
    // The book's record is still what the database had.
    bool same_as_book(RecordId id) const;
    std::optional<StoredRow> row(RecordId id) const;
    // The record holding the database's row, or 0.
    RecordId id_of_row(qint64 row_id) const;
    void put(RecordId id, StoredRow row);
    void remove(RecordId id);
    // Sorted.
    QList<RecordId> ids() const;
    // Every row's version, by row id.
    QHash<qint64, qint64> versions() const;
    // Every row the book's record may no longer match (changed or removed
    // there, or put here), with its id.
    template <typename F>
    void for_each_apart(F &&f) const
    {
        for (auto it = kept_.cbegin(); it != kept_.cend(); ++it)
            f(it.key(), StoredRow{adopted_.at(qsizetype(it.key() - first_)).id,
                                  adopted_.at(qsizetype(it.key() - first_)).version, it.value()});
        for (auto it = apart_.cbegin(); it != apart_.cend(); ++it)
            f(it.key(), it.value());
    }

    // The base as it is now, for a worker thread: shared, not copied, until
    // either side changes. Empty when the book is gone.
    class Snapshot
    {
    public:
        // In the database's row order.
        QList<StoredRow> rows() const;
        bool valid = false;

    private:
        friend class TeamListBase;
        RecordId first = 0;
        QList<RowNumbers> adopted;
        QHash<RecordId, ServerRecord> kept;
        QHash<RecordId, StoredRow> apart;
        QList<ServerRecord> book_records;
        QList<RecordId> book_ids;
    };
    Snapshot snapshot() const;

private:
    bool adopted(RecordId id) const;
    // Copies the book's records before it changes them.
    void keep(const QList<RecordId> &ids);

    QPointer<ServerBook> book_;
    QList<QMetaObject::Connection> listening_;
    RecordId first_ = 0;
    // By id - first_; a slot whose version is kGone is no longer adopted.
    QList<RowNumbers> adopted_;
    qsizetype adopted_count_ = 0;
    // Adopted records as the database had them, copied before the book
    // changed or removed them.
    QHash<RecordId, ServerRecord> kept_;
    // Rows read or written since the opening.
    QHash<RecordId, StoredRow> apart_;
    QHash<qint64, RecordId> apart_by_row_;
};
