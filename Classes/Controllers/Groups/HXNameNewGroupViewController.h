#pragma once
// The first step of starting a group: its name (optionally given) and the brand it belongs to.

#include "Classes/Views/HXBaseViewController.h"

#include <memory>
#include <optional>
#include <string>

class HXNameNewGroupViewController : public HXBaseViewController {
public:
    HXNameNewGroupViewController(std::optional<std::string> groupName, std::optional<std::string> brandId)
        : groupName_(std::move(groupName)), brandId_(std::move(brandId)) {}
    static std::shared_ptr<HXNameNewGroupViewController> createWithGroupNameAndBrandId(std::optional<std::string> groupName,
                                                                                        std::optional<std::string> brandId) {
        return std::make_shared<HXNameNewGroupViewController>(std::move(groupName), std::move(brandId));
    }
    const std::optional<std::string>& groupName() const { return groupName_; }
    const std::optional<std::string>& brandId() const { return brandId_; }

private:
    std::optional<std::string> groupName_;
    std::optional<std::string> brandId_;
};
