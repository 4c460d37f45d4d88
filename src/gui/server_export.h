#pragma once

#include <QObject>
#include <QPointer>

class ExportDialog;
class WindowContext;

// "导出…": the servers shown or selected, to a CSV file.
class ServerExport final : public QObject
{
    Q_OBJECT

public:
    explicit ServerExport(WindowContext &window);

    void export_servers();

private:
    void save(bool selected_only, bool with_passwords);

    WindowContext &w_;
    QPointer<ExportDialog> dialog_;
};
