#include "core/exchange/credential_import.h"

#include "core/model/connection_settings.h"

namespace {

void add_note(ImportLine &line, const QString &note)
{
    line.note = line.note.isEmpty() ? note : line.note + QStringLiteral("；") + note;
}

} // namespace

QList<ImportedCredential> link_import_credentials(ImportPlan &plan, const CredentialSet &existing, bool allowed)
{
    QList<ImportedCredential> made;
    CredentialSet known = existing; // with those made so far
    for (ImportLine &line : plan.lines) {
        if (line.kind == ImportLine::Refused)
            continue;
        ImportEntry &entry = line.entry;
        const QString reference = read_connection_settings(entry.settings).credential;
        if (!reference.isEmpty() && !existing.find(reference))
            entry.settings = with_credential_reference(entry.settings, {});
        if (entry.credential.isEmpty())
            continue;
        if (!allowed) {
            add_note(line, QStringLiteral("凭据“%1”未导入（这个列表不能保存凭据）").arg(entry.credential));
            continue;
        }
        const NamedCredential *credential = known.find_by_name(entry.credential);
        if (credential) {
            const bool is_new = !existing.find(credential->id);
            add_note(line, is_new ? QStringLiteral("使用本次新建的凭据“%1”").arg(credential->name)
                                  : QStringLiteral("使用已有凭据“%1”").arg(credential->name));
        } else {
            // No account in the file: the one an import gives such a server.
            const QString account = entry.username.trimmed().isEmpty() ? server_default::username : entry.username.trimmed();
            NamedCredential added{CredentialSet::new_id(), entry.credential, account, {}};
            known.add(added);
            made.append({added, entry.password});
            credential = known.find(added.id);
            add_note(line, QStringLiteral("新建凭据“%1”").arg(added.name));
        }
        entry.settings = with_credential_reference(entry.settings, credential->id);
        entry.username = credential->account;
        entry.password.clear();
    }
    return made;
}

std::function<QString(CredentialSet &, const CredentialFile::Sealer &)> making_credentials(QList<ImportedCredential> made)
{
    return [made = std::move(made)](CredentialSet &set, const CredentialFile::Sealer &seal) {
        for (const ImportedCredential &one : made) {
            NamedCredential credential = one.credential;
            credential.sealed_password = seal(credential.id, one.password);
            if (!set.add(credential))
                return QStringLiteral("已有名为“%1”的凭据（可能刚被其他人添加），请重新导入").arg(credential.name);
        }
        return QString();
    };
}
