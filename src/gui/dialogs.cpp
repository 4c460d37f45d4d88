#include "gui/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

void show_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Set by hand, as the standard button's text would follow Qt's translations.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

} // namespace

void QtDialogs::show_error(QWidget *parent, const QString &text)
{
    show_box(parent, QMessageBox::Critical, dialog_title::error, text);
}

void QtDialogs::show_warning(QWidget *parent, const QString &text)
{
    show_box(parent, QMessageBox::Warning, dialog_title::warning, text);
}

void QtDialogs::show_info(QWidget *parent, const QString &text)
{
    show_box(parent, QMessageBox::Information, dialog_title::info, text);
}

bool QtDialogs::ask_yes_no(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, dialog_title::question, text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    // Only Yes counts as consent; closing the box without choosing gives false.
    return box.exec() == QMessageBox::Yes;
}

int QtDialogs::ask_choice(QWidget *parent, const QString &text, const QStringList &choices)
{
    QMessageBox box(QMessageBox::Question, dialog_title::question, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton *> buttons;
    for (const QString &choice : choices)
        buttons.append(box.addButton(choice, QMessageBox::ActionRole));
    if (!buttons.isEmpty()) {
        box.setEscapeButton(buttons.last());
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.last()));
    }
    box.exec();
    const qsizetype pressed = buttons.indexOf(box.clickedButton());
    return pressed < 0 ? int(choices.size()) - 1 : int(pressed);
}

namespace {

// Cancelling gives nullopt, while confirming an empty line gives an empty string, so callers can
// tell the two apart.
std::optional<QString> ask_line(QWidget *parent, const QString &title, const QString &prompt, QLineEdit::EchoMode echo)
{
    QInputDialog dialog(parent);
    dialog.setTextEchoMode(echo);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace

std::optional<QString> QtDialogs::ask_text(QWidget *parent, const QString &title, const QString &prompt)
{
    return ask_line(parent, title, prompt, QLineEdit::Normal);
}

std::optional<QString> QtDialogs::ask_password(QWidget *parent, const QString &title, const QString &prompt)
{
    return ask_line(parent, title, prompt, QLineEdit::Password);
}

void QtDialogs::show_startup_failure(const QString &text)
{
    // Without a parent the box stands on its own and needs no main window.
    show_box(nullptr, QMessageBox::Critical, dialog_title::startup_failed, text);
}

QStringList QtDialogs::choose_files_to_open(QWidget *parent, const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

QString QtDialogs::choose_file_to_save(QWidget *parent, const QString &title, const QString &suggested,
                                       const QString &filter)
{
    // With the default options the dialog itself asks before an existing file is accepted.
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}
