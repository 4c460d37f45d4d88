#pragma once

// Taken into every Windows test before its own includes (tests/CMakeLists.txt).
//
// QtTest's watchdog is a thread that its runner joins with QThread::wait(),
// which on Windows returns before the system thread is through its exit.
// A process that then ends normally kills it mid-exit, with the C
// runtime's thread-local lock held, and its own end waits on that lock for
// good (seen under Wine on most runs of some tests). The runner's result
// is kept and the process ends at once, past the DLLs' own clean-up.

#include <QtTest/QTest>

[[noreturn]] void end_test_process(int code);

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        int code = 0;                                                                                                  \
        {                                                                                                              \
            __VA_ARGS__                                                                                                \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            code = QTest::qExec(&tc, argc, argv);                                                                      \
        }                                                                                                              \
        end_test_process(code);                                                                                        \
    }
