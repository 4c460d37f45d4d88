/*
 * Watches an address entry and, once its text parses as address and port, moves the port into the
 * entry beside it.
 */
#include "gui/address_split.h"

#include "core/model/address_check.h"

#include <QEvent>
#include <QLineEdit>
#include <QTimer>

AddressSplit::AddressSplit(QLineEdit *ip_entry, QLineEdit *port_entry, std::chrono::milliseconds paste_delay)
    : QObject(ip_entry), ip_entry_(ip_entry), port_entry_(port_entry), paste_delay_(paste_delay)
{
    ip_entry->installEventFilter(this);
    // textEdited reports the user's edits only, so the setText in split() does not start another
    // round.
    QObject::connect(ip_entry, &QLineEdit::textEdited, this, [this] {
        QTimer::singleShot(paste_delay_, this, [this] { split(); });
    });
}

bool AddressSplit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyRelease)
        split();
    return QObject::eventFilter(watched, event);
}

void AddressSplit::split()
{
    // Null once the port entry is destroyed, which a delayed split may meet.
    if (!port_entry_)
        return;
    const std::optional<AddressAndPort> parts = split_ip_port(ip_entry_->text());
    if (!parts)
        return;
    ip_entry_->setText(parts->ip);
    port_entry_->setText(parts->port);
}
