#include "app/application.h"

#include <QApplication>
#include <QKeySequence>
#include <QTest>

class TestApplication final : public QObject
{
    Q_OBJECT

private slots:
    // Qt's own texts follow the window's language: the file chooser's
    // labels and the key names beside a context menu's commands.
    void qt_texts_are_chinese()
    {
        QVERIFY(load_qt_translations(*qApp));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
        QCOMPARE(QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText), QStringLiteral("回车"));
    }
};

QTEST_MAIN(TestApplication)
#include "test_application.moc"
