#pragma once
// A contact row with a round selection mark at its start: white with a grey ring, filled blue
// when the row is selected.

#include "Classes/Controllers/Shell/HXHomeTrayCell.h"

#include <memory>

class HXView;

class HXMultiSelectCell : public HXHomeTrayCell {
public:
    HXMultiSelectCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXMultiSelectCell> initWithStyleReuseIdentifier(UITableViewCellStyle style, const std::string& reuseIdentifier);

    const std::shared_ptr<HXView>& selectionToggle() const { return selectionToggle_; }
    void setSelectedAnimated(bool selected, bool animated) override;
    void layoutSubviews() override;

private:
    std::shared_ptr<HXView> selectionToggle_;
};

// The round mark of a selection (also the all-contacts row's): filled with the blue gradient and
// ringed in white when `on`, white with a grey ring otherwise.
void HXDrawSelectionCircle(CGContext& context, CGRect circle, bool on);
