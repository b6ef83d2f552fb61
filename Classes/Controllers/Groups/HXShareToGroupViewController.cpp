#include "Classes/Controllers/Groups/HXShareToGroupViewController.h"

#include "Classes/Controllers/Shell/HXChatListingCell.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"

#include <filesystem>

namespace {

// The path of a file URL ("file:///a/b%20c.png" -> "/a/b c.png"); empty for anything else.
std::string filePath(const std::string& urlText) {
    auto url = NSURL::URLWithString(urlText);
    if (!url || url->scheme() != "file") return {};
    return url->path();
}

Media::ImageFormat formatForExtension(const std::string& extension) {
    if (extension == "jpg" || extension == "jpeg") return Media::ImageFormat::JPEG;
    if (extension == "png") return Media::ImageFormat::PNG;
    if (extension == "gif") return Media::ImageFormat::GIF;
    return Media::ImageFormat::Unknown;
}

}  // namespace

std::string HXShareToGroupViewController::inboxFolder() { return FileSystem::documentsDirectory() + "/Inbox"; }

bool HXShareToGroupViewController::isInInbox(const std::string& path) {
    std::error_code ec;
    const auto folder = std::filesystem::weakly_canonical(inboxFolder(), ec);
    if (ec) return false;
    const auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec || file.parent_path() != folder) return false;
    return true;
}

HXShareToGroupViewController::Received HXShareToGroupViewController::receiveImageFile(const std::string& path,
                                                                                      const std::string& extension) {
    auto file = FileSystem::readRegularFile(path, kMaximumImageBytes);
    if (file.refusal == FileSystem::ReadRefusal::TooLarge) return {"", "share-image-too-large-message", {}};
    if (!file) return {"", "share-image-unreadable-message", {}};
    // The picture must be what its name says, and within the decoder's limits.
    const auto wanted = formatForExtension(extension);
    Media::DecodeLimits limits = Media::DecodeLimits::untrusted();
    limits.maxBytes = kMaximumImageBytes;
    auto header = Media::readImageInfo(file.bytes, limits);
    if (wanted == Media::ImageFormat::Unknown || Media::sniffImageFormat(file.bytes) != wanted || !header) {
        return {"", "share-image-unreadable-message", {}};
    }
    // A file already in the inbox is the client's own copy (the system places received files
    // there): it is taken as it is, checked like any other.
    if (isInInbox(path)) return {NSURL::fileURLWithPath(path).absoluteString(), "", std::move(file.bytes)};
    const std::string folder = inboxFolder();
    if (!FileSystem::createDirectory(folder)) return {"", "share-image-unreadable-message", {}};
    // Our own name: nothing of the outside name can lead the copy out of the folder.
    const std::string copy = folder + "/" + NSUUID::UUID().UUIDString() + "." + extension;
    if (!FileSystem::writeAtomically(copy, file.bytes, 0600)) return {"", "share-image-unreadable-message", {}};
    return {NSURL::fileURLWithPath(copy).absoluteString(), "", std::move(file.bytes)};
}

void HXShareToGroupViewController::presentForImageURL(const std::string& urlText, const std::string& extension,
                                                      std::function<void(bool shown)> done) {
    const std::string path = filePath(urlText);
    DispatchQueue::global()->async([path, extension, done] {
        auto received = receiveImageFile(path, extension);
        DispatchQueue::main()->async([received = std::move(received), done]() mutable {
            if (received.fileURL.empty()) {
                HXLog("a picture handed to the client was refused: %s", received.errorKey.c_str());
                HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString(received.errorKey), nullptr, 3.0);
                if (done) done(false);
                return;
            }
            auto share = create();
            share->setUrlToImage(received.fileURL);
            share->setImageData(std::move(received.bytes));
            HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(
                HXNavigationController::navigationControllerWithRootViewController(share), false, true);
            if (done) done(true);
        });
    });
}

void HXShareToGroupViewController::setImageData(std::vector<std::uint8_t> bytes) {
    imageData_.assign(bytes.begin(), bytes.end());
    image_ = imageData_.empty() ? nullptr : UIImage::imageWithData(bytes);
    if (isViewLoaded()) showImageData();
}

void HXShareToGroupViewController::showImageData() {
    if (!previewImage_) return;
    previewImage_->setImage(image_ ? UIImageHXAdditions::resizeAndCropTo(image_, CGSizeMake(110, 110)) : nullptr);
}

void HXShareToGroupViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    setTitle(NSLocalizedString("share-label"));
    if (NSObjectHXAdditions::isIOS7OrHigher()) edgesForExtendedLayout = UIRectEdgeNone;

    previewImage_ = UIImageView::create(CGRectMake(10, 10, 110, 110));
    previewImage_->setClipsToBounds(true);
    view()->addSubview(previewImage_);
    std::weak_ptr<HXShareToGroupViewController> weak = sharedAs<HXShareToGroupViewController>();
    if (!imageData_.empty()) {
        showImageData();
    } else if (const std::string path = filePath(urlToImage_); !path.empty()) {
        // Read off the main thread, with the checks every handed-in file gets: a pipe or a device
        // under the picture's name must not hang the screen.
        DispatchQueue::global()->async([weak, path] {
            auto file = FileSystem::readRegularFile(path, kMaximumImageBytes);
            if (!file) HXLog("the picture to share could not be read");
            DispatchQueue::main()->async([weak, bytes = std::move(file.bytes)]() mutable {
                auto self = weak.lock();
                if (self && self->imageData_.empty() && !bytes.empty()) self->setImageData(std::move(bytes));
            });
        });
    }

    navigationItem()->setRightBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(
        NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->cancelShare(); }));

    shareLabel_ = UILabel::create();
    shareLabel_->setText(NSLocalizedString("share-image-in-group"));
    shareLabel_->setFont(UIFont::boldSystemFontOfSize(20));
    shareLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    shareLabel_->setNumberOfLines(0);
    shareLabel_->setTextAlignment(NSTextAlignmentCenter);
    shareLabel_->setBackgroundColor(UIColor::clearColor());
    view()->addSubview(shareLabel_);

    allChatsDesc_.clear();
    if (auto chats = HXDataManager::sharedInstance().allChatsDesc()) {
        for (const auto& object : *chats) {
            if (auto chat = std::dynamic_pointer_cast<HXChat>(object)) allChatsDesc_.push_back(chat);
        }
    }
    loadTableView();
}

void HXShareToGroupViewController::loadTableView() {
    groupsAndDms_ = UITableView::create(CGRectZero, UITableViewStylePlain);
    groupsAndDms_->setBackgroundColor(UIColor::clearColor());
    groupsAndDms_->separatorStyle = UITableViewCellSeparatorStyleNone;
    groupsAndDms_->setDataSource(std::static_pointer_cast<UITableViewDataSource>(sharedAs<HXShareToGroupViewController>()));
    groupsAndDms_->setTableDelegate(std::static_pointer_cast<UITableViewDelegate>(sharedAs<HXShareToGroupViewController>()));
    view()->addSubview(groupsAndDms_);
}

void HXShareToGroupViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    layoutViews();
}

void HXShareToGroupViewController::willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    HXBaseViewController::willAnimateRotationToInterfaceOrientationDuration(o, duration);
    layoutViews();
}

void HXShareToGroupViewController::layoutViews() {
    const CGRect b = view()->bounds();
    const double side = UIInterfaceOrientationIsPortrait(interfaceOrientation()) ? 110 : 50;
    previewImage_->setFrame(CGRectMake(10, 10, side, side));
    shareLabel_->setFrame(CGRectMake(side + 20, 10, std::max(0.0, b.size.width - side - 30), side));
    groupsAndDms_->setFrame(CGRectMake(0, side + 20, b.size.width, std::max(0.0, b.size.height - side - 20)));
}

void HXShareToGroupViewController::cancelShare() { UIViewControllerHXAdditions::dismissAnimated(*this); }

void HXShareToGroupViewController::deleteImageFromDocuments() {
    const std::string path = filePath(urlToImage_);
    if (path.empty() || !FileSystem::fileExists(path)) return;
    // Only the client's own copy goes; a file anywhere else is the user's and stays.
    if (!isInInbox(path)) return;
    if (!FileSystem::removeItem(path)) HXLog("Error removing file: %s", path.c_str());
}

NSInteger HXShareToGroupViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger) {
    return NSInteger(allChatsDesc_.size());
}

double HXShareToGroupViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 60; }

double HXShareToGroupViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger) { return 30; }

std::shared_ptr<UIView> HXShareToGroupViewController::tableViewViewForHeaderInSection(UITableView* table, NSInteger) {
    auto header = HXView::create(CGRectMake(0, 0, table->bounds().size.width, 30));
    header->layer()->setShouldRasterize(true);
    header->layer()->setRasterizationScale(UIScreen::mainScreen()->scale());
    header->setDrawBlock([](HXView& v, CGContext& c) {
        const CGRect b = v.bounds();
        c.setFillColor(CGColor::rgb(0.224, 0.259, 0.278, 1));
        c.fillRect(b);
        const double line = UIViewHXAdditions::thinnestSafeLine();
        c.setGrayFillColor(1, 0.1);
        c.fillRect(CGRectMake(0, b.size.height - line, b.size.width, line));
    });
    auto label = UILabel::create(CGRectMake(10, 5, 200, 20));
    label->setText(NSLocalizedString("conversations-label"));
    label->setFont(UIFont::boldSystemFontOfSize(14));
    label->setTextColor(UIColor::colorWithWhiteAlpha(0.85, 1));
    label->setTextAlignment(NSTextAlignmentLeft);
    label->setBackgroundColor(UIColor::clearColor());
    header->addSubview(label);
    return header;
}

std::shared_ptr<UITableViewCell> HXShareToGroupViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                             const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXChatListingCell>(table->dequeueReusableCellWithIdentifier("ChatCell"));
    if (!cell) cell = HXChatListingCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "ChatCell");
    cell->setHideTimestamp(true);
    if (size_t(indexPath.row) < allChatsDesc_.size()) cell->setChat(allChatsDesc_[size_t(indexPath.row)]);
    cell->setupDarkBackground();
    cell->setSelected(false);
    return cell;
}

void HXShareToGroupViewController::tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    if (size_t(indexPath.row) >= allChatsDesc_.size()) return;
    auto chat = allChatsDesc_[size_t(indexPath.row)];
    auto keep = sharedAs<HXShareToGroupViewController>();
    HXInitialImage picture;
    if (!imageData_.empty()) picture = HXImageData{imageData_};
    if (chat->isDirectMessage()) {
        auto user = std::dynamic_pointer_cast<HXUser>(chat);
        UIViewControllerHXAdditions::dismissAnimated(*this);
        if (user && user->userId()) HXViewManager::sharedManager().showUserAndForceCenterFocusWithInitialImageOrData(*user->userId(), true, picture);
    } else {
        auto group = std::dynamic_pointer_cast<HXGroup>(chat);
        UIViewControllerHXAdditions::dismissAnimated(*this);
        if (group && group->groupId()) HXViewManager::sharedManager().showGroupAndForceCenterFocusWithInitialImageOrData(*group->groupId(), true, picture);
    }
    deleteImageFromDocuments();
}
