#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
class RemoteSession;

// One session's desktop in a tab: its picture, scaled to the tab and kept
// in proportion, and the keys and pointer while it has the focus (a click
// gives it; Qt hands keys to the focus widget alone, so no key typed
// elsewhere ever reaches the server).
class SessionView final : public QWidget
{
    Q_OBJECT

public:
    SessionView(RemoteSession *session, QWidget *parent);

    RemoteSession *session() const { return session_; }
    // Where the desktop is drawn in this widget.
    QRect picture_area() const;

signals:
    // Ctrl+Alt+Enter, which never goes to the server: full screen and back.
    void full_screen_asked();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void send_key(QKeyEvent *event, bool down);
    void send_button(QMouseEvent *event, bool down);
    // A point of this widget on the desktop, or nullopt outside it.
    std::optional<QPoint> on_desktop(QPointF at) const;

    void show_ended(bool ended);
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

    QPointer<RemoteSession> session_;
    QPushButton *again_ = nullptr; // "重新连接", once the session ended
    QImage picture_;
    QSet<quint16> held_; // keys down on the server, let go when the focus goes
    bool given_window_ = false; // a session that draws itself has its window
};
