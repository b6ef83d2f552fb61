#pragma once
// The notice box as the window hierarchy holds it: what a person sees, found by walking the views.

#include "Classes/Views/HXAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"

#include <memory>

namespace HuxloTest {

inline std::shared_ptr<HXAlertView> findAlertBox(const std::shared_ptr<UIView>& view) {
    if (!view) return nullptr;
    if (auto box = std::dynamic_pointer_cast<HXAlertView>(view)) return box;
    for (auto& sub : view->subviews())
        if (auto box = findAlertBox(sub)) return box;
    return nullptr;
}

// The box in the topmost window holding one, if any.
inline std::shared_ptr<HXAlertView> boxInWindows() {
    auto windows = UIApplication::sharedApplication()->windows();
    for (auto w = windows.rbegin(); w != windows.rend(); ++w)
        if (auto box = findAlertBox(*w)) return box;
    return nullptr;
}

}  // namespace HuxloTest
