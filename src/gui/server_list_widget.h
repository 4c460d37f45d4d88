#pragma once

#include "core/model/server_book.h"

#include <QList>
#include <QPoint>
#include <QWidget>

class GroupFilterBox;
class QLabel;
class QLineEdit;
class QTableView;
class ServerTableModel;
struct ListButton;

// The list's room of the window: the server table and its model, the group
// filter with the group buttons, the search and the promotional line. It
// says what the user asked for by signals; the window decides what follows.
class ServerListWidget final : public QWidget
{
    Q_OBJECT

public:
    // `group_buttons`: the window's group commands, shown beside the filter.
    // `window_width`: the window's first width, which the columns share.
    ServerListWidget(ServerBook &book, const QList<ListButton> &group_buttons, int window_width, QWidget *parent);

    ServerTableModel *model() const { return table_; }
    QTableView *view() const { return tree_; }
    GroupFilterBox *group_box() const { return group_box_; }
    QLineEdit *search_box() const { return search_box_; }
    QLabel *ad_label() const { return ad_label_; }

    // Selected table rows, in table order.
    QList<int> selected_rows() const;
    // The records of the selected rows, in table order.
    QList<ServerBook::RecordId> selected_records() const;
    // The selected servers' addresses to the clipboard.
    void copy_addresses() const;

    // Shows the group the filter box names.
    void filter_by_group();
    // The filter box's list, from the book.
    void show_groups();

signals:
    void selection_changed();
    // Rows went or the table was reset: the selection may have changed
    // without selection_changed.
    void rows_changed();
    // A double-click on the table (a row, or the heading for the selection).
    void activated();
    void context_menu_requested(const QPoint &global);

private:
    ServerBook &book_;
    ServerTableModel *table_ = nullptr;
    QTableView *tree_ = nullptr;
    GroupFilterBox *group_box_ = nullptr;
    QLineEdit *search_box_ = nullptr;
    QLabel *ad_label_ = nullptr;
};
