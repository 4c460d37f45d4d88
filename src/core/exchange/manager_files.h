#pragma once

#include "core/exchange/import_entry.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The lists of the connection managers administrators come from: RDCMan
// (.rdg), mRemoteNG (confCons.xml) and Remmina (one .remmina profile per
// connection). Folders become one group named by their path joined with
// "/", accounts with a domain "DOMAIN\user", and passwords come along where
// this computer can open them.

// Which of them `text` is, by its content, or nullopt. XML of another kind
// is XmlOther: refused, never read as a CSV.
// MRemoteNgSealed: a file that is one Base64 block, the whole of an
// mRemoteNG file sealed (as its older versions wrote it).
enum class ManagerKind { RdcMan, MRemoteNg, MRemoteNgSealed, Remmina, XmlOther };
std::optional<ManagerKind> manager_kind(QStringView text);

// With `progress`, stops when told to (a file of many sealed passwords takes
// a while: each has a key derivation of its own).
ImportParse parse_manager_file(ManagerKind kind, QStringView text, const QString &file_name, const ImportContext &context,
                               ImportProgress *progress = nullptr);

// An XML element as read, for the managers' files: local names, the text
// directly inside it, its line.
struct XmlElement
{
    QString name;
    QHash<QString, QString> attributes;
    QString text;
    std::vector<XmlElement> children;
    qint64 line = 0;

    const XmlElement *child(QStringView name) const;
    // The child's text, trimmed ("" where there is none).
    QString child_text(QStringView name) const;
    QString attribute(QStringView name) const { return attributes.value(name.toString()); }
};

// The document's root element. A document type declaration (DTD) is refused
// before anything of it is used: no entity is ever fetched or expanded.
// Malformed XML is refused with its line and column.
std::optional<XmlElement> read_xml(QStringView text, QString *error);
