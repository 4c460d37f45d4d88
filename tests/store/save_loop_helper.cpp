// Saves two large lists in turn into the file named by argv[1], for ever,
// until the save-fault test kills it.
#include "store/config_file.h"
#include "support/fault_lists.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 20000;
    const QByteArray lists[2] = {fault_list_bytes(0, count), fault_list_bytes(1, count)};
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int i = 1;; i ^= 1) {
        if (!write_file_atomically(path, lists[i]).isEmpty())
            return 1;
    }
}
