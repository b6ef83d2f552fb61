/*
 * Turns the events of a text field and a cancel button into calls on one weakly held delegate, and
 * runs a search session on top of them. Focus, edits, return and cancel travel from the field or
 * button to the bar, then to its delegate, which is the display controller once one has been made
 * for the bar. The controller answers by switching the session on or off, showing or removing a
 * results table, and passing session events to a delegate of its own.
 */
#include "Platform/UIKit/UISearchBar.h"

// Sits between the field and the bar's delegate. It locks the delegate anew for each event, so a
// replaced or expired one needs no rewiring here.
class UISearchBar::FieldDelegate : public UITextFieldDelegate {
public:
    // Not owned: the bar holds this object through fieldDelegate_ and fills in the pointer before
    // giving it to the field.
    UISearchBar* bar = nullptr;
    bool textFieldShouldBeginEditing(UITextField*) override {
        auto d = bar->delegate_.lock();
        // With no live delegate to ask, editing is allowed.
        return !d || d->searchBarShouldBeginEditing(bar);
    }
    void textFieldDidBeginEditing(UITextField*) override {
        if (auto d = bar->delegate_.lock()) d->searchBarTextDidBeginEditing(bar);
    }
    void textFieldDidEndEditing(UITextField*) override {
        if (auto d = bar->delegate_.lock()) d->searchBarTextDidEndEditing(bar);
    }
    bool textFieldShouldReturn(UITextField*) override {
        if (auto d = bar->delegate_.lock()) d->searchBarSearchButtonClicked(bar);
        return true;
    }
};

UISearchBar::UISearchBar(CGRect frame) : UIView(frame) { setUp(); }

std::shared_ptr<UISearchBar> UISearchBar::create(CGRect frame) { return std::make_shared<UISearchBar>(frame); }

void UISearchBar::setUp() {
    setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.79, 0.79, 0.81, 1));
    field_ = UITextField::create();
    field_->setBorderStyle(UITextBorderStyleRoundedRect);
    field_->setFont(UIFont::systemFontOfSize(14));
    field_->traits.returnKeyType = UIReturnKeySearch;
    addSubview(field_);
    fieldDelegate_ = std::make_shared<FieldDelegate>();
    fieldDelegate_->bar = this;
    field_->setDelegate(fieldDelegate_);
    // Edits come through this control event, not through FieldDelegate, and the delegate gets the
    // text the field holds at that moment.
    field_->addActionForControlEvents(
        [this](UIControl&, UIEvent*) {
            if (auto d = delegate_.lock()) d->searchBarTextDidChange(this, field_->text());
        },
        UIControlEventEditingChanged);
    cancel_ = UIButton::create();
    cancel_->setTitleForState("Cancel", UIControlStateNormal);
    cancel_->setTitleColorForState(UIColor::colorWithRedGreenBlueAlpha(0, 0.478, 1, 1), UIControlStateNormal);
    cancel_->setHidden(true);
    cancel_->addActionForControlEvents(
        [this](UIControl&, UIEvent*) {
            if (auto d = delegate_.lock()) d->searchBarCancelButtonClicked(this);
        },
        UIControlEventTouchUpInside);
    addSubview(cancel_);
}

// Tells the delegate itself, so text set by code makes a display controller consider a reload just
// as typing does.
void UISearchBar::setText(const std::string& t) {
    field_->setText(t);
    if (auto d = delegate_.lock()) d->searchBarTextDidChange(this, t);
}

void UISearchBar::setShowsCancelButtonAnimated(bool s, bool) {
    showsCancelButton_ = s;
    cancel_->setHidden(!s);
    setNeedsLayout();
}

void UISearchBar::sizeToFit() {
    CGRect f = frame();
    CGSize s = sizeThatFits(f.size);
    setFrame({f.origin, s});
}

void UISearchBar::layoutSubviews() {
    CGRect b = bounds();
    // A 320 by 44 bar gives a field 304 wide without the button; with it the field is 320 - 16 -
    // 70 = 234 wide, ends at 242 and leaves 8 points before the button at 250. The clamps keep a
    // very small bar from producing negative sizes.
    double cancelWidth = showsCancelButton_ ? 70 : 0;
    field_->setFrame({{8, 8}, {std::max(0.0, b.size.width - 16 - cancelWidth), std::max(0.0, b.size.height - 16)}});
    cancel_->setFrame({{b.size.width - cancelWidth, 0}, {cancelWidth, b.size.height}});
}

std::shared_ptr<UISearchDisplayController> UISearchDisplayController::initWithSearchBarContentsController(
    std::shared_ptr<UISearchBar> searchBar, UIViewController* contentsController) {
    auto c = std::make_shared<UISearchDisplayController>();
    c->searchBar_ = std::move(searchBar);
    c->contents_ = contentsController;
    // The bar keeps a weak reference, so the caller must hold the returned controller for as long
    // as events should reach it.
    if (c->searchBar_) c->searchBar_->setDelegate(std::static_pointer_cast<UISearchBarDelegate>(c));
    return c;
}

// Builds the table on first use and keeps it for later sessions. The data source and table
// delegate are read at that moment, so they must be set before the first call.
std::shared_ptr<UITableView> UISearchDisplayController::searchResultsTableView() {
    if (!results_) {
        results_ = UITableView::create(CGRectZero);
        results_->setDataSource(searchResultsDataSource);
        if (auto d = searchResultsDelegate.lock()) results_->setTableDelegate(d);
    }
    return results_;
}

void UISearchDisplayController::setActiveAnimated(bool active, bool) {
    // Repeated requests stop here, so focusing the field again during a session sends no second
    // begin notice.
    if (active == active_) return;
    auto d = delegate.lock();
    if (active) {
        // The delegate hears this while isActive() is still false; in the same way the end notice
        // below comes while it is still true.
        if (d) d->searchDisplayControllerWillBeginSearch(this);
        active_ = true;
        searchBar_->setShowsCancelButton(true);
        if (contents_) {
            auto table = searchResultsTableView();
            auto view = contents_->view();
            CGRect b = view->bounds();
            double top = searchBar_->frame().size.height;
            // The bounds origin is added because a scroll view keeps its content offset there. In
            // a 320 by 480 view scrolled to y 100, under a 44-point bar, the table starts at 144
            // and is 436 high.
            table->setFrame({{b.origin.x, b.origin.y + top}, {b.size.width, std::max(0.0, b.size.height - top)}});
            view->addSubview(table);
            table->reloadData();
        }
    } else {
        if (d) d->searchDisplayControllerWillEndSearch(this);
        active_ = false;
        searchBar_->setShowsCancelButton(false);
        // Goes to the field directly, because the bar's setText would report a text change and
        // could reload the results of a session that is ending.
        searchBar_->searchField()->setText("");
        searchBar_->resignFirstResponder();
        if (results_) results_->removeFromSuperview();
        if (d) d->searchDisplayControllerDidEndSearch(this);
    }
}

bool UISearchDisplayController::searchBarShouldBeginEditing(UISearchBar*) {
    // Taking focus is what starts a session: the field asks FieldDelegate, which asks this method
    // through the bar's delegate.
    setActiveAnimated(true, true);
    return true;
}

void UISearchDisplayController::searchBarTextDidChange(UISearchBar*, const std::string& text) {
    auto d = delegate.lock();
    // Without a delegate each change reloads. The table is created here if text arrives before any
    // session has shown it.
    if (!d || d->searchDisplayControllerShouldReloadTableForSearchString(this, text)) searchResultsTableView()->reloadData();
}

void UISearchDisplayController::searchBarCancelButtonClicked(UISearchBar*) { setActiveAnimated(false, true); }
