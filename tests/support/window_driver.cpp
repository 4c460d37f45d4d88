/*
 * Gives tests a handle on the main window's parts and runs its commands by triggering the matching
 * actions. Parts are looked up by object name and mostly held as pointers from construction on, so
 * the window has to outlive the driver. Dialogs come and go, so they are looked up again at each
 * use.
 */
#include "support/dialog_part.h"
#include "window_driver.h"

#include "core/launch/session_file.h"
#include "core/model/server_rules.h"
#include "gui/server_list_widget.h"

#include <QAbstractButton>
#include <QAction>
#include <QItemSelectionModel>
#include <QPushButton>

namespace {

template<typename T>
T *part(QObject *window, const char *name)
{
    // findChild searches the whole tree below the window and matches both type and name. With
    // assertions on, a miss stops here and reports the name.
    T *found = window->findChild<T *>(QLatin1String(name));
    Q_ASSERT_X(found, "WindowDriver", name);
    return found;
}

} // namespace

// The book is found by type alone and goes unchecked by part(). config_file binds to the window's
// own string, so a write through it changes the window.
WindowDriver::WindowDriver(RemoteServerManager *window)
    : root(window),
      book(window->findChild<ServerBook *>()),
      table(part<ServerTableModel>(window, "table")),
      tree(part<QTableView>(window, "tree")),
      ip_entry(part<QLineEdit>(window, "ip_entry")),
      port_entry(part<QLineEdit>(window, "port_entry")),
      username_entry(part<QLineEdit>(window, "username_entry")),
      password_entry(part<QLineEdit>(window, "password_entry")),
      local_disk_check(part<QCheckBox>(window, "local_disk_check")),
      save_credentials_check(part<QCheckBox>(window, "save_credentials_check")),
      res_buttons(part<QButtonGroup>(window, "res_buttons")),
      group_combobox(part<GroupFilterBox>(window, "group_combobox")),
      search_entry(part<QLineEdit>(window, "search_entry")),
      ad_text(part<QLabel>(window, "ad_text")),
      status_text(part<QLabel>(window, "status_text")),
      list_label(part<QLabel>(window, "list_label")),
      config_file(window->config_file()),
      icon(window->windowIcon()),
      edit_dialog(window),
      group_chooser(window),
      bulk_dialog(window),
      import_dialog(window),
      export_dialog(window)
{
}

void WindowDriver::filter_by_group()
{
    part<ServerListWidget>(root, "server_list")->filter_by_group();
}

void WindowDriver::update_group_combobox()
{
    part<ServerListWidget>(root, "server_list")->show_groups();
}

QString WindowDriver::res_var() const
{
    QAbstractButton *checked = res_buttons->checkedButton();
    return checked ? checked->text() : resolution_choice::full_screen;
}

QAction *WindowDriver::action(const char *name) const
{
    return part<QAction>(root, name);
}

void WindowDriver::trigger(const char *name)
{
    action(name)->trigger();
}

void WindowDriver::save_changes()
{
    // One lookup serves both the test and the click; with no edit dialog, nothing happens.
    if (EditDialog *dialog = edit_dialog)
        part<QPushButton>(dialog, "save_button")->click();
}

QList<int> WindowDriver::selected_rows() const
{
    QList<int> rows;
    for (const QModelIndex &index : tree->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no order: rows picked as 4, then 1, come back as 1, 4.
    std::sort(rows.begin(), rows.end());
    return rows;
}
