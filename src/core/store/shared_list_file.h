#pragma once

#include "core/model/server_book.h"
#include "core/store/config_file.h"
#include "core/store/list_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PasswordCodec;
class QFileSystemWatcher;
class QLockFile;
class QTimer;

// The list file shared with other writers: other copies of the program, a
// colleague's copy on a network share, an editor, a sync tool.
//
// It remembers the file as this copy last read or wrote it. A save reads
// the file again under a lock file beside it; when someone else changed it
// since, their changes and this copy's are merged (see merge_lists) before
// the atomic write. While watching, a change on disk is merged into the
// book without a write, within `interval` even where the file system sends
// no notification (network shares).
class SharedListFile final : public ListStore
{
    Q_OBJECT

public:
    SharedListFile(QString path, ServerBook *book, std::shared_ptr<const PasswordCodec> codec,
                   QObject *parent = nullptr);
    ~SharedListFile() override;

    const QString &path() const { return path_; }

    // The first read, into the empty book. Returns what went wrong, as the
    // parser says it; the records are in the book, not in the result.
    ParseResult load();

    // Busy: another writer held the lock, or another program held the file
    // open so that it could not be replaced. SaveWork::Beside makes the
    // list's text on a worker thread: for a list so large that making it
    // would hold the window for seconds; changes to the book meanwhile go
    // with the next save.
    void save(std::function<void(SaveResult)> done, SaveWork work = SaveWork::Here) override;

    void refuse_saves(const QString &reason) override { save_blocked_reason_ = reason; }

    // The file's key check line names another key than this copy's: its
    // passwords cannot be read here. They stay in the file as they are,
    // saves keep that line, and passwords typed here are not written.
    bool written_with_another_key() const override { return other_key_check_.has_value(); }

    // Within `interval` even where the file system sends no notification.
    void watch(std::chrono::milliseconds interval = std::chrono::seconds(2)) override;
    bool is_watching() const { return poll_ != nullptr; }
    void check_now(std::function<void()> done = {}) override;

    // The window keeps edits while the file cannot be written and saves
    // them later: never read-only.
    QString read_only_reason() const override { return {}; }
    State state() const override;

    const CredentialSet &credentials() const override;
    std::optional<QString> credential_password(const NamedCredential &credential) const override;
    void update_credentials(CredentialChange change, std::function<void(const QString &error)> done) override;
    QString credentials_problem() const override;
    bool credentials_other_key() const override;
    QString note_credential_uses(const QList<ServerRecord> &records) override;

private:
    SaveResult write_here();
    void write_beside(std::function<void(SaveResult)> done);
    void look();
    struct Stamp
    {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed; // a file put in by a rename may keep its time of writing
        QDateTime born;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };
    static Stamp stamp_of(const QString &path);
    Stamp stamp_now() const { return stamp_of(path_); }
    // The credentials' file beside the list, as last looked at: a change
    // there is said by credentials_changed.
    void look_at_credentials();
    // A save up to the writing: the lock taken (into `lock`; none after a
    // failure), the file read again and others' changes merged in.
    SaveResult start_save(std::unique_ptr<QLockFile> &lock);
    static QByteArray list_text(const QList<ServerRecord> &records, const QStringList &groups,
                                const PasswordCodec &codec, const std::optional<KeyCheckLine> &check);
    std::optional<KeyCheckLine> key_check_line() const;
    // Takes note of the key a reading of the file names.
    void note_key(const ConfigData &data);
    QList<ServerBook::RecordId> record_ids() const;
    // The file as read or written, and what a later look compares.
    struct Base
    {
        QByteArray bytes;
        qsizetype size = 0;
        size_t hash = 0;
        bool blank = true;
    };
    static Base base_of(QByteArray bytes);
    // The file now holds `base`, the records `ids`.
    void saved(Base base, QList<ServerBook::RecordId> ids);

    // Merges `theirs` into the book and makes their servers the base's;
    // returns the conflicts.
    int take_in(const ParseResult &theirs);
    // Whether this reading of the file is a file being replaced (gone, or
    // emptied in place) rather than a list: never taken as "all deleted".
    bool looks_replaced(const FileBytes &read) const;
    // Copies a file with lines that are no servers to "<list>.bak"; returns
    // why that failed, or "".
    QString keep_short_lines(const ParseResult &theirs) const;
    // The file as last read or written is now `bytes`.
    void remember(QByteArray bytes);
    void remember(Base base);
    ParseResult parse_base() const;
    bool changed_since_base(const QByteArray &bytes) const;
    void schedule_check();

    QString path_;
    ServerBook *book_;
    std::shared_ptr<const PasswordCodec> codec_;
    QString save_blocked_reason_;
    std::optional<QString> other_key_check_;
    bool background_save_ = false;
    SaveResult merged_before_background_;

    // The file as last read or written: its size and hash, and its text,
    // held as the first load's decoded text (which the records point into
    // and which is kept anyway) or as the bytes; and the book's record for
    // each of its servers (0: none any more).
    qsizetype base_size_ = 0;
    size_t base_hash_ = 0;
    bool base_blank_ = true;
    QStringView base_text_;
    QByteArray base_bytes_;
    QList<ServerBook::RecordId> base_ids_;
    Stamp stamp_;
    Stamp credentials_stamp_;
    // The credentials' file as last read, and when it was.
    void read_credentials() const;
    mutable bool credentials_read_ = false;
    mutable QDateTime credentials_modified_;
    mutable qint64 credentials_size_ = -1;
    mutable CredentialFile::Reading credentials_;
    QString unreadable_error_; // the last change that could not be read

    QFileSystemWatcher *watcher_ = nullptr;
    QTimer *poll_ = nullptr;
    QTimer *soon_ = nullptr;
};
