#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// What every import format reads a file into: entries, one a server, as
// the file gives them, and what the file as a whole says.

// Larger files are refused before they are read.
inline constexpr qint64 kMaxImportFileBytes = 32LL * 1024 * 1024;

enum class ImportFormat { Csv, AddressList, RdpFile, RdcMan, MRemoteNg, Remmina };

// How far a long import step has come, read by the window while a worker
// thread does the step, and the window's wish to stop it. The worker sets
// the part of the whole (in thousandths) that each step fills.
class ImportProgress
{
public:
    static constexpr int kWhole = 1000;

    void set_span(int from, int to)
    {
        from_ = from;
        to_ = to;
    }
    // Records `done` of `total` within the span; false once cancelled.
    bool report(qsizetype done, qsizetype total)
    {
        if (total > 0)
            reached_.store(from_ + int((to_ - from_) * double(done) / double(total)), std::memory_order_relaxed);
        return !cancelled();
    }
    int reached() const { return reached_.load(std::memory_order_relaxed); }
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }
    // For a signal handler (see ScopedInterruption).
    std::atomic<bool> *cancel_flag() { return &cancelled_; }

    // How often a loop reports: rarely enough to cost nothing.
    static constexpr qsizetype kEvery = 4096;

private:
    int from_ = 0;
    int to_ = kWhole;
    std::atomic<int> reached_{0};
    std::atomic<bool> cancelled_{false};
};

// One server as a file gave it, fields trimmed, nothing filled in.
struct ImportEntry
{
    QString source; // its line in the file ("12"), or the file's name for a connection file
    QString ip;
    QString port;
    QString username;
    QString password;
    QString remark;
    QString group;
    QString refusal = {}; // why the line cannot be read as a server; empty when it can
    QString settings = {}; // connection settings, as the list file holds them
    QString credential = {}; // the name of the credential it uses, where the file names one
    QString note = {}; // what the preview says of it beside the plan's own word (a password not opened, say)
    bool password_unopened = false; // the file holds one this computer cannot open
};

struct ImportParse
{
    ImportFormat format = ImportFormat::AddressList;
    QList<ImportEntry> entries;
    QString error; // the whole file was refused, and why
    // A CSV with a header: its column names, and which one the addresses
    // were taken from.
    QStringList columns = {};
    int address_column = -1;
    // Servers whose password the file holds in a form this computer cannot
    // open (another Windows user's, a keyring that did not answer): they
    // come without one.
    qsizetype unopened_passwords = 0;
    // The file is sealed under a master password that is not the default
    // (or not the one given): nothing was read, ask for it.
    bool wants_master_password = false;
};

// What some formats need besides the file's bytes.
struct ImportContext
{
    QString path; // the file's own, where it came from one (Remmina's keyring names it)
    // mRemoteNG: the master password given; none tries the program's default.
    std::optional<QString> master_password = {};
    // Remmina: the Secret Service lookup of a profile's password by its path
    // (tests give their own); none: the system's.
    std::function<std::optional<QString>(const QString &path)> remmina_keyring = {};
    // Remmina: remmina.pref's `secret`, where the caller found it; none: looked
    // for beside the file and in Remmina's own folder.
    std::optional<QString> remmina_secret = {};
};
