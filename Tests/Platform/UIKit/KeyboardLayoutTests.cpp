// The drawn keyboard's keys: each layout a field's keyboard type asks for, every key of every
// layer tapped on the screen as a mouse would, what it types compared with what it shows, the
// layer and shift keys, the keys changing in place as the focus moves, and the frame staying the
// keyboard model's.
#include "UIKitTestSupport.h"

#include "Tests/Support/ScreenShots.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextField.h"

#include <set>

namespace {

using Kind = UIKeyboardKey::Kind;

class Returns : public UITextFieldDelegate {
public:
    int returns = 0;
    bool textFieldShouldReturn(UITextField*) override {
        ++returns;
        return false;
    }
};

class KeyboardLayoutTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        UIKeyboard::shared().resetForTesting();
        window = makeWindow();
        field = UITextField::create(CGRectMake(10, 100, 300, 40));
        field->setDelegate(delegate);
        window->addSubview(field);
    }
    void TearDown() override {
        if (auto fr = UIResponder::currentFirstResponder()) fr->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
        UIKeyboard::shared().resetForTesting();
        UIKitTest::TearDown();
    }

    void focus(const std::shared_ptr<UITextField>& f, UIKeyboardType type,
               UIReturnKeyType returnKey = UIReturnKeyDefault) {
        f->traits.keyboardType = type;
        f->traits.returnKeyType = returnKey;
        ASSERT_TRUE(f->becomeFirstResponder());
        NSRunLoop::mainRunLoop()->runOnce(0);
    }
    // A click on the middle of the key, through the screen's input as the desktop shell sends it.
    static void tap(const UIKeyboardKey& key) {
        CGPoint p{CGRectGetMidX(key.frame), CGRectGetMidY(key.frame)};
        UIScreenHost::shared().pointerDown(p);
        UIScreenHost::shared().pointerUp(p);
        NSRunLoop::mainRunLoop()->runOnce(0);
    }
    static std::optional<UIKeyboardKey> keyTitled(const std::string& title) {
        for (const auto& key : UIKeyboard::shared().keys()) {
            if (key.title == title) return key;
        }
        return std::nullopt;
    }
    static std::string titles() {
        std::string out;
        for (const auto& key : UIKeyboard::shared().keys()) out += key.title + " ";
        return out;
    }
    // The label drawn on the key: the visible label of the keyboard's window whose middle is the key's.
    static std::shared_ptr<UILabel> labelOn(const UIKeyboardKey& key) {
        UIScreenHost::shared().renderFrame();   // what the screen shows now
        auto host = UIKeyboard::shared().hostView();
        if (!host) return nullptr;
        auto keyboardWindow = host->window();
        std::vector<std::shared_ptr<UIView>> pending{host};
        while (!pending.empty()) {
            auto view = pending.back();
            pending.pop_back();
            for (const auto& child : view->subviews()) pending.push_back(child);
            auto label = std::dynamic_pointer_cast<UILabel>(view);
            if (!label || label->isHidden()) continue;
            CGRect r = label->convertRectToView(label->bounds(), keyboardWindow.get());
            r.origin.x += keyboardWindow->frame().origin.x;
            r.origin.y += keyboardWindow->frame().origin.y;
            if (std::abs(CGRectGetMidX(r) - CGRectGetMidX(key.frame)) < 1 &&
                std::abs(CGRectGetMidY(r) - CGRectGetMidY(key.frame)) < 1) {
                return label;
            }
        }
        return nullptr;
    }

    // Every layer the layer keys reach from the first, each key tapped: a character, the space
    // bar and return type what the key shows into the field; the drawn label shows the title whole.
    // Answers the set of characters typed.
    std::set<std::string> walkEveryLayer() {
        std::set<std::string> typed, seenLayers;
        // Each layer is reached from the first by the layer keys along its path.
        std::vector<std::vector<std::string>> toVisit{{}};
        while (!toVisit.empty()) {
            const auto path = toVisit.front();
            toVisit.erase(toVisit.begin());
            field->reloadInputViews();   // the input's first layer again
            for (const auto& title : path) {
                auto layerKey = keyTitled(title);
                if (!layerKey) {
                    ADD_FAILURE() << "no key " << title << " in " << titles();
                    break;
                }
                tap(*layerKey);
            }
            const auto keys = UIKeyboard::shared().keys();
            const std::string signature = titles();
            if (!seenLayers.insert(signature).second) continue;
            for (const auto& key : keys) {
                EXPECT_TRUE(CGRectContainsRect(UIKeyboard::shared().frame(), key.frame)) << key.title;
                if (key.kind == Kind::Layer) {
                    auto next = path;
                    next.push_back(key.title);
                    toVisit.push_back(next);
                    continue;
                }
                if (key.kind == Kind::Shift || key.kind == Kind::Delete) continue;
                auto label = labelOn(key);
                if (!label) {
                    ADD_FAILURE() << "no label on " << key.title;
                    continue;
                }
                EXPECT_EQ(label->text(), key.title);
                EXPECT_LE(NSStringDrawing::sizeWithFont(key.title, label->font()).width, label->bounds().size.width)
                    << "\"" << key.title << "\" is cut";
                field->setText("");
                const int returnsBefore = delegate->returns;
                tap(key);
                if (key.kind == Kind::Return) {
                    EXPECT_EQ(delegate->returns, returnsBefore + 1);
                    EXPECT_EQ(field->text(), "");
                } else {
                    EXPECT_EQ(field->text(), key.text) << "the key " << key.title;
                    EXPECT_EQ(key.text, key.kind == Kind::Space ? " " : key.title);
                    typed.insert(key.text);
                }
                // Typing leaves the layer as it was.
                EXPECT_EQ(titles(), signature) << "after " << key.title;
            }
        }
        layersSeen = seenLayers.size();
        return typed;
    }
    size_t layersSeen = 0;

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UITextField> field;
    std::shared_ptr<Returns> delegate = std::make_shared<Returns>();
};

bool contains(const std::set<std::string>& set, const std::string& all) {
    for (char c : all) {
        if (!set.count(std::string(1, c))) return false;
    }
    return true;
}

}  // namespace

TEST_F(KeyboardLayoutTest, EveryKeyOfEveryLayoutTypesWhatItShows) {
    struct Case {
        UIKeyboardType type;
        const char* name;
        std::string mustType;      // every one of these characters is on some layer
        std::string mustNotType;   // and none of these
        size_t layers;
    };
    const Case cases[] = {
        {UIKeyboardTypeDefault, "default", "qazm1890-@.,?!'#%_ ", "", 3},
        {UIKeyboardTypeASCIICapable, "ascii", "qazm1890@. ", "", 3},
        {UIKeyboardTypeNumbersAndPunctuation, "numbers and punctuation", "qazm1890@. ", "", 3},
        {UIKeyboardTypeEmailAddress, "e-mail", "qazm1890@._- ", "", 3},
        {UIKeyboardTypeNumberPad, "number pad", "0123456789", "+. a", 1},
        {UIKeyboardTypePhonePad, "phone pad", "0123456789+", ". a", 1},
        {UIKeyboardTypeDecimalPad, "decimal pad", "0123456789.", "+ a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        focus(field, c.type);
        EXPECT_EQ(UIKeyboard::shared().keyboardType(), c.type);
        EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 568 - 216, 320, 216)) << "the model's frame for every layout";
        const bool pad = c.layers == 1;
        EXPECT_EQ(keyTitled("123").has_value(), !pad && c.type != UIKeyboardTypeNumbersAndPunctuation) << titles();
        EXPECT_TRUE(keyTitled("delete").has_value());
        EXPECT_EQ(keyTitled("return").has_value(), !pad) << "the pads have no return key";
        auto typed = walkEveryLayer();
        EXPECT_TRUE(contains(typed, c.mustType)) << "typed only: " << [&] {
            std::string all;
            for (auto& t : typed) all += t;
            return all;
        }();
        EXPECT_EQ(layersSeen, c.layers);
        for (char no : c.mustNotType) EXPECT_FALSE(typed.count(std::string(1, no))) << "'" << no << "'";
        // The e-mail layout has "@" and "." on its first layer, beside the space bar.
        if (c.type == UIKeyboardTypeEmailAddress) {
            auto at = keyTitled("@"), dot = keyTitled("."), space = keyTitled("space");
            ASSERT_TRUE(at && dot && space) << titles();
            EXPECT_EQ(at->frame.origin.y, space->frame.origin.y);
            EXPECT_GT(at->frame.origin.x, space->frame.origin.x);
            EXPECT_TRUE(keyTitled("q")) << "the letters are the first layer";
        }
        field->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
        EXPECT_TRUE(UIKeyboard::shared().keys().empty()) << "no keys once the keyboard has gone";
    }
}

TEST_F(KeyboardLayoutTest, ShiftCapitalisesOneLetterAndDeleteAndTheLayerKeysWork) {
    focus(field, UIKeyboardTypeDefault);
    tap(*keyTitled("shift"));
    ASSERT_TRUE(keyTitled("Q")) << titles();
    EXPECT_FALSE(keyTitled("q"));
    tap(*keyTitled("H"));
    ASSERT_TRUE(keyTitled("i")) << "shift lasts one letter: " << titles();
    tap(*keyTitled("i"));
    EXPECT_EQ(field->text(), "Hi");
    // Shift twice is off again.
    tap(*keyTitled("shift"));
    tap(*keyTitled("shift"));
    EXPECT_TRUE(keyTitled("q"));
    tap(*keyTitled("delete"));
    EXPECT_EQ(field->text(), "H");

    // Digits, then the symbols, then back to the letters, which come back unshifted.
    tap(*keyTitled("shift"));
    tap(*keyTitled("123"));
    ASSERT_TRUE(keyTitled("7")) << titles();
    EXPECT_FALSE(keyTitled("shift")) << "no shift among the digits";
    tap(*keyTitled("7"));
    tap(*keyTitled("#+="));
    ASSERT_TRUE(keyTitled("%")) << titles();
    tap(*keyTitled("%"));
    tap(*keyTitled("123"));
    ASSERT_TRUE(keyTitled("@"));
    tap(*keyTitled("ABC"));
    ASSERT_TRUE(keyTitled("q")) << titles();
    tap(*keyTitled("q"));
    EXPECT_EQ(field->text(), "H7%q");

    // A touch that slides off a key onto another types the one it was lifted on.
    auto w = *keyTitled("w"), e = *keyTitled("e");
    UIScreenHost::shared().pointerDown({CGRectGetMidX(w.frame), CGRectGetMidY(w.frame)});
    UIScreenHost::shared().pointerMove({CGRectGetMidX(e.frame), CGRectGetMidY(e.frame)});
    UIScreenHost::shared().pointerUp({CGRectGetMidX(e.frame), CGRectGetMidY(e.frame)});
    EXPECT_EQ(field->text(), "H7%qe");
}

TEST_F(KeyboardLayoutTest, TheKeysFollowTheFocusedInputInPlaceAndTheReturnKeyItsName) {
    std::vector<std::string> notices;
    int owner = 0;
    for (auto* n : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification, UIKeyboardWillHideNotification,
                    UIKeyboardDidHideNotification}) {
        NSNotificationCenter::defaultCenter().addObserver(&owner, n, nullptr,
                                                          [&, n](const NSNotification&) { notices.push_back(n); });
    }
    auto pin = UITextField::create(CGRectMake(10, 150, 300, 40));
    window->addSubview(pin);
    focus(field, UIKeyboardTypeEmailAddress, UIReturnKeyNext);
    EXPECT_TRUE(keyTitled("Next")) << titles();
    EXPECT_FALSE(keyTitled("return"));
    tap(*keyTitled("123"));
    ASSERT_TRUE(keyTitled("1"));

    // The focus moves to a PIN field: the pad replaces the letters without the keyboard going.
    focus(pin, UIKeyboardTypeNumberPad);
    EXPECT_EQ(UIKeyboard::shared().keyboardType(), UIKeyboardTypeNumberPad);
    EXPECT_TRUE(keyTitled("5"));
    EXPECT_FALSE(keyTitled("q"));
    EXPECT_EQ(UIKeyboard::shared().keys().size(), 11u);
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 568 - 216, 320, 216));
    tap(*keyTitled("5"));
    EXPECT_EQ(pin->text(), "5");
    EXPECT_EQ(field->text(), "");

    // And back: the address field starts on its letters again.
    focus(field, UIKeyboardTypeEmailAddress, UIReturnKeyGo);
    EXPECT_TRUE(keyTitled("q")) << titles();
    EXPECT_TRUE(keyTitled("Go"));
    EXPECT_EQ(notices, (std::vector<std::string>{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification}));

    // Landscape: the keys spread over the wider, lower keyboard.
    field->resignFirstResponder();
    NSRunLoop::mainRunLoop()->runOnce(0);
    UIApplication::sharedApplication()->setStatusBarOrientationAnimated(UIInterfaceOrientationLandscapeLeft, false);
    focus(field, UIKeyboardTypeDefault);
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 320 - 162, 568, 162));
    auto p = keyTitled("p");
    ASSERT_TRUE(p);
    EXPECT_NEAR(CGRectGetMaxX(p->frame), 568, 0.01);
    EXPECT_NEAR(p->frame.size.height, 162 / 4.0, 0.01);
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(KeyboardLayoutTest, TheLayoutsAreDrawnWithTheirKeysAndSymbols) {
    auto dark = [](cairo_surface_t* s, CGRect r) {
        int count = 0;
        for (double y = r.origin.y; y < CGRectGetMaxY(r); y += 0.5) {
            for (double x = r.origin.x; x < CGRectGetMaxX(r); x += 0.5) {
                Pixel p = pixelAt(s, x, y);
                if (p.r < 90 && p.g < 90 && p.b < 90) ++count;
            }
        }
        return count;
    };
    auto faceColour = [](cairo_surface_t* s, const UIKeyboardKey& key) {
        // A point of the face clear of the title: near its top left corner.
        return pixelAt(s, key.frame.origin.x + 7, key.frame.origin.y + (key.frame.size.height > 50 ? 10 : 8));
    };
    const std::pair<UIKeyboardType, const char*> layouts[] = {
        {UIKeyboardTypeEmailAddress, "keyboard-email"},
        {UIKeyboardTypeNumberPad, "keyboard-number-pad"},
        {UIKeyboardTypePhonePad, "keyboard-phone-pad"},
    };
    for (const auto& [type, name] : layouts) {
        SCOPED_TRACE(name);
        focus(field, type);
        advance(0.3);
        auto* s = UIScreenHost::shared().renderFrame();
        EXPECT_TRUE(pixelAt(s, 2, 354).near(209, 213, 219, 255, 3)) << "the keyboard's ground: " << pixelAt(s, 2, 354).str();
        for (const auto& key : UIKeyboard::shared().keys()) {
            const Pixel face = faceColour(s, key);
            const bool grey = key.kind == Kind::Shift || key.kind == Kind::Delete || key.kind == Kind::Layer ||
                              key.kind == Kind::Return;
            if (grey) {
                EXPECT_TRUE(face.near(172, 179, 190, 255, 3)) << key.title << " " << face.str();
            } else {
                EXPECT_TRUE(face.near(255, 255, 255, 255, 2)) << key.title << " " << face.str();
            }
            if (key.kind != Kind::Space) {
                EXPECT_GE(dark(s, CGRectInset(key.frame, 4, 7)), 6) << "nothing drawn on " << key.title;
            }
        }
        ASSERT_TRUE(UIScreenHost::shared().writePNG(HuxloTest::screenshotPath(name)));
        field->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
    }

    // Shift on: its key turns white with the arrow filled; a pressed key turns grey while held.
    focus(field, UIKeyboardTypeDefault);
    const auto shift = *keyTitled("shift");
    auto* before = UIScreenHost::shared().renderFrame();
    const int outline = dark(before, CGRectInset(shift.frame, 4, 7));
    tap(shift);
    auto* s = UIScreenHost::shared().renderFrame();
    EXPECT_TRUE(faceColour(s, shift).near(255, 255, 255, 255, 2)) << faceColour(s, shift).str();
    EXPECT_GT(dark(s, CGRectInset(shift.frame, 4, 7)), outline + 40) << "the arrow filled";
    const auto a = *keyTitled("A");
    UIScreenHost::shared().pointerDown({CGRectGetMidX(a.frame), CGRectGetMidY(a.frame)});
    s = UIScreenHost::shared().renderFrame();
    EXPECT_TRUE(faceColour(s, a).near(172, 179, 190, 255, 3)) << faceColour(s, a).str();
    ASSERT_TRUE(UIScreenHost::shared().writePNG(HuxloTest::screenshotPath("keyboard-letters-shifted")));
    UIScreenHost::shared().pointerUp({CGRectGetMidX(a.frame), CGRectGetMidY(a.frame)});
    EXPECT_EQ(field->text(), "A");
}
