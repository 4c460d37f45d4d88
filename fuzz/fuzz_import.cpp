// Any file imports without a crash (a CSV, a list, a connection file, another
// manager's XML or profile), refuses or adds line by line, and what
// it added exports to a table that reads back as the same servers.
#include "core/exchange/import_plan.h"
#include "core/exchange/export_csv.h"
#include "core/exchange/import_formats.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the file's name: only a connection file's name matters.
    const QString name = data[0] % 2 ? QStringLiteral("a.rdp") : QStringLiteral("a.csv");
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // No keyring asked: a fuzzer's input is no profile of the user's.
    ImportContext context;
    context.remmina_keyring = [](const QString &) { return std::optional<QString>(); };
    context.remmina_secret = QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
    const ImportParse parse = parse_import(bytes, name, std::nullopt, nullptr, context);
    if (!parse.error.isEmpty())
        return 0;

    ServerBook book;
    const ImportPlan plan = plan_import({ImportSource{name, parse.entries}}, book);
    const ImportOutcome outcome = apply_import(plan, book, false, ImportGrouping{std::nullopt, QStringLiteral("g")});
    if (outcome.added.size() != plan.count(ImportLine::Add) || book.size() != outcome.added.size())
        std::abort();

    QList<ServerRecord> servers = book.records();
    const ImportParse again = parse_import(servers_to_csv(servers, true), QStringLiteral("export.csv"));
    if (!servers.isEmpty() && (!again.error.isEmpty() || again.entries.size() != servers.size()))
        std::abort();
    for (qsizetype i = 0; i < again.entries.size(); ++i) {
        const ImportEntry &e = again.entries[i];
        const ServerRecord &s = servers[i];
        if (e.ip != s.ip || e.port != s.port || e.username != s.username || e.password != s.password
            || e.remark != s.remark || e.group != s.group || e.settings != s.settings || !e.refusal.isEmpty())
            std::abort();
    }
    undo_import(outcome, book);
    if (!book.isEmpty() || !book.custom_groups().isEmpty())
        std::abort();
    return 0;
}
