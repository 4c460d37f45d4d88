// The group bar: filter, create, assign with the chooser, delete.
#include "gui/remote_server_manager.h"
#include "gui/server_list_widget.h"

#include "gui/dialogs.h"
#include "core/model/text_safety.h"
#include "gui/group_filter_box.h"
#include "gui/window_geometry.h"
#include "gui/dialogs/group_chooser.h"

#include <QComboBox>
#include <QPushButton>

// The filter only changes what the table shows, while the other commands change the book and then
// call after_save, whose callback reports success and stays silent otherwise. Each of those first
// asks whether the list can be written, then checks its input, so a refusal leaves the book
// untouched. Assigning is split in two: add_to_group opens the chooser, and the button's handler
// does the work.
void RemoteServerManager::filter_by_group()
{
    table->show_group(group_var());
}

void RemoteServerManager::create_group()
{
    if (list_read_only())
        return;
    const std::optional<QString> answer =
        dialogs_->ask_text(this, QStringLiteral("新建分组"), QStringLiteral("请输入新分组名称:"));
    if (!answer || answer->trimmed().isEmpty())
        return;
    // Trimmed before the checks, so a name with spaces around it counts as the same group as the
    // bare name.
    const QString name = answer->trimmed();
    if (has_unsafe_character(name)) {
        dialogs_->show_error(this, kUnsafeInputText);
        return;
    }

    if (book->group_exists(name)) {
        dialogs_->show_warning(this, QStringLiteral("该分组已存在"));
        return;
    }

    book->add_custom_group(name);
    after_save([this, name](bool saved) {
        if (saved)
            dialogs_->show_info(this, QStringLiteral("已创建新分组: ") + name);
    });
}

void RemoteServerManager::add_to_group()
{
    if (list_read_only())
        return;
    QList<ServerBook::RecordId> ids = server_list_->selected_records();
    if (ids.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要添加到分组的服务器"));
        return;
    }
    // Takes the names from the filter box, leaving out the entry for all servers, which is a
    // filter and not a group to assign to.
    QStringList groups;
    for (int i = 0; i < group_combobox->count(); ++i) {
        if (group_combobox->itemText(i) != group_name::all)
            groups.append(group_combobox->itemText(i));
    }
    if (groups.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("当前没有可用分组，请先新建分组"));
        return;
    }


    // Not transient for the main window, unlike the edit dialog.
    auto *chooser = new GroupChooser(groups, std::move(ids), font());
    chooser->setWindowIcon(icon);
    QObject::connect(chooser->ok_button, &QPushButton::clicked, this, [this, chooser] {
        // Target and records are read from the chooser before it closes; the callback keeps its
        // own copy of the name.
        const QString target = chooser->group_combobox->currentText();
        book->assign_group(chooser->records(), target); // those deleted meanwhile are passed by
        chooser->close();
        after_save([this, target](bool saved) {
            if (saved)
                dialogs_->show_info(this, QStringLiteral("已将选中服务器添加到 %1 分组").arg(target));
        });
    });
    chooser->adjustSize();
    center_window(chooser);
    show_modal(chooser, chooser->group_combobox);
    group_chooser = chooser;
}

void RemoteServerManager::delete_group()
{
    if (list_read_only())
        return;
    const QString target = group_var();
    if (target == group_name::all) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要删除的分组"));
        return;
    }
    // The fallback group has to stay, because it receives the servers of deleted groups.
    if (target == group_name::fallback) {
        dialogs_->show_warning(this, QStringLiteral("默认分组不能删除"));
        return;
    }
    if (!dialogs_->ask_yes_no(
            this, QStringLiteral("确定要删除 %1 分组吗?\n该分组下的服务器将被移至默认分组。").arg(target)))
        return;

    book->delete_group(target);
    after_save([this, target](bool saved) {
        if (saved)
            dialogs_->show_info(this, QStringLiteral("已删除 %1 分组").arg(target));
    });
}
