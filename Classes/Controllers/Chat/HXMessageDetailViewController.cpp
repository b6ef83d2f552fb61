/*
 * Runs a table screen for one message: HXMessageDetailHeader sits in the table's header slot and
 * the rows come from likers_. updateLikers rebuilds that list whole when the screen is made, after
 * the user's own like, and when the store reports a change of the liker ids. The header is created
 * and wired once, on first appearance; a loaded picture, tweet or link preview later leads to
 * resizeHeader, which measures it and hands it to the table again. Make the screen through
 * initWithMessage, since the constructor alone neither fills nor observes the likers.
 */
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"

#include "Classes/Controllers/Chat/HXMapAnnotation.h"
#include "Classes/Controllers/Chat/HXMapViewController.h"
#include "Classes/Controllers/Chat/HXMessageDetailHeader.h"
#include "Classes/Controllers/Shell/HXHomeTrayCell.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <set>

namespace {
// Ids may stand in the JSON array as strings or as integers, and both come out as strings: ["12",
// 34, null] gives "12" and "34". Elements of another kind are skipped, and a value that is not a
// JSON array gives an empty list.
std::vector<std::string> likerIds(const HXMessage& message) {
    std::vector<std::string> ids;
    CDValue value = message.favoritedBy();
    if (value.kind() != CDValue::Kind::Json || !value.jsonValue().is_array()) return ids;
    for (const auto& e : value.jsonValue()) {
        if (e.is_string()) ids.push_back(e.get<std::string>());
        else if (e.is_number_integer()) ids.push_back(std::to_string(e.get<long long>()));
    }
    return ids;
}
}  // namespace

// Stores the message and picks the table style, no more. Observing has to wait for
// initWithMessage, because sharedAs needs an object that a shared_ptr already owns.
HXMessageDetailViewController::HXMessageDetailViewController(std::shared_ptr<HXMessage> message)
    : HXBaseTableViewController(NSObjectHXAdditions::isIOS7OrHigher() ? UITableViewStyleGrouped : UITableViewStylePlain),
      message_(std::move(message)) {}

HXMessageDetailViewController::~HXMessageDetailViewController() {
    // The context may be gone before the screen; then the lock fails and there is no registration
    // left to remove.
    if (auto context = observedContext_.lock()) context->removeChangeObserver(likersObserver_);
}

std::shared_ptr<HXMessageDetailViewController> HXMessageDetailViewController::initWithMessage(std::shared_ptr<HXMessage> message) {
    auto screen = std::make_shared<HXMessageDetailViewController>(std::move(message));
    // The list is filled first so that likers() is right from the start; the observer only reports
    // later changes.
    screen->updateLikers();
    screen->observeLikers();
    return screen;
}

// The likers follow the message's liker ids through the saves and merges of its store context
// (another person's like arriving over the real-time channel); the rows change on a later turn of
// the main queue.
void HXMessageDetailViewController::observeLikers() {
    // A message without a store context is not observed, and its rows then change only when
    // updateLikers is called directly.
    auto* raw = message_ ? message_->managedObjectContext() : nullptr;
    std::shared_ptr<NSManagedObjectContext> context = raw ? raw->shared_from_this() : nullptr;
    if (!context) return;
    std::weak_ptr<HXMessageDetailViewController> weak = sharedAs<HXMessageDetailViewController>();
    // Serves only as the key to look up in the change set and is never dereferenced, so the
    // callback need not keep the message alive.
    const NSManagedObject* watched = message_.get();
    likersObserver_ = context->addChangeObserver([weak, watched](const NSManagedObjectContext::ObjectChanges& changes) {
        // Changes to other objects, or to other keys of this message, end here without a reload.
        auto found = changes.updatedKeys.find(watched);
        if (found == changes.updatedKeys.end() || !found->second.count("favoritedBy")) return;
        // The weak pointer is locked inside the queued block, since the screen can be destroyed
        // between the store's change and that turn.
        DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->updateLikers();
            if (self->isViewLoaded()) self->tableView()->reloadData();
        });
    });
    // Remembered for the destructor, and weakly, so that the screen does not prolong the context's
    // life.
    observedContext_ = context;
}

// Turns the liker ids into rows, with the signed-in user put first. A group line walks the group's
// members and keeps those whose id is wanted, so rows follow member order and an id that matches
// no member gives no row: ids 3, 9, 1 with members 1, 2, 3 give rows 1 and 3. A direct message
// walks the ids themselves. A message of neither kind ends with no likers.
void HXMessageDetailViewController::updateLikers() {
    likers_.clear();
    if (!message_) return;
    auto ids = likerIds(*message_);
    std::set<std::string> wanted(ids.begin(), ids.end());
    const std::string me = HXSettingsManager::sharedSettings().user()->userId();
    if (auto line = std::dynamic_pointer_cast<HXLine>(message_)) {
        auto group = line->group();
        // likers_ was cleared above, so a line without a group shows no likers instead of stale
        // ones.
        if (!group) return;
        for (const auto& member : group->members()) {
            auto id = member->globalUserId();
            if (!id || !wanted.count(*id)) continue;
            Liker liker{*id, member->name().value_or(""), member->avatarUrl(), member->isDeviceUser(), true};
            if (liker.isSignedInUser) likers_.insert(likers_.begin(), liker);
            else likers_.push_back(liker);
        }
    } else if (std::dynamic_pointer_cast<HXDirectMessage>(message_)) {
        for (const auto& id : ids) {
            if (id == me) {
                auto user = HXSettingsManager::sharedSettings().user();
                // isMember keeps its default of false in this branch, which is what stops a tap on
                // a direct-message row from opening a profile.
                likers_.insert(likers_.begin(), Liker{id, user->name(), user->avatarUrl(), true});
            } else if (auto partner = HXUser::userWithId(id)) {
                likers_.push_back(Liker{id, partner->name().value_or(""), partner->avatarUrl(), false});
            }
        }
    }
}

void HXMessageDetailViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("message-detail-title"));
    auto table = tableView();
    table->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    table->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    table->separatorInset = {0, 8, 0, 0};
}

void HXMessageDetailViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    // Run on every appearance, not just the first, because the like state, the location and the
    // width may have changed while another screen was on top.
    setupTableHeaderView();
}

// Works in two parts. The first, guarded by messageHeader_, creates the header and connects its
// views to this screen once; the rest runs on each call and refreshes the pin, the like button,
// the invitation button and the height. Both viewWillAppear and imageViewLoadedRemoteImage come
// here, so anything placed after the guarded part must bear repetition.
void HXMessageDetailViewController::setupTableHeaderView() {
    auto table = tableView();
    std::weak_ptr<HXMessageDetailViewController> weak = sharedAs<HXMessageDetailViewController>();
    // The closures below end up in recognizers and controls under the header, which this screen
    // owns. A strong capture would close a cycle and neither side would be freed.
    auto self = [weak] { return weak.lock(); };
    if (!messageHeader_) {
        // The height of 500 is provisional: resizeHeader, at the end of this method, replaces it
        // with the measured one.
        messageHeader_ = HXMessageDetailHeader::initWithFrame({0, 0, view()->bounds().size.width, 500});
        auto me = sharedAs<HXMessageDetailViewController>();
        // The picture: a long press offers save, copy and meme; a tap opens the photo viewer (the
        // header wires that); a new picture sizes the header again.
        auto image = messageHeader_->imageView();
        image->setUserInteractionEnabled(true);
        image->delegate = std::static_pointer_cast<HXImageViewDelegate>(me);
        std::weak_ptr<UIGestureRecognizerDelegate> gestures = std::static_pointer_cast<UIGestureRecognizerDelegate>(me);
        // Makes this screen the recognizer's delegate and hands the recognizer back. As delegate
        // the screen answers yes to simultaneous recognition, without which the map's own gestures
        // could keep the added tap from firing.
        auto wired = [gestures](std::shared_ptr<UIGestureRecognizer> recognizer) {
            recognizer->setDelegate(gestures);
            return recognizer;
        };
        image->addGestureRecognizer(wired(UILongPressGestureRecognizer::create([self](UIGestureRecognizer& r) {
            if (auto s = self()) s->longPressOnImage(r);
        })));
        auto label = messageHeader_->messageLabel();
        label->setUserInteractionEnabled(true);
        label->delegate = std::static_pointer_cast<HXAttributedLabelDelegate>(me);
        label->addGestureRecognizer(wired(UILongPressGestureRecognizer::create([self](UIGestureRecognizer& r) {
            if (auto s = self()) s->longPressOnText(r);
        })));
        auto map = messageHeader_->mapView();
        map->delegate = std::static_pointer_cast<MKMapViewDelegate>(me);
        map->addGestureRecognizer(wired(UITapGestureRecognizer::create([self](UIGestureRecognizer& r) {
            if (r.state() != UIGestureRecognizerStateEnded) return;
            if (auto s = self()) s->showMap();
        })));
        messageHeader_->avatarImageView()->addGestureRecognizer(wired(UITapGestureRecognizer::create([self](UIGestureRecognizer& r) {
            if (r.state() != UIGestureRecognizerStateEnded) return;
            if (auto s = self()) s->showUser();
        })));
        messageHeader_->likeButton()->addActionForControlEvents(
            [self](UIControl&, UIEvent*) {
                if (auto s = self()) s->likeButton();
            },
            UIControlEventTouchUpInside);
        messageHeader_->tweetView()->delegate = std::static_pointer_cast<HXTwitterInlineViewDelegate>(me);
        messageHeader_->genLinkView()->delegate = std::static_pointer_cast<HXGeneralLinkPreviewDelegate>(me);
        messageHeader_->videoPreview()->delegate = std::static_pointer_cast<HXVideoInlineViewDelagate>(me);
    }
    // The small map carries exactly one pin, however often the screen appears.
    if (message_ && message_->hasLocationValue()) {
        if (auto location = message_->locationAttachment()) {
            CLLocationCoordinate2D spot{location->latValue(), location->lngValue()};
            auto map = messageHeader_->mapView();
            map->removeAnnotations();
            map->addAnnotation(HXMapAnnotation::initWithCoordinate(spot));
            // A span of 0.009 degrees of latitude is about 1 km, at roughly 111 km to the degree.
            map->setRegionAnimated(MKCoordinateRegionMake(spot, {0.009, 0.009}), false);
        }
    }
    // The header gets the message once. A finished picture load comes back through this method,
    // and the check keeps it from handing the same message over again.
    if (!messageHeader_->message()) messageHeader_->setMessage(message_);
    // Set on each run, since the message's favorite value can change while the header stays in
    // place.
    messageHeader_->likeButton()->setOn(message_ && message_->favoriteValue());
    if (message_ && message_->isAutokickSystemMessage() && message_->relationship() && NSObjectHXAdditions::canText()) {
        HXTracker::logEvent("Show_Message_Detail_Automuted_CTA");
        // The flag keeps the action from being added again each time this method runs, so one tap
        // stays one call.
        if (!actionButtonWired_) {
            actionButtonWired_ = true;
            messageHeader_->actionButton()->addActionForControlEvents(
                [self](UIControl&, UIEvent*) {
                    if (auto s = self()) s->tappedActionButton();
                },
                UIControlEventTouchUpInside);
        }
    }
    resizeHeader();
    (void)table;
}

// Measures the header for the current width and gives it that height. It is assigned to the table
// again because UITableView takes the header's height when the header is set; changing the frame
// alone would leave the rows where they were. Does nothing until the header exists and the view is
// loaded.
void HXMessageDetailViewController::resizeHeader() {
    if (!messageHeader_ || !isViewLoaded()) return;
    double width = view()->bounds().size.width;
    CGSize size = messageHeader_->sizeThatFits({width, 0});
    messageHeader_->setFrame({0, 0, width, size.height});
    tableView()->setTableHeaderView(messageHeader_);
}

// Copies the button's on state into the message instead of toggling the message's value, so the
// button must already hold the new state when this runs. The rows are rebuilt at once without
// waiting for the observer; since updateLikers starts from an empty list, a further rebuild from
// there adds no duplicates.
void HXMessageDetailViewController::likeButton() {
    if (!message_) return;
    message_->setFavoriteAndSave(messageHeader_->likeButton()->on(), true);
    updateLikers();
    tableView()->reloadData();
}

NSInteger HXMessageDetailViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger) {
    return NSInteger(likers_.size());
}

std::shared_ptr<UITableViewCell> HXMessageDetailViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                              const NSIndexPath& path) {
    // The cast gives null for an empty reuse queue as well as for a cell of another class, and
    // either way a new cell is made.
    auto cell = std::dynamic_pointer_cast<HXHomeTrayCell>(table->dequeueReusableCellWithIdentifier("LikerCell"));
    if (!cell) {
        cell = HXHomeTrayCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "LikerCell");
        cell->setupLightContactStyle();
        cell->textLabel()->setTextColor(UIColor::blackColor());
        cell->setSelectedBackgroundView(nullptr);
    }
    // Keeps a path beyond the current list from indexing past the end of likers_.
    if (path.row >= likers_.size()) return cell;
    const Liker& liker = likers_[path.row];
    cell->textLabel()->setText(liker.name);
    // A missing avatar and an empty one are treated alike: no address is built, and the default
    // avatar's name goes along as the placeholder.
    const std::string avatar = liker.avatarUrl.value_or("");
    cell->setImageUrlStringAndPlaceholderImageName(avatar.empty() ? "" : NSStringHXAdditions::avatarPhotoUrl(avatar),
                                                   UIImageHXAdditions::defaultAvatarName());
    // The signed-in user's row gets no highlight because selecting it opens nothing.
    cell->setSelectionStyle(liker.isSignedInUser ? UITableViewCellSelectionStyleNone : UITableViewCellSelectionStyleBlue);
    return cell;
}

// attributedLabelTappedLink sets ignoreNextSelection; the first selection after it is swallowed
// here and clears the flag, so following a link does not also open a profile. The row is
// deselected in either case and does not stay highlighted.
void HXMessageDetailViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& path) {
    if (ignoreNextSelection) {
        ignoreNextSelection = false;
    } else if (path.row < likers_.size()) {
        // Members open their profile; the signed-in user and direct-message partners nothing.
        const Liker& liker = likers_[path.row];
        if (liker.isMember && !liker.isSignedInUser)
            HXViewManager::sharedManager().showUserInModalAnimatedClearAllOtherModals(liker.userId, true, true);
    }
    if (table) table->deselectRowAtIndexPathAnimated(path, true);
}

// Only a group line leads to a profile; for a direct message the cast fails and a tap on the
// avatar does nothing.
void HXMessageDetailViewController::showUser() {
    auto line = std::dynamic_pointer_cast<HXLine>(message_);
    if (!line) return;
    HXViewManager::sharedManager().showUserInModalAnimatedClearAllOtherModals(line->userId().value_or(""), true, true);
}

void HXMessageDetailViewController::showMap() {
    if (!message_ || !message_->hasLocationValue()) return;
    auto location = message_->locationAttachment();
    auto navigation = navigationController();
    // Without a navigation controller there is nothing to push the full map onto, so the tap is
    // dropped.
    if (!location || !navigation) return;
    navigation->pushViewControllerAnimated(HXMapViewController::initWithLocationAttachment(location), true);
}

// ---- invitation by text message ----

void HXMessageDetailViewController::tappedActionButton() {
    // The conditions are checked again at the tap, because the action stays on the button once it
    // has been added.
    if (!message_ || !message_->isAutokickSystemMessage() || !NSObjectHXAdditions::canText()) return;
    HXTracker::logEvent("Tap_Message_Detail_Automuted_CTA");
    auto relationship = message_->relationship();
    HXViewManager::sharedManager().textAutokickedUserMessageControllerDelegate(
        relationship ? relationship->userId() : std::nullopt,
        std::static_pointer_cast<MFMessageComposeViewControllerDelegate>(sharedAs<HXMessageDetailViewController>()));
}

// The composer does not close by itself; its delegate has to dismiss it whatever the result.
// Sending and cancelling are logged, a failed send is not.
void HXMessageDetailViewController::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                                    MessageComposeResult result) {
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    if (result == MessageComposeResultSent) HXTracker::logEvent("Send_Message_Detail_Automuted_Invite");
    else if (result == MessageComposeResultCancelled) HXTracker::logEvent("Cancel_Message_Detail_Automuted_Invite");
}

// ---- copy and the picture's sheet ----

void HXMessageDetailViewController::longPressOnText(UIGestureRecognizer& recognizer) {
    // A long press reports several states as the finger moves and lifts; acting on the first alone
    // opens one menu per press.
    if (recognizer.state() != UIGestureRecognizerStateBegan || !message_ || !message_->hasText()) return;
    auto table = tableView();
    // The menu needs a first responder to ask which actions it supports. This screen takes that
    // role, and canPerformActionWithSender then answers for it.
    becomeFirstResponder();
    CGPoint p = recognizer.locationInView(table.get());
    auto& menu = UIMenuController::sharedMenuController();
    // The menu points at a 10 by 10 rectangle at the finger. The point was read in the table's
    // coordinates, so the rectangle has to be given in the same view.
    menu.setTargetRectInView({p.x, p.y, 10, 10}, table);
    menu.setMenuVisibleAnimated(true, true);
}

// Refusing everything but copy keeps the other standard edit actions out of the menu.
bool HXMessageDetailViewController::canPerformActionWithSender(const std::string& action, void*) const {
    return action == "copy:";
}

bool HXMessageDetailViewController::performActionWithSender(const std::string& action, void*) {
    if (action != "copy:") return false;
    copy();
    return true;
}

void HXMessageDetailViewController::copy() {
    const std::string text = message_ ? message_->message().value_or("") : std::string();
    // Missing or empty text leaves the pasteboard as it was, instead of wiping what the user had
    // copied before.
    if (!text.empty()) UIPasteboard::generalPasteboard().setString(text);
}

// Offers one of two sheets. An animated picture can be saved, or its address copied as text; a
// still one can be saved, copied as image data or taken to the meme editor. The cached entry under
// the raw scope is preferred, and the image in the view is the fallback.
void HXMessageDetailViewController::longPressOnImage(UIGestureRecognizer& recognizer) {
    if (recognizer.state() != UIGestureRecognizerStateBegan || !message_ || !messageHeader_) return;
    auto imageView = messageHeader_->imageView();
    const std::string firstImageURL = message_->firstImageURL().value_or("");
    std::shared_ptr<UIImage> image;
    if (!firstImageURL.empty()) image = HXCache::sharedCache().imageForURLAndScope(firstImageURL, HXImageView::kRawCacheScope);
    if (!image) image = imageView->image();
    if (!image && !imageView->isGif()) return;   // nothing shown yet: nothing to act on
    const std::string cancel = NSLocalizedString("cancel-label");
    if (imageView->isGif()) {
        sheet_ = SA_ActionSheet::create("", cancel, "", {NSLocalizedString("save-gif-label"), NSLocalizedString("copy-label")});
        std::weak_ptr<HXImageView> weakView = imageView;
        // The block takes the sheet as a plain pointer, because a shared one stored in the sheet's
        // own block would keep the sheet alive forever; sheet_ is what owns it.
        sheet_->showInViewButtonBlock(view(), [sheet = sheet_.get(), weakView](NSInteger index) {
            auto v = weakView.lock();
            if (!v || index == sheet->cancelButtonIndex()) return;
            // The other buttons are numbered in the order of the list given to create, so first is
            // save and first + 1 is copy.
            const NSInteger first = sheet->firstOtherButtonIndex();
            if (index == first) HXApplicationTaskManager::sharedManager().saveImageToCameraRollFromImageView(v);
            else if (index == first + 1 && !v->urlString().empty()) UIPasteboard::generalPasteboard().setString(v->urlString());
        });
        return;
    }
    auto attachment = message_->imageAttachment();
    // A picture whose attachment names a source address counts as already remade, which only
    // changes the title of the third button.
    const bool remade = attachment && !attachment->sourceURL().value_or("").empty();
    const std::string memeURL = NSStringHXAdditions::cleanPhotoUrl(firstImageURL);
    sheet_ = SA_ActionSheet::create("", cancel, "",
                                    {NSLocalizedString("save-image-label"), NSLocalizedString("copy-label"),
                                     NSLocalizedString(remade ? "rememe-button-label" : "meme-label")});
    // The image is captured by value of its pointer, so save and copy act on the picture that was
    // pressed even if the view shows another by then.
    sheet_->showInViewButtonBlock(view(), [sheet = sheet_.get(), image, memeURL](NSInteger index) {
        if (index == sheet->cancelButtonIndex()) return;
        const NSInteger first = sheet->firstOtherButtonIndex();
        if (index == first) {
            HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(image);
        } else if (index == first + 1) {
            // Goes onto the pasteboard as JPEG data at quality 0.8, not as the original bytes.
            UIPasteboard::generalPasteboard().setDataForPasteboardType(UIImageJPEGRepresentation(image, 0.8), kUTTypeJPEG);
        } else if (index == first + 2 && !memeURL.empty()) {
            HXViewManager::sharedManager().showMemeGenInModalForImageURLWithDelegate(memeURL, {});
        }
    });
}

// ---- the uploaded video ----

void HXMessageDetailViewController::videoInlineViewDidLongPress(HXVideoInlineView&) {
    auto video = message_ ? message_->videoAttachment() : nullptr;
    const std::string address = video ? video->url().value_or("") : std::string();
    // Without an address that parses as a URL there is nothing to save, so no sheet appears.
    if (address.empty() || !NSURL::URLWithString(address)) return;
    sheet_ = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "", {NSLocalizedString("Save Video")});
    // Saving can outlast the screen; the callbacks then find no header and skip the progress
    // display.
    std::weak_ptr<HXMessageDetailHeader> weakHeader = messageHeader_;
    sheet_->showInViewButtonBlock(tableView(), [sheet = sheet_.get(), weakHeader, address](NSInteger index) {
        if (index != sheet->firstOtherButtonIndex()) return;
        HXApplicationTaskManager::sharedManager().saveVideoToCameraRollWithProgressBlockCompletionBlock(
            address,
            [weakHeader](double fraction) {
                // Views may only be touched on the main queue, so progress hops there whichever
                // queue reports it.
                DispatchQueue::main()->async([weakHeader, fraction] {
                    if (auto header = weakHeader.lock()) header->videoPreview()->showSaveProgress(fraction);
                });
            },
            [weakHeader](const std::optional<HXApplicationTaskManager::SaveError>& error) {
                DispatchQueue::main()->async([weakHeader, error] {
                    if (error) HXLog("oops! %s", error->description.c_str());
                    // Runs after success and failure alike, so the progress display does not stay
                    // up after an error.
                    if (auto header = weakHeader.lock()) header->videoPreview()->endSaveProgress();
                });
            });
    });
}

// ---- previews and links ----

void HXMessageDetailViewController::twitterInlineViewDidLoadTweet(HXTwitterInlineView&) {
    // The preview's height depends on the tweet's text, which is known only now.
    resizeHeader();
}

void HXMessageDetailViewController::generalLinkViewDidLoadLink(HXGeneralLinkPreview&) {
    resizeHeader();
}

void HXMessageDetailViewController::generalLinkViewDidNotLoadLink(HXGeneralLinkPreview&) {
    if (!message_) return;
    message_->refreshLocally();
    // The flag is saved with the message, so the failure is remembered beyond this screen.
    message_->setHasFailedGeneralLinkValue(true);
    HXDataManager::sharedInstance().save();
    // Never shown again for this message.
    if (messageHeader_) messageHeader_->genLinkView()->setHidden(true);
    // Comes last so that the height is measured after the flag and the hidden state have changed.
    resizeHeader();
}

void HXMessageDetailViewController::attributedLabelTappedLink(HXAttributedLabel&, const NSTextCheckingResult& link) {
    ignoreNextSelection = true;
    HXViewManager::sharedManager().handleLinkForViewController(link, sharedAs<UIViewController>());
}

void HXMessageDetailViewController::imageViewLoadedRemoteImage(HXImageView* imageView) {
    if (!messageHeader_ || imageView != messageHeader_->imageView().get() || !isViewLoaded()) return;
    // The header takes the picture's height.
    auto table = tableView();
    // The update pair makes the table work out its heights again around the header's new size.
    table->beginUpdates();
    setupTableHeaderView();
    table->endUpdates();
}

// Counts likers_ and not the raw ids, so the number agrees with the rows below it. One liker takes
// the singular label, two or more the plural.
std::string HXMessageDetailViewController::tableViewTitleForHeaderInSection(UITableView*, NSInteger) {
    if (likers_.empty()) return "";
    return std::to_string(likers_.size()) + " " + NSLocalizedString(likers_.size() < 2 ? "like-label" : "likes-label");
}

// Asks for 30 points only while there is a title to show.
double HXMessageDetailViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger) {
    return likers_.empty() ? 0 : 30;
}
