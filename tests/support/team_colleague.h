/*
 * Opens a second, independent copy of a team list on construction, so a test can change and save
 * it beside the copy under test. Edits go to the book, and save() then sends them through the
 * list.
 */
#pragma once

#include "core/model/server_book.h"
#include "core/store/password_codec.h"
#include "core/store/team_list.h"
#include "support/team_server.h"
#include "support/test_workspace.h"

#include <memory>

// A colleague's copy of a team list: a book and its store, no window.
struct Colleague
{
    // Members are built in declaration order: the list needs the codec and the book's address, and
    // on destruction it goes before both. The book's callback captures `this`, so the object must
    // stay where it was built.
    Colleague(const TeamServer &server, const TeamListAddress &address)
        : codec(std::make_shared<PasswordCodec>(kTestSecret)),
          book([this](QStringView encoded) { return codec->decrypt_password(encoded); }),
          list(address, server.password(), &book, codec)
    {
        error = list.open();
    }
    void add(const QString &ip, const QString &remark)
    {
        book.add(ServerRecord{ip, QStringLiteral("3389"), QStringLiteral("u"), QStringLiteral("pw"),
                              ServerStatus::Unchecked, remark, group_name::fallback, {}});
    }
    // The record with this address, or 0.
    ServerBook::RecordId id_of(const QString &ip) const
    {
        // The first match in book order wins when an address occurs twice.
        for (qsizetype i = 0; i < book.size(); ++i) {
            if (book.at(i).ip == ip)
                return book.id_at(i);
        }
        return 0;
    }
    void set_remark(const QString &ip, const QString &remark)
    {
        ServerChange change;
        change[ServerField::Remark] = remark;
        book.apply({id_of(ip)}, change);
    }
    QString save()
    {
        // The result is only returned; `error` keeps the outcome of opening.
        return list.save_and_wait().error;
    }
    std::shared_ptr<PasswordCodec> codec;
    ServerBook book;
    TeamList list;
    QString error;
};
