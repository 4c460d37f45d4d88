#include "core/store/list_merge.h"

#include <QHash>
#include <QSet>

namespace {

ServerKey key_of(const ServerRecord &r)
{
    return ServerKey{r.ip, r.port};
}

// Everything but the address and port: how a server whose address was
// edited on the other side is found again.
QString rest_of(const ServerRecord &r)
{
    return QStringList{r.username, r.encoded_password, r.remark, r.group, r.settings}.join(QChar(0x1F));
}

// For each base record, the index of the same server in `theirs`, or -1.
QList<qsizetype> match_theirs(const QList<ServerRecord> &base, const QList<ServerRecord> &theirs,
                              const QList<bool> &edited_here)
{
    QList<qsizetype> of_base(base.size(), -1);
    QList<bool> taken(theirs.size(), false);

    QHash<ServerKey, QList<qsizetype>> theirs_by_key;
    theirs_by_key.reserve(theirs.size());
    for (qsizetype t = 0; t < theirs.size(); ++t)
        theirs_by_key[key_of(theirs[t])].append(t);
    QHash<ServerKey, QList<qsizetype>> base_by_key;
    base_by_key.reserve(base.size());
    for (qsizetype b = 0; b < base.size(); ++b)
        base_by_key[key_of(base[b])].append(b);

    for (auto it = base_by_key.cbegin(); it != base_by_key.cend(); ++it) {
        const auto found = theirs_by_key.constFind(it.key());
        if (found == theirs_by_key.cend())
            continue;
        const QList<qsizetype> &bs = it.value();
        const QList<qsizetype> &ts = found.value();
        if (bs.size() == 1 && ts.size() == 1) {
            of_base[bs[0]] = ts[0];
            taken[ts[0]] = true;
            continue;
        }
        // Duplicates: an unchanged line is the same line; the rest by order.
        for (qsizetype b : bs) {
            for (qsizetype t : ts) {
                if (!taken[t] && same_content(base[b], theirs[t])) {
                    of_base[b] = t;
                    taken[t] = true;
                    break;
                }
            }
        }
        qsizetype next = 0;
        for (qsizetype b : bs) {
            if (of_base[b] >= 0)
                continue;
            while (next < ts.size() && taken[ts[next]])
                ++next;
            if (next == ts.size())
                break;
            of_base[b] = ts[next];
            taken[ts[next]] = true;
        }
    }

    // A server edited here that is missing there under its address, while
    // one server there, new, has all its other fields unchanged: its address
    // was edited there. Only where it matters (a server unchanged here reads
    // the same either way), and only where the match is unique: lists hold
    // many servers alike but for their address.
    QHash<QString, QList<qsizetype>> left_by_rest;
    for (qsizetype t = 0; t < theirs.size(); ++t) {
        if (!taken[t])
            left_by_rest[rest_of(theirs[t])].append(t);
    }
    QHash<QString, QList<qsizetype>> wanted_by_rest;
    for (qsizetype b = 0; b < base.size(); ++b) {
        if (of_base[b] < 0)
            wanted_by_rest[rest_of(base[b])].append(b);
    }
    for (auto it = wanted_by_rest.cbegin(); it != wanted_by_rest.cend(); ++it) {
        const QList<qsizetype> found = left_by_rest.value(it.key());
        const qsizetype b = it->first();
        if (it->size() == 1 && found.size() == 1 && edited_here[b])
            of_base[b] = found.first();
    }
    return of_base;
}

ServerRecord merge_fields(const ServerRecord &base, const ServerRecord &mine, const ServerRecord &theirs,
                          int &conflicts)
{
    ServerRecord merged = merge_record_fields(base, mine, theirs, conflicts);
    // The status is a measurement: mine where this copy measured one since.
    merged.status = mine.status != base.status ? mine.status : theirs.status;
    return merged;
}

QStringList merge_groups(const MergeInput &in)
{
    const QSet<QString> base(in.base_groups.cbegin(), in.base_groups.cend());
    const QSet<QString> theirs(in.theirs_groups.cbegin(), in.theirs_groups.cend());
    QSet<QString> seen;
    QStringList merged;
    for (const QString &g : in.mine_groups) {
        if ((base.contains(g) && !theirs.contains(g)) || seen.contains(g))
            continue; // deleted there
        seen.insert(g);
        merged.append(g);
    }
    for (const QString &g : in.theirs_groups) {
        if (base.contains(g) || seen.contains(g))
            continue; // deleted here, or known
        seen.insert(g);
        merged.append(g);
    }
    return merged;
}

} // namespace

MergeResult merge_lists(const MergeInput &in)
{
    MergeResult result;
    QList<bool> mine_has_base(in.base.size(), false);
    QList<bool> edited_here(in.base.size(), false);
    for (qsizetype m = 0; m < in.mine.size(); ++m) {
        const qsizetype b = in.mine_base.value(m, -1);
        if (b >= 0 && b < in.base.size()) {
            mine_has_base[b] = true;
            edited_here[b] = !same_content(in.mine[m], in.base[b]);
        }
    }
    const QList<qsizetype> theirs_of_base = match_theirs(in.base, in.theirs, edited_here);
    QList<qsizetype> base_of_theirs(in.theirs.size(), -1);
    for (qsizetype b = 0; b < in.base.size(); ++b) {
        if (theirs_of_base[b] >= 0)
            base_of_theirs[theirs_of_base[b]] = b;
    }

    // Theirs that are new, by address and port, to meet mine that are new.
    QHash<ServerKey, QList<qsizetype>> theirs_new;
    for (qsizetype t = 0; t < in.theirs.size(); ++t) {
        if (base_of_theirs[t] < 0)
            theirs_new[key_of(in.theirs[t])].append(t);
    }
    QList<bool> theirs_done(in.theirs.size(), false);

    result.servers.reserve(in.mine.size() + theirs_new.size());
    for (qsizetype m = 0; m < in.mine.size(); ++m) {
        const ServerRecord &mine = in.mine[m];
        const qsizetype b = in.mine_base.value(m, -1);
        if (b < 0 || b >= in.base.size()) {
            qsizetype t = -1;
            auto same = theirs_new.find(key_of(mine));
            if (same != theirs_new.end() && !same->isEmpty()) {
                t = same->takeFirst();
                theirs_done[t] = true;
                result.conflicts += differing_fields(mine, in.theirs[t]);
            }
            result.servers.append({mine, m, t});
            continue;
        }
        const qsizetype t = theirs_of_base[b];
        if (t < 0) {
            // Deleted there: gone, unless edited here since.
            if (!same_content(mine, in.base[b])) {
                ++result.conflicts;
                result.servers.append({mine, m, -1});
            }
            continue;
        }
        theirs_done[t] = true;
        result.servers.append({merge_fields(in.base[b], mine, in.theirs[t], result.conflicts), m, t});
    }

    for (qsizetype t = 0; t < in.theirs.size(); ++t) {
        if (theirs_done[t])
            continue;
        const qsizetype b = base_of_theirs[t];
        if (b >= 0) {
            if (mine_has_base[b])
                continue; // cannot happen: mine were all handled above
            // Deleted here: gone, unless edited there since.
            if (same_content(in.theirs[t], in.base[b]))
                continue;
            ++result.conflicts;
        }
        result.servers.append({in.theirs[t], -1, t});
    }
    result.groups = merge_groups(in);
    return result;
}
