/*
 * Declares the bar, the controller that can act as its delegate, and the two delegate interfaces
 * that link them to client code. The bar owns its field and button and leaves text and focus to
 * the field, keeping no copy of either. Ownership runs one way: the controller holds the bar and
 * the results table strongly, while the bar refers back to its delegate weakly, so the two do not
 * keep each other alive.
 */
#pragma once
// A search field in a bar, with an optional cancel button; the delegate hears each change of the
// text, the search button (return) and the cancel button. The search display controller puts a
// results table over its contents controller's view while a search is active and asks its
// delegate whether to reload that table as the text changes.

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class UISearchBar;

// Each method has a default body, so a delegate overrides just the events it needs. The defaults
// let editing begin and ignore the rest.
class UISearchBarDelegate {
public:
    virtual ~UISearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(UISearchBar* searchBar) { return true; }
    virtual void searchBarTextDidBeginEditing(UISearchBar* searchBar) {}
    virtual void searchBarTextDidEndEditing(UISearchBar* searchBar) {}
    virtual void searchBarTextDidChange(UISearchBar* searchBar, const std::string& searchText) {}
    virtual void searchBarSearchButtonClicked(UISearchBar* searchBar) {}
    virtual void searchBarCancelButtonClicked(UISearchBar* searchBar) {}
};

class UISearchBar : public UIView {
public:
    explicit UISearchBar(CGRect frame = CGRectZero);
    static std::shared_ptr<UISearchBar> create(CGRect frame = CGRectZero);

    std::weak_ptr<UISearchBarDelegate> delegate() const { return delegate_; }
    // Held weakly: the caller keeps the delegate alive, and once it is gone events are dropped
    // without error. Setting another delegate on a bar that has a display controller cuts that
    // controller off from focus, text and cancel events.
    void setDelegate(std::weak_ptr<UISearchBarDelegate> d) { delegate_ = std::move(d); }
    std::string text() const { return field_->text(); }
    void setText(const std::string& t);
    std::string placeholder() const { return field_->placeholder(); }
    void setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }
    bool showsCancelButton() const { return showsCancelButton_; }
    // Passes through the animated variant, so a subclass that overrides that one sees both kinds
    // of call.
    virtual void setShowsCancelButton(bool s) { setShowsCancelButtonAnimated(s, false); }
    virtual void setShowsCancelButtonAnimated(bool s, bool animated);
    std::shared_ptr<UITextField> searchField() const { return field_; }
    std::shared_ptr<UIButton> cancelButton() const { return cancel_; }

    // Keeps a positive width and falls back to 320 otherwise; the height is 44 whatever is
    // offered, so {0, 100} gives {320, 44}.
    CGSize sizeThatFits(CGSize size) const override { return {size.width > 0 ? size.width : 320, 44}; }
    void sizeToFit() override;
    void layoutSubviews() override;
    // Focus belongs to the inner field, so asking the bar for it starts editing there, and
    // resigning ends it.
    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }

private:
    // Nested so that it can reach the private delegate_, and defined in the source file so that
    // the field's callbacks stay out of the bar's public interface.
    class FieldDelegate;
    void setUp();
    std::weak_ptr<UISearchBarDelegate> delegate_;
    std::shared_ptr<UITextField> field_;
    std::shared_ptr<UIButton> cancel_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    bool showsCancelButton_ = false;
};

class UISearchDisplayController;

// Hears the stages of a session and decides on reloads. By default each text change reloads the
// results; returning false suits a search that finishes later and reloads the table itself.
class UISearchDisplayDelegate {
public:
    virtual ~UISearchDisplayDelegate() = default;
    virtual void searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) {}
    virtual void searchDisplayControllerWillEndSearch(UISearchDisplayController* controller) {}
    virtual void searchDisplayControllerDidEndSearch(UISearchDisplayController* controller) {}
    virtual bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                         const std::string& searchString) {
        return true;
    }
};

// Must be owned by a shared_ptr, as the factory arranges, because the bar's link to it is a
// weak_ptr made from that ownership.
class UISearchDisplayController : public UISearchBarDelegate, public std::enable_shared_from_this<UISearchDisplayController> {
public:
    static std::shared_ptr<UISearchDisplayController> initWithSearchBarContentsController(
        std::shared_ptr<UISearchBar> searchBar, UIViewController* contentsController);

    std::shared_ptr<UISearchBar> searchBar() const { return searchBar_; }
    UIViewController* searchContentsController() const { return contents_; }
    std::shared_ptr<UITableView> searchResultsTableView();
    std::weak_ptr<UISearchDisplayDelegate> delegate;
    // This and searchResultsDelegate are copied to the table when it is first created, so
    // assigning them afterwards does not change an existing table.
    std::weak_ptr<UITableViewDataSource> searchResultsDataSource;
    std::weak_ptr<UITableViewDelegate> searchResultsDelegate;
    bool isActive() const { return active_; }
    void setActiveAnimated(bool active, bool animated);

    bool searchBarShouldBeginEditing(UISearchBar* searchBar) override;
    void searchBarTextDidChange(UISearchBar* searchBar, const std::string& searchText) override;
    void searchBarCancelButtonClicked(UISearchBar* searchBar) override;

private:
    std::shared_ptr<UISearchBar> searchBar_;
    // Not owned, so it must outlive any session started here. When null, a session still toggles
    // the cancel button but shows no table.
    UIViewController* contents_ = nullptr;
    // Null until first asked for; ending a session takes it out of the view but keeps it for the
    // next one.
    std::shared_ptr<UITableView> results_;
    // Guards against starting or ending a session twice, including when a call made during the
    // change asks for the state already set.
    bool active_ = false;
};
