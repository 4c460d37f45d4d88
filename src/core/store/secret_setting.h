#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the password codec's key comes from: the environment variable
// RSM_ENC_SECRET when set, else the per-user settings (key "enc_secret"),
// else a new random key that is stored there for next time.
struct SecretSource
{
    QByteArray key;
    QString origin;  // "environment", "settings", "generated" or "given"
    QString warning; // set when a generated key could not be stored
};

inline constexpr char kSecretEnvVar[] = "RSM_ENC_SECRET";
inline constexpr char kSecretSettingsKey[] = "enc_secret";
inline constexpr int kGeneratedSecretLength = 19;

SecretSource resolve_enc_secret();
// `given` where it holds a key (tests, benchmarks), else resolve_enc_secret().
SecretSource enc_secret_or(const std::optional<QByteArray> &given);
QByteArray generate_secret(int length = kGeneratedSecretLength);
