#pragma once

#include "gui/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// Answers message boxes and the input dialog from a script and records what
// was shown, in order. Unscripted questions answer "yes"; unscripted inputs
// are cancelled.
class ScriptedDialogs final : public Dialogs
{
public:
    struct Shown
    {
        QString kind; // "error", "warning", "info", "question", "input", "password", "startup", "open", "save"
        QString text; // the message, or "title|prompt" for an input
    };

    void show_error(QWidget *parent, const QString &text) override;
    void show_warning(QWidget *parent, const QString &text) override;
    void show_info(QWidget *parent, const QString &text) override;
    bool ask_yes_no(QWidget *parent, const QString &text) override;
    // Recorded as "choice"; unscripted: the last choice.
    int ask_choice(QWidget *parent, const QString &text, const QStringList &choices) override;
    std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &prompt) override;
    // Answered from `text_answers` too.
    std::optional<QString> ask_password(QWidget *parent, const QString &title, const QString &prompt) override;
    void show_startup_failure(const QString &text) override;
    QStringList choose_files_to_open(QWidget *parent, const QString &title, const QString &filter) override;
    QString choose_file_to_save(QWidget *parent, const QString &title, const QString &suggested,
                                const QString &filter) override;

    QList<bool> yes_no_answers;
    QList<int> choice_answers;
    QList<std::optional<QString>> text_answers;
    QList<QStringList> open_answers; // unscripted: cancelled
    QList<QString> save_answers;     // unscripted: cancelled
    // Called with every box as it is shown (on the UI thread).
    std::function<void(const Shown &)> on_shown;

    QList<Shown> shown() const;
    QStringList texts(const QString &kind) const;
    void clear();

private:
    void record(const QString &kind, const QString &text);

    mutable std::mutex mutex_;
    QList<Shown> shown_;
};
