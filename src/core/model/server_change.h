#pragma once

#include "core/model/server_record.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// What a person edits of a server, and what they changed of it.
//
// A form keeps the fields as it showed them (its base) and hands back a
// ServerChange: only the fields whose value differs from the base. The
// change is then applied to the record as it is *now*, so that a field
// changed elsewhere while the form was open is never undone by a form
// that did not touch it; a field changed on both sides is a conflict the
// person decides.

enum class ServerField { Ip, Port, Username, Password, Remark, Group, Settings };
inline constexpr int kServerFieldCount = 7;
inline constexpr std::array<ServerField, kServerFieldCount> kServerFields = {
    ServerField::Ip,     ServerField::Port,  ServerField::Username, ServerField::Password,
    ServerField::Remark, ServerField::Group, ServerField::Settings};

// "备注" and the like, for messages.
QString server_field_name(ServerField field);

// A server's editable fields as a form shows them: the password decoded,
// the settings as the list holds their text.
struct ServerFields
{
    std::array<QString, kServerFieldCount> values;

    QString &operator[](ServerField f) { return values[static_cast<int>(f)]; }
    const QString &operator[](ServerField f) const { return values[static_cast<int>(f)]; }
    friend bool operator==(const ServerFields &, const ServerFields &) = default;

    // `password` is the record's password decoded.
    static ServerFields of(const ServerRecord &record, const QString &password);
};

class ServerChange
{
public:
    std::optional<QString> &operator[](ServerField f) { return values_[static_cast<int>(f)]; }
    const std::optional<QString> &operator[](ServerField f) const { return values_[static_cast<int>(f)]; }
    bool isEmpty() const;
    bool changes(ServerField f) const { return (*this)[f].has_value(); }
    // Whether the address or the port changes to a value other than `now`'s.
    bool moves(const ServerFields &now) const;
    friend bool operator==(const ServerChange &, const ServerChange &) = default;

    // The fields of `edited` that differ from `base`.
    static ServerChange between(const ServerFields &base, const ServerFields &edited);

private:
    std::array<std::optional<QString>, kServerFieldCount> values_;
};

// A field the change sets that was also changed elsewhere since the form
// opened, to another value.
struct FieldConflict
{
    ServerField field;
    QString mine;   // the form's value
    QString theirs; // the value the record holds now
    friend bool operator==(const FieldConflict &, const FieldConflict &) = default;
};

QList<FieldConflict> conflicts_of(const ServerFields &base, const ServerFields &now, const ServerChange &change);

// `now` with the change's fields set.
ServerFields applied(ServerFields now, const ServerChange &change);

// The edited fields as the list stores them (the password encoded), in
// the list's order.
inline constexpr QString ServerRecord::*kStoredServerFields[] = {
    &ServerRecord::ip,     &ServerRecord::port,  &ServerRecord::username, &ServerRecord::encoded_password,
    &ServerRecord::remark, &ServerRecord::group, &ServerRecord::settings};

// The three-way merge of one record's edited fields: a field changed on
// one side only takes that side's value; changed on both sides to
// different values, it takes `mine` (the later change) and adds one to
// `conflicts`. The status and the password's clear text are `mine`'s; the
// caller decides them. Records carry their passwords in stored form.
ServerRecord merge_record_fields(const ServerRecord &base, const ServerRecord &mine, const ServerRecord &theirs,
                                 int &conflicts);
// Whether two records hold the same edited fields (every field but the
// status, passwords in stored form).
bool same_content(const ServerRecord &a, const ServerRecord &b);
// How many edited fields differ: the conflicts of one server added on both
// sides.
int differing_fields(const ServerRecord &a, const ServerRecord &b);
