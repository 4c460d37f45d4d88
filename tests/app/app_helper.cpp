// A stand-in for the program's main, driven by the process tests:
//   app_helper close-during-probe   the window closes while the monitor probes
//   app_helper fail-at-start        construction throws (the load error box fails)
#include "app/application.h"
#include "app/remote_server_manager.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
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
    } else if (mode == QLatin1String("fail-at-start")) {
        options.dialogs = std::make_shared<ThrowingDialogs>();
        options.start_monitor = false;
    }
    end_process(run_application(app, options));
}
