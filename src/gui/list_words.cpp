/*
 * Turns a list's state into the Chinese sentences the window shows: the label with its detail, the
 * notices of others' changes, the key warning and the connection messages. Each function builds
 * its text from its arguments alone and keeps nothing between calls. Where the wording differs by
 * kind of list, the functions branch on state.team, since a team list is told by its place and a
 * local one by its name.
 */
#include "gui/list_words.h"

#include "core/store/secret_setting.h"

namespace list_words {

namespace {

// `note`, and how many fields both sides changed.
QString with_conflicts(const QString &note, int conflicts)
{
    if (conflicts == 0)
        return note;
    // With 2 conflicts the note ends in "，2 处冲突以本窗口的修改为准"; with 0 it is returned unchanged above.
    return note + QStringLiteral("，%1 处冲突以本窗口的修改为准").arg(conflicts);
}

} // namespace

QString label(const ListStore::State &state)
{
    if (!state.team)
        return QStringLiteral("本地列表 %1").arg(state.name);
    using Connection = ListStore::State::Connection;
    // The order of the tests matters: the read-only account is mentioned only while Online, so
    // such an account still reads "正在连接" while Opening. Any other connection value falls to the
    // last text.
    const QString how = state.account_reads_only && state.connection == Connection::Online
                            ? QStringLiteral("在线 · 只读（此账号只能读取）")
                        : state.connection == Connection::Online  ? QStringLiteral("在线")
                        : state.connection == Connection::Opening ? QStringLiteral("正在连接")
                                                                  : QStringLiteral("只读，正在重新连接");
    // A key that is not the team's is said as long as it holds.
    return QStringLiteral("团队列表 %1 · %2%3")
        .arg(state.shown_place, how, state.other_key ? QStringLiteral(" · 密钥不符") : QString());
}

QString label_detail(const ListStore::State &state)
{
    return state.place;
}

QString changed_elsewhere(const ListStore::State &state, int conflicts)
{
    return with_conflicts(state.team ? QStringLiteral("团队列表已被其他人修改，已更新")
                                     : QStringLiteral("%1 已被其他程序修改，已重新载入").arg(state.name),
                          conflicts);
}

QString merged(const ListStore::State &state, int conflicts)
{
    return with_conflicts(state.team ? QStringLiteral("已合并团队中其他人对列表的修改")
                                     : QStringLiteral("已合并其他程序对列表的修改"),
                          conflicts);
}

QString other_key_warning(const ListStore::State &state)
{
    const QString variable = QString::fromLatin1(kSecretEnvVar);
    // Both values go into one arg() call, which fills %1 and %2 in a single pass, so a list name
    // that itself contains "%2" stays as it is.
    if (!state.team)
        return QStringLiteral("%1 是用另一个密码密钥保存的，本机的密钥读不出其中的密码。\n"
                              "这些密码原样保留在文件中，不会被改写；连接这些服务器时将询问密码，"
                              "在此期间新输入的密码不会保存。\n"
                              "要读出它们，请在保存此列表的电脑上用 --export-key 导出密钥，在这里用 --import-key "
                              "导入（或把环境变量 %2 设为该密钥），然后重新启动。")
            .arg(state.name, variable);
    // Reached for team lists only, the local case having returned above.
    if (state.key_replaced)
        return QStringLiteral("团队列表 %1 的密码已用新的团队密钥重新加密，本机的密钥读不出。\n"
                              "团队密钥已更换，请导入新密钥（向更换密钥的成员取得 --export-key 写出的文件，用 --import-key 导入），"
                              "然后重新启动。\n在此之前连接这些服务器时将询问密码，新输入的密码不会保存。")
            .arg(state.place);
    return QStringLiteral("团队列表 %1 的密码是用另一个密码密钥保存的，本机的密钥读不出。\n"
                          "这些密码原样保留，不会被改写；连接这些服务器时将询问密码，在此期间新输入的密码不会保存。\n"
                          "请向团队取得列表的密钥（--export-key / --import-key，或环境变量 %2），然后重新启动。")
        .arg(state.place, variable);
}

QString state_change(const ListStore::State &state, ListStore::Change change, const QString &why)
{
    // Quiet, like a value outside the cases, ends in the empty string below.
    switch (change) {
    case ListStore::Change::ConnectionLost:
        return QStringLiteral("与团队列表 %1 的连接已断开（%2），列表暂时只读，正在重新连接…").arg(state.place, why);
    case ListStore::Change::Reconnected:
        return QStringLiteral("已重新连接团队列表 %1").arg(state.place);
    case ListStore::Change::Quiet:
        break;
    }
    return {};
}

} // namespace list_words
