#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QPushButton;
class QRadioButton;

// "导出服务器": which rows go to the file, and whether their passwords do.
class ExportDialog final : public QDialog
{
    Q_OBJECT

public:
    // `agree_to_passwords`: asked as the passwords are ticked; no unticks them.
    ExportDialog(QWidget *parent, qsizetype shown, qsizetype selected, std::function<bool()> agree_to_passwords);

    // Where the keyboard starts.
    QWidget *first_focus() const;

signals:
    // "导出…": the selected rows only, or all shown; with their passwords or not.
    void export_requested(bool selected_only, bool with_passwords);

private:
    QRadioButton *shown_radio = nullptr;
    QRadioButton *selected_radio = nullptr;
    QCheckBox *passwords_check = nullptr;
    QPushButton *export_button = nullptr;
    QPushButton *cancel_button = nullptr;
};
