#pragma once

#include <QComboBox>

// The editable group filter box. An editable QComboBox reports typed text
// (Return, Tab, focus loss) as a choice too; this one signals only a change
// of the chosen value that is not typing: a pick from the drop-down list,
// the mouse wheel, or the keys that step through the list.
class GroupFilterBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit GroupFilterBox(QWidget *parent = nullptr);

    void showPopup() override;
    void hidePopup() override;

signals:
    void chosen_from_list();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool popup_open_ = false;
    bool choice_pending_ = false;
    bool stepping_ = false; // inside a key or wheel step through the list
};
