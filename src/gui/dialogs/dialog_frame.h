#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

// What every dialog of the window starts with: its title, gone once
// closed, and the window's font (set on the window, not the application).
inline void frame_dialog(QDialog *dialog, const QString &title, const QWidget *parent)
{
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        dialog->setFont(parent->font());
}
