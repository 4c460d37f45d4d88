#pragma once

#include <QByteArray>

// A realistic list file of `count` servers: loopback addresses, mixed ASCII
// and Chinese remarks, twenty groups, encoded passwords.
QByteArray generate_list_file(int count, const QByteArray &key);

inline const QByteArray kBenchSecret = QByteArrayLiteral("BenchSecretKey12345");
