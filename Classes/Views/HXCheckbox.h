#pragma once
// A round check box that toggles when tapped: a grey ring unchecked, the green outlined pill with
// its check mark checked.

#include "Classes/Views/HXButton.h"

#include <memory>

class HXCheckbox : public HXButton {
public:
    HXCheckbox();
    static std::shared_ptr<HXCheckbox> create() { return std::make_shared<HXCheckbox>(); }

    bool checked() const { return checked_; }
    void setChecked(bool c);
    void toggle() { setChecked(!checked_); }

    void drawRect(CGRect rect) override;

private:
    bool checked_ = false;
};
