#pragma once
// The picker of a conversation for an image opened in the client from elsewhere: a preview of
// the picture, a line of instruction, and the stored conversations, newest first. Picking one
// opens it with the picture in its composer (the user sends it from there) and removes the
// received copy; Cancel leaves the copy where it is. Only files in the client's own inbox folder
// are ever removed.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITableView.h"

#include <memory>
#include <string>
#include <vector>

class HXChat;
class UIImage;
class UIImageView;
class UILabel;

class HXShareToGroupViewController : public HXBaseViewController, public UITableViewDelegate, public UITableViewDataSource {
public:
    // Where received pictures are kept until they are sent: "Inbox" in the documents folder.
    static std::string inboxFolder();
    static constexpr std::size_t kMaximumImageBytes = 20 * 1024 * 1024;
    struct Received {
        std::string fileURL;   // the copy in the inbox, empty when refused
        std::string errorKey;  // the notice's text key when refused
    };
    // Copies a picture handed over from elsewhere into the inbox (owner-only, under a fresh name)
    // once it is a regular file of at most kMaximumImageBytes that decodes as the image its
    // extension names; the outside file is never touched.
    static Received receiveImageFile(const std::string& path, const std::string& extension);
    // Whether the path names a file inside the inbox folder.
    static bool isInInbox(const std::string& path);

    static std::shared_ptr<HXShareToGroupViewController> create() { return std::make_shared<HXShareToGroupViewController>(); }

    const std::string& urlToImage() const { return urlToImage_; }
    void setUrlToImage(const std::string& url) { urlToImage_ = url; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void layoutViews();
    void loadTableView();
    void cancelShare();
    void deleteImageFromDocuments();

    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    const std::string& imageData() const { return imageData_; }
    const std::shared_ptr<UIImage>& image() const { return image_; }
    const std::shared_ptr<UIImageView>& previewImage() const { return previewImage_; }
    const std::shared_ptr<UILabel>& shareLabel() const { return shareLabel_; }
    const std::vector<std::shared_ptr<HXChat>>& allChatsDesc() const { return allChatsDesc_; }
    const std::shared_ptr<UITableView>& groupsAndDms() const { return groupsAndDms_; }

private:
    std::string urlToImage_;
    std::string imageData_;
    std::shared_ptr<UIImage> image_;
    std::shared_ptr<UIImageView> previewImage_;
    std::shared_ptr<UILabel> shareLabel_;
    std::vector<std::shared_ptr<HXChat>> allChatsDesc_;
    std::shared_ptr<UITableView> groupsAndDms_;
};
