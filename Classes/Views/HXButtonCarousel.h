#pragma once
// A row of grey outlined buttons under the title "group-suggestion-title": the suggested names of
// a new group. Each button is as wide as its title and as high as the row.

#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXGenericCarousel.h"

#include <memory>
#include <string>

class HXButtonCarousel : public HXGenericCarousel {
public:
    explicit HXButtonCarousel(CGRect frame = CGRectZero);
    static std::shared_ptr<HXButtonCarousel> initWithFrame(CGRect frame = CGRectZero) {
        return std::make_shared<HXButtonCarousel>(frame);
    }

    // Appends a button with that title sending the action on touch-up inside, and lays out again.
    void addButtonWithTitleTargetSelector(const std::string& title, const void* target,
                                                               UIControl::Action action);
};
