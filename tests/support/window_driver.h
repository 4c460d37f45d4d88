#pragma once

#include "gui/dialogs/bulk_edit_dialog.h"
#include "gui/dialogs/edit_dialog.h"
#include "gui/dialogs/export_dialog.h"
#include "gui/dialogs/group_chooser.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "gui/group_filter_box.h"
#include "gui/remote_server_manager.h"
#include "gui/server_table_model.h"
#include "core/model/server_book.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <memory>
#include <optional>

// The dialog of this kind that the window opened last, looked up each time
// it is used, as the window's own pointer to it would be.
template<typename Dialog>
class OpenDialog
{
public:
    explicit OpenDialog(QWidget *window) : window_(window) {}
    Dialog *get() const
    {
        QList<Dialog *> found = window_->findChildren<Dialog *>();
        if (found.isEmpty()) {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<Dialog *>(top))
                    found.append(dialog);
            }
        }
        return found.isEmpty() ? nullptr : found.last();
    }
    operator Dialog *() const { return get(); }
    Dialog *operator->() const { return get(); }

private:
    QWidget *window_;
};

// The main window as a test drives it: its parts found by their object
// names, and its commands run through their actions, as a button, the
// table's context menu or a key runs them.
class WindowDriver final
{
public:
    explicit WindowDriver(RemoteServerManager *window);

    RemoteServerManager *const root;
    ServerBook *const book;
    ServerTableModel *const table;
    QTableView *const tree;
    QLineEdit *const ip_entry;
    QLineEdit *const port_entry;
    QLineEdit *const username_entry;
    QLineEdit *const password_entry;
    QCheckBox *const local_disk_check;
    QCheckBox *const save_credentials_check;
    QButtonGroup *const res_buttons;
    GroupFilterBox *const group_combobox;
    QLineEdit *const search_entry;
    QLabel *const ad_text;
    QLabel *const status_text;
    QLabel *const list_label; // which list is in use
    QString &config_file;
    const QIcon icon;
    OpenDialog<EditDialog> edit_dialog;
    OpenDialog<GroupChooser> group_chooser;
    OpenDialog<BulkEditDialog> bulk_dialog;
    OpenDialog<ImportPreviewDialog> import_dialog;
    OpenDialog<ExportDialog> export_dialog;

    // One action by its command's name.
    QAction *action(const char *name) const;

    void connect() { trigger("connect"); }
    void connect_selected() { trigger("connect_selected"); }
    void add_server() { trigger("add_server"); }
    void delete_server() { trigger("delete_server"); }
    void modify_server() { trigger("modify_server"); }
    void test_connection() { trigger("test_connection"); }
    void add_to_group() { trigger("add_to_group"); }
    void create_group() { trigger("create_group"); }
    void delete_group() { trigger("delete_group"); }
    void connect_many() { trigger("connect_many"); }
    void bulk_modify() { trigger("bulk_modify"); }
    void copy_addresses() { trigger("copy_addresses"); }
    void import_servers() { trigger("import_servers"); }
    void export_servers() { trigger("export_servers"); }
    // What the dialogs' buttons do.
    void save_changes();

    void filter_by_group();
    void import_files(const QStringList &paths) { root->import_files(paths); }
    // Saves, and waits for the answer (a team list's comes later).
    bool save_config()
    {
        auto saved = std::make_shared<std::optional<bool>>();
        auto answered = std::make_shared<QEventLoop>();
        root->save_config([saved, answered](bool ok) {
            *saved = ok;
            answered->quit();
        });
        if (!saved->has_value()) {
            QTimer::singleShot(60'000, answered.get(), &QEventLoop::quit); // a save that never answers fails
            answered->exec();
        }
        return saved->value_or(false);
    }
    void load_config() { root->load_config(); }
    void use_list_file(const QString &path) { root->use_list_file(path); }
    void update_group_combobox();
    QMenu *build_context_menu() { return root->build_context_menu(); }
    // The options of the main window, as a command reads them.
    QString group_var() const { return group_combobox->currentText(); }
    QString res_var() const;
    bool local_disk_var() const { return local_disk_check->isChecked(); }
    bool save_credentials_var() const { return save_credentials_check->isChecked(); }
    // Selected table rows, in table order.
    QList<int> selected_rows() const;

private:
    void trigger(const char *name);
};
