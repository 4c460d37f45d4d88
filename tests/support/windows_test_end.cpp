#include <cstdio>

#include <qt_windows.h>

[[noreturn]] void end_test_process(int code)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    for (;;) // TerminateProcess does not come back for the calling process
        Sleep(INFINITE);
}
