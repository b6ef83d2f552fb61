#pragma once
// A plain row for a person or a conversation: a square rounded avatar at the left, a bold name and
// a short detail at the right. The conversation list's search results, the likers of a message and
// the contact lists use it.

#include "Classes/Views/HXBaseCell.h"

#include <memory>
#include <string>

class HXImageView;

class HXHomeTrayCell : public HXBaseCell {
public:
    HXHomeTrayCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXHomeTrayCell> initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                       const std::string& reuseIdentifier) {
        return std::make_shared<HXHomeTrayCell>(style, reuseIdentifier);
    }

    const std::shared_ptr<HXImageView>& avatarImage() const { return avatarImage_; }
    bool repositionTextLabels() const { return repositionTextLabels_; }
    void setRepositionTextLabels(bool r) { repositionTextLabels_ = r; }

    void setImageUrlStringAndPlaceholderImageNameAndFadeIn(const std::string& url, const std::string& placeholder, bool fade);
    void setImageUrlStringAndPlaceholderImageName(const std::string& url, const std::string& placeholder) {
        setImageUrlStringAndPlaceholderImageNameAndFadeIn(url, placeholder, true);
    }
    void setupLightContactStyle();
    void updateImageFrame();
    void layoutSubviews() override;
    void prepareForReuse() override;
    std::string accessibilityLabel() const;

private:
    bool avatarShown() const;
    std::shared_ptr<HXImageView> avatarImage_;
    bool repositionTextLabels_ = true;
};
