// A stand-in for the program's main, driven by the process tests:
//   app_helper close-during-probe   the window closes while the monitor probes
//   app_helper fail-at-start        construction throws (the load error box fails)
//   app_helper connect-and-close    connects to the first row, then closes
//   app_helper use-secrets          key from the environment; selects, connects,
//                                   tests, saves and edits, printing every box
#include "app/application.h"
#include "app/remote_server_manager.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

class ThrowingDialogs final : public Dialogs
{
public:
    void show_error(QWidget *, const QString &) override { throw std::runtime_error("box failed on purpose"); }
    void show_warning(QWidget *, const QString &) override {}
    void show_info(QWidget *, const QString &) override {}
    bool ask_yes_no(QWidget *, const QString &) override { return false; }
    std::optional<QString> ask_text(QWidget *, const QString &, const QString &) override { return std::nullopt; }
    void show_startup_failure(const QString &text) override
    {
        std::printf("startup box: %s\n", text.toUtf8().constData());
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    ManagerOptions options;
    options.enc_secret = QByteArrayLiteral("HelperSecretKey1234");
    options.dialogs = std::make_shared<ScriptedDialogs>();

    if (mode == QLatin1String("close-during-probe")) {
        options.monitor_first_delay = std::chrono::milliseconds(0);
        options.probe = [](const QString &, const QString &) {
            QMetaObject::invokeMethod(qApp, [] {
                for (QWidget *window : QApplication::topLevelWidgets())
                    window->close();
            }, Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return QStringLiteral("在线");
        };
    } else if (mode == QLatin1String("use-secrets")) {
        options.enc_secret.reset(); // RSM_ENC_SECRET
        auto dialogs = std::make_shared<ScriptedDialogs>();
        dialogs->on_shown = [](const ScriptedDialogs::Shown &box) {
            std::printf("%s: %s\n", qPrintable(box.kind), box.text.toUtf8().constData());
        };
        options.dialogs = dialogs;
        options.monitor_first_delay = std::chrono::milliseconds(0);
        options.probe = [](const QString &, const QString &) { return QStringLiteral("离线"); };
        QTimer::singleShot(0, [] {
            auto *m = qApp->findChild<RemoteServerManager *>(QString(), Qt::FindChildrenRecursively);
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!m)
                    m = w->findChild<RemoteServerManager *>();
            }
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
        options.client_watch_time = std::chrono::milliseconds(100);
        QTimer::singleShot(0, [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *m = w->findChild<RemoteServerManager *>()) {
                    m->tree->selectRow(0);
                    m->connect_selected();
                }
            }
            QTimer::singleShot(1000, [] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    w->close();
            });
        });
    } else if (mode == QLatin1String("fail-at-start")) {
        options.dialogs = std::make_shared<ThrowingDialogs>();
        options.start_monitor = false;
    }
    end_process(run_application(app, options));
}
