#pragma once
// What the share sheet hands each destination for a group's join link: an invitation naming the
// group (the link itself is the sheet's other item).

#include "Classes/Model/HXGroup.h"
#include "Platform/MessageUI/UIActivityViewController.h"

#include <memory>
#include <string>

class HXGroupShareItemProvider : public UIActivityItemProvider {
public:
    void setGroup(std::shared_ptr<HXGroup> group) { group_ = std::move(group); }
    std::string itemForActivityType(const UIActivityType&) override {
        std::string name = group_ ? group_->name().value_or("") : "";
        return name.empty() ? "Join my group on Huxlo:" : "Join \"" + name + "\" on Huxlo:";
    }

private:
    std::shared_ptr<HXGroup> group_;
};
