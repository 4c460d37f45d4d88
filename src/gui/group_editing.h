#pragma once

#include <QObject>

class WindowContext;

// The group bar's commands: a new group, servers into a group, a group deleted.
class GroupEditing final : public QObject
{
    Q_OBJECT

public:
    explicit GroupEditing(WindowContext &window);

    void create_group();
    void add_to_group();
    void delete_group();

private:
    WindowContext &w_;
};
