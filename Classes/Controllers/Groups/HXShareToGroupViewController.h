#pragma once
// The picker of a conversation for an image opened in the client from elsewhere: a preview of
// the picture, a line of instruction, and the stored conversations, newest first. Picking one
// opens it with the picture in its composer (the user sends it from there) and removes the
// received copy; Cancel leaves the copy where it is. Only files in the client's own inbox folder
// are ever removed.
//
// Every handed-in file is checked the same way wherever it lies, the client's own inbox included,
// and off the main thread: a regular file (never a pipe or a device, which would hang the read),
// of at most kMaximumImageBytes, whose bytes are the image its extension names.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITableView.h"

#include <cstdint>
#include <functional>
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
        std::string fileURL;              // the checked file in the inbox, empty when refused
        std::string errorKey;             // the notice's text key when refused
        std::vector<std::uint8_t> bytes;  // the picture's bytes, as checked
    };
    // Checks a picture handed over from elsewhere (see above). A file outside the inbox is then
    // copied into it (owner-only, under a fresh name) and never touched; one already inside is
    // taken as it is. Reads the disk: not for the main thread.
    static Received receiveImageFile(const std::string& path, const std::string& extension);
    // An image URL handed to the client: the file is checked on a background queue; then, on the
    // main thread, the picker is presented (not animated, every other modal screen dismissed) with
    // the checked copy, or a notice says why the file was refused. `done` (optional) is told on the
    // main thread whether the picker was shown.
    static void presentForImageURL(const std::string& urlText, const std::string& extension,
                                   std::function<void(bool shown)> done = nullptr);
    // Whether the path names a file inside the inbox folder.
    static bool isInInbox(const std::string& path);

    static std::shared_ptr<HXShareToGroupViewController> create() { return std::make_shared<HXShareToGroupViewController>(); }

    const std::string& urlToImage() const { return urlToImage_; }
    void setUrlToImage(const std::string& url) { urlToImage_ = url; }
    // The picture's bytes, when they were read before the screen loads; otherwise the screen
    // reads `urlToImage` itself, off the main thread, when it loads.
    void setImageData(std::vector<std::uint8_t> bytes);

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
    // Shows the picture of `imageData_` in the preview.
    void showImageData();

    std::string urlToImage_;
    std::string imageData_;
    std::shared_ptr<UIImage> image_;
    std::shared_ptr<UIImageView> previewImage_;
    std::shared_ptr<UILabel> shareLabel_;
    std::vector<std::shared_ptr<HXChat>> allChatsDesc_;
    std::shared_ptr<UITableView> groupsAndDms_;
};
