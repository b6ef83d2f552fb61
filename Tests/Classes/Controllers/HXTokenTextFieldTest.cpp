// The token field: tokens in front of the typed text, comma and backspace handling, the wrapping
// layout and its height rule, and the placeholder's place.

#include "Classes/Controllers/Groups/HXTokenTextField.h"
#include "Tests/Classes/Views/ViewsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Drives the token field directly, with method calls in place of keys and taps, and compares its
// state and frames with what its delegate was told. The fixture builds a field 320 points wide,
// gives it this recorder and lays it out once before a test begins. The layout checks rest on an
// inset of 12 points at the sides and a step of 29 points between lines. The last tests borrow the
// fixture for the nearby-user cell and the nearby-users footer, and do not touch the field.
struct Recorder : HXTokenTextFieldDelegate {
    // The first list takes the text reported after typing, the second the text a comma offered as
    // a token. They are kept apart because a comma must add to the second without the field
    // changing its text.
    std::vector<std::string> texts, tokenized;
    std::vector<HXTokenObject> added, removed;
    int layouts = 0;
    void tokenFieldNeedsLayout(HXTokenTextField*) override { ++layouts; }
    void tokenFieldUpdatedTextTo(HXTokenTextField*, const std::string& t) override { texts.push_back(t); }
    void tokenFieldWantsToTokenize(HXTokenTextField*, const std::string& t) override { tokenized.push_back(t); }
    // The master object is not recorded; tests that care about masters ask the field itself.
    void tokenFieldRemovedTokenObjectWithMasterObject(HXTokenTextField*, const HXTokenObject& t, const HXTokenObject&) override {
        removed.push_back(t);
    }
    void tokenFieldAddedTokenObjectWithMasterObject(HXTokenTextField*, const HXTokenObject& t, const HXTokenObject&) override {
        added.push_back(t);
    }
};

// Gives each test a fresh field and recorder, so the recorded lists start empty.
class TokenTextFieldTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        field = HXTokenTextField::initWithFrame({{0, 0}, {320, HXTokenTextField::minHeight()}});
        // The fixture keeps its own pointer, so the recorder lives through the test whether or not
        // the field owns its delegate.
        recorder = std::make_shared<Recorder>();
        field->tokenDelegate = recorder;
        field->layoutIfNeeded();
    }
    // A bare managed object is enough, since the tests compare tokens by identity and pass the
    // shown name separately.
    HXTokenObject object() { return std::make_shared<NSManagedObject>(); }
    std::shared_ptr<HXTokenTextField> field;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(TokenTextFieldTest, HeightRuleAndMinHeight) {
    // The three checks, with the 46 points that the growth test pins for one line, give 17 + 29 ×
    // lines: 46, 75, 104.
    EXPECT_EQ(HXTokenTextField::minHeight(), HXTokenTextField::heightForLines(1));
    EXPECT_EQ(75, HXTokenTextField::heightForLines(2));
    EXPECT_EQ(104, HXTokenTextField::heightForLines(3));
}

TEST_F(TokenTextFieldTest, CommaAsksToTokenizeAndIsNeverInserted) {
    field->insertText(",");
    // A comma with nothing typed is swallowed without a request, and so is one after blanks alone,
    // as the next step shows.
    EXPECT_TRUE(recorder->tokenized.empty());
    field->insertText("   ");
    field->insertText(",");
    EXPECT_TRUE(recorder->tokenized.empty());
    EXPECT_EQ("   ", field->text());
    field->insertText("Ann");
    // The delegate gets the text without its leading blanks, while the field itself still holds "
    // Ann".
    EXPECT_EQ("Ann", recorder->texts.back());
    field->insertText(",");
    ASSERT_EQ(1u, recorder->tokenized.size());
    EXPECT_EQ("Ann", recorder->tokenized[0]);
    // Asking does not clear the text. Turning it into a token is left to whoever receives the
    // request.
    EXPECT_EQ("   Ann", field->text());
}

TEST_F(TokenTextFieldTest, BackspaceSelectsThenRemovesTheLastToken) {
    auto a = object(), b = object();
    field->addTokenObjectWithMasterObjectWithDisplayString(a, nullptr, "Ann");
    field->addTokenObjectWithMasterObjectWithDisplayString(b, nullptr, "Bob");
    // With tokens present and nothing typed, the text is one blank rather than empty; it goes back
    // to empty when the last token is removed.
    EXPECT_EQ(" ", field->text());
    EXPECT_EQ(2u, recorder->added.size());
    // The first backspace only selects the last token, so both views are still there. The second
    // removes it and tells the delegate, and the third selects the token that is now last.
    field->deleteBackward();
    EXPECT_TRUE(field->isLastTokenSelected());
    EXPECT_EQ(b, field->selectedToken());
    EXPECT_EQ(2u, field->tokenViews().size());
    field->deleteBackward();
    ASSERT_EQ(1u, recorder->removed.size());
    EXPECT_EQ(b, recorder->removed[0]);
    EXPECT_FALSE(field->hasTokenObject(b));
    EXPECT_EQ(nullptr, field->selectedToken());
    field->deleteBackward();
    EXPECT_EQ(a, field->selectedToken());
    // Typing deselects.
    field->insertText("x");
    EXPECT_EQ(nullptr, field->selectedToken());
    // The blank that stands before typed text is not reported: the delegate sees "x" alone.
    EXPECT_EQ("x", recorder->texts.back());
}

TEST_F(TokenTextFieldTest, RemovingAMasterRemovesAllItsTokens) {
    auto contact = object(), phone1 = object(), phone2 = object(), other = object();
    field->addTokenObjectWithMasterObjectWithDisplayString(phone1, contact, "Ann");
    // This token is its own master, and it sits between the two tokens of the contact, so the
    // removal has to skip over it.
    field->addTokenObjectWithMasterObjectWithDisplayString(other, other, "Bob");
    field->addTokenObjectWithMasterObjectWithDisplayString(phone2, contact, "Ann");
    // The contact was never added as a token itself; the lookup matches masters as well as token
    // objects, and a null object matches nothing.
    EXPECT_TRUE(field->hasTokenObject(contact));
    EXPECT_TRUE(field->hasTokenObject(phone2));
    EXPECT_FALSE(field->hasTokenObject(nullptr));
    field->removeTokenObject(contact);
    EXPECT_EQ(std::vector<HXTokenObject>{other}, field->tokenObjects());
    EXPECT_TRUE(recorder->removed.empty());   // not through the field: the owner is not told
    field->removeTokenObject(other);
    EXPECT_EQ("", field->text());
}

TEST_F(TokenTextFieldTest, TokensWrapAndTheFieldGrows) {
    EXPECT_EQ(46, field->frame().size.height);
    double lastHeight = field->frame().size.height;
    NSInteger grew = 0;
    for (int i = 0; i < 12; ++i) {
        field->addTokenObjectWithMasterObjectWithDisplayString(object(), nullptr, "Person " + std::to_string(i));
        double h = field->frame().size.height;
        // Checked after each token, so the frame has to follow the line count at once and not only
        // at the end.
        EXPECT_EQ(HXTokenTextField::heightForLines(field->numberOfLines()), h);
        // Counts changes of height. Most additions may fit on the current line, so the count is
        // compared with 1 below and not with the number of tokens.
        if (h != lastHeight) ++grew;
        lastHeight = h;
        // The caret keeps at least 100 points on its line.
        EXPECT_LE(field->currentTextFieldIndent() + 107, 320 - 24 + 1e-9);
    }
    EXPECT_GT(field->numberOfLines(), 2);
    EXPECT_GT(grew, 1);
    EXPECT_GT(recorder->layouts, 1);
    // Every token lies inside the field, on its line's grid.
    for (auto& v : field->tokenViews()) {
        CGRect f = v->frame();
        EXPECT_GE(f.origin.x, 12);
        EXPECT_LE(f.origin.x + f.size.width, 320 - 12 + 1e-9);
        // Lines begin at y 12, 41, 70 and so on; a remainder of 0 after taking off the 12 means
        // the token sits exactly on one of them.
        EXPECT_EQ(0, std::fmod(f.origin.y - 12, 29));
    }
}

TEST_F(TokenTextFieldTest, AWideTokenIsClampedAndStartsOnTheSecondLine) {
    field->addTokenObjectWithMasterObjectWithDisplayString(object(), nullptr, std::string(80, 'W'));
    auto& v = field->tokenViews()[0];
    // The widest a token may be is the field less 12 points on each side, 296 here, however long
    // its name.
    EXPECT_EQ(320 - 24, v->frame().size.width);
    EXPECT_EQ(12 + 29, v->frame().origin.y);
    // The first line stays empty, the token fills the second, and the caret has no room left
    // beside it, so it goes to a third.
    EXPECT_EQ(3, field->numberOfLines());
}

TEST_F(TokenTextFieldTest, PlaceholderAndEditingRectangles) {
    CGRect b = field->bounds();
    CGRect editing = field->editingRectForBounds(b);
    EXPECT_EQ(12, editing.origin.x);
    EXPECT_EQ(320 - 24, editing.size.width);
    CGRect placeholder = field->placeholderRectForBounds(b);
    // The placeholder starts 4 points inside the editing rectangle, and both end at the same edge:
    // 12 + 296 = 308 and 16 + 292 = 308.
    EXPECT_EQ(16, placeholder.origin.x);
    EXPECT_EQ(320 - 28, placeholder.size.width);
    field->addTokenObjectWithMasterObjectWithDisplayString(object(), nullptr, "Ann");
    // One token is enough to give the placeholder no room at all, even though nothing is typed.
    EXPECT_TRUE(CGRectIsEmpty(field->placeholderRectForBounds(field->bounds())));
    editing = field->editingRectForBounds(field->bounds());
    // After a token the text starts where the token line leaves off, so the editing rectangle has
    // to be asked for again.
    EXPECT_EQ(field->currentTextFieldIndent(), editing.origin.x);
    EXPECT_EQ(13, editing.origin.y);
}

TEST_F(TokenTextFieldTest, TappingATokenSelectsItAlone) {
    auto a = object(), b = object();
    field->addTokenObjectWithMasterObjectWithDisplayString(a, nullptr, "Ann");
    field->addTokenObjectWithMasterObjectWithDisplayString(b, nullptr, "Bob");
    field->tappedRecipient(field->tokenViews()[0].get());
    EXPECT_EQ(a, field->selectedToken());
    field->tappedRecipient(field->tokenViews()[1].get());
    EXPECT_EQ(b, field->selectedToken());
    // Both the selected token and the highlight of its view must move; a highlight left behind
    // would show two tokens as chosen.
    EXPECT_FALSE(field->tokenViews()[0]->isHighlighted());
}

}  // namespace

#include "Classes/Controllers/Groups/HXNearbyUserCell.h"
#include "Classes/Views/HXImageView.h"
#include "Platform/UIKit/UIImageView.h"

namespace {

TEST_F(TokenTextFieldTest, NearbyUserCellShowsItsSelectionOnly) {
    auto cell = HXNearbyUserCell::initWithFrame({{0, 0}, {80, 100}});
    cell->layoutIfNeeded();
    // The 80 by 100 cell splits into a square picture as wide as the cell and the 20 points left
    // under it for the name.
    EXPECT_EQ((CGRect{{0, 0}, {80, 80}}), cell->avatarImageView()->frame());
    EXPECT_EQ((CGRect{{0, 80}, {80, 20}}), cell->usernameLabel()->frame());
    EXPECT_TRUE(cell->checkmarkView()->isHidden());
    cell->setSelected(true);
    EXPECT_FALSE(cell->checkmarkView()->isHidden());
    EXPECT_EQ(0.5, cell->contentView()->alpha());
    // Reused for someone not picked: the new state, not the old one.
    cell->setSelected(false);
    // Highlighting comes after the deselection to show that a touch alone brings back neither the
    // mark nor the dimming.
    cell->setHighlighted(true);
    EXPECT_TRUE(cell->checkmarkView()->isHidden());
    EXPECT_EQ(1.0, cell->contentView()->alpha());
}

}  // namespace

#include "Classes/Controllers/Groups/HXNearbyUsersBackgroundView.h"
#include "Classes/Controllers/Groups/HXNearbyUsersInfoFooterView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"
#include "Tests/Support/ScreenShots.h"

#include <fstream>

namespace {

// The views with their subviews, drawn into an image of their size.
std::shared_ptr<UIImage> renderTree(UIView& view) {
    // Not opaque, so pixels no view paints stay transparent. The image has to be taken before the
    // context is ended, and each begin needs its end.
    UIGraphicsBeginImageContextWithOptions(view.bounds().size, false, UIScreen::mainScreen()->scale());
    // Drawing the layer takes its sublayers with it, and the view needs no window for that.
    view.layer()->renderInContext(*UIGraphicsGetCurrentContext());
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST_F(TokenTextFieldTest, NearbyUsersFooterStatesAndLayout) {
    // The state also places the footer in the picture, so the rows must count up from 0 without
    // gaps.
    struct Row {
        int state;
        const char* title;
        const char* description;
        RGBA tint;
    };
    const Row rows[] = {
        {0, "nearby-users-footer-title", "nearby-users-footer-desc", {137, 138, 141, 255}},
        {1, "nearby-users-footer-title-bluetooth-off", "nearby-users-footer-desc-bluetooth-off", {137, 0, 0, 77}},
        {2, "nearby-users-footer-title-location-denied", "nearby-users-footer-desc-location-denied", {137, 0, 0, 77}},
        {3, "nearby-users-footer-title-bluetooth-denied", "nearby-users-footer-desc-bluetooth-denied", {137, 0, 0, 77}},
    };
    // The height fits the four footers below a 20-point header: they start at 20, 110, 200 and
    // 290, and the last ends at 380.
    auto background = HXNearbyUsersBackgroundView::initWithFrame({{0, 0}, {320, 380}});
    background->setBackgroundColor(UIColor::whiteColor());
    background->layoutIfNeeded();
    EXPECT_EQ(background->titleLabel()->text(), NSLocalizedString("nearby-users-header-title"));
    EXPECT_EQ(background->titleLabel()->frame().origin.y, 4);
    EXPECT_EQ(background->titleLabel()->frame().size.width, 320);
    for (const auto& row : rows) {
        // The strip's footer is 280 points wide.
        auto footer = HXNearbyUsersInfoFooterView::initWithFrame({{0, 0}, {280, 90}});
        footer->setFrame({{10, 20 + 90 * double(row.state)}, {280, 90}});
        footer->setClipsToBounds(true);   // as the strip shows it
        footer->setState(row.state);
        footer->layoutIfNeeded();
        SCOPED_TRACE(row.state);
        EXPECT_EQ(footer->titleLabel()->text(), NSLocalizedString(row.title));
        EXPECT_EQ(footer->descriptionLabel()->text(), NSLocalizedString(row.description));
        EXPECT_NE(footer->titleLabel()->text(), row.title);   // the strings table has the text
        // An 80-point icon at y 22, the title 10 points right of it, the text below the title.
        CGRect icon = footer->iconView()->frame(), title = footer->titleLabel()->frame();
        EXPECT_EQ(icon.size.width, 80);
        EXPECT_EQ(icon.origin.y, 22);
        EXPECT_EQ(title.origin.x, CGRectGetMaxX(icon) + 10);
        EXPECT_EQ(title.origin.y, 22);
        EXPECT_LE(CGRectGetMaxX(title), 280) << "the one-line title fits in the footer: " << footer->titleLabel()->text();
        CGRect text = footer->descriptionLabel()->frame();
        EXPECT_EQ(text.origin.x, title.origin.x - 4);
        EXPECT_EQ(text.origin.y, CGRectGetMaxY(title));
        EXPECT_EQ(text.size.width, 280 - CGRectGetMaxX(icon));
        // The text takes whatever height the title leaves of the footer's 90 points.
        EXPECT_EQ(text.size.height, 90 - CGRectGetMaxY(title));
        // The icon in the state's tint somewhere in its square.
        auto image = footer->iconView()->image();
        ASSERT_TRUE(image);
        bool tinted = false;
        // Every second point is enough to hit the drawing, and the search stops at the first
        // match. Clear points are passed over, since their colour says nothing.
        for (int y = 0; y < 80 && !tinted; y += 2)
            for (int x = 0; x < 80 && !tinted; x += 2) {
                RGBA p = pixelAtPoint(image, x, y);
                if (p.a > 0) tinted = p.near(row.tint.r, row.tint.g, row.tint.b, row.tint.a, 12);
            }
        EXPECT_TRUE(tinted);
        // The same state again lays nothing out again.
        const int layouts = footer->layoutCount();
        footer->setState(row.state);
        footer->layoutIfNeeded();
        EXPECT_EQ(footer->layoutCount(), layouts);
        // Added once its frames are checked; the picture written after the loop shows all four
        // states together.
        background->addSubview(footer);
    }
    auto png = UIImagePNGRepresentation(renderTree(*background));
    ASSERT_FALSE(png.empty());
    std::ofstream(HuxloTest::screenshotPath("nearby-users-footer-states"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace
