// A stand-in for the program's main, driven by the process tests:
//   app_helper close-during-probe   the window closes while the monitor probes
//   app_helper fail-at-start        construction throws (the load error box fails)
//   app_helper end-while-allocating  ends the process with status 7 while
//                                   other threads allocate and free
//   app_helper connect-and-close    connects to the first row, then closes
//   app_helper double-click [WxH]  picks the resolution, double-clicks the
//                                   first row and runs on, printing every box
//   app_helper use-secrets          key from the environment; selects, connects,
//                                   tests, saves and edits, printing every box
//   app_helper import-screenshot FILE CSV  saves the import preview of CSV as FILE
//   app_helper screenshot FILE [TEXT]  types TEXT into the search field, selects
//                                   the first row and saves the window as FILE
#include "app/application.h"
#include "app/remote_server_manager.h"
#include "manage/import_preview_dialog.h"
#include "support/scripted_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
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

RemoteServerManager *the_manager()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = w->findChild<RemoteServerManager *>())
            return m;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    ManagerOptions options;
    options.enc_secret = QByteArrayLiteral("HelperSecretKey1234");
    options.dialogs = std::make_shared<ScriptedDialogs>();

    if (mode == QLatin1String("end-while-allocating")) {
        // A thread that ends with the process may hold the heap's lock.
        for (int i = 0; i < 3; ++i) {
            std::thread([] {
                for (quint64 n = 0;; ++n) {
                    const QString text = QString::number(n).repeated(int(n % 64) + 1);
                    std::string copy = text.toStdString();
                    (void)copy;
                }
            }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        end_process(7);
    }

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
        options.dialogs = printing_dialogs();
        options.monitor_first_delay = std::chrono::milliseconds(0);
        options.probe = [](const QString &, const QString &) { return QStringLiteral("离线"); };
        QTimer::singleShot(0, [] {
            RemoteServerManager *m = the_manager();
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
            RemoteServerManager *m = the_manager();
            m->tree->selectRow(0);
            m->connect_selected();
            QTimer::singleShot(1000, [] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    w->close();
            });
        });
    } else if (mode == QLatin1String("double-click")) {
        options.start_monitor = false;
        options.dialogs = printing_dialogs();
        const QString resolution = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        QTimer::singleShot(0, [resolution] {
            RemoteServerManager *m = the_manager();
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
        const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("window.png");
        const QString search = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
        QTimer::singleShot(200, [file, search] {
            RemoteServerManager *m = the_manager();
            m->search_entry->setText(search);
            m->tree->selectRow(0);
            QApplication::processEvents();
            m->root->grab().save(file);
            m->root->close();
        });
    } else if (mode == QLatin1String("import-screenshot")) {
        options.start_monitor = false;
        const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("import.png");
        options.import_at_start = {argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("import.csv")};
        QTimer::singleShot(500, [file] {
            RemoteServerManager *m = the_manager();
            if (m->import_dialog) {
                m->import_dialog->update_check->setChecked(true);
                QApplication::processEvents();
                m->import_dialog->grab().save(file);
            }
            m->root->close();
        });
    } else if (mode == QLatin1String("fail-at-start")) {
        options.dialogs = std::make_shared<ThrowingDialogs>();
        options.start_monitor = false;
    }
    end_process(run_application(app, options));
}
