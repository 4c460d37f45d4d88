/*
 * Finds, applies and merges the differences between two or three states of one server. A form's
 * values go through between() to become a ServerChange, conflicts_of() tests that against what the
 * record holds now, and applied() lays it over those values. merge_record_fields() and
 * differing_fields() work on whole records instead, walking kStoredServerFields with passwords in
 * stored form.
 */
#include "core/model/server_change.h"


QString server_field_name(ServerField field)
{
    switch (field) {
    case ServerField::Ip: return QStringLiteral("IP地址");
    case ServerField::Port: return QStringLiteral("端口");
    case ServerField::Username: return QStringLiteral("登录账号");
    case ServerField::Password: return QStringLiteral("密码");
    case ServerField::Remark: return QStringLiteral("备注");
    case ServerField::Group: return QStringLiteral("分组");
    case ServerField::Settings: return QStringLiteral("连接选项");
    }
    return {};
}

ServerFields ServerFields::of(const ServerRecord &record, const QString &password)
{
    ServerFields f;
    f[ServerField::Ip] = record.ip;
    f[ServerField::Port] = record.port;
    f[ServerField::Username] = record.username;
    f[ServerField::Password] = password;
    f[ServerField::Remark] = record.remark;
    f[ServerField::Group] = record.group;
    f[ServerField::Settings] = record.settings;
    return f;
}

// A field set to empty text still counts as changed: what matters is that a value is held, not
// what it is.
bool ServerChange::isEmpty() const
{
    return std::none_of(values_.cbegin(), values_.cend(), [](const auto &v) { return v.has_value(); });
}

bool ServerChange::moves(const ServerFields &now) const
{
    // changes(f) must be tested first, since dereferencing an unset optional is undefined.
    const auto differs = [&](ServerField f) { return changes(f) && *(*this)[f] != now[f]; };
    return differs(ServerField::Ip) || differs(ServerField::Port);
}

ServerChange ServerChange::between(const ServerFields &base, const ServerFields &edited)
{
    ServerChange change;
    for (ServerField f : kServerFields) {
        if (edited[f] != base[f])
            change[f] = edited[f];
    }
    return change;
}

QList<FieldConflict> conflicts_of(const ServerFields &base, const ServerFields &now, const ServerChange &change)
{
    QList<FieldConflict> found;
    for (ServerField f : kServerFields) {
        // With base port 3389 and the form's 3390: a record still at 3389 or already at 3390 gives
        // no conflict, one at 3391 does.
        if (change.changes(f) && now[f] != base[f] && now[f] != *change[f])
            found.append({f, *change[f], now[f]});
    }
    return found;
}

ServerFields applied(ServerFields now, const ServerChange &change)
{
    for (ServerField f : kServerFields) {
        if (change.changes(f))
            now[f] = *change[f];
    }
    return now;
}

// Adds to `conflicts` without resetting it, so the caller sets it to zero first and may total
// several records.
ServerRecord merge_record_fields(const ServerRecord &base, const ServerRecord &mine, const ServerRecord &theirs,
                                 int &conflicts)
{
    ServerRecord merged = mine;
    for (auto field : kStoredServerFields) {
        // Base remark "a", mine "a", theirs "b" gives "b"; with mine "c" the result stays "c" and
        // counts one conflict.
        if (mine.*field == base.*field)
            merged.*field = theirs.*field;
        else if (theirs.*field != base.*field && theirs.*field != mine.*field)
            ++conflicts;
    }
    return merged;
}

bool same_content(const ServerRecord &a, const ServerRecord &b)
{
    return differing_fields(a, b) == 0;
}

// A difference only in the clear `password` is not seen, as just the encoded text is compared.
int differing_fields(const ServerRecord &a, const ServerRecord &b)
{
    int count = 0;
    for (auto field : kStoredServerFields)
        count += a.*field != b.*field;
    return count;
}
