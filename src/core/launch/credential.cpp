#include "core/launch/credential.h"
#include "core/process/generic_credential.h"

#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#else
#include "core/process/child_process.h"

#include <QProcess>
#include <QTimer>

#include <memory>
#include <utility>
#endif

namespace {

// The list holds this full name, not the bare address, so clear_written_credentials can pass its
// strings straight to CredDeleteW.
QString target_name(const QString &ip)
{
    return QStringLiteral("TERMSRV/") + ip;
}

// Used in the Windows branch alone; the attribute keeps other builds free of a warning.
[[maybe_unused]] constexpr char kWrittenKey[] = "written_credentials";

} // namespace

#ifdef Q_OS_WIN

namespace {

// The names of the entries this program wrote, so that it removes those and
// only those.
void remember_written(const QString &ip, bool written)
{
    // A default QSettings depends on the application's organization and name: if either changes,
    // the list is no longer found.
    QSettings settings;
    QStringList names = settings.value(QLatin1String(kWrittenKey)).toStringList();
    const QString name = target_name(ip);
    // Already as wanted. This also keeps a second launch to the same address from listing its name
    // twice.
    if (written == names.contains(name))
        return;
    if (written)
        names.append(name);
    else
        names.removeAll(name);
    settings.setValue(QLatin1String(kWrittenKey), names);
}

// Stores the credential; otherwise removes an older one for the address,
// which the client would use in its place, and says why.
QString write_credential(const QString &ip, const QString &username, const QString &password)
{
    if (password.isEmpty())
        return {};
    // Wine takes larger values than Windows does: check the lengths here.
    if (password.size() > kMaxCredentialPasswordLength) {
        delete_credential(ip);
        return QStringLiteral("密码超过 %1 个字符，未保存凭据，请在远程桌面窗口中输入密码")
            .arg(kMaxCredentialPasswordLength);
    }
    if (username.size() > CRED_MAX_USERNAME_LENGTH) {
        delete_credential(ip);
        return QStringLiteral("用户名超过 %1 个字符，未保存凭据，请在远程桌面窗口中输入密码")
            .arg(CRED_MAX_USERNAME_LENGTH);
    }
    const unsigned long error = generic_credential::write_entry(target_name(ip), username, password);
    if (error == 0) {
        remember_written(ip, true);
        return {};
    }
    delete_credential(ip);
    return QStringLiteral("未能保存凭据（错误 %1），请在远程桌面窗口中输入密码").arg(error);
}

} // namespace

void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds, QObject *, std::function<void(const QString &)> then)
{
    const QString problem = write_credential(ip, username, password);
    if (then)
        then(problem);
}

std::optional<StoredCredential> read_credential(const QString &ip)
{
    const std::optional<generic_credential::Entry> found = generic_credential::read(target_name(ip));
    if (!found)
        return std::nullopt;
    StoredCredential stored;
    stored.user = found->user;
    stored.password = found->secret;
    stored.generic = found->generic;
    stored.local_machine = found->local_machine;
    return stored;
}

void delete_credential(const QString &ip)
{
    generic_credential::remove(target_name(ip));
    remember_written(ip, false);
}

bool credential_store_available()
{
    return true;
}

void forget_credential(const QString &ip)
{
    // An entry for this address that is not in the list, such as one the user saved, stays.
    if (QSettings().value(QLatin1String(kWrittenKey)).toStringList().contains(target_name(ip)))
        delete_credential(ip);
}

int clear_written_credentials()
{
    QSettings settings;
    const QStringList names = settings.value(QLatin1String(kWrittenKey)).toStringList();
    int removed = 0;
    for (const QString &name : names)
        removed += generic_credential::remove(name) ? 1 : 0;
    settings.remove(QLatin1String(kWrittenKey));
    return removed;
}

#else

void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds timeout, QObject *context, std::function<void(const QString &)> then)
{
    // Here `then` runs inside the call, otherwise later from the event loop or a failed start;
    // callers must cope with both.
    if (password.isEmpty()) {
        if (then)
            then({});
        return;
    }
    auto *process = new QProcess(context);
    hide_console_window(*process);
    withhold_secrets(*process);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    // Whichever comes first: the tool's end, its failure to start, or the
    // time-out, after which it is killed. Its outcome is of no interest.
    auto ended = std::make_shared<bool>(false);
    // Each connection below holds its own copy of this function, so the flag is shared through a
    // pointer. The first call finds it false and goes on; later ones return.
    auto over = [process, timer, context, ended, then = std::move(then)] {
        if (std::exchange(*ended, true))
            return;
        timer->stop();
        abandon_child(process, context);
        if (then)
            then({}); // the tool's outcome is not known
    };
    QObject::connect(process, &QProcess::finished, process, over);
    // A tool that never started emits no finished signal, so this case is caught here. A crash is
    // left to finished, which follows it.
    QObject::connect(process, &QProcess::errorOccurred, process, [over](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            over();
    });
    QObject::connect(timer, &QTimer::timeout, process, over);
    timer->start(timeout);
    // Each value is an argument of its own: no command interpreter sees them.
    process->start(QStringLiteral("cmdkey"), {QStringLiteral("/generic:") + target_name(ip),
                                              QStringLiteral("/user:") + username,
                                              QStringLiteral("/pass:") + password});
}

bool credential_store_available()
{
    // With false, Launcher::watch_client returns at once and counts no clients for the address.
    return false;
}

void forget_credential(const QString &)
{
}

int clear_written_credentials()
{
    return 0;
}

#endif
