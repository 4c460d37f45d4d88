#pragma once

#include "gui/dialogs/credential_dialog.h"
#include "support/test_workspace.h"
#include "support/window_driver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#ifdef Q_OS_WIN
#include "core/launch/credential.h"
#endif

// What the credentials' tests of the window share: the fake clients that
// record a launch's login, and the steps a user takes.

inline CredentialDialog *credential_dialog(WindowDriver *m)
{
    return m->root->findChild<CredentialDialog *>();
}

inline void add_fake_clients(TestWorkspace &ws)
{
#ifdef Q_OS_WIN
    delete_credential("127.0.0.1");
#endif
    ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
    ws.add_fake_program("mstsc", {.record_args = ws.file_path("mstsc.args"),
                                  .credential_target = "TERMSRV/127.0.0.1",
                                  .credential_record = ws.file_path("mstsc.credential")});
}

// The account and password the client was given for its last launch.
inline QStringList last_login([[maybe_unused]] TestWorkspace &ws)
{
#ifdef Q_OS_WIN
    const QStringList seen = lines_of(ws.read_file("mstsc.credential"));
    if (seen.isEmpty() || seen.last() == QLatin1String("none"))
        return {};
    return {"/user:" + seen.last().section(u'|', 0, 0), "/pass:" + seen.last().section(u'|', 1)};
#else
    const QStringList all = lines_of(ws.read_file("cmdkey.args"));
    return all.size() < 2 ? QStringList() : all.mid(all.size() - 2);
#endif
}

// Picks the list's `number`th credential (from 1; 0: the server's own
// account) for the server of `row` in its edit dialog, with the keyboard
// as a user does, and saves. "使用分组的凭据" comes before the credentials.
inline void use_credential_for_row(WindowDriver *m, int row, int number)
{
    const int steps_down = number == 0 ? 0 : number + 1;
    select_rows(m, {row});
    m->modify_server();
    EditDialog *dialog = m->edit_dialog;
    QVERIFY(dialog);
    auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("credential_combobox"));
    QVERIFY(combo);
    combo->setFocus();
    for (int i = 0; i < steps_down; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("username_entry"))->isEnabled());
    m->save_changes();
    QTRY_VERIFY(!m->edit_dialog.get());
}
