#pragma once

// The team list's reader: the one connection a list works through, on a
// thread of its own, deleted there as the thread finishes. Requests come as
// queued calls from the list's thread; results go back the same way, and
// notifications by the driver's signal.
#include "core/store/team_list.h"
#include "core/store/team_rows.h"
#include "core/store/team_schema.h"
#include "core/store/team_sql.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

// What others changed since a change number, from one snapshot.
class TeamList::Reader final : public QObject
{
    using Fetched = team_sql::Fetched;
    using Written = team_sql::Written;
    using CredentialsWritten = team_sql::CredentialsWritten;

public:
    Reader(TeamListAddress address, QString password, TeamList *list)
        : address_(std::move(address)), password_(std::move(password)), name_(team_sql::next_connection_name()), list_(list)
    {
    }

    // On the reader's thread.
    Fetched read(qint64 since, bool identify, const std::shared_ptr<const TeamPasswords> &passwords)
    {
        if (QString error = connect(); !error.isEmpty()) {
            Fetched failed;
            failed.since = since;
            failed.error = std::move(error);
            failed.connection_gone = true;
            return failed;
        }
        Fetched fetched = team_sql::fetch_changes(db_, since, passwords, identify);
        if (!fetched.error.isEmpty())
            note_failure(fetched);
        return fetched;
    }

    // On the reader's thread: the first reading of a list. The tables are
    // made or upgraded; where the database still holds the list `identity`
    // names (this machine's copy of it), what changed since `since` is
    // read, else the whole list.
    Fetched open(qint64 since, const QString &identity, const std::shared_ptr<const TeamPasswords> &passwords,
                 const QHash<qint64, qint64> &versions = {})
    {
        Fetched fetched;
        fetched.since = since;
        if (QString error = connect(); !error.isEmpty()) {
            fetched.error = std::move(error);
            fetched.connection_gone = true;
            return fetched;
        }
        int version = 0;
        fetched.error = team_schema::prepare_tables(db_, *passwords->codec(), &version);
        const std::shared_ptr<const TeamPasswords> opener = passwords->with_bindings(version >= 3);
        if (fetched.error.isEmpty() && !identity.isEmpty()) {
            fetched = team_sql::fetch_changes(db_, since, opener, true);
            if (fetched.error.isEmpty() && fetched.identity == identity) {
                fetched.error = team_sql::check_versions(db_, versions, &fetched);
                if (!fetched.error.isEmpty())
                    note_failure(fetched);
                return fetched;
            }
        }
        if (fetched.error.isEmpty())
            fetched = team_sql::read_whole(db_, opener);
        if (!fetched.error.isEmpty())
            note_failure(fetched);
        return fetched;
    }

    // On the reader's thread.
    Written write(const Diff &diff)
    {
        if (QString error = connect(); !error.isEmpty()) {
            Written failed;
            failed.error = std::move(error);
            failed.connection_gone = true;
            return failed;
        }
        Written written = team_sql::write_changes(db_, diff);
        if (written.connection_gone)
            db_.close(); // connected anew next time
        return written;
    }

    // On the reader's thread.
    CredentialsWritten write_credentials(const CredentialChange &change, const std::shared_ptr<const TeamPasswords> &passwords,
                                         bool may_seal)
    {
        if (QString error = connect(); !error.isEmpty()) {
            CredentialsWritten failed;
            failed.error = std::move(error);
            failed.connection_gone = true;
            return failed;
        }
        CredentialsWritten written = team_sql::write_credentials(db_, change, passwords, may_seal);
        if (written.connection_gone)
            db_.close(); // connected anew next time
        return written;
    }

    // On the reader's thread: `work` with the connection, or the answer
    // that says why there is none.
    template<typename Answer, typename Work>
    Answer with_connection(Work &work)
    {
        if (QString error = connect(); !error.isEmpty()) {
            if constexpr (std::is_same_v<Answer, QString>) {
                return error;
            } else {
                Answer failed;
                failed.error = std::move(error);
                return failed;
            }
        }
        return work(db_);
    }

    // On the reader's thread, as it finishes: the connection is this thread's.
    ~Reader() override
    {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }

private:
    void note_failure(Fetched &fetched)
    {
        // A statement refused on a good connection is no lost connection.
        QSqlQuery alive(db_);
        fetched.connection_gone = !db_.isOpen() || !alive.exec(QStringLiteral("SELECT 1"));
        if (fetched.connection_gone)
            db_.close(); // connected anew next time
    }

    QString connect()
    {
        if (!db_.isValid()) {
            db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
            if (QSqlDriver *driver = db_.driver()) {
                // Delivered by this thread's loop, handled on the list's.
                QObject::connect(driver, &QSqlDriver::notification, list_,
                                 [list = list_](const QString &name, QSqlDriver::NotificationSource source, const QVariant &) {
                                     list->notified(name, source == QSqlDriver::SelfSource);
                                 });
            }
        }
        if (db_.isOpen())
            return {};
        QString error = team_sql::open_connection(db_, address_, password_);
        // Before anything is read: a change after the reading is then heard of.
        if (error.isEmpty() && !db_.driver()->subscribeToNotification(team_sql::kChannel))
            error = QStringLiteral("无法接收团队列表的更改通知：%1").arg(team_sql::error_text(db_.driver()->lastError()));
        return error;
    }

    TeamListAddress address_;
    QString password_;
    QString name_;
    TeamList *list_;
    QSqlDatabase db_;
};
