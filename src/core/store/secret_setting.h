#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the password codec's key comes from: the environment variable
// RSM_ENC_SECRET when set (never stored), else the system's keeping of it
// (see key_protection.h): on Windows the per-user settings in the registry,
// sealed with DPAPI ("enc_secret_protected"); on Linux the Secret Service,
// or where none answers, the owner-only settings file ("enc_secret"). A
// key found in the plain setting of older versions is moved into the
// protected place and removed from the plain one. Without any, a new
// random key is made and kept for next time.
struct SecretSource
{
    QByteArray key;
    // "environment", "given", "protected" (DPAPI), "secret service",
    // "settings" (the plain file), "moved" or "generated"
    QString origin;
    QString warning; // set when the key could not be kept
    // Where the key is kept, to be said once where that is not the
    // system's protection (no Secret Service answered); else empty.
    QString note = {};
};

inline constexpr char kSecretEnvVar[] = "RSM_ENC_SECRET";
inline constexpr char kSecretSettingsKey[] = "enc_secret";
inline constexpr char kProtectedSecretSettingsKey[] = "enc_secret_protected";
inline constexpr int kGeneratedSecretLength = 19;

SecretSource resolve_enc_secret();
// Keeps `key` as the key from now on, where resolve_enc_secret() looks
// first (the environment aside). Returns the failure's text, or "";
// `where` says where it went ("系统的密钥服务 (Secret Service) 中", …).
QString keep_enc_secret(const QByteArray &key, QString *where = nullptr);
// The key the system keeps for this user, without making one where none
// is kept yet; the environment is not looked at.
std::optional<QByteArray> kept_enc_secret();
// Writes `key` to a file of its own in the user's data folder, readable by
// its owner alone, before it is replaced; the failure's text, or "".
QString back_up_enc_secret(const QByteArray &key, QString *path);
// The key a new team key replaces, kept only until what it still opens has
// been written anew: in the system's keeping where there is one (the
// Secret Service; on Windows sealed with DPAPI in the registry), else in
// an owner-only file (back_up_enc_secret).
struct OldKey
{
    QString where;     // for the user
    QString file;      // where it is a file
    bool in_system = false;
};
QString keep_old_enc_secret(const QByteArray &key, OldKey *kept);
// Gone from wherever keep_old_enc_secret put it.
void forget_old_enc_secret(const OldKey &kept);
inline constexpr char kOldSecretSettingsKey[] = "previous_enc_secret_protected";

// `given` where it holds a key (tests, benchmarks), else resolve_enc_secret().
SecretSource enc_secret_or(const std::optional<QByteArray> &given);
QByteArray generate_secret(int length = kGeneratedSecretLength);
