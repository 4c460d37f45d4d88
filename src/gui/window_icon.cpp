/*
 * Checks an ICO's header and first directory entry, then hands the bytes that entry points at to
 * Qt's PNG reader. Entries after the first are ignored.
 */
#include "gui/window_icon.h"

#include <QtEndian>

namespace {

constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;

} // namespace

QImage decode_png_icon(const QByteArray &ico, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QImage();
    };
    if (ico.size() < kHeaderSize + kEntrySize)
        return fail(QStringLiteral("图标数据太短"));
    const auto *bytes = reinterpret_cast<const uchar *>(ico.constData());
    if (qFromLittleEndian<quint16>(bytes) != 0 || qFromLittleEndian<quint16>(bytes + 2) != 1
        || qFromLittleEndian<quint16>(bytes + 4) < 1)
        return fail(QStringLiteral("不是图标文件"));

    const uchar *entry = bytes + kHeaderSize;
    const quint32 length = qFromLittleEndian<quint32>(entry + 8);
    const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
    // Subtracting after the offset check cannot wrap, as offset + length could in 32 bits. With
    // 100 bytes, offset 90 and length 20, 20 > 10 fails.
    if (offset > quint32(ico.size()) || length > quint32(ico.size()) - offset)
        return fail(QStringLiteral("图标数据不完整"));

    QImage image = QImage::fromData(ico.mid(offset, length), "PNG");
    if (image.isNull())
        return fail(QStringLiteral("无法解码图标中的 PNG 图像"));
    return image;
}
