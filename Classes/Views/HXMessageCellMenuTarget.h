#pragma once
// What the copy-menu correction needs of a message row: whether it shows its timestamp above the
// message. The chat's message rows adopt it; making one installs the correction, so the menu is
// placed over the message text of every row from the first one on.

class HXMessageCellMenuTarget {
public:
    HXMessageCellMenuTarget();
    virtual ~HXMessageCellMenuTarget() = default;
    virtual bool showTimestamp() const = 0;
};
