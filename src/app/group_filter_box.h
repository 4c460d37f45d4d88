#pragma once

#include <QComboBox>

// The editable group filter box. An editable QComboBox reports typed text
// (Return, Tab, focus loss) as a choice too; this one signals only a value
// picked from its drop-down list.
class GroupFilterBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit GroupFilterBox(QWidget *parent = nullptr);

    void showPopup() override;
    void hidePopup() override;

signals:
    void chosen_from_list();

private:
    bool popup_open_ = false;
    bool choice_pending_ = false;
};
