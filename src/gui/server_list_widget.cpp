#include "gui/server_list_widget.h"

#include "build_config.h"
#include "core/model/server_rules.h"
#include "gui/group_filter_box.h"
#include "gui/server_table_model.h"
#include "gui/window_buttons.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

constexpr int kAdFontPoints = 11;

// The search field's placeholder, whole where the field has room for it,
// else its first word; the whole text stays in the tooltip.
class FittingPlaceholder final : public QObject
{
public:
    FittingPlaceholder(QLineEdit *field, QString text)
        : QObject(field), field_(field), text_(std::move(text))
    {
        field->setToolTip(text_);
        field->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        // Room for the text beside the frame and the clear button.
        const int room = field_->width() - field_->fontMetrics().height() * 2 - 8;
        const bool whole = field_->fontMetrics().horizontalAdvance(text_) <= room;
        field_->setPlaceholderText(whole ? text_ : text_.section(u' ', 0, 0));
    }

    QLineEdit *field_;
    QString text_;
};

// Passes clicks on the promotional label and double-clicks anywhere in the
// table to the manager's commands.
class ClickRelay final : public QObject
{
public:
    ClickRelay(QEvent::Type type, std::function<void()> action, QObject *parent)
        : QObject(parent), type_(type), action_(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == type_ && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            action_();
            return type_ == QEvent::MouseButtonDblClick;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void()> action_;
};

// A press on the table's empty space below the rows would clear the
// selection; the double-click that follows it must still find the selected row.
class KeepSelectionOnEmptySpace final : public QObject
{
public:
    explicit KeepSelectionOnEmptySpace(QTableView *view)
        : QObject(view), view_(view)
    {
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (!view_->indexAt(mouse->position().toPoint()).isValid())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView *view_;
};

// The table's columns have their given widths in a window of its starting
// width; what a wider window gives the table they share in proportion to
// those widths. A column the user drags keeps its new width as its own.
class ColumnsShareRoom final : public QObject
{
public:
    ColumnsShareRoom(QTableView *view, QList<int> widths, int starting_window_width)
        : QObject(view), view_(view), widths_(std::move(widths)), extra_(widths_.size(), 0),
          starting_window_width_(starting_window_width)
    {
        view->viewport()->installEventFilter(this);
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
            if (!laying_out_ && column < widths_.size())
                widths_[column] = std::max(20, size - extra_[column]);
        });
        lay_out();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            lay_out();
        return QObject::eventFilter(watched, event);
    }

private:
    void lay_out()
    {
        // The table grows with the window one to one.
        const int gained = std::max(0, view_->window()->width() - starting_window_width_);
        const int total = std::accumulate(widths_.cbegin(), widths_.cend(), 0);
        laying_out_ = true;
        int given = 0;
        for (int column = 0; column < widths_.size(); ++column) {
            const int share = column + 1 < widths_.size() ? int(qint64(gained) * widths_[column] / std::max(1, total))
                                                           : gained - given;
            given += share;
            extra_[column] = share;
            view_->setColumnWidth(column, widths_[column] + share);
        }
        laying_out_ = false;
    }

    QTableView *view_;
    QList<int> widths_;
    QList<int> extra_;
    int starting_window_width_;
    bool laying_out_ = false;
};

} // namespace

ServerListWidget::ServerListWidget(ServerBook &book, const QList<ListButton> &group_buttons, int window_width,
                                   QWidget *parent)
    : QWidget(parent), book_(book)
{
    setObjectName(QStringLiteral("server_list"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *list_frame = new QGroupBox(QStringLiteral("服务器列表"), this);
    list_frame->setAccessibleName(list_frame->title());
    auto *list_layout = new QVBoxLayout(list_frame);
    list_layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(list_frame, 1);

    table_ = new ServerTableModel(book, this);
    table_->setObjectName(QStringLiteral("table"));
    auto *tree = tree_ = new QTableView(list_frame);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setAccessibleName(list_frame->title());
    tree->setModel(table_);
    // A table view keeps no per-row items, so 100,000 rows cost nothing to lay out.
    tree->verticalHeader()->hide();
    tree->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tree->verticalHeader()->setDefaultSectionSize(tree->fontMetrics().height() + 6);
    tree->setShowGrid(false);
    tree->setWordWrap(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setTabKeyNavigation(false);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->horizontalHeader()->setStretchLastSection(false);
    tree->horizontalHeader()->setHighlightSections(false);
    tree->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A click on a heading sorts by it, a second one the other way; the
    // list's own order until the first click.
    tree->horizontalHeader()->setSectionsClickable(true);
    tree->horizontalHeader()->setSortIndicatorShown(true);
    tree->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(tree->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                     [this](int column, Qt::SortOrder order) {
                         if (column >= 0)
                             table_->sort(column, order);
                     });
    new ColumnsShareRoom(tree, {120, 60, 100, 90, 150, 80}, window_width);
    tree->setMinimumHeight(tree->fontMetrics().height() * 4);
    list_layout->addWidget(tree);
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     &ServerListWidget::selection_changed);
    // Rows removed or the table reset change the selection without a signal.
    QObject::connect(table_, &QAbstractItemModel::rowsRemoved, this, &ServerListWidget::rows_changed);
    QObject::connect(table_, &QAbstractItemModel::modelReset, this, &ServerListWidget::rows_changed);
    new KeepSelectionOnEmptySpace(tree);
    auto *double_click = new ClickRelay(QEvent::MouseButtonDblClick, [this] { emit activated(); }, this);
    tree->viewport()->installEventFilter(double_click);
    tree->horizontalHeader()->viewport()->installEventFilter(double_click);

    auto *group_bar = new QHBoxLayout;
    group_bar->setSpacing(0);
    layout->addLayout(group_bar);
    auto *group_label = new QLabel(QStringLiteral("分组筛选:"), this);
    group_label->setAccessibleName(group_label->text());
    group_bar->addWidget(group_label);
    group_bar->addSpacing(5);
    auto *group_combobox = group_box_ = new GroupFilterBox(this);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setAccessibleName(group_label->text());
    group_combobox->setFixedWidth(char_width(group_combobox, 15) + 30);
    group_combobox->addItem(group_name::all);
    group_combobox->setCurrentText(group_name::all);
    group_label->setBuddy(group_combobox);
    QObject::connect(group_combobox, &GroupFilterBox::chosen_from_list, this, &ServerListWidget::filter_by_group);
    QObject::connect(&book, &ServerBook::groups_changed, this, &ServerListWidget::show_groups);
    group_bar->addWidget(group_combobox);
    group_bar->addSpacing(10);
    for (const ListButton &entry : group_buttons) {
        QPushButton *button = make_button(entry.action->text(), 10, this);
        button->setObjectName(QLatin1String(entry.name));
        // Ten characters wide in any window: the room goes to the search box.
        button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
        bind_button(button, entry.action);
        group_bar->addSpacing(5);
        group_bar->addWidget(button);
        group_bar->addSpacing(5);
    }
    group_bar->addSpacing(10);
    auto *search_entry = search_box_ = new QLineEdit(this);
    search_entry->setObjectName(QStringLiteral("search_entry"));
    search_entry->setAccessibleName(QStringLiteral("搜索"));
    search_entry->setClearButtonEnabled(true);
    new FittingPlaceholder(search_entry, QStringLiteral("搜索 IP、账号、备注、分组"));
    // It takes the room the promotional line leaves, never the line's own.
    search_entry->setMinimumWidth(char_width(search_entry, 8));
    search_entry->setMaximumWidth(char_width(search_entry, 30));
    QObject::connect(search_entry, &QLineEdit::textChanged, table_, &ServerTableModel::set_search);
    // The room goes to the search box up to its widest, only then between it
    // and the promotional line.
    group_bar->addWidget(search_entry, 100);
    group_bar->addStretch(1);
    group_bar->addSpacing(10);
    auto *ad_text = ad_label_ = new QLabel(QStringLiteral(RSM_AD_TEXT), this);
    ad_text->setObjectName(QStringLiteral("ad_text"));
    ad_text->setAccessibleName(ad_text->text());
    ad_text->setFont(QFont(kDefaultFontFamily, kAdFontPoints));
    ad_text->setStyleSheet(QStringLiteral("color: #0000FF;"));
    ad_text->setCursor(Qt::PointingHandCursor);
    ad_text->setMinimumWidth(ad_text->sizeHint().width());
    ad_text->installEventFilter(new ClickRelay(
        QEvent::MouseButtonRelease, [] { QDesktopServices::openUrl(QUrl(QStringLiteral(RSM_AD_URL))); }, this));
    group_bar->addWidget(ad_text);
    group_bar->addSpacing(10);

    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        emit context_menu_requested(tree_->viewport()->mapToGlobal(at));
    });
}

QList<int> ServerListWidget::selected_rows() const
{
    // From the selection's ranges: selectedRows() compares every range with
    // every other, which takes seconds for thousands of separate rows.
    QList<int> rows;
    for (const QItemSelectionRange &range : tree_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QList<ServerBook::RecordId> ServerListWidget::selected_records() const
{
    const QList<int> rows = selected_rows();
    QList<ServerBook::RecordId> ids;
    ids.reserve(rows.size());
    for (int row : rows)
        ids.append(table_->record_id(row));
    return ids;
}

void ServerListWidget::filter_by_group()
{
    table_->show_group(group_box_->currentText());
}

void ServerListWidget::show_groups()
{
    const QString current = group_box_->currentText();
    const QStringList names = book_.filter_list();
    // The list decides what is shown; a group that is gone (deleted here or
    // by another copy) gives way to all of them.
    if (!names.contains(table_->group_shown()))
        table_->show_group(group_name::all);
    const QSignalBlocker blocker(group_box_);
    group_box_->clear();
    group_box_->addItems(names);
    // clear() empties the edit text too: put back a listed name the box
    // showed, else the group shown, as the current item, so that stepping
    // through the list starts there.
    qsizetype index = names.indexOf(current);
    if (index < 0)
        index = names.indexOf(table_->group_shown());
    group_box_->setCurrentIndex(int(std::max(qsizetype(0), index)));
}

void ServerListWidget::copy_addresses() const
{
    // Addresses only: a password never goes to the clipboard.
    QStringList lines;
    for (int row : selected_rows()) {
        const ServerRecord &record = table_->record_of_row(row);
        lines.append(record.ip + u':' + record.port);
    }
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(u'\n'));
}
