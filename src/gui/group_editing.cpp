// The group bar: create, assign with the chooser, delete.
#include "gui/group_editing.h"

#include "core/model/server_rules.h"
#include "core/model/text_safety.h"
#include "gui/dialogs.h"
#include "gui/dialogs/group_chooser.h"
#include "gui/group_filter_box.h"
#include "gui/server_list_widget.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"


// Each command follows one path through the shared WindowContext: stop if the list is read-only,
// check the input, change the book, then call after_save and report only when saved is true. The
// context is also the QObject parent, so this object goes when the context does and w_ stays valid
// for its lifetime. add_to_group finishes later, in the handler of the chooser's chosen signal.
GroupEditing::GroupEditing(WindowContext &window) : QObject(&window), w_(window) {}

void GroupEditing::create_group()
{
    if (w_.read_only())
        return;
    const std::optional<QString> answer =
        w_.dialogs.ask_text(w_.window, QStringLiteral("新建分组"), QStringLiteral("请输入新分组名称:"));
    // A cancelled prompt and a name of nothing but spaces both end here without a message.
    if (!answer || answer->trimmed().isEmpty())
        return;
    const QString name = answer->trimmed();
    if (has_unsafe_character(name)) {
        w_.dialogs.show_error(w_.window, kUnsafeInputText);
        return;
    }

    if (w_.book->group_exists(name)) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("该分组已存在"));
        return;
    }

    w_.book->add_custom_group(name);
    w_.after_save([this, name](bool saved) {
        if (saved)
            w_.dialogs.show_info(w_.window, QStringLiteral("已创建新分组: ") + name);
    });
}

void GroupEditing::add_to_group()
{
    if (w_.read_only())
        return;
    // Not const, so that the ids can be moved into the chooser, which then holds the selection as
    // it was when it opened.
    QList<ServerBook::RecordId> ids = w_.list->selected_records();
    if (ids.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先选择要添加到分组的服务器"));
        return;
    }
    QStringList groups;
    for (int i = 0; i < w_.list->group_box()->count(); ++i) {
        // The entry for all servers is no group, so it is not offered as a target.
        if (w_.list->group_box()->itemText(i) != group_name::all)
            groups.append(w_.list->group_box()->itemText(i));
    }
    if (groups.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("当前没有可用分组，请先新建分组"));
        return;
    }


    // Not transient for the main window, unlike the edit dialog.
    auto *chooser = new GroupChooser(groups, std::move(ids), w_.window->font());
    chooser->setWindowIcon(w_.window->windowIcon());
    QObject::connect(chooser, &GroupChooser::chosen, this, [this, chooser](const QString &target) {
        // The records are read from the chooser, so this comes before close().
        w_.book->assign_group(chooser->records(), target); // those deleted meanwhile are passed by
        chooser->close();
        w_.after_save([this, target](bool saved) {
            if (saved)
                w_.dialogs.show_info(w_.window, QStringLiteral("已将选中服务器添加到 %1 分组").arg(target));
        });
    });
    chooser->adjustSize();
    center_window(chooser);
    show_modal(chooser, chooser->first_focus());
}

void GroupEditing::delete_group()
{
    if (w_.read_only())
        return;
    // A copy of the name shown now: the question, the deletion and the later message all speak of
    // the same group even if the filter moves on.
    const QString target = w_.group_shown();
    if (target == group_name::all) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先选择要删除的分组"));
        return;
    }
    if (target == group_name::fallback) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("默认分组不能删除"));
        return;
    }
    // Asked last, once the group is known to be deletable.
    if (!w_.dialogs.ask_yes_no(
            w_.window, QStringLiteral("确定要删除 %1 分组吗?\n该分组下的服务器将被移至默认分组。").arg(target)))
        return;

    w_.book->delete_group(target);
    w_.after_save([this, target](bool saved) {
        if (saved)
            w_.dialogs.show_info(w_.window, QStringLiteral("已删除 %1 分组").arg(target));
    });
}
