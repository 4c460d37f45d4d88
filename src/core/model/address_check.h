#pragma once

#include <QString>

#include <optional>

// Four runs of ASCII digits joined by dots. Non-ASCII digits are refused:
// these values go on into other programs' arguments.
bool is_valid_ip(const QString &ip);
// Where "digits.digits.digits.digits" starting at `at` ends, or -1.
qsizetype four_numbers_end(QStringView text, qsizetype at);
// One or more ASCII digits.
bool is_all_digits(const QString &text);

struct AddressAndPort
{
    QString ip;
    QString port;
};

// "10.0.0.5:3390" (white space at the ends allowed) split into its parts;
// nullopt for anything else, "10.0.0.5 : 3390" included.
std::optional<AddressAndPort> split_ip_port(const QString &text);
