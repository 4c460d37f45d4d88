/*
 * Each dialog call is first recorded under a kind, then answered from the front of the matching
 * answer list, or with a fixed default when that list is empty. The mutex guards the record of
 * what was shown, not the answer lists or the callback.
 */
#include "scripted_dialogs.h"

void ScriptedDialogs::record(const QString &kind, const QString &text)
{
    Shown entry{kind, text};
    {
        std::lock_guard lock(mutex_);
        shown_.append(entry);
    }
    // Called after the lock is released, so the callback may itself use shown(), texts() or
    // clear(), which take the same non-recursive mutex. It also runs before the answer is taken,
    // so it can still queue one for this very box.
    if (on_shown)
        on_shown(entry);
}

void ScriptedDialogs::show_error(QWidget *, const QString &text)
{
    record(QStringLiteral("error"), text);
}

void ScriptedDialogs::show_warning(QWidget *, const QString &text)
{
    record(QStringLiteral("warning"), text);
}

void ScriptedDialogs::show_info(QWidget *, const QString &text)
{
    record(QStringLiteral("info"), text);
}

bool ScriptedDialogs::ask_yes_no(QWidget *, const QString &text)
{
    record(QStringLiteral("question"), text);
    return yes_no_answers.isEmpty() ? true : yes_no_answers.takeFirst();
}

int ScriptedDialogs::ask_choice(QWidget *, const QString &text, const QStringList &choices)
{
    record(QStringLiteral("choice"), text);
    // With three choices and no script this returns index 2; with no choices at all, -1.
    return choice_answers.isEmpty() ? int(choices.size()) - 1 : choice_answers.takeFirst();
}

std::optional<QString> ScriptedDialogs::ask_text(QWidget *, const QString &title, const QString &prompt)
{
    record(QStringLiteral("input"), title + u'|' + prompt);
    // A queued nullopt cancels the input just as an empty list does. Text and password prompts
    // draw from this one list, so answers must be queued in the order the prompts appear.
    return text_answers.isEmpty() ? std::nullopt : text_answers.takeFirst();
}

std::optional<QString> ScriptedDialogs::ask_password(QWidget *, const QString &title, const QString &prompt)
{
    record(QStringLiteral("password"), title + u'|' + prompt);
    return text_answers.isEmpty() ? std::nullopt : text_answers.takeFirst();
}

QStringList ScriptedDialogs::choose_files_to_open(QWidget *, const QString &title, const QString &)
{
    record(QStringLiteral("open"), title);
    return open_answers.isEmpty() ? QStringList() : open_answers.takeFirst();
}

QString ScriptedDialogs::choose_file_to_save(QWidget *, const QString &title, const QString &suggested, const QString &)
{
    record(QStringLiteral("save"), title + u'|' + suggested);
    return save_answers.isEmpty() ? QString() : save_answers.takeFirst();
}

QList<ScriptedDialogs::Shown> ScriptedDialogs::shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

QStringList ScriptedDialogs::texts(const QString &kind) const
{
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const Shown &entry : shown_) {
        if (entry.kind == kind)
            out.append(entry.text);
    }
    return out;
}

void ScriptedDialogs::clear()
{
    // Only the record is emptied; queued answers and the callback stay.
    std::lock_guard lock(mutex_);
    shown_.clear();
}

void ScriptedDialogs::show_startup_failure(const QString &text)
{
    record(QStringLiteral("startup"), text);
}
