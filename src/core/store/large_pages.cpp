/*
 * Rounds a buffer's start up and its end down to 2 MB boundaries and, on Linux, advises huge pages
 * for the blocks between.
 */
#include "core/store/large_pages.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>

#include <cstdint>
#endif

void prefer_large_pages(void *data, qsizetype bytes)
{
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // A buffer from 3 MB to 7 MB gives 4 MB here and 6 MB for `last`.
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + std::uintptr_t(bytes)) & ~(kHugePage - 1);
    if (bytes > 0 && first < last)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE); // a hint: failure changes nothing
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}
