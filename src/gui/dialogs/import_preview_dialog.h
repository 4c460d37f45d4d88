#pragma once

#include "core/exchange/import_plan.h"

#include <functional>

#include <QAbstractTableModel>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QHBoxLayout;
class QTableView;

// The import's lines as a table: where each came from, what will happen to
// it and why. Passwords are never shown.
class ImportPreviewModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Source, Action, Ip, Port, Username, Remark, Group, Settings, Note, ColumnCount };

    explicit ImportPreviewModel(const ImportPlan &plan, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_update_existing(bool update);
    // By line, what an update would change (UpdateCount::changes); none
    // known: every server the list has shows as updated.
    void set_changes(QList<QStringList> changes);
    // The plan is about to be replaced, and has been.
    void begin_new_plan() { beginResetModel(); }
    void end_new_plan() { endResetModel(); }
    // What happens to the plan's line `row`, as the table says it.
    QString action_text(int row) const;

private:
    void all_changed();
    // An existing line an update would leave as it is.
    bool unchanged_by_update(int row) const;

    const ImportPlan &plan_;
    bool update_existing_ = false;
    QList<QStringList> changes_;
};

// "导入服务器": the preview of an import. Nothing changes until "导入".
class ImportPreviewDialog final : public QDialog
{
    Q_OBJECT

public:
    // `groups`: the groups a user may put every server into.
    ImportPreviewDialog(QWidget *parent, ImportPlan plan, const QString &what, const QStringList &groups);

    const ImportPlan &plan() const { return plan_; }
    bool update_existing() const;
    // The group picked for every server, or nullopt for the file's groups.
    std::optional<QString> forced_group() const;
    // A CSV whose header names several columns: lets the user say which
    // holds the addresses; `replan` reads the file again with that column.
    void offer_address_columns(const QStringList &columns, int chosen, std::function<ImportPlan(int column)> replan);

    // Counts what an update would change, for the summary; without it every
    // server the list has counts as updated.
    void set_update_counter(std::function<UpdateCount(std::optional<QString> forced_group)> counter);
    // Where the keyboard starts.
    QWidget *first_focus() const;

    static const QString kFileGroups; // the group box's first choice

signals:
    // "导入"
    void import_requested();

private:
    QComboBox *address_combobox = nullptr; // only where offered
    QLabel *summary_label = nullptr;
    QTableView *lines_view = nullptr;
    QCheckBox *update_check = nullptr;
    QComboBox *group_combobox = nullptr;
    QPushButton *import_button = nullptr;
    QPushButton *cancel_button = nullptr;

    void refresh_summary();

    ImportPlan plan_;
    ImportPreviewModel *model_ = nullptr;
    QHBoxLayout *options_ = nullptr;
    std::function<UpdateCount(std::optional<QString>)> count_updates_;
};
