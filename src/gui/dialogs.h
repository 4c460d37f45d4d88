#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// Every message box and the one-line input dialog go through this interface,
// so that tests can answer them from a script instead of a modal loop.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    virtual void show_error(QWidget *parent, const QString &text) = 0;   // "错误"
    virtual void show_warning(QWidget *parent, const QString &text) = 0; // "警告"
    virtual void show_info(QWidget *parent, const QString &text) = 0;    // "成功"
    virtual bool ask_yes_no(QWidget *parent, const QString &text) = 0;   // "确认"
    // "确认" with a button for each of `choices`: the index of the one
    // pressed; the last (the safe one) when the box is closed.
    virtual int ask_choice(QWidget *parent, const QString &text, const QStringList &choices) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> ask_text(QWidget *parent, const QString &title,
                                            const QString &prompt) = 0;
    // The same with the typing hidden.
    virtual std::optional<QString> ask_password(QWidget *parent, const QString &title, const QString &prompt) = 0;
    // "启动失败", shown when the window could not be built or run.
    virtual void show_startup_failure(const QString &text) = 0;
    // The files picked to open, or none when cancelled.
    virtual QStringList choose_files_to_open(QWidget *parent, const QString &title, const QString &filter) = 0;
    // The path picked to save to, or "" when cancelled.
    virtual QString choose_file_to_save(QWidget *parent, const QString &title, const QString &suggested,
                                        const QString &filter) = 0;
};

namespace dialog_title {
inline const QString error = QStringLiteral("错误");
inline const QString warning = QStringLiteral("警告");
inline const QString info = QStringLiteral("成功");
inline const QString question = QStringLiteral("确认");
inline const QString startup_failed = QStringLiteral("启动失败");
}

// The real boxes, with Chinese button texts whatever Qt translations exist.
class QtDialogs final : public Dialogs
{
public:
    void show_error(QWidget *parent, const QString &text) override;
    void show_warning(QWidget *parent, const QString &text) override;
    void show_info(QWidget *parent, const QString &text) override;
    bool ask_yes_no(QWidget *parent, const QString &text) override;
    int ask_choice(QWidget *parent, const QString &text, const QStringList &choices) override;
    std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &prompt) override;
    std::optional<QString> ask_password(QWidget *parent, const QString &title, const QString &prompt) override;
    void show_startup_failure(const QString &text) override;
    QStringList choose_files_to_open(QWidget *parent, const QString &title, const QString &filter) override;
    QString choose_file_to_save(QWidget *parent, const QString &title, const QString &suggested,
                                const QString &filter) override;
};
