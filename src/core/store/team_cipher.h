#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Passwords as a team list stores them: AES-256-GCM under a key derived from
// the team's key (HKDF-SHA-256 with the list's own random salt), a fresh
// 96-bit nonce for every value, and the server the password belongs to as
// associated data, so that a stored value copied to another row, or a row
// pointed at another host, port or account, no longer opens.
//
// A stored value is "g1:" and the Base64 of nonce ‖ ciphertext ‖ tag; the
// list file's codec never produces a colon, so the two cannot be confused.
class TeamCipher final
{
public:
    static constexpr qsizetype kSaltSize = 16;
    static constexpr qsizetype kNonceSize = 12;
    static constexpr qsizetype kTagSize = 16;
    // Of every stored value; never in the list file's codec, which is Base64.
    static constexpr QLatin1StringView kPrefix{"g1:"};

    // Which server a password belongs to.
    struct Binding
    {
        QString server_id; // stable for the server's life in the list
        QString address;
        QString port;
        QString account;
    };

    // `valid()` is false when `salt` is not kSaltSize bytes or the
    // derivation failed; every call then fails too.
    TeamCipher(QByteArrayView team_key, QByteArrayView salt);
    bool valid() const { return valid_; }

    static QByteArray random_salt();
    static bool is_sealed(QStringView stored);

    // Empty on failure (no randomness, no cipher): never the password.
    QString seal(QStringView password, const Binding &binding) const;
    // nullopt: not a sealed value, sealed with another key or salt, bound to
    // another server, or altered.
    std::optional<QString> open(QStringView stored, const Binding &binding) const;

    // Tells whether a copy has the team's key without telling anything of
    // it: an HMAC-SHA-256 under a key of its own, derived as the cipher's is.
    QString key_check() const;

    // A MAC under a key of its own (derived as the cipher's is) over
    // `fields` for `purpose`: "m1:" and its Base64; "" without a key. What
    // decides where a password goes is stored with one, so that nobody
    // without the team's key can change it unseen.
    QString authenticate(QLatin1StringView purpose, const QList<QStringView> &fields) const;
    bool verify(QStringView mac, QLatin1StringView purpose, const QList<QStringView> &fields) const;

    // For known answers: the same sealing with a given nonce.
    QString seal_with_nonce(QStringView password, const Binding &binding, QByteArrayView nonce) const;

private:
    QByteArray cipher_key_;
    QByteArray check_key_;
    QByteArray mac_key_;
    bool valid_ = false;
};

// AES-256-GCM of whole files of ours: under a key derived with HKDF-SHA-256
// from `key` and `salt` for `purpose` alone, a fresh nonce, `aad` bound in.
// Sealed: nonce ‖ ciphertext ‖ tag; empty on failure. Opened: nullopt when
// the key, the purpose, the salt or the associated data differ, or a byte
// was altered.
QByteArray seal_bytes(QByteArrayView key, QByteArrayView salt, const char *purpose, QByteArrayView plain,
                      QByteArrayView aad);
std::optional<QByteArray> open_bytes(QByteArrayView key, QByteArrayView salt, const char *purpose, QByteArrayView sealed,
                                     QByteArrayView aad);
