#pragma once

#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>

class QListWidget;

// What a message tells of, where what comes next depends on it: the words
// stay the window's to change.
struct StatusTopic
{
    enum Kind { Other, Saving, Connecting };
    Kind kind = Other;
    QString subject = {}; // e.g. the address being connected to

    bool operator==(const StatusTopic &) const = default;
};

// The status line: one message at a time, cut short where the window is too
// narrow for it (never widening the window), the whole text as a tooltip,
// and the last messages in a list that a click opens: each with the time it
// was said, whole, wrapped.
class StatusLine final : public QLabel
{
    Q_OBJECT

public:
    explicit StatusLine(const QString &text, QWidget *parent = nullptr);

    void show_message(const QString &text, const StatusTopic &topic = {});
    // What the message shown tells of.
    StatusTopic topic() const { return topic_; }
    // The last messages shown, the newest first.
    QStringList recent() const;
    // The same, as the list shows them: "HH:mm:ss  message".
    QStringList recent_lines() const;
    // The list a click opens, while it is open.
    QListWidget *history() const;
    // Whether the message shown is cut short at the present width.
    bool cut_short() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    static constexpr int kRecentCount = 20;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct Said
    {
        QDateTime at;
        QString text;
    };
    QList<Said> recent_;
    StatusTopic topic_;
    QPointer<QListWidget> history_;
};
