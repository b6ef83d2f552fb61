// The message row: heights of every kind of row from the stored message alone, what a row shows
// for each kind and status, the likes, the press-and-hold answers, and the marks a row writes.
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Model/HXRelationship.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"
#include "Tests/Classes/Model/ModelTestFixture.h"

namespace {

class HXMessageCellTest : public ModelTest {
protected:
    // A group line whose text block is known to be 200 x 20 points.
    std::shared_ptr<HXLine> line(const std::string& text = "hello", const std::string& sender = "7") {
        auto l = HXLine::insertInDefaultManagedObjectContext();
        l->setLineId(std::to_string(++next));
        l->setReferenceId(l->uniqueIdForMessage());
        l->setSourceGuid("guid" + std::to_string(next));
        l->setUserId(sender);
        l->setName("Ann");
        l->setMessage(text);
        l->setMessageWidthValue(200);
        l->setMessageHeightValue(20);
        return l;
    }
    std::shared_ptr<HXDirectMessage> ownDirectMessage() {
        auto d = HXDirectMessage::insertInDefaultManagedObjectContext();
        d->setDirectMessageId(std::to_string(++next));
        d->setReferenceId(d->uniqueIdForMessage());
        d->setSourceGuid("guid" + std::to_string(next));
        d->setUserId(kMe);
        d->setName("Me");
        d->setMessage("hi");
        d->setMessageWidthValue(200);
        d->setMessageHeightValue(20);
        return d;
    }
    std::shared_ptr<HXMessageCell> cellFor(const std::shared_ptr<HXMessage>& m, bool timestamp = false) {
        auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
        cell->setFrame({0, 0, 320, HXMessageCell::rowHeightForMessage(*m, timestamp)});
        cell->setShowTimestamp(timestamp);
        cell->setMessage(m);
        cell->layoutIfNeeded();
        return cell;
    }
    int next = 0;
};

TEST_F(HXMessageCellTest, RowHeightsOfEveryKindOnThePhone) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<HXMessage>()> make;
        double height;
    };
    auto attach = [&](const std::shared_ptr<HXMessage>& m, const std::string& type) {
        auto a = HXAttachment::insertInDefaultManagedObjectContext();
        a->setType(type);
        m->addAttachmentsObject(a);
        return a;
    };
    auto removedMember = HXRelationship::insertInDefaultManagedObjectContext();
    removedMember->setUserId(std::string("1004"));
    const std::vector<Case> cases = {
        {"text only: 4p + 20", [&] { return line(); }, 48},
        {"a tall text", [&] { auto l = line(); l->setMessageHeightValue(61); return l; }, 89},
        {"detail line adds 20", [&] { auto l = line(); l->setDetailString("Ann is typing"); return l; }, 68},
        {"own direct message, last sent", [&] { auto d = ownDirectMessage(); d->setLastMessageSentValue(true); return d; }, 68},
        {"own direct message without marks", [&] { return ownDirectMessage(); }, 48},
        {"system notice, no action: at least 2p + 34",
         [&] { auto l = line("Ann joined"); l->setSystemValue(true); l->setMessageHeightValue(10); return l; }, 48},
        {"system notice: text + 28, not rounded",
         [&] { auto l = line("Ann joined"); l->setSystemValue(true); l->setMessageHeightValue(30); return l; }, 58},
        {"autokick notice of a known member on a phone that texts: 44 more",
         [&] {
             auto l = line("Bo is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.");
             l->setSystemValue(true);
             l->setRelationship(removedMember);
             return l;
         },
         92},
        {"autokick notice of a member not known: no invitation, nothing more",
         [&] {
             auto l = line("Bo is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.");
             l->setSystemValue(true);
             return l;
         },
         48},
        {"photo: (W - p) * 0.75 + p", [&] { auto l = line(""); l->setFirstImageURL("https://img/x.jpg"); return l; }, 225},
        {"photo of ratio 0.5", [&] { auto l = line(""); l->setFirstImageURL("https://img/x.jpg"); l->setFirstImageRatioValue(0.5); return l; }, 168},
        {"photo of ratio 3: three quarters of the screen",
         [&] { auto l = line(""); l->setFirstImageURL("https://img/x.jpg"); l->setFirstImageRatioValue(3.0); return l; },
         28 + 20 + std::floor(568 * 0.75) + 7},
        {"location: (W - p) * 0.5 + p", [&] { auto l = line(""); l->setHasLocationValue(true); attach(l, "location"); return l; }, 168},
        {"web video", [&] { return line("https://www.youtube.com/watch?v=abc"); }, 225},
        {"web video marked broken", [&] { auto l = line("https://www.youtube.com/watch?v=abc"); l->setHasBrokenVideoLinkValue(true); return l; }, 48},
        {"broken link but an uploaded video",
         [&] { auto l = line("https://www.youtube.com/watch?v=abc"); l->setHasBrokenVideoLinkValue(true); l->setHasVideoValue(true); return l; }, 225},
        {"tweet not yet measured: 113 + p", [&] { return line("https://twitter.com/someone/status/1"); }, 168},
        {"tweet measured 150", [&] { auto l = line("https://twitter.com/someone/status/1"); l->setTwitterHeightValue(150); return l; }, 205},
        {"general link: 100 + p", [&] { return line("https://example.com/page"); }, 155},
        {"general link measured 80", [&] { auto l = line("https://example.com/page"); l->setGenLinkHeightValue(80); return l; }, 135},
        {"general link failed", [&] { auto l = line("https://example.com/page"); l->setHasFailedGeneralLinkValue(true); return l; }, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = c.make();
        EXPECT_DOUBLE_EQ(HXMessageCell::heightForMessage(*m), c.height);
        EXPECT_DOUBLE_EQ(HXMessageCell::rowHeightForMessage(*m, true), std::floor(c.height) + 25);
    }
}

TEST_F(HXMessageCellTest, TextSizeIsMeasuredOnlyWithoutACachedOne) {
    auto l = line("A short text that needs measuring because nothing is cached yet, long enough to wrap twice or so");
    l->setMessageWidthValue(0);
    l->setMessageHeightValue(0);
    l->updateChatText();
    CGSize measured = HXMessageCell::messageSizeForMessage(*l);
    EXPECT_GT(measured.height, 20);
    EXPECT_LE(measured.width, 220);
    EXPECT_EQ(measured.height, std::ceil(measured.height));
    l->setMessageWidthValue(100.2);
    l->setMessageHeightValue(10.1);
    CGSize cached = HXMessageCell::messageSizeForMessage(*l);
    EXPECT_EQ(cached.width, 101);
    EXPECT_EQ(cached.height, 11);
}

TEST_F(HXMessageCellTest, PlacementOfATextRowWithTimestamp) {
    auto l = line();
    l->setTimestamp("9:41 AM");
    auto cell = cellFor(l, true);
    EXPECT_FALSE(cell->timestampLabel()->isHidden());
    EXPECT_EQ(cell->timestampLabel()->text(), "9:41 AM");
    EXPECT_EQ(cell->timestampLabel()->frame(), (CGRect{0, 2, 320, 20}));
    EXPECT_EQ(cell->avatarImage()->frame(), (CGRect{7, 32, 34, 34}));
    EXPECT_EQ(cell->messageLabel()->frame(), (CGRect{58, 39, 220, 20}));
    // Bubble: x = m + 33, y = y0 + p - 3, height max(34, T + m) + 6, width W + 10.
    EXPECT_EQ(cell->bubbleImage()->frame(), (CGRect{47, 29, 244, 40}));
    EXPECT_FALSE(cell->bubbleImage()->isHidden());
    EXPECT_TRUE(cell->deviceBubbleImage()->isHidden());
    EXPECT_TRUE(cell->systemMessageImage()->isHidden());
    EXPECT_EQ(cell->likeButton()->frame(), (CGRect{288, 29, 34, 34}));
    EXPECT_EQ(cell->messageLabel()->textCheckingOffset, 3);   // the sender's name is never a link
}

TEST_F(HXMessageCellTest, KindsOfRow) {
    auto own = line("mine", kMe);
    auto cell = cellFor(own);
    EXPECT_TRUE(cell->bubbleImage()->isHidden());
    EXPECT_FALSE(cell->deviceBubbleImage()->isHidden());

    auto system = line("Ann joined");
    system->setSystemValue(true);
    cell = cellFor(system);
    EXPECT_FALSE(cell->systemMessageImage()->isHidden());
    EXPECT_TRUE(cell->messageLabel()->isHidden());
    EXPECT_FALSE(cell->systemLabel()->isHidden());
    EXPECT_EQ(cell->systemLabel()->text(), "Ann joined");
    EXPECT_TRUE(cell->avatarImage()->isHidden());
    EXPECT_FALSE(cell->likeButton()->isHidden());
    EXPECT_TRUE(cell->actionButton()->isHidden());

    auto typing = line("Ann is typing");
    typing->setTypingNotificationValue(true);
    typing->setDetailString("Ann is typing");
    cell = cellFor(typing);
    EXPECT_TRUE(cell->likeButton()->isHidden());
    EXPECT_FALSE(cell->systemMessageImage()->isHidden());
    EXPECT_EQ(cell->systemMessageImage()->frame().size.width, 200 + 28);   // narrow: text width + system extra
    EXPECT_EQ(cell->messageLabel()->frame().origin.x, 60);
    EXPECT_FALSE(cell->statusLabel()->isHidden());
    EXPECT_EQ(cell->statusLabel()->text(), "Ann is typing");
    EXPECT_EQ(cell->messageLabel()->textCheckingOffset, 0);

    auto kick = line("Bo is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.");
    kick->setSystemValue(true);
    cell = cellFor(kick);
    EXPECT_TRUE(cell->actionButton()->isHidden()) << "no one to invite back while the removed member is not known";
    auto removedMember = HXRelationship::insertInDefaultManagedObjectContext();
    removedMember->setUserId(std::string("1004"));
    kick->setRelationship(removedMember);
    cell = cellFor(kick);
    EXPECT_FALSE(cell->actionButton()->isHidden());
    EXPECT_EQ(cell->actionButton()->title().value_or(""), NSLocalizedString("help-back-in-title"));
    CGRect s = cell->systemLabel()->frame();
    EXPECT_EQ(cell->actionButton()->frame().origin.y, s.origin.y + s.size.height + 10);
}

TEST_F(HXMessageCellTest, PendingShowsTheSpinnerOnlyAfterASecondAndFailedShowsRetry) {
    HuxloTest::ManualClock clock;
    auto l = line("on its way", kMe);
    l->setPendingValue(true);
    l->setAttemptedAt(Date::now());
    auto cell = cellFor(l);
    EXPECT_FALSE(cell->likeButton()->isHidden());
    EXPECT_FALSE(cell->sendingMessageSpinner()->isAnimating());
    clock.advance(1.2);
    EXPECT_TRUE(cell->likeButton()->isHidden());
    EXPECT_TRUE(cell->sendingMessageSpinner()->isAnimating());
    EXPECT_TRUE(cell->retryButton()->isHidden());

    // Sent within the second: the delayed check finds nothing to do.
    auto quick = line("quick", kMe);
    quick->setPendingValue(true);
    quick->setAttemptedAt(Date::now());
    auto quickCell = cellFor(quick);
    quick->setPendingValue(false);
    clock.advance(1.2);
    EXPECT_FALSE(quickCell->sendingMessageSpinner()->isAnimating());

    auto failed = line("lost", kMe);
    failed->setPendingValue(true);
    failed->setFailedUploadingValue(true);
    cell = cellFor(failed);
    EXPECT_FALSE(cell->retryButton()->isHidden());
    EXPECT_TRUE(cell->likeButton()->isHidden());
    EXPECT_FALSE(cell->sendingMessageSpinner()->isAnimating());
}

class RecordingDelegate : public HXMessageCellDelegate {
public:
    std::vector<std::string> calls;
    void messageCellTappedRetrySending(HXMessageCell*) override { calls.push_back("retry"); }
    void messageCellChangedLikeStatus(HXMessageCell*, bool liked) override { calls.push_back(liked ? "like" : "unlike"); }
    void messageCellTappedLink(HXMessageCell*, const NSTextCheckingResult&) override { calls.push_back("link"); }
};

TEST_F(HXMessageCellTest, LikesAndTheirSpokenCount) {
    auto l = line();
    l->setFavoriteString("1");
    auto cell = cellFor(l);
    EXPECT_TRUE(cell->likeButton()->filled());
    EXPECT_FALSE(cell->favoriteLabel()->isHidden());
    EXPECT_EQ(cell->favoriteLabel()->accessibilityLabel(), NSLocalizedString("one-like"));
    EXPECT_EQ(cell->favoriteLabel()->frame(), CGRectOffset(cell->likeButton()->frame(), 0, 16));
    l->setFavoriteString("3");
    cell->updateLikeStatus();
    EXPECT_NE(cell->favoriteLabel()->accessibilityLabel().find("3"), std::string::npos);
    l->setFavoriteString("");
    cell->updateLikeStatus();
    EXPECT_FALSE(cell->likeButton()->filled());
    EXPECT_TRUE(cell->favoriteLabel()->isHidden());

    auto delegate = std::make_shared<RecordingDelegate>();
    cell->delegate = delegate;
    cell->likeButton()->toggleOn();
    cell->likeTapped();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"like"});
    // A pending message takes no like.
    l->setPendingValue(true);
    cell->likeTapped();
    EXPECT_EQ(delegate->calls.size(), 1u);
}

TEST_F(HXMessageCellTest, ReadLineOnlyUnderOwnDirectMessages) {
    auto partner = HXUser::insertInDefaultManagedObjectContext();
    partner->setUserId("7");
    partner->setLastReadTimeByOtherUser(Date::now());
    auto read = ownDirectMessage();
    read->setUser(partner);
    read->setHasReadReceiptValue(true);
    auto cell = cellFor(read);
    EXPECT_FALSE(cell->statusLabel()->isHidden());
    EXPECT_EQ(cell->statusLabel()->text().rfind(NSLocalizedString("read-receipt-read-label") + " - ", 0), 0u);
    CGRect b = cell->deviceBubbleImage()->frame();
    EXPECT_EQ(cell->statusLabel()->frame().origin, (CGPoint{b.origin.x + 10, b.origin.y + b.size.height + 3}));

    auto sent = ownDirectMessage();
    sent->setLastMessageSentValue(true);
    EXPECT_EQ(cellFor(sent)->statusLabel()->text(), NSLocalizedString("read-receipt-message-sent"));

    auto group = line("group", kMe);
    EXPECT_TRUE(cellFor(group)->statusLabel()->isHidden());
    EXPECT_FALSE(HXMessageCell::shouldShowDeliveryStatusForMessage(*group));
}

TEST_F(HXMessageCellTest, PressAndHoldAnswers) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<HXMessage>()> make;
        bool copyMenu, saveMenu;
        std::string copyText;
    };
    const std::string emojiOnly = std::string(NSStringHXAdditions::kEmojiPlaceholder) + " " + NSStringHXAdditions::kEmojiPlaceholder;
    const std::vector<Case> cases = {
        {"text", [&] { return line("copy me"); }, true, false, "copy me"},
        {"white space only", [&] { return line(" \n\t"); }, false, false, " \n\t"},
        {"emoji only", [&] { return line(emojiOnly); }, false, false, emojiOnly},
        {"photo copies its address", [&] { auto l = line(""); l->setFirstImageURL("https://img/p.jpg"); return l; }, false, true, "https://img/p.jpg"},
        {"photo too large: no image menu",
         [&] { auto l = line("caption"); l->setFirstImageURL("https://img/p.gif"); l->setFirstImageTooLargeValue(true); return l; },
         true, false, "https://img/p.gif"},
        {"system notice", [&] { auto l = line("Ann joined"); l->setSystemValue(true); return l; }, false, false, "Ann joined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cell = cellFor(c.make());
        EXPECT_EQ(cell->shouldShowCopyMenu(), c.copyMenu);
        EXPECT_EQ(cell->shouldShowSaveImageMenu(), c.saveMenu);
        EXPECT_EQ(cell->getCopyText(), c.copyText);
    }
    auto meme = line("");
    meme->setFirstImageURL("https://img/m.jpg");
    auto a = HXAttachment::insertInDefaultManagedObjectContext();
    a->setType("image");
    a->setUrl("https://img/m.jpg");
    a->setSourceURL("https://img/source.jpg");
    meme->addAttachmentsObject(a);
    EXPECT_TRUE(cellFor(meme)->canRememe());
    EXPECT_FALSE(cellFor(line())->canRememe());
}

TEST_F(HXMessageCellTest, TooLargeAndHiddenPhotos) {
    auto big = line("");
    big->setFirstImageURL("https://img/huge.gif");
    big->setFirstImageTooLargeValue(true);
    auto cell = cellFor(big);
    EXPECT_FALSE(cell->imageStatusLabel()->isHidden());
    EXPECT_EQ(cell->imageStatusLabel()->text(), NSLocalizedString("image-too-big-blurb"));
    EXPECT_FALSE(cell->actionButton()->isHidden());
    CGRect p = cell->photoImage()->frame();
    CGRect b = cell->actionButton()->frame();
    EXPECT_EQ(b.origin.x, p.origin.x + 10);
    EXPECT_EQ(b.size.width, p.size.width - 20);
    EXPECT_EQ(b.origin.y + b.size.height, p.origin.y + p.size.height - 10);

    auto hidden = line("");
    hidden->setFirstImageURL("https://img/h.jpg");
    save();
    double before = HXMessageCell::heightForMessage(*hidden);
    cell = cellFor(hidden);
    cell->hideImage();
    ASSERT_TRUE(HuxloTest::waitUntil([&] {
        hidden->refreshLocally();
        return hidden->imageHiddenValue();
    }));
    cell->setMessage(hidden);
    EXPECT_TRUE(cell->photoImage()->isHidden());
    EXPECT_FALSE(cell->unhideImageButton()->isHidden());
    EXPECT_EQ(cell->unhideImageButton()->frame(), cell->photoImage()->frame());
    EXPECT_EQ(HXMessageCell::heightForMessage(*hidden), before);
    cell->unhideImageTapped();
    ASSERT_TRUE(HuxloTest::waitUntil([&] {
        hidden->refreshLocally();
        return !hidden->imageHiddenValue();
    }));
    cell->setMessage(hidden);
    EXPECT_FALSE(cell->photoImage()->isHidden());
    EXPECT_TRUE(cell->unhideImageButton()->isHidden());
}

}  // namespace
