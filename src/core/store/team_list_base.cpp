#include "core/store/team_list_base.h"

#include <algorithm>

namespace {

// Stands in a slot's version once its record has left the adopted ones. The slot and its row
// number stay, so that later slots keep their index and the array stays sorted by row number.
constexpr qint64 kGone = -1;

// The base keeps no measurement.
ServerRecord as_stored(ServerRecord record)
{
    record.status = ServerStatus::Unchecked;
    return record;
}

} // namespace

TeamListBase::TeamListBase(ServerBook *book)
    : book_(book)
{
    const auto keep_them = [this](const QList<RecordId> &ids) { keep(ids); };
    listening_ = {QObject::connect(book, &ServerBook::records_about_to_change, book, keep_them),
                  QObject::connect(book, &ServerBook::records_about_to_be_removed, book, keep_them)};
}

TeamListBase::~TeamListBase()
{
    // The handlers capture `this`, and the book may outlive the base.
    for (const QMetaObject::Connection &connection : std::as_const(listening_))
        QObject::disconnect(connection);
}

void TeamListBase::clear()
{
    first_ = 0;
    adopted_.clear();
    adopted_count_ = 0;
    kept_.clear();
    apart_.clear();
    apart_by_row_.clear();
}

void TeamListBase::adopt(RecordId first, const QList<RowNumbers> &numbers)
{
    const bool in_order = std::is_sorted(numbers.cbegin(), numbers.cend(),
                                         [](const RowNumbers &a, const RowNumbers &b) { return a.id < b.id; });
    // The array is taken over only when sorted by row number, because id_of_row searches it by
    // halves.
    if (adopted_count_ == 0 && in_order && book_) {
        kept_.clear();
        first_ = first;
        adopted_ = numbers;
        adopted_count_ = numbers.size();
        return;
    }
    // A second opening into a book that has rows of the first, or rows out
    // of order: copied as any row read later.
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const RecordId id = first + RecordId(i);
        if (const ServerRecord *record = book_ ? book_->record(id) : nullptr)
            put(id, StoredRow{numbers[i].id, numbers[i].version, as_stored(*record)});
    }
}

bool TeamListBase::adopted(RecordId id) const
{
    // The lower bound is tested first, so the subtraction can't go below zero.
    return id >= first_ && id - first_ < RecordId(adopted_.size()) && adopted_.at(qsizetype(id - first_)).version != kGone;
}

bool TeamListBase::contains(RecordId id) const
{
    return adopted(id) || apart_.contains(id);
}

bool TeamListBase::same_as_book(RecordId id) const
{
    return adopted(id) && !kept_.contains(id);
}

std::optional<StoredRow> TeamListBase::row(RecordId id) const
{
    if (adopted(id)) {
        const RowNumbers &numbers = adopted_.at(qsizetype(id - first_));
        if (const auto kept = kept_.constFind(id); kept != kept_.constEnd())
            return StoredRow{numbers.id, numbers.version, *kept};
        // Not kept: the book has it, unchanged (a change or removal keeps it first).
        const ServerRecord *record = book_ ? book_->record(id) : nullptr;
        Q_ASSERT(record);
        return StoredRow{numbers.id, numbers.version, record ? as_stored(*record) : ServerRecord{}};
    }
    if (const auto found = apart_.constFind(id); found != apart_.constEnd())
        return *found;
    return std::nullopt;
}

ServerBook::RecordId TeamListBase::id_of_row(qint64 row_id) const
{
    // With `first_` 5 and row numbers 10, 12, 15, row 12 is found at index 1 and gives record id
    // 6. A slot marked gone still matches by number, hence the version test before falling back to
    // `apart_by_row_`, which gives 0 for an unknown row.
    const auto found = std::lower_bound(adopted_.cbegin(), adopted_.cend(), row_id,
                                        [](const RowNumbers &slot, qint64 wanted) { return slot.id < wanted; });
    if (found != adopted_.cend() && found->id == row_id && found->version != kGone)
        return first_ + RecordId(found - adopted_.cbegin());
    return apart_by_row_.value(row_id);
}

void TeamListBase::put(RecordId id, StoredRow row)
{
    row.record.status = ServerStatus::Unchecked;
    if (adopted(id)) {
        RowNumbers &slot = adopted_[qsizetype(id - first_)];
        // The same row at a new version stays in its slot, but its fields now come from `kept_`,
        // since the book's record may differ from what was put.
        if (slot.id == row.id) {
            slot.version = row.version;
            kept_.insert(id, std::move(row.record));
            return;
        }
        // Written again as a new row: out of the adopted order.
        remove(id);
    }
    // Without this, id_of_row would still lead from the record's former row number to this id.
    if (const auto old = apart_.constFind(id); old != apart_.constEnd() && old->id != row.id)
        apart_by_row_.remove(old->id);
    apart_by_row_.insert(row.id, id);
    apart_.insert(id, std::move(row));
}

void TeamListBase::remove(RecordId id)
{
    if (adopted(id)) {
        adopted_[qsizetype(id - first_)].version = kGone;
        kept_.remove(id);
        --adopted_count_;
        return;
    }
    if (const auto found = apart_.constFind(id); found != apart_.constEnd()) {
        apart_by_row_.remove(found->id);
        apart_.erase(found);
    }
}

QList<ServerBook::RecordId> TeamListBase::ids() const
{
    QList<RecordId> ids;
    ids.reserve(adopted_count_ + apart_.size());
    for (qsizetype i = 0; i < adopted_.size(); ++i) {
        if (adopted_.at(i).version != kGone)
            ids.append(first_ + RecordId(i));
    }
    for (auto it = apart_.cbegin(); it != apart_.cend(); ++it)
        ids.append(it.key());
    std::sort(ids.begin(), ids.end());
    return ids;
}

QHash<qint64, qint64> TeamListBase::versions() const
{
    QHash<qint64, qint64> versions;
    versions.reserve(adopted_count_ + apart_.size());
    for (const RowNumbers &numbers : adopted_) {
        if (numbers.version != kGone)
            versions.insert(numbers.id, numbers.version);
    }
    for (const StoredRow &row : apart_)
        versions.insert(row.id, row.version);
    return versions;
}

void TeamListBase::keep(const QList<RecordId> &ids)
{
    // `kept_` holds adopted ids only, so equal sizes mean that nothing is left to copy.
    if (kept_.size() == adopted_count_ || !book_)
        return;
    for (const RecordId id : ids) {
        // Only the first change copies: by a second one the book already holds an edited record,
        // which would overwrite the database's values.
        if (same_as_book(id)) {
            if (const ServerRecord *record = book_->record(id))
                kept_.insert(id, as_stored(*record));
        }
    }
}

TeamListBase::Snapshot TeamListBase::snapshot() const
{
    Snapshot snapshot;
    // Adopted rows without a kept copy had their fields only in the book, so without it the
    // snapshot stays invalid.
    if (!book_ && kept_.size() < adopted_count_)
        return snapshot;
    snapshot.valid = true;
    snapshot.first = first_;
    snapshot.adopted = adopted_;
    snapshot.kept = kept_;
    snapshot.apart = apart_;
    if (book_) {
        snapshot.book_records = book_->records();
        snapshot.book_ids = book_->record_ids();
    }
    return snapshot;
}

QList<StoredRow> TeamListBase::Snapshot::rows() const
{
    QList<StoredRow> rows;
    rows.reserve(adopted.size() + apart.size());
    // The book's ids are sorted and the adopted ones consecutive: one walk.
    qsizetype at = std::lower_bound(book_ids.cbegin(), book_ids.cend(), first) - book_ids.cbegin();
    for (qsizetype i = 0; i < adopted.size(); ++i) {
        const RowNumbers &numbers = adopted.at(i);
        if (numbers.version == kGone)
            continue;
        const RecordId id = first + RecordId(i);
        if (const auto found = kept.constFind(id); found != kept.constEnd()) {
            rows.append(StoredRow{numbers.id, numbers.version, *found});
            continue;
        }
        // `at` only moves forward, past book records that aren't adopted; an adopted id that is in
        // neither `kept` nor the book adds no row.
        while (at < book_ids.size() && book_ids.at(at) < id)
            ++at;
        if (at < book_ids.size() && book_ids.at(at) == id)
            rows.append(StoredRow{numbers.id, numbers.version, as_stored(book_records.at(at))});
    }
    for (const StoredRow &row : apart)
        rows.append(row);
    // Adopted rows are in order already; only those read or written since
    // need a place among them.
    if (!apart.isEmpty())
        std::stable_sort(rows.begin(), rows.end(), [](const StoredRow &a, const StoredRow &b) { return a.id < b.id; });
    return rows;
}
