#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>

class QLineEdit;

// Splits "address:port" typed or pasted into an address entry. A key release
// splits at once; a paste (Ctrl+V, the context menu, a middle click) splits
// shortly after, once the pasted text has arrived.
class AddressSplit final : public QObject
{
public:
    AddressSplit(QLineEdit *ip_entry, QLineEdit *port_entry, std::chrono::milliseconds paste_delay);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void split();

    QLineEdit *ip_entry_;
    QPointer<QLineEdit> port_entry_;
    std::chrono::milliseconds paste_delay_;
};
