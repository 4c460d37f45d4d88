#include "gui/window_context.h"

#include "core/model/server_rules.h"
#include "core/session/engine_session.h"
#include "core/session/session_maker.h"
#include "core/store/list_owner.h"
#include "gui/dialogs.h"
#include "gui/group_filter_box.h"
#include "gui/server_list_widget.h"
#include "gui/server_table_model.h"

#include <QWidget>

WindowContext::WindowContext(QWidget *window_, ManagerOptions &options_, Dialogs &dialogs_)
    : QObject(window_), window(window_), options(options_), dialogs(dialogs_)
{
}

void WindowContext::say(const QString &text, const StatusTopic &topic)
{
    status->show_message(text, topic);
}

ListStore &WindowContext::store() const
{
    return *lists->store();
}

bool WindowContext::read_only(bool input_kept)
{
    return read_only_saying(input_kept ? QStringLiteral("已输入的内容仍在。") : QString());
}

bool WindowContext::read_only_saying(const QString &what_stays)
{
    const QString tail = what_stays.isEmpty() ? QStringLiteral("。") : QStringLiteral("，") + what_stays;
    // Saved now, it would be refused once the key is new, and lost as the list opens anew.
    if (rotating_key) {
        dialogs.show_warning(window, QStringLiteral("正在更换团队密钥，这次修改没有进行。\n请在更换完成后再试一次%1").arg(tail));
        return true;
    }
    const QString reason = store().read_only_reason();
    if (reason.isEmpty())
        return false;
    // Only where a form still holds what was typed does the box say so.
    dialogs.show_warning(window, QStringLiteral("%1，这次修改没有进行。\n程序正在自动重新连接；连接恢复后请再试一次%2")
                                     .arg(reason, tail));
    return true;
}

void WindowContext::save(std::function<void(bool saved)> then)
{
    lists->save(std::move(then));
}

void WindowContext::after_save(std::function<void(bool saved)> then)
{
    lists->when_saved(std::move(then));
}

QWidget *WindowContext::box_parent(QWidget *dialog) const
{
    return dialog && dialog->isVisible() ? dialog : window;
}

bool WindowContext::drop_new_password(ServerChange &change) const
{
    std::optional<QString> &password = change[ServerField::Password];
    if (!other_key || !password || password->isEmpty())
        return false; // clearing one needs no key
    password.reset();
    return true;
}

std::optional<ServerBook::RecordId> WindowContext::single_selected(const QString &none_selected,
                                                                   const QString &several_selected)
{
    const QList<int> rows = list->selected_rows();
    if (rows.size() == 1)
        return list->model()->record_id(rows.first());
    dialogs.show_warning(window, rows.isEmpty() ? none_selected : several_selected);
    return std::nullopt;
}

QString WindowContext::group_shown() const
{
    return list->group_box()->currentText();
}

QString WindowContext::group_for_new_server() const
{
    const QString group = group_shown();
    return group == group_name::all ? group_name::fallback : group;
}

QString WindowContext::session_engine() const
{
    return options.session_engine.value_or(EngineSession::engine_program());
}

bool WindowContext::tabs_offered() const
{
    return session_maker::offered(session_engine());
}
