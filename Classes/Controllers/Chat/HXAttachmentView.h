#pragma once
// A tile of the composer's attachment panel holding one attachment: the location tile (a
// coordinate with a venue name and an address) or the media-search tile (a URL with a type label).
// Empty, it invites the user to add one with a grey icon; filled, it shows the venue name or the
// media type with a blue icon and a delete button that empties it and tells its delegate.

#include "Platform/UIKit/UIControl.h"

#include <memory>
#include <optional>
#include <string>

class HXAttachmentView;
class HXButton;
class UIImageView;
class UILabel;

class HXAttachmentViewDelegate {
public:
    virtual ~HXAttachmentViewDelegate() = default;
    virtual void attachmentViewClearedContent(HXAttachmentView& view) { (void)view; }
};

struct HXLocationCoordinate {
    double latitude = 0;
    double longitude = 0;
};

class HXAttachmentView : public UIControl {
public:
    static constexpr int kLocation = 0;
    static constexpr int kMediaSearch = 1;

    explicit HXAttachmentView(int attachmentType);
    static std::shared_ptr<HXAttachmentView> initWithAttachmentType(int attachmentType);

    int attachmentType() const { return attachmentType_; }
    void setDelegate(std::weak_ptr<HXAttachmentViewDelegate> d) { delegate_ = std::move(d); }

    HXLocationCoordinate coordinate() const { return coordinate_; }
    // A coordinate set by a pick counts, the equator and the prime meridian included.
    void setCoordinate(HXLocationCoordinate c);
    const std::string& venueName() const { return venueName_; }
    void setVenueName(std::string name);
    const std::string& address() const { return address_; }
    void setAddress(std::string address);
    const std::string& mediaUrl() const { return mediaUrl_; }
    void setMediaUrl(std::string url);
    const std::string& mediaType() const { return mediaType_; }
    void setMediaType(std::string type);
    bool mediaObject() const { return mediaObject_; }
    void setMediaObject(bool present);

    bool hasLocation() const { return hasCoordinate_ && !venueName_.empty(); }
    bool hasMedia() const { return !mediaUrl_.empty() || mediaObject_; }
    bool hasAttachment() const { return hasLocation() || hasMedia(); }
    void clear();
    void deleteContent() { clear(); }

    const std::shared_ptr<HXButton>& deleteButton() const { return deleteButton_; }
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UIImageView>& iconView() const { return iconView_; }

    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    std::string accessibilityHint() const override;

private:
    void refresh();

    int attachmentType_;
    std::weak_ptr<HXAttachmentViewDelegate> delegate_;
    std::shared_ptr<HXButton> deleteButton_;
    std::shared_ptr<UIImageView> iconView_;
    std::shared_ptr<UILabel> titleLabel_, detailLabel_;
    HXLocationCoordinate coordinate_;
    bool hasCoordinate_ = false;
    std::string venueName_, address_, mediaUrl_, mediaType_;
    bool mediaObject_ = false;
};
