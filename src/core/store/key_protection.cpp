// GLib's headers name struct members "signals": they come before Qt's.
#ifdef RSM_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include "core/store/key_protection.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#endif

namespace key_protection {

#ifdef Q_OS_WIN

namespace {

// Ties the sealed key to this program: another program of the same user
// cannot unseal it without knowing these bytes.
QByteArray entropy()
{
    // Sealing and unsealing must use the same bytes: after a change here, CryptUnprotectData
    // refuses the keys sealed before it.
    return QByteArrayLiteral("remote-server-manager/password-key/1");
}

// The blob borrows the array's memory, so the array must outlive it unmodified. The const_cast is
// needed because DATA_BLOB has no const pointer; both calls only read their inputs.
DATA_BLOB blob_of(const QByteArray &bytes)
{
    return DATA_BLOB{DWORD(bytes.size()), reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()))};
}

// Reads the thread's last error code, so it has to run straight after the failed call, before
// another system call replaces it.
QString last_error_text()
{
    return QStringLiteral("系统错误 %1").arg(GetLastError());
}

} // namespace

std::optional<QByteArray> protect(const QByteArray &key, QString *error)
{
    // Kept in a local because the salt blob holds only a pointer to these bytes.
    const QByteArray extra = entropy();
    DATA_BLOB in = blob_of(key);
    DATA_BLOB salt = blob_of(extra);
    DATA_BLOB out{};
    // With UI forbidden, a case that would need a prompt fails and ends in nullopt.
    if (!CryptProtectData(&in, L"remote-server-manager password key", &salt, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        *error = last_error_text();
        return std::nullopt;
    }
    // The system allocated this buffer, so its bytes are copied before LocalFree releases it.
    QByteArray sealed(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    LocalFree(out.pbData);
    return sealed;
}

std::optional<QByteArray> unprotect(const QByteArray &sealed, QString *error)
{
    const QByteArray extra = entropy();
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB salt = blob_of(extra);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        *error = last_error_text();
        return std::nullopt;
    }
    QByteArray key(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return key;
}

std::optional<QByteArray> unprotect_foreign(const QByteArray &sealed)
{
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (sealed.isEmpty() || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    QByteArray bytes(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

#else

std::optional<QByteArray> unprotect_foreign(const QByteArray &)
{
    return std::nullopt;
}

std::optional<QByteArray> protect(const QByteArray &, QString *error)
{
    *error = QStringLiteral("本系统没有 DPAPI");
    return std::nullopt;
}

std::optional<QByteArray> unprotect(const QByteArray &, QString *error)
{
    *error = QStringLiteral("本系统没有 DPAPI");
    return std::nullopt;
}

#endif

#ifdef RSM_HAVE_LIBSECRET

namespace {

// Items are matched by the two attributes alone, not by the schema's name. It is static because
// callers receive a pointer to it.
const SecretSchema *schema()
{
    static const SecretSchema schema = {
        "org.remote-server-manager.PasswordKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

constexpr char kApplication[] = "remote-server-manager";

// Takes ownership: the error must not be null, and the caller's pointer is dangling afterwards.
QString take_error(GError *error)
{
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

} // namespace

bool has_secret_service_support()
{
    return true;
}

// Searches first, then reads the key only if an item exists. `service` with a key means it was
// found; `service` without one, after an empty search, means the default keyring is open for
// storing; no `service` comes with the reason in `error`.
Lookup look_up_in_secret_service(const QByteArray &purpose)
{
    Lookup found;
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        found.error = error ? take_error(error) : QStringLiteral("没有密钥服务");
        return found;
    }
    // Ours looked for without unlocking anything: nothing asks the user yet.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table has no free functions and only borrows these strings, so `purpose` must live until
    // the search is over.
    g_hash_table_insert(attributes, const_cast<char *>("application"), const_cast<char *>(kApplication));
    g_hash_table_insert(attributes, const_cast<char *>("purpose"), const_cast<char *>(purpose.constData()));
    // Without the "all" flag the search returns at most one item, enough to tell whether a key
    // exists; a locked item counts too.
    GList *items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_NONE, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        found.error = take_error(error);
    } else if (items) {
        // The key is there: unlocking its keyring may ask, as keyrings do.
        found.service = true;
        gchar *password = secret_password_lookup_sync(schema(), nullptr, &error, "application", kApplication,
                                                      "purpose", purpose.constData(), nullptr);
        if (error) {
            found.service = false;
            found.error = take_error(error);
        } else if (password) {
            found.key = QByteArray(password);
            secret_password_free(password);
        }
    } else {
        // Nothing of ours: usable only where a key can be stored without a
        // prompt, in a default keyring that exists and is open. Otherwise
        // (none made yet, or locked) the file keeps the key, and a later
        // start moves it in.
        SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &error);
        // The null test comes first: no default keyring gives a null collection, which cannot be
        // asked whether it is locked.
        found.service = collection && !secret_collection_get_locked(collection);
        if (error)
            found.error = take_error(error);
        else if (!found.service)
            found.error = QStringLiteral("默认密钥环尚未建立或已锁定");
        if (collection)
            g_object_unref(collection);
    }
    // Reached from all three branches; a null list, after an error or an empty search, is fine
    // here.
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return found;
}

bool store_in_secret_service(const QByteArray &key, QString *error_text, const QByteArray &purpose,
                             const QString &label)
{
    GError *error = nullptr;
    // The key travels as a C string, so it must be text without zero bytes, or it would be cut
    // short. An item with the same attributes is replaced, not duplicated.
    const bool stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(),
                                                   key.constData(), nullptr, &error, "application", kApplication,
                                                   "purpose", purpose.constData(), nullptr);
    if (error) {
        *error_text = take_error(error);
        return false;
    }
    return stored;
}

std::optional<QString> look_up_remmina_password(const QString &profile_path)
{
    static const SecretSchema remmina = {
        "org.remmina.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"filename", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError *error = nullptr;
    gchar *password = secret_password_lookup_sync(&remmina, nullptr, &error, "filename", profile_path.toUtf8().constData(),
                                                  "key", "password", nullptr);
    if (error)
        g_error_free(error);
    if (!password)
        return std::nullopt;
    QString found = QString::fromUtf8(password);
    secret_password_free(password);
    return found;
}

bool remove_from_secret_service(const QByteArray &purpose)
{
    GError *error = nullptr;
    // False means either that nothing matched or that the call failed; the error is freed without
    // being reported.
    const bool removed = secret_password_clear_sync(schema(), nullptr, &error, "application", kApplication, "purpose",
                                                    purpose.constData(), nullptr);
    if (error)
        g_error_free(error);
    return removed;
}

#else

bool has_secret_service_support()
{
    return false;
}

Lookup look_up_in_secret_service(const QByteArray &)
{
    return {false, std::nullopt, QStringLiteral("本程序编译时未带密钥服务支持")};
}

bool store_in_secret_service(const QByteArray &, QString *error, const QByteArray &, const QString &)
{
    *error = QStringLiteral("本程序编译时未带密钥服务支持");
    return false;
}

bool remove_from_secret_service(const QByteArray &)
{
    return false;
}

std::optional<QString> look_up_remmina_password(const QString &)
{
    return std::nullopt;
}

#endif

} // namespace key_protection
