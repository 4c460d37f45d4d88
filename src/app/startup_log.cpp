/*
 * Produces the current call stack as text and stores a start-up description on disk. The platform
 * decides which variant of the trace is compiled: DbgHelp on Windows, backtrace() with glibc, an
 * empty string elsewhere. The trace is only returned; a caller that wants it logged has to put it
 * into the description.
 */
#include "app/startup_log.h"

#include "core/store/config_file.h"

#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <dbghelp.h>
#elif defined(__GLIBC__)
#include <execinfo.h>
#include <cstdlib>
#endif

#if defined(Q_OS_WIN)

namespace {

// "module+0xOFFSET", with the symbol's name where the build has one.
QString describe_frame(void *address)
{
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module))
        GetModuleFileNameW(module, path, MAX_PATH);
    // A module loaded at 0x10000 and an address of 0x11a2b give "+0x1a2b". With no module found,
    // the base is null and the full address follows "?".
    const quintptr offset = quintptr(address) - quintptr(module);
    QString text = QStringLiteral("%1+0x%2").arg(QFileInfo(QString::fromWCharArray(path)).fileName())
                       .arg(offset, 0, 16);

    // SymFromAddrW writes the name past the end of the struct, so the buffer has extra room for
    // it, and alignas makes the char array fit for the struct.
    alignas(SYMBOL_INFOW) char buffer[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
    auto *symbol = reinterpret_cast<SYMBOL_INFOW *>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    if (SymFromAddrW(GetCurrentProcess(), DWORD64(quintptr(address)), &displacement, symbol))
        text += QStringLiteral(" (%1)").arg(QString::fromWCharArray(symbol->Name));
    return text;
}

} // namespace

QString current_stack_trace()
{
    void *frames[64];
    const USHORT count = CaptureStackBackTrace(0, 64, frames, nullptr);
    // describe_frame looks up symbols in this session, so its calls must stay between
    // SymInitializeW and SymCleanup.
    SymInitializeW(GetCurrentProcess(), nullptr, TRUE);
    QString trace;
    for (USHORT i = 0; i < count; ++i)
        trace += QStringLiteral("  #%1 %2\n").arg(i).arg(describe_frame(frames[i]));
    SymCleanup(GetCurrentProcess());
    return trace;
}

#elif defined(__GLIBC__)

QString current_stack_trace()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    // The strings share one malloc'd block with the array: free the array, never a single string.
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QString trace;
    for (int i = 0; i < count; ++i)
        trace += QStringLiteral("  #%1 %2\n").arg(i).arg(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return trace;
}

#else

QString current_stack_trace()
{
    return {};
}

#endif

bool write_startup_log(const QString &directory, const QString &description)
{
    // An empty result from the write means success.
    return write_file_atomically(QDir(directory).filePath(kStartupLogName), description.toUtf8(), Readers::AsBefore)
        .isEmpty();
}
