// One writer of the team list's stress test:
//   team_list_helper ADDRESS WRITER COUNT
// adds 127.WRITER.n.1 for n = 1..COUNT, one save each, and each time also
// sets a field of its own of the shared server 127.0.0.1 to n (writer 1 the
// remark, writer 2 the account): the merge must keep both.
// Every server it reads must have the password "pw" (those another copy
// wrote, the Windows program's among them, sealed there and opened here).
// The password comes from PGPASSWORD.
#include "core/store/password_codec.h"
#include "core/store/team_list.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    QString error;
    const std::optional<TeamListAddress> address = parse_team_list_address(QString::fromLocal8Bit(argv[1]), &error);
    if (!address)
        return 2;
    const int writer = QByteArray(argv[2]).toInt();
    const int count = QByteArray(argv[3]).toInt();
    auto codec = std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"));
    ServerBook book([&](QStringView encoded) { return codec->decrypt_password(encoded); });
    TeamList list(*address, {}, &book, codec);
    if (error = list.open(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    for (qsizetype i = 0; i < book.size(); ++i) {
        if (book.password(book.id_at(i)) != QLatin1String("pw")) {
            std::fprintf(stderr, "the password of %s does not open here\n", book.at(i).ip.toUtf8().constData());
            return 1;
        }
    }
    for (int n = 1; n <= count; ++n) {
        // What the other writer did so far, then this writer's change.
        list.check_and_wait();
        book.add(ServerRecord{QStringLiteral("127.%1.%2.1").arg(writer).arg(n), QStringLiteral("3389"),
                              QStringLiteral("u"), QStringLiteral("pw"), ServerStatus::Unchecked, QString::number(n),
                              group_name::fallback, {}});
        for (qsizetype i = 0; i < book.size(); ++i) {
            if (book.at(i).ip == QStringLiteral("127.0.0.1")) {
                ServerRecord shared = book.at(i);
                (writer == 1 ? shared.remark : shared.username) = QString::number(n);
                book.replace(book.id_at(i), shared);
            }
        }
        const TeamList::SaveResult saved = list.save_and_wait();
        if (!saved.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", saved.error.toUtf8().constData());
            return 1;
        }
    }
    return 0;
}
