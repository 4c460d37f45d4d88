#pragma once

#include "core/model/server_change.h"

#include <QList>
#include <QStringList>

// The three-way merge of the server list, for two copies of the program
// (or an editor) sharing one list file.
//
// `base` is the file as this copy last read or wrote it, `theirs` the file
// as it is now, `mine` this copy's list. Every record carries its password
// in its stored (encoded) form, so that equal passwords compare equal.
//
// - A server added on either side is kept; the same address and port added
//   on both sides is one server.
// - A server deleted on one side and unchanged on the other is deleted; one
//   deleted on one side and edited on the other is kept, edited (a conflict).
// - A field changed on one side only takes that side's value; changed on
//   both sides to different values, it takes mine (the later change) and
//   counts as a conflict.
// - The status is a measurement: mine where this copy measured one since,
//   else theirs; never a conflict.
// - Mine are matched to the base by record (`mine_base`), so an edited
//   address is still the same server. Theirs are matched to the base by
//   address and port, duplicates by content and then by occurrence. A
//   server edited here whose address changed there is found by its other
//   fields where exactly one server there matches them.
// - Custom groups merge as a set: added on either side kept, deleted on
//   either side deleted.
struct MergeInput
{
    QList<ServerRecord> base;
    QStringList base_groups;
    QList<ServerRecord> mine;
    // For each of `mine`, the index of its record in `base`, or -1 when this
    // copy added it since.
    QList<qsizetype> mine_base;
    QStringList mine_groups;
    QList<ServerRecord> theirs;
    QStringList theirs_groups;
};

struct MergedServer
{
    ServerRecord record;
    qsizetype mine = -1;   // index in `mine`, or -1: a server only theirs has
    qsizetype theirs = -1; // index in `theirs`, or -1: a server theirs lacks
};

struct MergeResult
{
    // Mine in their order (less the deleted), then theirs' new ones.
    QList<MergedServer> servers;
    QStringList groups;
    // Fields changed differently on both sides, and servers deleted on one
    // side while edited on the other.
    int conflicts = 0;
};

MergeResult merge_lists(const MergeInput &input);
