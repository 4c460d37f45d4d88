#pragma once

#include <QLockFile>
#include <QString>

#include <chrono>

// The lock file beside a file that several copies of the program write
// (the list, its credentials): one writer at a time.

// Longer than any save takes; a lock left by a copy that was killed on this
// machine is taken over at once (its process is gone).
inline constexpr std::chrono::milliseconds kStaleLock{10'000};
// A lock file says who holds it from the moment it is made; one that says
// nothing for this long was left by a copy killed in between.
inline constexpr std::chrono::milliseconds kSilentLock{2'000};

QString lock_path(const QString &path);
// One attempt, and one more after clearing what a killed copy left: never a
// sleep. A caller that finds the lock taken tries again later (the window on
// its event loop).
bool take_lock(QLockFile &lock);
// Why the lock of the file at `path` could not be taken, for a message.
QString lock_failure(const QLockFile &lock, const QString &path);
