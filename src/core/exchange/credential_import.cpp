/*
 * Decides which named credential each import line uses and prepares the new ones for storing.
 * personal_credentials_named only reads the plan, while link_import_credentials rewrites its
 * entries and returns the credentials still to be made. making_credentials packs those into a
 * function that later adds them to a set, sealing the passwords only then. Refused lines are
 * passed over in both walks through the plan.
 */
#include "core/exchange/credential_import.h"

#include "core/model/connection_settings.h"

namespace {

void add_note(ImportLine &line, const QString &note)
{
    line.note = line.note.isEmpty() ? note : line.note + QStringLiteral("；") + note;
}

// The existing credential a line names, by id (a list file's reference) or
// by name, or none.
const NamedCredential *named_existing(const ImportEntry &entry, const CredentialSet &existing)
{
    // The id wins over the name; an id that the set does not hold falls back to the name.
    const QString reference = read_connection_settings(entry.settings).credential;
    if (!reference.isEmpty()) {
        if (const NamedCredential *by_id = existing.find(reference))
            return by_id;
    }
    return entry.credential.isEmpty() ? nullptr : existing.find_by_name(entry.credential);
}

} // namespace

QStringList personal_credentials_named(const ImportPlan &plan, const CredentialSet &existing)
{
    QStringList names;
    for (const ImportLine &line : plan.lines) {
        if (line.kind == ImportLine::Refused)
            continue;
        const NamedCredential *credential = named_existing(line.entry, existing);
        if (credential && credential->personal && !names.contains(credential->name))
            names.append(credential->name);
    }
    return names;
}

QList<ImportedCredential> link_import_credentials(ImportPlan &plan, const CredentialSet &existing, bool allowed,
                                                  bool take_personal)
{
    QList<ImportedCredential> made;
    // Lets a later line find a credential made for an earlier one: if two lines name "ops" and no
    // such credential exists, the first makes it and the second links to it.
    CredentialSet known = existing; // with those made so far
    for (ImportLine &line : plan.lines) {
        if (line.kind == ImportLine::Refused)
            continue;
        ImportEntry &entry = line.entry;
        // A reference by id is taken as the credential's name, and judged so.
        if (const NamedCredential *by_id = existing.find(read_connection_settings(entry.settings).credential))
            entry.credential = by_id->name;
        // Cleared before the checks below, so that a line which ends up without a credential keeps
        // no reference. An id found in the set has already been turned into its name.
        entry.settings = with_credential_reference(entry.settings, {});
        if (entry.credential.isEmpty())
            continue;
        if (!allowed) {
            add_note(line, QStringLiteral("凭据“%1”未导入（这个列表不能保存凭据）").arg(entry.credential));
            continue;
        }
        const NamedCredential *credential = known.find_by_name(entry.credential);
        // The line stays importable: its own username and password are left as they are, and
        // personal_refused records why nothing was linked.
        if (credential && credential->personal && !take_personal) {
            add_note(line, QStringLiteral("没有使用个人凭据“%1”（需要您确认），使用文件中的账号").arg(credential->name));
            line.personal_refused = true;
            continue;
        }
        if (credential) {
            // Looked up in `existing`, not `known`, because `known` also holds the credentials
            // made during this run.
            const bool is_new = !existing.find(credential->id);
            add_note(line, is_new                   ? QStringLiteral("使用本次新建的凭据“%1”").arg(credential->name)
                           : credential->personal ? QStringLiteral("使用您的个人凭据“%1”").arg(credential->name)
                                                  : QStringLiteral("使用已有凭据“%1”").arg(credential->name));
            line.existing_credential = !is_new;
        } else {
            // No account in the file: the one an import gives such a server.
            const QString account = entry.username.trimmed().isEmpty() ? server_default::username : entry.username.trimmed();
            // The password is not sealed yet; it travels beside the credential in `made`. A
            // username of blanks only counts as missing and gives the default account.
            NamedCredential added{CredentialSet::new_id(), entry.credential, account, {}};
            known.add(added);
            made.append({added, entry.password});
            credential = known.find(added.id);
            add_note(line, QStringLiteral("新建凭据“%1”").arg(added.name));
        }
        entry.settings = with_credential_reference(entry.settings, credential->id);
        // From here the credential supplies the login, so the entry's own account is replaced and
        // its password dropped, also when the credential was made for an earlier line.
        entry.username = credential->account;
        entry.password.clear();
    }
    return made;
}

std::function<QString(CredentialSet &, const CredentialFile::Sealer &)>
making_credentials(QList<ImportedCredential> made, QHash<QString, QString> group_defaults)
{
    // The function owns its data through the moves, so it can run after the caller's variables are
    // gone.
    return [made = std::move(made), group_defaults = std::move(group_defaults)](CredentialSet &set,
                                                                                 const CredentialFile::Sealer &seal) {
        for (const ImportedCredential &one : made) {
            NamedCredential credential = one.credential;
            // Sealing takes the credential's id as well, so the id has to be final by now.
            credential.sealed_password = seal(credential.id, one.password);
            // A name may have been taken since the plan was linked. The first credential that
            // cannot be added ends the run with this message; an empty string reports success.
            if (!set.add(credential))
                return QStringLiteral("已有名为“%1”的凭据（可能刚被其他人添加），请重新导入").arg(credential.name);
        }
        // Maps a group to a credential's name. It comes after the additions so that a default can
        // name a credential just made; a group that already has a default keeps it, and unknown
        // names are skipped.
        for (auto it = group_defaults.cbegin(); it != group_defaults.cend(); ++it) {
            const NamedCredential *credential = set.find_by_name(it.value());
            if (credential && set.group_default(it.key()).isEmpty())
                set.set_group_default(it.key(), credential->id);
        }
        return QString();
    };
}
