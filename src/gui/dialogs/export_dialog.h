#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QRadioButton;

// "导出服务器": which rows go to the file, and whether their passwords do.
class ExportDialog final : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(QWidget *parent, qsizetype shown, qsizetype selected);

    bool selected_only() const;
    bool with_passwords() const;

    QRadioButton *shown_radio = nullptr;
    QRadioButton *selected_radio = nullptr;
    QCheckBox *passwords_check = nullptr;
    QPushButton *export_button = nullptr;
    QPushButton *cancel_button = nullptr;
};
