/*
 * Lays one more coloured view over the bar on each call, sized to the bar's bounds at that moment.
 */
#include "Classes/Views/UIToolbar+iOS6FlatToolbar.h"

namespace UIToolbariOS6FlatToolbar {

void flattenToolbarWithColor(UIToolbar& toolbar, const UIColorPtr& color) {
    auto flat = UIView::create(toolbar.bounds());
    flat->setBackgroundColor(color);
    flat->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    toolbar.addSubview(flat);
}

}  // namespace UIToolbariOS6FlatToolbar
