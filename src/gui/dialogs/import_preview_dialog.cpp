/*
 * Previews an import plan as a table and gathers the user's choices, but carries nothing out: the
 * dialog emits import_requested and answers through plan(), update_existing() and forced_group().
 * The dialog owns the plan and the model reads that same object by reference, so it may be
 * replaced only between begin_new_plan() and end_new_plan(). A change of any choice ends in
 * refresh_summary(), which counts again, passes the model what an update would change and decides
 * whether the import button can be pressed.
 */
#include "gui/dialogs/import_preview_dialog.h"
#include "gui/dialogs/dialog_frame.h"

#include "gui/dialogs/widget_metrics.h"
#include "gui/server_table_model.h"
#include "core/model/connection_settings.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// One line per cell, no longer than the server table shows.
QString shown(const QString &text)
{
    // Line breaks are replaced one for one, so the text keeps the length the first call settled; a
    // "\r\n" becomes two spaces.
    QString line = ServerTableModel::shown_text(text);
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return line;
}

} // namespace

const QString ImportPreviewDialog::kFileGroups = QStringLiteral("按文件中的分组");

// Keeps a reference, not a copy: a plan assigned to the same object is what the table reads next,
// and a temporary passed here would dangle.
ImportPreviewModel::ImportPreviewModel(const ImportPlan &plan, QObject *parent)
    : QAbstractTableModel(parent), plan_(plan)
{
}

int ImportPreviewModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(plan_.lines.size());
}

int ImportPreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool ImportPreviewModel::unchanged_by_update(int row) const
{
    // The size check keeps "not known" apart from "known to change nothing": with changes_ empty
    // this is false and the line shows as an update.
    return update_existing_ && plan_.lines.at(row).kind == ImportLine::Existing && row < changes_.size()
        && changes_.at(row).isEmpty();
}

QString ImportPreviewModel::action_text(int row) const
{
    const ImportLine &line = plan_.lines.at(row);
    switch (line.kind) {
    case ImportLine::Add:
        return QStringLiteral("添加");
    case ImportLine::Existing: {
        if (!update_existing_)
            return QStringLiteral("跳过（已有）");
        // No list for this row means the changes are not known, so the plain word is shown. An
        // empty list means nothing changes, and a list of two fields A and B gives "更新（A、B）".
        if (row >= changes_.size())
            return QStringLiteral("更新");
        const QStringList &fields = changes_.at(row);
        return fields.isEmpty() ? QStringLiteral("无变化") : QStringLiteral("更新（%1）").arg(fields.join(u'、'));
    }
    case ImportLine::Repeated:
        return QStringLiteral("跳过（重复）");
    case ImportLine::Refused:
        return QStringLiteral("拒绝");
    }
    // Reached only by a kind outside the cases above; without a default, a compiler can point out
    // a kind added later.
    return {};
}

QVariant ImportPreviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= plan_.lines.size())
        return {};
    const ImportLine &line = plan_.lines.at(index.row());
    if (role == Qt::ForegroundRole) {
        if (line.kind == ImportLine::Refused)
            return QBrush(QColor(0xC0, 0x00, 0x00));
        // Grey marks the lines that leave the list as it is: repeated, skipped as existing, or
        // updated to the same values. It must agree with action_text(), which decides from the
        // same fields.
        if (line.kind == ImportLine::Repeated || (line.kind == ImportLine::Existing && !update_existing_)
            || unchanged_by_update(index.row()))
            return QBrush(QColor(0x80, 0x80, 0x80));
        return {};
    }
    // The tooltip repeats the cell's text, so one cut off by a narrow column can still be read by
    // hovering.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const ImportEntry &e = line.entry;
    switch (index.column()) {
    case Source:
        return shown(e.source);
    case Action:
        return action_text(index.row());
    case Ip:
        return shown(e.ip);
    case Port:
        return shown(e.port);
    case Username:
        return shown(e.username);
    case Remark:
        return shown(e.remark);
    case Group:
        return shown(e.group);
    case Settings:
        // Settings are parsed before they are summarised; a line without any stays blank instead
        // of showing a summary of nothing.
        return e.settings.isEmpty() ? QString() : shown(connection_settings_summary(read_connection_settings(e.settings)));
    case Note:
        return shown(line.note);
    default:
        return {};
    }
}

QVariant ImportPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Must follow the order of the Column enum. A column added there without a name here still
    // compiles and gets an empty header.
    static const QString names[ColumnCount] = {
        QStringLiteral("行"),   QStringLiteral("结果"), QStringLiteral("IP地址"), QStringLiteral("端口"),
        QStringLiteral("用户名"), QStringLiteral("备注"), QStringLiteral("分组"),   QStringLiteral("连接设置"),
        QStringLiteral("说明"),
    };
    return section >= 0 && section < ColumnCount ? names[section] : QVariant();
}

void ImportPreviewModel::set_update_existing(bool update)
{
    update_existing_ = update;
    all_changed();
}

void ImportPreviewModel::set_changes(QList<QStringList> changes)
{
    // Indexed like plan_.lines, so the list belongs to one plan and is replaced whole.
    changes_ = std::move(changes);
    all_changed();
}

void ImportPreviewModel::all_changed()
{
    // Without lines the last row would be -1, which has no index. The range covers every column
    // because the colour of the whole row can change, not only the result. Unlike a reset, this
    // keeps the selection and the scroll position.
    if (!plan_.lines.isEmpty())
        emit dataChanged(index(0, 0), index(int(plan_.lines.size()) - 1, ColumnCount - 1));
}

// The plan is moved into plan_, so the parameter is spent once the body starts and the code below
// must read the member.
ImportPreviewDialog::ImportPreviewDialog(QWidget *parent, ImportPlan plan, const QString &what,
                                         const QStringList &groups)
    : QDialog(parent), plan_(std::move(plan))
{
    setObjectName(QStringLiteral("import_dialog"));
    frame_dialog(this, QStringLiteral("导入服务器"), parent);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto *source = new QLabel(what, this);
    source->setObjectName(QStringLiteral("source_label"));
    source->setWordWrap(true);
    layout->addWidget(source);
    if (!plan_.file_errors.isEmpty()) {
        auto *errors = new QLabel(QStringLiteral("未能读取：\n") + plan_.file_errors.join(u'\n'), this);
        errors->setObjectName(QStringLiteral("file_errors_label"));
        errors->setStyleSheet(QStringLiteral("color: #C00000;"));
        errors->setWordWrap(true);
        layout->addWidget(errors);
    }

    // Given the member, which stays at the same place when another plan is assigned to it.
    model_ = new ImportPreviewModel(plan_, this);
    lines_view = new QTableView(this);
    lines_view->setObjectName(QStringLiteral("lines_view"));
    lines_view->setAccessibleName(QStringLiteral("导入预览"));
    lines_view->setModel(model_);
    lines_view->verticalHeader()->hide();
    lines_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows share one height, a line of text and 6 pixels; this relies on wrapping being off
    // and on shown() removing line breaks.
    lines_view->verticalHeader()->setDefaultSectionSize(lines_view->fontMetrics().height() + 6);
    lines_view->setWordWrap(false);
    lines_view->setShowGrid(false);
    lines_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    lines_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lines_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lines_view->horizontalHeader()->setStretchLastSection(true);
    const int widths[ImportPreviewModel::ColumnCount - 1] = {6, 16, 15, 6, 14, 14, 10, 14};
    for (int column = 0; column < ImportPreviewModel::ColumnCount - 1; ++column)
        lines_view->setColumnWidth(column, char_width(lines_view, widths[column]) + 12);
    // The line column names the file too when there are several: as wide
    // as its longest text, within reason.
    QString longest;
    // Compares character counts, not pixels, so only the one text picked has to be measured.
    for (const ImportLine &line : plan_.lines) {
        if (line.entry.source.size() > longest.size())
            longest = line.entry.source;
    }
    // The column can only grow from its 6 characters, and the text counts for at most 32. It is
    // measured once: a plan read again with another address column keeps this width.
    lines_view->setColumnWidth(0, std::max(lines_view->columnWidth(0),
                                           std::min(lines_view->fontMetrics().horizontalAdvance(longest),
                                                    char_width(lines_view, 32)) + 16));
    lines_view->setMinimumSize(char_width(lines_view, 135), lines_view->fontMetrics().height() * 20);
    layout->addWidget(lines_view, 1);

    // Kept in a member so that offer_address_columns() can add to this row later.
    auto *options = options_ = new QHBoxLayout;
    update_check = new QCheckBox(QStringLiteral("更新已有服务器"), this);
    update_check->setObjectName(QStringLiteral("update_check"));
    update_check->setAccessibleName(update_check->text());
    update_check->setToolTip(QStringLiteral("用文件中的账号、密码、备注和分组覆盖列表中相同地址和端口的服务器"));
    options->addWidget(update_check);
    options->addSpacing(20);
    auto *group_label = new QLabel(QStringLiteral("分组:"), this);
    options->addWidget(group_label);
    group_combobox = new QComboBox(this);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setAccessibleName(group_label->text());
    // Must stay at index 0, before the real groups: forced_group() goes by the position.
    group_combobox->addItem(kFileGroups);
    group_combobox->addItems(groups);
    group_label->setBuddy(group_combobox);
    options->addWidget(group_combobox);
    options->addStretch(1);
    layout->addLayout(options);

    auto *bottom = new QHBoxLayout;
    summary_label = new QLabel(this);
    summary_label->setObjectName(QStringLiteral("summary_label"));
    bottom->addWidget(summary_label, 1);
    import_button = new QPushButton(QStringLiteral("导入"), this);
    import_button->setObjectName(QStringLiteral("import_button"));
    // Pressing it does not close the dialog; the receiver reads the choices and decides what
    // follows.
    QObject::connect(import_button, &QPushButton::clicked, this, &ImportPreviewDialog::import_requested);
    import_button->setDefault(true);
    cancel_button = new QPushButton(QStringLiteral("取消"), this);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    bottom->addWidget(import_button);
    bottom->addWidget(cancel_button);
    layout->addLayout(bottom);

    QObject::connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(update_check, &QCheckBox::toggled, this, [this](bool on) {
        model_->set_update_existing(on);
        refresh_summary();
    });
    // Connected after the box is filled: the first item added changes the index from -1 to 0 and
    // would otherwise start a refresh before summary_label and import_button exist.
    QObject::connect(group_combobox, &QComboBox::currentIndexChanged, this, [this] { refresh_summary(); });
    refresh_summary();
}

void ImportPreviewDialog::offer_address_columns(const QStringList &columns, int chosen,
                                                std::function<ImportPlan(int)> replan)
{
    auto *label = new QLabel(QStringLiteral("地址列:"), this);
    address_combobox = new QComboBox(this);
    address_combobox->setObjectName(QStringLiteral("address_combobox"));
    address_combobox->setAccessibleName(label->text());
    address_combobox->addItems(columns);
    // Set before the signal is connected, so offering the columns does not read the file again.
    address_combobox->setCurrentIndex(chosen);
    label->setBuddy(address_combobox);
    // The row ends in a stretch, and count() - 1 is its index, so each insertion lands just before
    // it. With 5 items the spacing goes to 4, the label to 5 and the box to 6, leaving the stretch
    // at 7.
    options_->insertSpacing(options_->count() - 1, 20);
    options_->insertWidget(options_->count() - 1, label);
    options_->insertWidget(options_->count() - 1, address_combobox);
    QObject::connect(address_combobox, &QComboBox::currentIndexChanged, this, [this, replan](int column) {
        ImportPlan plan = replan(column);
        // The label with the unread files was built once from the first plan, so its errors are
        // carried over to keep plan() in step with it.
        plan.file_errors = plan_.file_errors;
        // The model reads plan_ directly, so its row count changes with the assignment; the view
        // must be told before and after. The new plan is ready by now, which keeps the reset
        // short.
        model_->begin_new_plan();
        plan_ = std::move(plan);
        model_->end_new_plan();
        // Has to follow in the same call: until then the model's changes_ may still describe the
        // lines of the old plan.
        refresh_summary();
    });
}

void ImportPreviewDialog::set_update_counter(std::function<UpdateCount(std::optional<QString>)> counter)
{
    // The constructor has already written a summary without a counter, so it is written again.
    count_updates_ = std::move(counter);
    refresh_summary();
}

bool ImportPreviewDialog::update_existing() const
{
    return update_check->isChecked();
}

std::optional<QString> ImportPreviewDialog::forced_group() const
{
    // Goes by index, so a real group that happens to be named like the first choice is still
    // returned as a group. An index of -1, nothing chosen, also counts as the file's groups.
    if (group_combobox->currentIndex() <= 0)
        return std::nullopt;
    return group_combobox->currentText();
}

void ImportPreviewDialog::refresh_summary()
{
    // Indexed by the line's kind. With 3 to add, 2 existing, the box unticked and 1 refused, the
    // text becomes "添加 3 台，跳过已有的 2 台，拒绝 1 行".
    const std::array<qsizetype, 4> counts = plan_.counts();
    const qsizetype added = counts[ImportLine::Add];
    const qsizetype existing = counts[ImportLine::Existing];
    const qsizetype repeated = counts[ImportLine::Repeated];
    const qsizetype refused = counts[ImportLine::Refused];
    QString text = QStringLiteral("添加 %1 台").arg(added);
    qsizetype updated = existing;
    if (existing > 0 && !update_existing()) {
        text += QStringLiteral("，跳过已有的 %1 台").arg(existing);
    } else if (existing > 0) {
        // The forced group is passed on because moving a server to it can itself be a change.
        // Without a counter, all existing lines count as updated and the empty changes make the
        // table say just "更新".
        UpdateCount count = count_updates_ ? count_updates_(forced_group()) : UpdateCount{existing, 0};
        model_->set_changes(std::move(count.changes));
        updated = count.changed;
        text += QStringLiteral("，更新 %1 台").arg(count.changed);
        if (count.unchanged > 0)
            text += QStringLiteral("，%1 台无变化").arg(count.unchanged);
    }
    if (repeated > 0)
        text += QStringLiteral("，跳过重复的 %1 行").arg(repeated);
    if (refused > 0)
        text += QStringLiteral("，拒绝 %1 行").arg(refused);
    summary_label->setText(text);
    // Enabled only if the import would do something: nothing to add and 5 existing servers, all
    // unchanged, leaves updated at 0 and the button off.
    import_button->setEnabled(added > 0 || (updated > 0 && update_existing()));
}

QWidget *ImportPreviewDialog::first_focus() const
{
    return import_button;
}
