#include "core/store/server_history.h"

QString action_text(HistoryEntry::Action action)
{
    switch (action) {
    case HistoryEntry::Action::Add:
        return QStringLiteral("添加");
    case HistoryEntry::Action::Change:
        return QStringLiteral("修改");
    case HistoryEntry::Action::Delete:
        return QStringLiteral("删除");
    case HistoryEntry::Action::Restore:
        return QStringLiteral("恢复");
    }
    return {};
}
