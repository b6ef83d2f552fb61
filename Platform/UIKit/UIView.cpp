#include "Platform/UIKit/UIView.h"

#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIMotionEffect.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace {
thread_local bool gDefaultDrawRectRan = false;

std::string gravityForContentMode(UIViewContentMode m) {
    switch (m) {
    case UIViewContentModeScaleAspectFit: return kCAGravityResizeAspect;
    case UIViewContentModeScaleAspectFill: return kCAGravityResizeAspectFill;
    case UIViewContentModeCenter: return kCAGravityCenter;
    case UIViewContentModeTop: return kCAGravityTop;
    case UIViewContentModeBottom: return kCAGravityBottom;
    case UIViewContentModeLeft: return kCAGravityLeft;
    case UIViewContentModeRight: return kCAGravityRight;
    case UIViewContentModeTopLeft: return kCAGravityTopLeft;
    case UIViewContentModeTopRight: return kCAGravityTopRight;
    case UIViewContentModeBottomLeft: return kCAGravityBottomLeft;
    case UIViewContentModeBottomRight: return kCAGravityBottomRight;
    default: return kCAGravityResize;
    }
}
}  // namespace

UIView::UIView(CGRect frame) : initialFrame_(frame) {}

UIView::~UIView() {
    if (layer_ && layer_->delegate() == this) layer_->setDelegate(nullptr);
    for (auto& s : subviews_) {
        // Children may outlive us (held elsewhere): detach them and their layers from us.
        s->superview_ = nullptr;
        if (s->layer_) s->layer_->removeFromSuperlayer();
    }
}

std::shared_ptr<UIView> UIView::create(CGRect frame) { return std::make_shared<UIView>(frame); }

std::shared_ptr<CALayer> UIView::makeLayer() const { return CALayer::layer(); }

std::shared_ptr<CALayer> UIView::layer() const {
    if (!layer_) {
        layer_ = makeLayer();
        layer_->setDelegate(const_cast<UIView*>(this));
        layer_->setOpaque(opaque_);
        layer_->setFrame(initialFrame_);
    }
    return layer_;
}

CGRect UIView::frame() const { return layer()->frame(); }

void UIView::setFrame(CGRect f) {
    auto l = layer();
    CGRect oldBounds = l->bounds();
    CGPoint oldPos = l->position();
    l->setFrame(f);
    if (oldPos != l->position()) animateLayerKey("position", oldPos, l->position());
    if (oldBounds != l->bounds()) {
        animateLayerKey("bounds", oldBounds, l->bounds());
        sizeChangedFrom(oldBounds.size);
    }
}

CGRect UIView::bounds() const { return layer()->bounds(); }

void UIView::setBounds(CGRect b) {
    auto l = layer();
    CGRect old = l->bounds();
    if (old == b) return;
    l->setBounds(b);
    animateLayerKey("bounds", old, b);
    sizeChangedFrom(old.size);
}

void UIView::sizeChangedFrom(CGSize oldSize) {
    CGSize now = layer()->bounds().size;
    if (oldSize == now) return;
    if (contentMode_ == UIViewContentModeRedraw) setNeedsDisplay();
    setNeedsLayout();
    if (autoresizesSubviews_) resizeSubviewsWithOldSize(oldSize);
}

void UIView::resizeSubviewsWithOldSize(CGSize oldSize) {
    CGSize newSize = bounds().size;
    double dw = newSize.width - oldSize.width, dh = newSize.height - oldSize.height;
    if (dw == 0 && dh == 0) return;
    auto subs = subviews_;
    for (auto& s : subs) {
        unsigned m = s->autoresizingMask_;
        if (m == UIViewAutoresizingNone) continue;
        CGRect f = s->frame();
        auto distribute = [](double delta, double oldTotal, double& margin1, double& size, double& margin2,
                             bool flex1, bool flexSize, bool flex2) {
            (void)oldTotal;
            int n = int(flex1) + int(flexSize) + int(flex2);
            if (n == 0) return;
            double sum = (flex1 ? margin1 : 0) + (flexSize ? size : 0) + (flex2 ? margin2 : 0);
            double d1, ds, d2;
            if (sum > 0) {
                d1 = flex1 ? delta * margin1 / sum : 0;
                ds = flexSize ? delta * size / sum : 0;
                d2 = flex2 ? delta * margin2 / sum : 0;
            } else {
                d1 = flex1 ? delta / n : 0;
                ds = flexSize ? delta / n : 0;
                d2 = flex2 ? delta / n : 0;
            }
            margin1 += d1;
            size += ds;
            margin2 += d2;
        };
        double left = f.origin.x, width = f.size.width, right = oldSize.width - f.origin.x - f.size.width;
        distribute(dw, oldSize.width, left, width, right, m & UIViewAutoresizingFlexibleLeftMargin,
                   m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
        double top = f.origin.y, height = f.size.height, bottom = oldSize.height - f.origin.y - f.size.height;
        distribute(dh, oldSize.height, top, height, bottom, m & UIViewAutoresizingFlexibleTopMargin,
                   m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin);
        if (!(m & (UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth |
                   UIViewAutoresizingFlexibleRightMargin)))
            left = f.origin.x, width = f.size.width;
        if (!(m & (UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleHeight |
                   UIViewAutoresizingFlexibleBottomMargin)))
            top = f.origin.y, height = f.size.height;
        CGRect nf = CGRectMake(left, top, std::max(0.0, width), std::max(0.0, height));
        if (CGAffineTransformIsIdentity(s->transform())) {
            s->setFrame(nf);
        } else {
            // With a transform in place, keep it and move the centre and bounds instead.
            CGRect b = s->bounds();
            b.size = {b.size.width + (nf.size.width - f.size.width), b.size.height + (nf.size.height - f.size.height)};
            s->setBounds(b);
            s->setCenter({CGRectGetMidX(nf), CGRectGetMidY(nf)});
        }
    }
}

CGPoint UIView::center() const { return layer()->position(); }

void UIView::setCenter(CGPoint c) {
    auto l = layer();
    CGPoint old = l->position();
    if (old == c) return;
    l->setPosition(c);
    animateLayerKey("position", old, c);
}

CGAffineTransform UIView::transform() const { return layer()->affineTransform(); }

void UIView::setTransform(CGAffineTransform t) {
    auto l = layer();
    CGAffineTransform old = l->affineTransform();
    if (old == t) return;
    l->setAffineTransform(t);
    animateLayerKey("transform", old, t);
}

double UIView::contentScaleFactor() const { return layer()->contentsScale(); }
void UIView::setContentScaleFactor(double s) { layer()->setContentsScale(s); }

double UIView::alpha() const { return layer()->opacity(); }

void UIView::setAlpha(double a) {
    auto l = layer();
    double old = l->opacity();
    a = std::clamp(a, 0.0, 1.0);
    if (old == a) return;
    l->setOpacity(a);
    animateLayerKey("opacity", old, a);
}

bool UIView::isHidden() const { return layer()->isHidden(); }
void UIView::setHidden(bool h) { layer()->setHidden(h); }

UIColorPtr UIView::backgroundColor() const { return layer()->backgroundColor(); }

void UIView::setBackgroundColor(UIColorPtr c) {
    auto l = layer();
    UIColorPtr old = l->backgroundColor();
    l->setBackgroundColor(c);
    animateLayerKey("backgroundColor", old ? old : UIColor::clearColor(), c ? c : UIColor::clearColor());
}

bool UIView::clipsToBounds() const { return layer()->masksToBounds(); }
void UIView::setClipsToBounds(bool c) { layer()->setMasksToBounds(c); }

void UIView::setOpaque(bool o) {
    opaque_ = o;
    layer()->setOpaque(o);
}

void UIView::setContentMode(UIViewContentMode m) {
    contentMode_ = m;
    layer()->setContentsGravity(gravityForContentMode(m));
    layer()->setNeedsDisplayOnBoundsChange(m == UIViewContentModeRedraw);
}

UIColorPtr UIView::tintColor() const {
    if (tintColor_) return tintColor_;
    if (auto s = superview()) return s->tintColor();
    return UIColor::colorWithRedGreenBlueAlpha(0, 122.0 / 255.0, 1, 1);
}

namespace {
void tintChanged(UIView& v) {
    v.tintColorDidChange();
    for (auto& s : v.subviews()) tintChanged(*s);
}
}  // namespace

void UIView::setTintColor(UIColorPtr c) {
    tintColor_ = std::move(c);
    tintChanged(*this);
}

std::shared_ptr<UIView> UIView::viewWithTag(NSInteger tag) {
    if (tag_ == tag) return sharedAs<UIView>();
    for (auto& s : subviews_)
        if (auto v = s->viewWithTag(tag)) return v;
    return nullptr;
}

std::shared_ptr<UIWindow> UIView::window() const {
    const UIView* v = this;
    while (v) {
        if (auto w = dynamic_cast<const UIWindow*>(v)) return const_cast<UIWindow*>(w)->sharedAs<UIWindow>();
        v = v->superview_;
    }
    return nullptr;
}

void UIView::notifyWindowChange(UIWindow* oldWindow, UIWindow* newWindow, bool did) {
    if (oldWindow == newWindow) return;
    if (did) didMoveToWindow();
    else willMoveToWindow(newWindow);
    // A child controller's view entering or leaving the screen of a parent already on screen.
    if (viewController_) {
        auto parent = viewController_->parentViewController();
        if (parent && parent->forwardsAppearanceByViewHierarchy() &&
            parent->appearance_ == UIViewController::Appeared) {
            if (did) viewController_->endAppearanceTransition();
            else viewController_->beginAppearanceTransition(newWindow != nullptr, false);
        }
    }
    auto subs = subviews_;
    for (auto& s : subs) s->notifyWindowChange(oldWindow, newWindow, did);
}

// index counts positions in the subview list without the view itself.
void UIView::attachSubview(std::shared_ptr<UIView> view, size_t index) {
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    UIView* oldSuper = view->superview_;
    if (oldSuper == this) {
        // Only the order changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        if (it != subviews_.end()) subviews_.erase(it);
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + long(index), view);
        auto myLayer = layer();
        if (index == 0) myLayer->insertSublayerAtIndex(view->layer(), 0);
        else myLayer->insertSublayerAbove(view->layer(), subviews_[index - 1]->layer().get());
        return;
    }
    std::shared_ptr<UIWindow> oldWindow = view->window();
    std::shared_ptr<UIWindow> newWindow = window();
    view->willMoveToSuperview(this);
    view->notifyWindowChange(oldWindow.get(), newWindow.get(), false);
    if (oldSuper) {
        oldSuper->willRemoveSubview(view.get());
        auto& list = oldSuper->subviews_;
        auto it = std::find(list.begin(), list.end(), view);
        if (it != list.end()) list.erase(it);
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + long(index), view);
    view->superview_ = this;
    auto myLayer = layer();
    if (index == 0) myLayer->insertSublayerAtIndex(view->layer(), 0);
    else myLayer->insertSublayerAbove(view->layer(), subviews_[index - 1]->layer().get());
    didAddSubview(view.get());
    view->didMoveToSuperview();
    view->notifyWindowChange(oldWindow.get(), newWindow.get(), true);
    view->setNeedsLayout();
    if (newWindow && view->tintColor_ == nullptr) tintChanged(*view);
}

void UIView::addSubview(std::shared_ptr<UIView> view) {
    if (!view) return;
    attachSubview(view, subviews_.size());
}

void UIView::insertSubviewAtIndex(std::shared_ptr<UIView> view, size_t index) { attachSubview(view, index); }

namespace {
// The index of the sibling in the list that leaves out the moving view; npos when absent.
size_t siblingIndex(const std::vector<std::shared_ptr<UIView>>& list, const UIView* moving, const UIView* sibling) {
    size_t i = 0;
    for (auto& v : list) {
        if (v.get() == moving) continue;
        if (v.get() == sibling) return i;
        ++i;
    }
    return std::string::npos;
}
}  // namespace

void UIView::insertSubviewAboveSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling) {
    size_t i = siblingIndex(subviews_, view.get(), sibling.get());
    if (i == std::string::npos) return addSubview(view);
    attachSubview(view, i + 1);
}

void UIView::insertSubviewBelowSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling) {
    size_t i = siblingIndex(subviews_, view.get(), sibling.get());
    if (i == std::string::npos) return addSubview(view);
    attachSubview(view, i);
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
    if (view && view->superview_ == this) attachSubview(view, subviews_.size());
}

void UIView::sendSubviewToBack(const std::shared_ptr<UIView>& view) {
    if (view && view->superview_ == this) attachSubview(view, 0);
}

void UIView::exchangeSubviewAtIndexWithSubviewAtIndex(size_t a, size_t b) {
    if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
    std::swap(subviews_[a], subviews_[b]);
    auto myLayer = layer();
    for (size_t i = 0; i < subviews_.size(); ++i) {
        if (i == 0) myLayer->insertSublayerAtIndex(subviews_[0]->layer(), 0);
        else myLayer->insertSublayerAbove(subviews_[i]->layer(), subviews_[i - 1]->layer().get());
    }
}

void UIView::removeFromSuperview() {
    UIView* parent = superview_;
    if (!parent) return;
    std::shared_ptr<UIWindow> oldWindow = window();
    willMoveToSuperview(nullptr);
    notifyWindowChange(oldWindow.get(), nullptr, false);
    parent->willRemoveSubview(this);
    auto& list = parent->subviews_;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& v) { return v.get() == this; });
    std::shared_ptr<UIView> self;
    if (it != list.end()) {
        self = *it;   // keeps this view alive until the end of the call
        list.erase(it);
    }
    superview_ = nullptr;
    layer()->removeFromSuperlayer();
    // A first responder that leaves the window gives up the keyboard.
    if (oldWindow) endEditing(true);
    didMoveToSuperview();
    notifyWindowChange(oldWindow.get(), nullptr, true);
}

bool UIView::isDescendantOfView(const UIView* view) const {
    if (!view) return false;
    for (const UIView* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

void UIView::layoutSubviews() {}

void UIView::setNeedsLayout() { layer()->setNeedsLayout(); }

void UIView::layoutIfNeeded() { layer()->layoutIfNeeded(); }

void UIView::layoutSublayersOfLayer(CALayer& l) {
    if (&l != layer_.get()) return;
    if (viewController_) viewController_->viewWillLayoutSubviews();
    layoutSubviews();
    if (viewController_) viewController_->viewDidLayoutSubviews();
}

CGSize UIView::sizeThatFits(CGSize) const { return bounds().size; }

void UIView::sizeToFit() {
    CGRect f = frame();
    CGSize s = sizeThatFits(bounds().size);
    setFrame(CGRectMake(f.origin.x, f.origin.y, s.width, s.height));
}

void UIView::drawRect(CGRect) { gDefaultDrawRectRan = true; }

void UIView::setNeedsDisplay() { layer()->setNeedsDisplay(); }
void UIView::setNeedsDisplayInRect(CGRect r) { layer()->setNeedsDisplayInRect(r); }

bool UIView::drawLayerInCairo(CALayer& l, cairo_t* cr) {
    if (&l != layer_.get()) return false;
    bool saved = gDefaultDrawRectRan;
    gDefaultDrawRectRan = false;
    // Redrawn in part, the view is asked for that part (the drawing is clipped to it).
    CGRect part = l.displayingRect();
    drawRect(CGRectIsNull(part) ? bounds() : part);
    bool drew = !gDefaultDrawRectRan;
    gDefaultDrawRectRan = saved;
    return drew;
}

bool UIView::drawViewHierarchyInRectAfterScreenUpdates(CGRect rect, bool) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return false;
    CGRect b = bounds();
    if (b.size.width <= 0 || b.size.height <= 0) return true;
    ctx->saveGState();
    ctx->translateCTM(rect.origin.x, rect.origin.y);
    ctx->scaleCTM(rect.size.width / b.size.width, rect.size.height / b.size.height);
    layer()->renderInContext(*ctx);
    ctx->restoreGState();
    return true;
}

std::shared_ptr<UIView> UIView::snapshotViewAfterScreenUpdates(bool afterUpdates) {
    CGRect b = bounds();
    UIGraphicsBeginImageContextWithOptions(b.size, false, 0);
    drawViewHierarchyInRectAfterScreenUpdates(CGRectMake(0, 0, b.size.width, b.size.height), afterUpdates);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    auto snapshot = UIImageView::create(frame());
    snapshot->setImage(image);
    return snapshot;
}

CGPoint UIView::convertPointToView(CGPoint p, const UIView* view) const {
    return layer()->convertPointToLayer(p, view ? view->layer().get() : nullptr);
}
CGPoint UIView::convertPointFromView(CGPoint p, const UIView* view) const {
    return layer()->convertPointFromLayer(p, view ? view->layer().get() : nullptr);
}
CGRect UIView::convertRectToView(CGRect r, const UIView* view) const {
    return layer()->convertRectToLayer(r, view ? view->layer().get() : nullptr);
}
CGRect UIView::convertRectFromView(CGRect r, const UIView* view) const {
    return layer()->convertRectFromLayer(r, view ? view->layer().get() : nullptr);
}

bool UIView::pointInsideWithEvent(CGPoint p, UIEvent*) const { return CGRectContainsPoint(bounds(), p); }

std::shared_ptr<UIView> UIView::hitTestWithEvent(CGPoint p, UIEvent* event) {
    if (!userInteractionEnabled_ || isHidden() || alpha() < 0.01) return nullptr;
    if (layer()->blocksInteractionWhileAnimating()) return nullptr;
    if (!pointInsideWithEvent(p, event)) return nullptr;
    auto subs = subviews_;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        CGPoint q = (*it)->convertPointFromView(p, this);
        if (auto hit = (*it)->hitTestWithEvent(q, event)) return hit;
    }
    return sharedAs<UIView>();
}

void UIView::addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> g) {
    if (!g) return;
    if (auto old = g->view()) {
        if (old.get() == this) return;
        old->removeGestureRecognizer(g);
    }
    gestures_.push_back(g);
    g->setView(this);
}

void UIView::removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g) {
    auto it = std::find(gestures_.begin(), gestures_.end(), g);
    if (it == gestures_.end()) return;
    g->setView(nullptr);
    gestures_.erase(it);
}

void UIView::removeMotionEffect(const std::shared_ptr<UIMotionEffect>& e) {
    motionEffects_.erase(std::remove(motionEffects_.begin(), motionEffects_.end(), e), motionEffects_.end());
}

bool UIView::endEditing(bool force) {
    auto fr = UIResponder::currentFirstResponder();
    auto v = std::dynamic_pointer_cast<UIView>(fr);
    if (!v || !v->isDescendantOfView(this)) return true;
    bool ok = v->resignFirstResponder();
    if (!ok && force) {
        // A forced end takes the keyboard even from a responder that wants to keep it.
        ok = v->UIResponder::resignFirstResponder();
    }
    return ok;
}

std::shared_ptr<UIResponder> UIView::nextResponder() const {
    if (viewController_) return viewController_->shared_from_this();
    return superview();
}
