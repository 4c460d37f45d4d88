// Saves into the list file named by argv[1], for ever, until the save-fault
// test kills it:
//   save_loop_helper FILE [COUNT]      two large lists in turn, plain writes
//   save_loop_helper FILE shared P I   adds 127.P.I.n for n = 0, 1, 2… one
//                                      save each, merging with other writers,
//                                      a moment apart; "ready" once the first
//                                      is saved
#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "core/store/shared_list_file.h"
#include "support/fault_lists.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

namespace {

int save_shared(const QString &path, int writer, int incarnation)
{
    auto codec = std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"));
    ServerBook book;
    SharedListFile file(path, &book, codec);
    if (!file.load().error.isEmpty())
        return 1;
    for (int n = 0;; ++n) {
        book.add(ServerRecord{QStringLiteral("127.%1.%2.%3").arg(writer).arg(incarnation).arg(n), QStringLiteral("3389"),
                              QStringLiteral("u"), QStringLiteral("pw"), ServerStatus::Unchecked, QString::number(n),
                              group_name::fallback, {}});
        // Another writer's lock: tried again a moment later, for 15 s at most.
        SharedListFile::SaveResult saved = file.save_and_wait();
        for (int tries = 0; saved.busy && tries < 1000; ++tries) {
            QThread::msleep(5 + QRandomGenerator::global()->bounded(20));
            saved = file.save_and_wait();
        }
        if (const QString &error = saved.error; !error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 1;
        }
        if (n == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
        // A lock file is polled, not queued for: a writer that takes it
        // again almost at once keeps the other waiting for seconds, the
        // longer the list grows. People save a moment apart.
        QThread::msleep(10 + QRandomGenerator::global()->bounded(30));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (argc > 4 && QByteArray(argv[2]) == "shared")
        return save_shared(path, QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 20000;
    const QByteArray lists[2] = {fault_list_bytes(0, count), fault_list_bytes(1, count)};
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int i = 1;; i ^= 1) {
        if (!write_file_atomically(path, lists[i]).isEmpty())
            return 1;
    }
}
