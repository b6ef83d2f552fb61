// The chat table and its rows together: a table of one row of each kind drawn headlessly, the
// press-and-hold menus on text and photo rows, the inset guard, and the banner's modes.
#include "Classes/Controllers/Chat/HXChatHeaderView.h"
#include "Classes/Controllers/Chat/HXCopyTable.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Classes/Model/ModelTestFixture.h"
#include "Tests/Support/ScreenShots.h"

#include <cairo.h>

namespace {

// The least chat screen a test needs: one section of messages, each a message row.
class MessageRows : public UITableViewDataSource, public UITableViewDelegate {
public:
    // One message per row, indexed directly by row number. Replace the whole vector before a
    // reload, since the row count, the cells and the heights are all read from it.
    std::vector<std::shared_ptr<HXMessage>> messages;
    // Runs parallel to messages but may be shorter: a row past its end counts as having no
    // timestamp, so a test that doesn't care can leave it empty.
    std::vector<bool> timestamps;
    // Counts row selections, so a test can tell a tap, which adds one, from a hold, which must
    // leave the number alone.
    int selections = 0;
    void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath&) override { ++selections; }
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(messages.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, const NSIndexPath& path) override {
        // The dequeue gives null when no used cell is waiting. The new cell is then made under the
        // same identifier, so a later dequeue can find it.
        auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->dequeueReusableCellWithIdentifier(HXMessageCell::kReuseIdentifier));
        if (!cell) cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
        // The same bounds-checked flag goes into the row height below. The two must agree, or a
        // cell would be laid out for a different height than the table gives its row.
        cell->setShowTimestamp(path.row < timestamps.size() && timestamps[path.row]);
        cell->setMessage(messages[path.row]);
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath& path) override {
        return HXMessageCell::rowHeightForMessage(*messages[path.row], path.row < timestamps.size() && timestamps[path.row]);
    }
};

// Reads one pixel as red, green and blue from a position in points. The surface must be an image
// surface with 32-bit pixels, and the position must lie inside it, since nothing is clamped. At a
// device scale of 2, the point (10, 4) reads pixel (20, 8).
std::array<int, 3> pixel(cairo_surface_t* s, double x, double y) {
    // Cairo may still hold drawing back; without the flush the bytes read below could be stale.
    cairo_surface_flush(s);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    int px = int(x * sx), py = int(y * sy);
    // The stride counts bytes, not pixels, so the row offset is added to a byte pointer before the
    // cast to 32-bit pixels.
    const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; alpha is dropped. A pixel
    // 0xffececec comes back as {236, 236, 236}.
    return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

class HXMessageTableTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        window = UIWindow::create();
        window->makeKeyAndVisible();
        rows = std::make_shared<MessageRows>();
        table = HXCopyTable::initWithFrameStyle(window->bounds(), UITableViewStylePlain);
        table->separatorStyle = UITableViewCellSeparatorStyleNone;
        // One object answers as both data source and delegate, and the fixture's own pointer keeps
        // it alive for the whole test.
        table->setDataSource(rows);
        table->setTableDelegate(rows);
        window->addSubview(table);
    }
    void TearDown() override {
        // Undoes the set-up in reverse: the fixture lets go of its views before the model layer
        // beneath them is torn down.
        window->setHidden(true);
        table.reset();
        window.reset();
        ModelTest::TearDown();
    }
    // Makes a complete chat line. By default it comes from somebody else, user "7"; passing kMe as
    // the sender makes it one of the signed-in user's own. The first call in a test gives line id
    // "1", source guid "guid1" and the time "9:41 AM".
    std::shared_ptr<HXLine> line(const std::string& text, const std::string& sender = "7", const std::string& name = "Ann") {
        auto l = HXLine::insertInDefaultManagedObjectContext();
        l->setLineId(std::to_string(++next));
        l->setReferenceId(l->uniqueIdForMessage());
        l->setSourceGuid("guid" + std::to_string(next));
        l->setUserId(sender);
        l->setName(name);
        l->setMessage(text);
        // The remainder keeps the minutes at two digits: the tenth line reads 9:40, not 9:410.
        l->setTimestamp("9:4" + std::to_string(next % 10) + " AM");
        // Called last, once the sender, name and text are in place.
        l->updateChatText();
        return l;
    }
    std::shared_ptr<HXImageView> unusedImageView;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<MessageRows> rows;
    std::shared_ptr<HXCopyTable> table;
    // Raised before each use, so no two lines of a test share an id or a guid.
    int next = 0;
};

// Builds an opaque picture of one colour. At scale 1 its size in points equals its size in pixels.
std::shared_ptr<UIImage> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Media::Bitmap bitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bitmap.pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return UIImage::imageWithBitmap(bitmap, 1);
}

TEST_F(HXMessageTableTest, OneRowOfEachKindDrawn) {
    auto text = line("Hello there, see https://example.com/page for the plan");
    auto own = line("On my way", kMe, "Me");
    own->setFavoriteString("2");
    // The text stays empty, so the row has only its picture to show.
    auto photo = line("");
    photo->setFirstImageURL("https://img.invalid/p.jpg");
    // Agrees with the preview below, which is 80 wide and 40 high: 40 / 80 = 0.5.
    photo->setFirstImageRatioValue(0.5);
    // The picture is encoded in memory. Names under .invalid never resolve, so the red checked
    // later can't have been downloaded and must come from this preview.
    photo->setUploadImagePreviewData(std::make_shared<const CDBytes>(UIImagePNGRepresentation(solidImage(80, 40, 200, 40, 40))));
    auto location = line("");
    location->setHasLocationValue(true);
    auto system = line("Bo joined the group");
    system->setSystemValue(true);
    auto kick = line("Cy is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.");
    kick->setSystemValue(true);
    auto removedMember = HXRelationship::insertInDefaultManagedObjectContext();
    removedMember->setUserId(std::string("1005"));
    // Ties the notice to the user it is about. This is the row whose action button is expected to
    // show at the end of the test.
    kick->setRelationship(removedMember);
    auto pending = line("sending this", kMe, "Me");
    pending->setPendingValue(true);
    // Puts the attempt five seconds in the past, as for a message already on its way for a moment;
    // this row's spinner is checked below.
    pending->setAttemptedAt(Date::now().dateByAddingTimeInterval(-5));
    auto failed = line("this one failed", kMe, "Me");
    failed->setFailedUploadingValue(true);
    auto typing = line("Ann is typing…");
    typing->setTypingNotificationValue(true);
    typing->setDetailString("Ann is typing…");
    // The order matters, because the checks go by index: 0 is the other's text, 1 the own one, 2
    // the photo, 5 the removed member and 6 the pending message.
    rows->messages = {text, own, photo, location, system, kick, pending, failed, typing};
    rows->timestamps = {true, false, false, false, true, false, false, false, false};
    // Tall enough for all nine rows at once. The table reports just the cells in view, so a normal
    // screen height would fail the count below and leave the later rows undrawn.
    window->setFrame({0, 0, 320, 1150});
    table->setFrame(window->bounds());
    table->reloadData();
    // Lays the rows out now instead of at some later pass, so the cells exist when the picture is
    // taken.
    table->layoutIfNeeded();
    ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("chat-rows")));
    // Taken after the render, so the pixels checked are those of the picture just written.
    cairo_surface_t* s = window->compositedSurface();

    auto cells = table->visibleCells();
    // Stops the test here if a row is missing, since the lookups below dereference their cells
    // without a check.
    ASSERT_EQ(cells.size(), 9u);
    auto cellAt = [&](std::size_t i) { return std::static_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(i, 0))); };
    // The other's bubble is white, the own one tinted, the background white 0.925.
    auto inWindow = [&](const std::shared_ptr<UIView>& v, double dx, double dy) {
        // Window coordinates are used because the surface covers the whole window, while the
        // offsets are given inside one view.
        CGPoint p = v->convertPointToView({dx, dy}, window.get());
        return pixel(s, p.x, p.y);
    };
    auto first = cellAt(0);
    // The background's 0.925 of 255 is 235.9, which rounds to 236. The point lies 2 points from
    // the left edge, outside the bubble.
    EXPECT_EQ(inWindow(first->contentView(), 2, 60), (std::array<int, 3>{236, 236, 236}));
    // Samples near the bubble's top edge, 20 points in from its right side, to hit the fill and
    // not the text.
    EXPECT_EQ(inWindow(first->bubbleImage(), first->bubbleImage()->bounds().size.width - 20, 4), (std::array<int, 3>{255, 255, 255}));
    auto mine = cellAt(1);
    auto tint = inWindow(mine->deviceBubbleImage(), mine->deviceBubbleImage()->bounds().size.width - 20, 4);
    // Asks just for more blue than red, so the tint's exact shade can change without breaking the
    // test.
    EXPECT_GT(tint[2], tint[0]);
    // The photo row shows its preview picture.
    auto photoCell = cellAt(2);
    auto red = inWindow(photoCell->photoImage(), 50, 30);
    // The preview was filled with 200, 40, 40. The loose limits leave room for scaling and drawing
    // to shift the colour a little.
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], 100);
    EXPECT_FALSE(cellAt(6)->sendingMessageSpinner()->isHidden());
    EXPECT_FALSE(cellAt(5)->actionButton()->isHidden());
}

TEST_F(HXMessageTableTest, PressAndHoldOnTextAndPhotoRows) {
    // The holds are timed on this hand-driven clock, so the test steps through them without really
    // waiting.
    HuxloTest::ManualClock clock;
    auto text = line("copy me please");
    auto photo = line("");
    photo->setFirstImageURL("https://img.invalid/p.jpg");
    photo->setUploadImagePreviewData(std::make_shared<const CDBytes>(UIImagePNGRepresentation(solidImage(40, 30, 10, 200, 10))));
    rows->messages = {text, photo};
    table->reloadData();
    table->layoutIfNeeded();
    UIScreenHost::shared().renderFrame();
    // Both rectangles are in the table's coordinates, so each touch point is converted to the
    // window's before it is sent.
    CGRect textRow = table->rectForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(0, 0));
    CGRect photoRow = table->rectForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(1, 0));

    // Text row: the edit menu after half a second; Copy copies the text.
    auto& menu = UIMenuController::sharedMenuController();
    // The menu is shared by the whole process; the reset keeps an earlier showing from passing as
    // this one.
    menu.reset();
    CGPoint p{150, textRow.origin.y + 20};
    window->touchDown(table->convertPointToView(p, window.get()));
    // Past the text row's half second but short of the photo row's full second.
    clock.advanceInSteps(0.6, 0.05);
    window->touchUp(table->convertPointToView(p, window.get()));
    EXPECT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(rows->selections, 0) << "a held row is not also selected when the finger lifts";
    // Emptied first, so the text found afterwards can only have come from the copy.
    UIPasteboard::generalPasteboard().setString("");
    table->copy();
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "copy me please");

    // A move of more than 10 points down cancels; sideways does not.
    menu.reset();
    window->touchDown(table->convertPointToView(p, window.get()));
    // Eleven points is just over the limit of ten, so the hold must be dropped even though the
    // finger stays down long enough.
    window->touchMove(table->convertPointToView({p.x, p.y + 11}, window.get()));
    clock.advanceInSteps(0.6, 0.05);
    window->touchUp(table->convertPointToView({p.x, p.y + 11}, window.get()));
    EXPECT_FALSE(menu.isMenuVisible());

    // Photo row: the sheet after a second with save, hide, copy, meme and cancel.
    CGPoint q{150, photoRow.origin.y + 60};
    window->touchDown(table->convertPointToView(q, window.get()));
    clock.advanceInSteps(0.6, 0.05);
    // The finger lifts at 0.6 seconds and the sheet is looked for at 1.2, past the one-second
    // mark. Lifting in between must not call the sheet off.
    window->touchUp(table->convertPointToView(q, window.get()));
    clock.advanceInSteps(0.6, 0.05);
    auto sheet = table->actionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(rows->selections, 0);
    std::vector<std::string> titles;
    // Collects the titles in button order. That order is part of the contract, because the sheet
    // reports a click by index, as with the 2 for Copy below.
    for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i) titles.push_back(sheet->buttonTitleAtIndex(i));
    EXPECT_EQ(titles, (std::vector<std::string>{NSLocalizedString("save-image-label"), NSLocalizedString("hide-image-label"),
                                                NSLocalizedString("copy-label"), NSLocalizedString("meme-label"),
                                                NSLocalizedString("cancel-label")}));
    table->actionSheetClickedButtonAtIndex(*sheet, 2);
    // A photo row has no text to copy, so Copy puts the picture's address on the pasteboard.
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "https://img.invalid/p.jpg");
    // Dismissed without animation, so the sheet is out of the way before the next touch.
    sheet->dismissWithClickedButtonIndexAnimated(sheet->cancelButtonIndex(), false);

    // A short touch still selects its row.
    window->touchDown(table->convertPointToView(p, window.get()));
    clock.advanceInSteps(0.1, 0.05);
    window->touchUp(table->convertPointToView(p, window.get()));
    // Counts from the start of the test, so it also proves that none of the three holds above
    // selected a row.
    EXPECT_EQ(rows->selections, 1);
}

TEST_F(HXMessageTableTest, InsetsChangeOnlyThroughTheForcingSetters) {
    table->ignoreContentInsetChanges = true;
    table->setContentInset({10, 0, 20, 0});
    // With the guard on, the plain setter is dropped without a trace: the top inset stays 0, not
    // 10.
    EXPECT_EQ(table->contentInset().top, 0);
    // The forcing setter gets through while the guard is still on.
    table->forceContentInset({10, 0, 20, 0});
    EXPECT_EQ(table->contentInset().top, 10);
    table->ignoreContentInsetChanges = false;
    table->setContentInset({5, 0, 0, 0});
    // With the guard off the plain setter works again and replaces the forced 10 with 5.
    EXPECT_EQ(table->contentInset().top, 5);
}

class HeaderTaps : public HXChatHeaderViewDelegate {
public:
    int taps = 0;
    void tappedHeader(HXChatHeaderView*) override { ++taps; }
};

TEST_F(HXMessageTableTest, BannerModes) {
    auto header = HXChatHeaderView::initWithFrame({0, 0, 320, 50});
    auto taps = std::make_shared<HeaderTaps>();
    header->delegate = taps;
    header->setMode(1);
    // Mode 1 shows the spinner in place of the message.
    EXPECT_TRUE(header->spinner()->isAnimating());
    EXPECT_TRUE(header->message()->isHidden());
    // In these modes a tap is swallowed; the count checked after the loop covers all five
    // together.
    for (int mode : {0, 1, 3, 4, 5}) {
        header->setMode(mode);
        header->tapped();
    }
    EXPECT_EQ(taps->taps, 0);
    header->setMode(2);
    EXPECT_EQ(header->message()->text(), NSLocalizedString("chat-header-error"));
    // Mode 2, the error, is the one tried here in which a tap reaches the delegate.
    header->tapped();
    EXPECT_EQ(taps->taps, 1);
    header->setMode(3);
    EXPECT_EQ(header->message()->text(), NSLocalizedString("chat-header-no-messages"));
    // Changing the kind of chat leaves the text on screen alone. The wording is chosen when the
    // mode is set, so mode 3 has to be set again to get the direct-message text.
    header->setIsDirectMessageChat(true);
    EXPECT_EQ(header->message()->text(), NSLocalizedString("chat-header-no-messages"));
    header->setMode(3);
    EXPECT_EQ(header->message()->text(), NSLocalizedString("chat-header-dm-no-messages"));
    // A mode outside the ones above shows neither the message nor the spinner.
    header->setMode(7);
    EXPECT_TRUE(header->message()->isHidden());
    EXPECT_TRUE(header->spinner()->isHidden());
    header->layoutSubviews();
    // The message keeps 10 points clear on each side: 320 - 20 = 300 wide and 50 - 20 = 30 high.
    EXPECT_EQ(header->message()->frame(), (CGRect{10, 10, 300, 30}));
}

}  // namespace
