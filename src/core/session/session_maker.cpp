#include "core/session/session_maker.h"

#ifdef Q_OS_WIN
#include "core/session/control_session.h"
#else
#include "core/session/engine_session.h"
#endif

namespace session_maker {

bool offered([[maybe_unused]] const QString &engine)
{
#ifdef Q_OS_WIN
    return true; // every Windows has the control; where one lacks it, the session says so as it opens
#else
    return !engine.isEmpty();
#endif
}

std::unique_ptr<RemoteSession> make(const RemoteSession::Target &target, [[maybe_unused]] const QString &engine,
                                    QString *why)
{
#ifdef Q_OS_WIN
    if (!ControlSession::available()) {
        *why = QStringLiteral("本机没有远程桌面控件");
        return nullptr;
    }
    return std::make_unique<ControlSession>(target);
#else
    if (engine.isEmpty()) {
        *why = QStringLiteral("没有安装会话程序");
        return nullptr;
    }
    return std::make_unique<EngineSession>(target, engine);
#endif
}

} // namespace session_maker
