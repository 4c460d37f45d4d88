// Connection requests and their launches.
#include "gui/connecting.h"

#include "core/launch/credential.h"
#include "core/launch/signing_certificate.h"
#include "core/model/address_check.h"
#include "core/model/server_rules.h"
#include "core/store/list_credentials.h"
#include "core/store/team_cipher.h"
#include "gui/credential_room.h"
#include "gui/dialogs.h"
#include "gui/dialogs/signing_dialog.h"
#include "gui/quick_connect_form.h"
#include "gui/server_list_widget.h"
#include "gui/session_window.h"
#include "core/session/session_maker.h"
#include "core/session/session_choice.h"
#include "gui/server_table_model.h"
#include "gui/status_line.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

// Turns a choice of server into a running connection: the quick form's entries, the list's
// selection, or a tab that asks to be popped out. The paths that start from a listed server first
// settle a login, asking for passwords where needed, and only then go to the external client or to
// a tab in the session window. Launches in the external client all end in start_launch, whose
// callbacks drive the status line, the connection log and the adding of new servers. The session
// window is made with the first tab and shared by later ones.
Connecting::Connecting(WindowContext &window, CredentialRoom &credentials)
    : QObject(&window), w_(window), credentials_(credentials)
{
}

void Connecting::connect_quick()
{
    // The password whatever "保存凭据" says: it only decides the auto-add.
    const auto [ip, port, username, password] = w_.form->values();

    if (const std::optional<QString> problem = place_problem(ip, port)) {
        w_.dialogs.show_error(w_.window, *problem);
        return;
    }
    w_.say(QStringLiteral("正在准备连接 %1:%2...").arg(ip, port));

    // A listed server keeps its own connection settings, where they are to
    // be trusted (see ServerTrust).
    ConnectionSettings settings;
    // Handed on as the request's `exists`, which keeps a listed server from being added a second
    // time after its launch.
    const bool listed = w_.book->contains(ip, port);
    if (listed) {
        for (qsizetype i = 0; i < w_.book->size(); ++i) {
            const ServerRecord &r = w_.book->at(i);
            if (r.ip == ip && r.port == port && w_.store().trust(w_.book->id_at(i)).bound)
                settings = read_connection_settings(r.settings);
        }
    }
    // Account and password come from the form even for a listed server; the list contributes only
    // its connection settings. The group matters only if the server is added once launched.
    start_launch(LaunchRequest{ip, port, username, password, w_.form->save_credentials(), w_.group_for_new_server(), listed,
                               w_.form->resolution(), w_.form->local_disk(), settings});
}

// Empty both when the selection is not exactly one server and when the user cancels a password
// box, so callers simply stop.
std::optional<Connecting::Chosen> Connecting::chosen_login()
{
    const std::optional<ServerBook::RecordId> id = w_.single_selected(QStringLiteral("请先选择要连接的服务器"),
                                                                      QStringLiteral("请只选择一个服务器进行连接"));
    if (!id)
        return std::nullopt;
    return login_for(*id);
}

// Settles who logs in to one server and with what password, asking the user where the list cannot
// tell. Every path for a single listed server comes through here, so a tab and a window get the
// same login.
std::optional<Connecting::Chosen> Connecting::login_for(ServerBook::RecordId id)
{
    // The id may name a server that has since left the list; there is then nothing to connect to.
    const ServerRecord *listed = w_.book->record(id);
    if (!listed)
        return std::nullopt;
    const ServerRecord record = *listed; // a copy: the password's box lets others' changes in
    // The order counts: the list's own answer first, then the personal login, then a credential's
    // missing password. The || stops at the first box cancelled, so no second one follows it.
    LaunchLogin login = launch_login(record, w_.book->password(id), *w_.credentials, w_.store().trust(id));
    if (!credentials_.fill_personal_login(login) || !credentials_.fill_credential_password(login)) {
        w_.say(QStringLiteral("已取消连接 %1:%2").arg(record.ip, record.port));
        return std::nullopt;
    }
    // In these two cases the row's own stored password is what counts. A login taken from
    // elsewhere skips both the other-key question and the hint about a sealed password.
    const bool own = login.source == ResolvedLogin::Source::Own || login.source == ResolvedLogin::Source::Missing;
    // Stored under another key, the password cannot be read here: asked for,
    // and used for this connection only.
    if (own && w_.other_key && !record.encoded_password.isEmpty()) {
        const std::optional<QString> typed = w_.dialogs.ask_password(
            w_.window, QStringLiteral("输入密码"),
            QStringLiteral("%1:%2 的密码是用另一个密码密钥保存的，本机读不出。\n请输入 %3 的密码（只用于这次连接，不会保存）：")
                .arg(record.ip, record.port, record.username));
        // Only a cancelled box ends the connection; an empty answer is still an answer and goes on
        // as an empty password.
        if (!typed) {
            w_.say(QStringLiteral("已取消连接 %1:%2").arg(record.ip, record.port));
            return std::nullopt;
        }
        login.password = *typed;
    }
    w_.say(QStringLiteral("正在准备连接 %1:%2...").arg(record.ip, record.port));
    // Sealed for another address, port or account than the server now has,
    // or altered: the client asks for it.
    if (own && login.why_asked.isEmpty() && !w_.other_key && TeamCipher::is_sealed(record.encoded_password))
        login.why_asked = QStringLiteral("保存的密码无法用团队密钥解开（服务器在保存密码后被改指他处，"
                                         "或密码被改动），请在远程桌面中输入密码");
    // Carries its own copy of the record, so callers need not look into the list again, which may
    // have changed while a box was open.
    return Chosen{record, std::move(login)};
}

std::optional<QString> Connecting::selected_place() const
{
    const QList<int> rows = w_.list->selected_rows();
    if (rows.size() != 1)
        return std::nullopt;
    const ServerRecord &record = w_.list->model()->record_of_row(rows.first());
    return record.ip + u':' + record.port;
}

bool Connecting::selected_opens_in_tab() const
{
    const std::optional<QString> place = selected_place();
    return tabs_offered() && place && session_choice::where(*place) == session_choice::Where::Tab;
}

// Decides only where to open; the login is settled inside the chosen path, so the user is asked
// once.
void Connecting::connect_selected()
{
    if (selected_opens_in_tab())
        connect_in_tab();
    else
        connect_in_window();
}

void Connecting::connect_in_window()
{
    launch(chosen_login());
}

// A tab is known by its place, not by a list id, so the server is searched for by address and
// port.
void Connecting::pop_out(const QString &place)
{
    // The server as the list has it now; gone from the list, it is said.
    for (qsizetype i = 0; i < w_.book->size(); ++i) {
        const ServerRecord &record = w_.book->at(i);
        if (record.ip + u':' + record.port == place) {
            // The login may open a box during which the list changes, so the walk must end here:
            // its index could point to another server afterwards. It also keeps the launch to one.
            launch(login_for(w_.book->id_at(i)));
            return;
        }
    }
    w_.dialogs.show_warning(w_.window, QStringLiteral("列表中已没有 %1，无法在独立窗口中打开").arg(place));
}

void Connecting::launch(const std::optional<Chosen> &chosen)
{
    if (!chosen)
        return;
    const auto &[record, login] = *chosen;
    // Not to be saved and already listed: the launched callback then leaves the list alone, which
    // is why no group is given.
    start_launch(LaunchRequest{record.ip, record.port, login.account, login.password, false, std::nullopt, true,
                               w_.form->resolution(), w_.form->local_disk(), login.settings},
                 login.why_asked);
}

bool Connecting::tabs_offered() const
{
    return w_.tabs_offered();
}

void Connecting::connect_in_tab()
{
    if (!tabs_offered())
        return;
    // Settled before the session is made, so that the fallback to a window below reuses the same
    // answers.
    const std::optional<Chosen> chosen = chosen_login();
    if (!chosen)
        return;
    const auto &[record, login] = *chosen;
    const QString place = record.ip + u':' + record.port;
    // A tab has no way through a gateway: never around it either.
    if (!login.settings.gateway.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("%1 经网关 %2 连接，会话窗口的标签页暂不支持网关，请在独立窗口中打开。")
                                               .arg(place, login.settings.gateway));
        return;
    }
    QString why;
    std::unique_ptr<RemoteSession> session = session_maker::make(target_for(record, login), w_.session_engine(), &why);
    if (!session) {
        // This computer cannot show it in a tab: the external client does.
        w_.dialogs.show_warning(w_.window, QStringLiteral("%1，无法在标签页中打开 %2，将在独立窗口中打开。").arg(why, place));
        // The same login again, not connect_in_window: that would ask for the password a second
        // time. Nothing has been recorded yet, so the launch makes the only log entry.
        launch(chosen);
        return;
    }
    // Made at the first tab and kept. The signal is connected inside this branch because a
    // connection per tab would make one pop-out request launch several windows.
    if (!sessions_) {
        sessions_ = new SessionWindow(w_.dialogs, w_.window);
        QObject::connect(sessions_, &SessionWindow::pop_out_requested, this, &Connecting::pop_out);
    }
    const QString remark = record.remark.trimmed();
    // The tab is named by the first 40 characters of the remark, or by the place where the remark
    // is blank or the placeholder for none.
    const QString name = remark.isEmpty() || remark == QStringLiteral("无备注") ? place : remark.left(40);
    sessions_->open(std::move(session), name, place);
    // True marks a connection in a tab; start_launch records the external client's with false.
    w_.store().record_connection(record.ip, record.port, true);
    QString said = QStringLiteral("正在会话窗口中连接 %1").arg(place);
    if (const QStringList unused = session_choice::settings_a_tab_leaves(login.settings); !unused.isEmpty())
        said += QStringLiteral("；标签页暂不支持：") + unused.join(QStringLiteral("、"));
    if (!login.why_asked.isEmpty())
        said += QStringLiteral("；") + login.why_asked;
    w_.say(said);
}

RemoteSession::Target Connecting::target_for(const ServerRecord &record, const LaunchLogin &login) const
{
    RemoteSession::Target target;
    // A host name in the settings takes the place of the listed address for the connection only;
    // the tab's place and the log keep the address.
    target.host = login.settings.host_name.isEmpty() ? record.ip : login.settings.host_name;
    // Text that is not a number from 0 to 65535 becomes 0 here.
    target.port = record.port.toUShort();
    // The whole account unless text stands before a backslash: "CORP\anna" becomes domain "CORP"
    // and user "anna", while "\anna", with the backslash at index 0, stays whole.
    target.username = login.account;
    // "DOMAIN\user" as the server's two parts; "user@domain" as it is.
    if (const qsizetype slash = login.account.indexOf(u'\\'); slash > 0) {
        target.domain = login.account.left(slash);
        target.username = login.account.mid(slash + 1);
    }
    target.password = login.password;
    target.size = session_size();
    target.certificate_folder = certificate_folder();
    return target;
}

QSize Connecting::session_size() const
{
    // The resolution chosen in the main window; full screen: the session
    // window's own size.
    const QStringList parts = w_.form->resolution().split(u'x');
    // "1920x1080" gives two positive numbers and is used as it is. Any other text fails a test,
    // since toInt yields 0 for what is no number, and falls to the window's size.
    if (parts.size() == 2 && parts[0].toInt() > 0 && parts[1].toInt() > 0)
        return {parts[0].toInt(), parts[1].toInt()};
    // The first tab's target is built before the session window exists, so it starts from
    // 1024x768.
    const QSize shown = sessions_ && sessions_->isVisible() ? sessions_->size() : QSize(1024, 768);
    // Cut to the largest size, then raised to the smallest, each side by itself: 5000x400 becomes
    // 3840x400, then 3840x480.
    return shown.boundedTo(QSize(3840, 2160)).expandedTo(QSize(640, 480));
}

QString Connecting::certificate_folder()
{
    // Apart from the external client's: what was accepted in a tab is
    // decided again there.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/session-certificates");
}

int Connecting::open_sessions() const
{
    return sessions_ ? sessions_->session_count() : 0;
}

// Closes the sessions but keeps the window object, which the next tab uses again.
void Connecting::end_sessions()
{
    if (sessions_)
        sessions_->close_all();
}

// Works in two passes: every login is settled first, with its questions, and only then does the
// first client start. No box for a later server thus interrupts the launches.
void Connecting::connect_many()
{
    const QList<ServerBook::RecordId> ids = w_.list->selected_records();
    if (ids.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先选择要连接的服务器"));
        return;
    }
    constexpr qsizetype kAskAbove = 10;
    // Ten servers start without a question, eleven ask first.
    if (ids.size() > kAskAbove
        && !w_.dialogs.ask_yes_no(w_.window, QStringLiteral("确定要连接选中的%1台服务器吗?").arg(ids.size())))
        return;

    // Taken now; launched one at a time with a pause between, so that the
    // client windows do not fight for the focus.
    auto pending = std::make_shared<std::deque<LaunchRequest>>();
    QHash<QString, QString> typed_for; // a credential's password asked once for all of its servers
    // Goes by record ids, not rows: rows can shift while a box is open, an id still finds its
    // server or finds none.
    for (ServerBook::RecordId id : ids) {
        // A copy: asking for a personal credential lets others' changes in.
        const ServerRecord *listed = w_.book->record(id);
        if (!listed)
            continue;
        const ServerRecord record = *listed;
        LaunchLogin login = launch_login(record, w_.book->password(id), *w_.credentials, w_.store().trust(id));
        // Once per credential: the answer serves the servers after this one.
        if (!credentials_.fill_personal_login(login))
            continue;
        if (!login.missing_password.isEmpty()) {
            // With three servers on one credential, the first asks and stores the answer, the
            // other two find it here. The map lives for this call only.
            if (const auto typed = typed_for.constFind(login.credential_name); typed != typed_for.cend()) {
                login.password = *typed;
                login.missing_password.clear();
            } else if (!credentials_.fill_credential_password(login)) {
                // Cancelling skips this server alone. Nothing is stored, so the next server with
                // the same credential asks again.
                continue;
            } else {
                typed_for.insert(login.credential_name, login.password);
            }
        }
        pending->push_back(LaunchRequest{record.ip, record.port, login.account, login.password, false,
                                         std::nullopt, true, w_.form->resolution(), w_.form->local_disk(), login.settings});
    }
    // The queue is empty when every server was gone or cancelled, and launch_in_turn needs at
    // least one entry.
    if (!pending->empty())
        launch_in_turn(std::move(pending));
}

// Launches the front request and sets a timer for the rest. The queue must not be empty on entry,
// as front() requires; both callers check. The timer's callback holds the shared pointer, which
// keeps the queue alive between turns.
void Connecting::launch_in_turn(std::shared_ptr<std::deque<LaunchRequest>> pending)
{
    LaunchRequest request = std::move(pending->front());
    pending->pop_front();
    // Must come before the request is moved away in the next call.
    w_.say(QStringLiteral("正在准备连接 %1:%2...").arg(request.ip, request.port));
    start_launch(std::move(request));
    // With `this` as its context, the timer does not fire once this object is gone, and the
    // remaining requests are dropped with it.
    if (!pending->empty())
        QTimer::singleShot(w_.options.connect_many_pause, this, [this, pending] { launch_in_turn(pending); });
}

void Connecting::clear_credentials()
{
    const int removed = clear_written_credentials();
    const QString text = removed > 0 ? QStringLiteral("已清除 %1 条本程序保存的凭据").arg(removed)
                                     : QStringLiteral("没有本程序保存的凭据");
    w_.say(text);
    w_.dialogs.show_info(w_.window, text);
}

void Connecting::choose_signing_certificate()
{
    const QString setting = QStringLiteral("rdp_signing_thumbprint");
    auto *dialog = new SigningDialog(w_.window, QSettings().value(setting).toString());
    // Shared by the trust button and by the offer after a certificate is made. Both connections
    // keep their own copy, since this local is gone when the signals arrive.
    const auto trust = [this, dialog](const QString &thumbprint) {
        QString problem;
        if (trust_certificate(thumbprint, &problem))
            w_.say(QStringLiteral("证书已加入“受信任的根证书颁发机构”"));
        else
            w_.dialogs.show_error(dialog, problem);
    };
    QObject::connect(dialog, &SigningDialog::copy_requested, this, [this](const QString &thumbprint) {
        QGuiApplication::clipboard()->setText(thumbprint);
        w_.say(QStringLiteral("已复制证书指纹"));
    });
    QObject::connect(dialog, &SigningDialog::trust_requested, this, trust);
    QObject::connect(dialog, &SigningDialog::make_requested, this, [this, dialog, trust] {
        QString problem;
        // USERNAME is the Windows variable, USER the usual one elsewhere. With neither set,
        // trimmed() removes the space left at the end of the name.
        const QString user = qEnvironmentVariable("USERNAME", qEnvironmentVariable("USER"));
        const std::optional<QString> made =
            make_personal_certificate(QStringLiteral("远程批量管理 %1").arg(user).trimmed(), &problem);
        if (!made) {
            w_.dialogs.show_error(dialog, QStringLiteral("无法创建证书：") + problem);
            return;
        }
        // Lists anew with the certificate just made, before the question about trust, so it can be
        // chosen whatever the answer.
        dialog->list_certificates(*made);
        if (w_.dialogs.ask_yes_no(dialog, QStringLiteral("已创建个人证书。要让本机信任它吗？\n"
                                                         "Windows 会再请您确认一次；信任后，远程桌面客户端不再警告本程序的连接文件。")))
            trust(*made);
    });
    // Only accepting the dialog changes which certificate signs. One made or trusted before a
    // cancel stays on the computer.
    QObject::connect(dialog, &QDialog::accepted, this, [this, dialog, setting] {
        const QString thumbprint = dialog->chosen_thumbprint();
        if (thumbprint.isEmpty())
            QSettings().remove(setting);
        else
            QSettings().setValue(setting, thumbprint);
        // The saved setting alone would not reach the running launcher, so it is told directly.
        w_.launcher->set_signing_thumbprint(thumbprint);
        w_.say(thumbprint.isEmpty() ? QStringLiteral("连接文件不再签名")
                                        : QStringLiteral("连接文件将用指纹为 %1 的证书签名").arg(thumbprint));
    });
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->first_focus());
}

// Builds the callbacks that follow one launch and hands both to the launcher. They capture copies,
// not references: they can run long after this call's locals are gone.
void Connecting::start_launch(LaunchRequest request, const QString &why_asked)
{
    const QString target = request.ip + u':' + request.port;
    LaunchReport report;
    // The gateway too: a password goes there as well.
    const QString gateway = request.settings.gateway.isEmpty()
                                ? QString()
                                : QStringLiteral("（经网关 %1）").arg(request.settings.gateway);
    // The flag sits behind a shared pointer so that every copy of the callback sees the same one:
    // however often connecting is reported, one log entry is made.
    report.connecting = [this, target, gateway, why_asked, ip = request.ip, port = request.port,
                         recorded = std::make_shared<bool>(false)](const QString &note) {
        // Who connected where, once, where the list keeps it.
        if (!std::exchange(*recorded, true))
            w_.store().record_connection(ip, port, false);
        QString connecting = QStringLiteral("正在连接到 %1").arg(target) + gateway;
        for (const QString &more : {note, why_asked}) {
            if (!more.isEmpty())
                connecting += QStringLiteral("；") + more;
        }
        // The topic marks the line as this launch's own, which still_connecting compares later.
        w_.say(connecting, {StatusTopic::Connecting, target});
    };
    report.failed = [this, target](const QString &why) {
        w_.dialogs.show_error(w_.window, QStringLiteral("连接失败：") + why);
        w_.say(QStringLiteral("连接 %1 失败").arg(target));
    };
    // Said only while the line still tells of this launch.
    const auto still_connecting = [this, target] {
        return w_.status->topic() == StatusTopic{StatusTopic::Connecting, target};
    };
    // When several servers start in turn, a later one may already own the status line; the earlier
    // one's news then stays unsaid instead of overwriting it.
    report.file_removed = [this, target, still_connecting] {
        if (still_connecting())
            w_.say(QStringLiteral("已打开远程桌面: %1").arg(target));
    };
    // Unlike the opened message, an ended session is told whatever the line shows at that moment.
    report.ended_with_error = [this, target](const QString &why) {
        w_.say(QStringLiteral("远程桌面 %1 已结束：%2").arg(target, why));
    };
    report.ended = [this, target] { w_.say(QStringLiteral("远程桌面 %1 已结束").arg(target)); };
    // Adds a quick connection to the list only after its client has started, so a failed attempt
    // leaves no entry. Three things prevent it: saving was not asked for, the server was listed at
    // the start, or it is listed by now.
    report.launched = [this, request] {
        // Checked now, not when asked: another quick connect may have added it.
        if (!request.save_server || request.exists || w_.book->contains(request.ip, request.port))
            return;
        w_.book->add(ServerRecord{request.ip, request.port, request.username, request.password, ServerStatus::Unchecked,
                               QStringLiteral("临时添加"), request.group.value_or(QString()), {}});
    };
    w_.launcher->launch(request, std::move(report));
}
