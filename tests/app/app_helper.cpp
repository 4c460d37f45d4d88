// A stand-in for the program's main, driven by the process tests:
//   app_helper close-while-busy     the window closes while the monitor probes,
//                                   a connection test runs and a launch waits
//   app_helper fail-at-start        construction throws (the load error box fails)
//   app_helper connect-and-close    connects to the first row, then closes
//   app_helper connect-and-wait     connects to the first row, opens its edit
//                                   dialog, says "connected" and runs on
//   app_helper double-click [WxH]  picks the resolution, double-clicks the
//                                   first row and runs on, printing every box
//   app_helper use-secrets          key from the environment; selects, connects,
//                                   tests, saves and edits, printing every box
//   app_helper import-screenshot FILE CSV  saves the import preview of CSV as FILE
//   app_helper screenshot FILE [TEXT]  types TEXT into the search field, selects
//                                   the first row and saves the window as FILE
//   app_helper copy                 one of several copies on one list, driven
//                                   by commands on standard input (see Copy)
#include "support/dialog_part.h"
#include "app/application.h"
#include "gui/remote_server_manager.h"
#include "gui/session_view.h"
#include "core/session/remote_session.h"
#include "gui/dialogs/edit_dialog.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "gui/dialogs/credential_dialog.h"
#include "gui/dialogs/team_list_dialog.h"
#include "core/store/config_file.h"
#include "core/store/credential_file.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_address.h"
#include "support/scripted_dialogs.h"
#include "support/test_workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTest>
#include <QTableView>
#include <QTreeWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

// Says each key a session's view is given.
class KeyReport final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            std::printf("session key\n");
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

namespace {

class ThrowingDialogs final : public Dialogs
{
public:
    void show_error(QWidget *, const QString &) override { throw std::runtime_error("box failed on purpose"); }
    void show_warning(QWidget *, const QString &) override {}
    void show_info(QWidget *, const QString &) override {}
    bool ask_yes_no(QWidget *, const QString &) override { return false; }
    int ask_choice(QWidget *, const QString &, const QStringList &choices) override { return int(choices.size()) - 1; }
    std::optional<QString> ask_text(QWidget *, const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> ask_password(QWidget *, const QString &, const QString &) override { return std::nullopt; }
    QStringList choose_files_to_open(QWidget *, const QString &, const QString &) override { return {}; }
    QString choose_file_to_save(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    void show_startup_failure(const QString &text) override
    {
        std::printf("startup box: %s\n", text.toUtf8().constData());
    }
};

std::shared_ptr<ScriptedDialogs> printing_dialogs()
{
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->on_shown = [](const ScriptedDialogs::Shown &box) {
        std::printf("%s: %s\n", qPrintable(box.kind), box.text.toUtf8().constData());
        std::fflush(stdout);
    };
    return dialogs;
}

// The program's window, driven as the tests drive it.
WindowDriver *the_manager()
{
    static std::unique_ptr<WindowDriver> driver;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<RemoteServerManager *>(w)) {
            if (!driver || driver->root != window)
                driver = std::make_unique<WindowDriver>(window);
            return driver.get();
        }
    }
    return nullptr;
}

// One copy of the program among others on one list, driven line by line
// from standard input; every command answers one line in the file named by
// RSM_HELPER_ANSWERS.
//   add IP REMARK     adds a server with the quick-connect form
//   remark IP TEXT    edits its remark in the edit dialog
//   delete IP         deletes it
//   stress N K        makes K changes to servers 127.N.x.y of its own, as
//                     fast as it can: adds, remark edits and deletes
//   wait-file         waits until the window shows what the file holds
//   quit              closes the window
class Copy final : public QObject
{
public:
    explicit Copy(std::shared_ptr<ScriptedDialogs> dialogs)
        : dialogs_(std::move(dialogs))
    {
        // A reader of its own: the window's thread must stay free. Not through
        // stdio, whose lock a blocked read holds and the process's end takes.
        std::thread([this] {
            QFile in;
            if (!in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered))
                return;
            for (;;) {
                const QByteArray line = in.readLine();
                if (line.isEmpty())
                    return;
                const QString command = QString::fromUtf8(line).trimmed();
                QMetaObject::invokeMethod(this, [this, command] { run(command); }, Qt::QueuedConnection);
            }
        }).detach();
    }

private:
    // Appended to the file the test names: under Wine a line written to
    // standard output was sometimes never seen by the waiting test.
    static void answer(const QString &text)
    {
        QFile out(qEnvironmentVariable("RSM_HELPER_ANSWERS"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append) || out.write(text.toUtf8() + '\n') < 0)
            std::fprintf(stderr, "cannot answer in %s: %s\n", qPrintable(out.fileName()), qPrintable(out.errorString()));
    }

    static int row_of(WindowDriver *m, const QString &ip)
    {
        for (int row = 0; row < m->table->rowCount(); ++row) {
            if (m->table->values(row)[0] == ip)
                return row;
        }
        return -1;
    }

    void add(WindowDriver *m, const QString &ip, const QString &remark)
    {
        m->ip_entry->setText(ip);
        m->port_entry->clear();
        dialogs_->text_answers.append(remark);
        m->add_server();
    }

    static bool edit_remark(WindowDriver *m, const QString &ip, const QString &remark)
    {
        const int row = row_of(m, ip);
        if (row < 0)
            return false;
        select_rows(m, {row});
        m->modify_server();
        if (!m->edit_dialog)
            return false;
        part<QPlainTextEdit>(m->edit_dialog, "remark_text")->setPlainText(remark);
        m->save_changes();
        return true;
    }

    // The edit dialog as a person uses it: open on a server, type into
    // one field, press 保存 later.
    static bool open_dialog(WindowDriver *m, const QString &ip)
    {
        const int row = row_of(m, ip);
        if (row < 0)
            return false;
        select_rows(m, {row});
        m->modify_server();
        return m->edit_dialog;
    }

    static bool type_into_dialog(WindowDriver *m, const QString &field, const QString &value)
    {
        if (!m->edit_dialog)
            return false;
        if (field == QLatin1String("remark")) {
            auto *remark = part<QPlainTextEdit>(m->edit_dialog, "remark_text");
            remark->selectAll();
            QTest::keyClicks(remark, value);
        } else {
            auto *entry = part<QLineEdit>(m->edit_dialog, field == QLatin1String("user") ? "username_entry" : "ip_entry");
            entry->selectAll();
            QTest::keyClicks(entry, value);
        }
        return true;
    }

    // Presses 保存; what the save asked, if anything.
    QString save_dialog(WindowDriver *m)
    {
        if (!m->edit_dialog)
            return QStringLiteral("no dialog");
        dialogs_->clear();
        m->save_changes();
        const QStringList asked = dialogs_->texts(QStringLiteral("question"));
        return asked.isEmpty() ? QStringLiteral("ok") : QStringLiteral("asked ") + asked.join(u' ').replace(u'\n', u' ');
    }

    // `count` dialog-style changes of this copy's own field (1: the remark,
    // 2: the account) on servers the other copy changes too, each dialog
    // held open for a while through the event loop, where the other's
    // saves arrive. Answers the last value it gave each server.
    void overlap_step(WindowDriver *m, int copy, int i, int count, std::shared_ptr<QMap<QString, QString>> last)
    {
        if (i == count) {
            QStringList out;
            for (auto it = last->cbegin(); it != last->cend(); ++it)
                out.append(it.key() + u'=' + it.value());
            answer(QStringLiteral("ok ") + out.join(u' '));
            return;
        }
        const QString ip = QStringLiteral("127.0.0.%1").arg(QRandomGenerator::global()->bounded(1, 4));
        if (!open_dialog(m, ip)) {
            answer(QStringLiteral("failed at change %1: no row %2").arg(i).arg(ip));
            return;
        }
        const QString value = QStringLiteral("c%1-%2").arg(copy).arg(i);
        // Long enough for the other copy's saves to reach an open dialog.
        QTimer::singleShot(QRandomGenerator::global()->bounded(10, 80), this, [=, this] {
            type_into_dialog(m, copy == 1 ? QStringLiteral("remark") : QStringLiteral("user"), value);
            QTimer::singleShot(QRandomGenerator::global()->bounded(10, 80), this, [=, this] {
                const QString saved = save_dialog(m);
                if (saved != QLatin1String("ok")) {
                    answer(QStringLiteral("failed at change %1: %2").arg(i).arg(saved));
                    return;
                }
                last->insert(ip, value);
                overlap_step(m, copy, i + 1, count, last);
            });
        });
    }

    static bool remove(WindowDriver *m, const QString &ip)
    {
        const int row = row_of(m, ip);
        if (row < 0)
            return false;
        select_rows(m, {row});
        m->delete_server();
        return true;
    }

    // Server n of copy `copy` in the stress: 127.copy.x.y.
    static QString stress_address(int copy, int n)
    {
        return QStringLiteral("127.%1.%2.%3").arg(copy).arg(n / 200).arg(n % 200 + 1);
    }

    // Change i of the stress, in groups of five: three adds, an edit of
    // the first, a delete of the second.
    void stress_step(WindowDriver *m, int copy, int i, int count)
    {
        if (i == count) {
            answer(QStringLiteral("ok"));
            return;
        }
        const int group = i / 5;
        bool ok = true;
        switch (i % 5) {
        case 3:
            ok = edit_remark(m, stress_address(copy, group * 3), QStringLiteral("edited"));
            break;
        case 4:
            ok = remove(m, stress_address(copy, group * 3 + 1));
            break;
        default:
            add(m, stress_address(copy, group * 3 + i % 5), QStringLiteral("new"));
            ok = row_of(m, stress_address(copy, group * 3 + i % 5)) >= 0;
        }
        if (!ok) {
            answer(QStringLiteral("failed at change %1").arg(i));
            return;
        }
        // Through the event loop, where the other copy's changes arrive.
        QTimer::singleShot(0, this, [=, this] { stress_step(m, copy, i + 1, count); });
    }

    static QStringList shown(WindowDriver *m)
    {
        QStringList rows;
        for (int row = 0; row < m->table->rowCount(); ++row) {
            const auto &v = m->table->values(row);
            rows.append(QStringList{v[0], v[1], v[2], v[4], v[5]}.join(u'|'));
        }
        rows.sort();
        return rows;
    }

    static QStringList in_file(WindowDriver *m)
    {
        QStringList rows;
        for (const ServerRecord &r : read_config_file(m->config_file).data.servers)
            rows.append(QStringList{r.ip, r.port, r.username, r.remark, r.group}.join(u'|'));
        rows.sort();
        return rows;
    }

    void wait_for_file(WindowDriver *m, int tries_left)
    {
        if (shown(m) == in_file(m)) {
            answer(QStringLiteral("ok %1").arg(m->table->rowCount()));
            return;
        }
        if (tries_left == 0) {
            answer(QStringLiteral("timeout: window ") + shown(m).join(u',') + QStringLiteral(" file ")
                   + in_file(m).join(u','));
            return;
        }
        QTimer::singleShot(20, this, [=, this] { wait_for_file(m, tries_left - 1); });
    }

    // Until the window shows this account and remark for the server.
    void wait_for_row(WindowDriver *m, const QString &ip, const QString &account, const QString &remark, int tries_left)
    {
        const int row = row_of(m, ip);
        if (row >= 0 && m->table->values(row)[2] == account && m->table->values(row)[4] == remark) {
            answer(QStringLiteral("ok"));
            return;
        }
        if (tries_left == 0) {
            answer(QStringLiteral("timeout: ") + shown(m).join(u','));
            return;
        }
        QTimer::singleShot(20, this, [=, this] { wait_for_row(m, ip, account, remark, tries_left - 1); });
    }

    void run(const QString &command)
    {
        WindowDriver *m = the_manager();
        if (m->root->list_opening()) {
            // A team list answers beside the window: commands act on it once read.
            QObject::connect(m->root, &RemoteServerManager::list_opened, this, [this, command] { run(command); },
                             Qt::SingleShotConnection);
            return;
        }
        const QStringList words = command.split(u' ', Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        if (verb == QLatin1String("add")) {
            add(m, words.value(1), words.value(2));
            answer(QStringLiteral("ok"));
        } else if (verb == QLatin1String("remark")) {
            answer(edit_remark(m, words.value(1), words.value(2)) ? QStringLiteral("ok") : QStringLiteral("no such row"));
        } else if (verb == QLatin1String("delete")) {
            answer(remove(m, words.value(1)) ? QStringLiteral("ok") : QStringLiteral("no such row"));
        } else if (verb == QLatin1String("open")) {
            answer(open_dialog(m, words.value(1)) ? QStringLiteral("ok") : QStringLiteral("no such row"));
        } else if (verb == QLatin1String("type")) {
            answer(type_into_dialog(m, words.value(1), words.value(2)) ? QStringLiteral("ok") : QStringLiteral("no dialog"));
        } else if (verb == QLatin1String("save")) {
            answer(save_dialog(m));
        } else if (verb == QLatin1String("overlap")) {
            overlap_step(m, words.value(1).toInt(), 0, words.value(2).toInt(), std::make_shared<QMap<QString, QString>>());
        } else if (verb == QLatin1String("stress")) {
            stress_step(m, words.value(1).toInt(), 0, words.value(2).toInt());
        } else if (verb == QLatin1String("wait-row")) {
            wait_for_row(m, words.value(1), words.value(2), words.value(3), 1000);
        } else if (verb == QLatin1String("wait-file")) {
            wait_for_file(m, 1000);
        } else if (verb == QLatin1String("quit")) {
            m->root->close();
        } else {
            answer(QStringLiteral("unknown command ") + command);
        }
    }

    std::shared_ptr<ScriptedDialogs> dialogs_;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    ManagerOptions options;
    options.enc_secret = QByteArrayLiteral("HelperSecretKey1234");
    options.dialogs = std::make_shared<ScriptedDialogs>();

    if (mode == QLatin1String("close-while-busy")) {
        // The real prober; the caller's fake ping and cmdkey take their time.
        options.monitor_first_delay = std::chrono::milliseconds(0);
        QTimer::singleShot(0, [] {
            WindowDriver *m = the_manager();
            m->tree->selectRow(0);
            m->test_connection();
            m->connect_selected();
            QTimer::singleShot(1000, [] {
                std::printf("closing\n");
                std::fflush(stdout);
                for (QWidget *window : QApplication::topLevelWidgets())
                    window->close();
            });
        });
    } else if (mode == QLatin1String("use-secrets")) {
        options.enc_secret.reset(); // RSM_ENC_SECRET
        options.dialogs = printing_dialogs();
        options.monitor_first_delay = std::chrono::milliseconds(0);
        options.probe = probe_answering(Reachability::Offline);
        QTimer::singleShot(0, [] {
            WindowDriver *m = the_manager();
            m->tree->selectRow(0);
            m->connect_selected();
            m->test_connection();
            m->add_server();
            QTimer::singleShot(1500, [m] {
                std::printf("status: %s\n", m->status_text->text().toUtf8().constData());
                for (QWidget *w : QApplication::topLevelWidgets())
                    w->close();
            });
        });
    } else if (mode == QLatin1String("connect-and-close")) {
        options.start_monitor = false;
        options.launch.client_watch_time = std::chrono::milliseconds(100);
        QTimer::singleShot(0, [] {
            WindowDriver *m = the_manager();
            m->tree->selectRow(0);
            m->connect_selected();
            QTimer::singleShot(1000, [] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    w->close();
            });
        });
    } else if (mode == QLatin1String("connect-and-wait")) {
        options.start_monitor = false;
        options.launch.temp_file_delay = std::chrono::minutes(5); // still waiting when the signal comes
        QTimer::singleShot(0, [] {
            WindowDriver *m = the_manager();
            m->tree->selectRow(0);
            m->connect_selected();
            m->modify_server();
            auto *said = new QTimer(m->root);
            QObject::connect(said, &QTimer::timeout, [said] {
                if (QDir(QDir::tempPath()).entryList({QStringLiteral("rsm_*.rdp")}, QDir::Files).isEmpty())
                    return;
                said->stop();
                std::printf("connected\n");
                std::fflush(stdout);
            });
            said->start(50);
        });
    } else if (mode == QLatin1String("save-held")) {
        // The caller holds the list's lock, as another writer would: an edit
        // waits to be written, and the first request to end waits with it.
        options.start_monitor = false;
        QTimer::singleShot(0, [] {
            WindowDriver *m = the_manager();
            m->book->add(ServerRecord{QStringLiteral("127.0.0.9"), QStringLiteral("3389"), QStringLiteral("u"), QString(),
                                      ServerStatus::Unchecked, QStringLiteral("r"), group_name::fallback, {}});
            std::printf("saving\n");
            std::fflush(stdout);
            auto *said = new QTimer(m->root);
            QObject::connect(said, &QTimer::timeout, [said, m] {
                if (!m->status_text->text().contains(QStringLiteral("保存后关闭")))
                    return;
                said->stop();
                std::printf("waiting to close\n");
                std::fflush(stdout);
            });
            said->start(20);
        });
    } else if (mode == QLatin1String("session-focus")) {
        // A session in a tab, the main window's search box with the focus:
        // says where the session is, what the search box holds, and each
        // key the session is given.
        options.start_monitor = false;
        options.session_engine = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        auto dialogs = printing_dialogs();
        dialogs->choice_answers = {0}; // the certificate: this once
        options.dialogs = dialogs;
        QTimer::singleShot(0, [] {
            WindowDriver *m = the_manager();
            m->tree->selectRow(0);
            m->action("connect_in_tab")->trigger();
            QObject::connect(m->search_entry, &QLineEdit::textChanged, [](const QString &text) {
                std::printf("search: %s\n", text.toUtf8().constData());
                std::fflush(stdout);
            });
            auto *ready = new QTimer(m->root);
            QObject::connect(ready, &QTimer::timeout, [ready, m] {
                auto *view = m->root->findChild<SessionView *>();
                if (!view || !view->session() || view->session()->picture().isNull())
                    return;
                ready->stop();
                view->installEventFilter(new KeyReport(view));
                m->root->activateWindow();
                m->search_entry->setFocus();
                const QPoint at = view->mapToGlobal(view->rect().center());
                std::printf("ready %d %d\n", at.x(), at.y());
                std::fflush(stdout);
            });
            ready->start(50);
        });
    } else if (mode == QLatin1String("double-click")) {
        options.start_monitor = false;
        options.dialogs = printing_dialogs();
        const QString resolution = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        QTimer::singleShot(0, [resolution] {
            WindowDriver *m = the_manager();
            for (QAbstractButton *button : m->res_buttons->buttons()) {
                if (button->text() == resolution)
                    button->click();
            }
            const QRect cell = m->tree->visualRect(m->table->index(0, 0));
            QTest::mouseClick(m->tree->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(m->tree->viewport(), Qt::LeftButton, {}, cell.center());
        });
    } else if (mode == QLatin1String("screenshot")) {
        options.start_monitor = false;
        // For the credentials' picture: two of them, "c1" and "c2", that the
        // list file may refer to; the second the default of "生产".
        if (qEnvironmentVariableIsSet("RSM_HELPER_CREDENTIAL_DIALOG")) {
            const CredentialFile file(CredentialFile::path_beside(options.config_file),
                                      std::make_shared<const PasswordCodec>(enc_secret_or(options.enc_secret).key));
            file.update([](CredentialSet &set, const CredentialFile::Sealer &seal) {
                set.add({QStringLiteral("c1"), QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), seal(QStringLiteral("c1"), QStringLiteral("pw"))});
                set.add({QStringLiteral("c2"), QStringLiteral("运维"), QStringLiteral("ops@corp.example"), seal(QStringLiteral("c2"), QStringLiteral("pw"))});
                set.set_group_default(QStringLiteral("生产"), QStringLiteral("c2"));
                return QString();
            });
        }
        // A team list instead of the file, where RSM_HELPER_STORE names one.
        if (qEnvironmentVariableIsSet("RSM_HELPER_STORE")) {
            QString error;
            options.team_list = parse_team_list_address(qEnvironmentVariable("RSM_HELPER_STORE"), &error);
            options.team_copies_folder = QDir::current().filePath(QStringLiteral("team-lists"));
            options.dialogs = printing_dialogs();
            options.enc_secret.reset(); // the team's key: RSM_ENC_SECRET
        }
        const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("window.png");
        const QString search = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
        QTimer::singleShot(200, [file, search] {
            WindowDriver *m = the_manager();
            if (m->root->list_opening()) {
                QEventLoop opened;
                QObject::connect(m->root, &RemoteServerManager::list_opened, &opened, &QEventLoop::quit);
                opened.exec();
            }
            m->search_entry->setText(search);
            m->tree->selectRow(0);
            // RSM_HELPER_SIZE=1600x1000: the window at that size.
            if (const QStringList size = qEnvironmentVariable("RSM_HELPER_SIZE").split(u'x'); size.size() == 2)
                m->root->resize(size[0].toInt(), size[1].toInt());
            QApplication::processEvents();
            m->root->grab().save(file);
            // RSM_HELPER_TEAM_DIALOG=FILE: "团队列表…" as well.
            if (const QString dialog_file = qEnvironmentVariable("RSM_HELPER_TEAM_DIALOG"); !dialog_file.isEmpty()) {
                m->action("team_list")->trigger();
                if (auto *dialog = m->root->findChild<TeamListDialog *>()) {
                    QApplication::processEvents();
                    dialog->grab().save(dialog_file);
                    dialog->reject();
                }
            }
            // RSM_HELPER_CREDENTIAL_DIALOG=FILE: "凭据管理…", and the edit dialog
            // of the first row beside it (FILE with "-edit" before its suffix).
            if (const QString dialog_file = qEnvironmentVariable("RSM_HELPER_CREDENTIAL_DIALOG"); !dialog_file.isEmpty()) {
                m->action("credentials")->trigger();
                if (auto *dialog = m->root->findChild<CredentialDialog *>()) {
                    part<QTreeWidget>(dialog, "credential_list")->setCurrentItem(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0));
                    QApplication::processEvents();
                    dialog->grab().save(dialog_file);
                    dialog->close();
                }
                m->tree->selectRow(0);
                m->modify_server();
                if (EditDialog *edit = m->edit_dialog) {
                    QApplication::processEvents();
                    QString edit_file = dialog_file;
                    edit->grab().save(edit_file.insert(edit_file.lastIndexOf(u'.'), QStringLiteral("-edit")));
                    edit->close();
                }
            }
            m->root->close();
        });
    } else if (mode == QLatin1String("import-screenshot")) {
        options.start_monitor = false;
        const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("import.png");
        options.import_at_start = {argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("import.csv")};
        QTimer::singleShot(500, [file] {
            WindowDriver *m = the_manager();
            if (m->import_dialog) {
                part<QCheckBox>(m->import_dialog, "update_check")->setChecked(true);
                QApplication::processEvents();
                m->import_dialog->grab().save(file);
            }
            m->root->close();
        });
    } else if (mode == QLatin1String("copy")) {
        auto dialogs = std::make_shared<ScriptedDialogs>();
        options.dialogs = dialogs;
        options.start_monitor = false;
        options.list_check_interval = std::chrono::milliseconds(100);
        // On a team list instead of the file, where the test names one.
        if (qEnvironmentVariableIsSet("RSM_HELPER_STORE")) {
            QString error;
            options.team_list = parse_team_list_address(qEnvironmentVariable("RSM_HELPER_STORE"), &error);
            options.team_password = qEnvironmentVariable("RSM_HELPER_STORE_PASSWORD");
            options.team_copies_folder = QDir::current().filePath(QStringLiteral("team-lists"));
        }
        // A failure box would go unseen: the test shows the copy's stderr.
        dialogs->on_shown = [](const ScriptedDialogs::Shown &box) {
            if (box.kind == QLatin1String("error") || box.kind == QLatin1String("warning"))
                std::fprintf(stderr, "%s box: %s\n", qPrintable(box.kind), box.text.toUtf8().constData());
        };
        new Copy(dialogs); // lives until the process ends
    } else if (mode == QLatin1String("fail-at-start")) {
        options.dialogs = std::make_shared<ThrowingDialogs>();
        options.start_monitor = false;
    }
    return run_application(app, options);
}
