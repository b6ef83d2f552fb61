#pragma once
// Shared Pango state of the text layer. Pango and fontconfig objects are not safe to use from two
// threads at once, so every use of them holds pangoLock().

#include "Platform/Text/UIFont.h"

#include <pango/pangocairo.h>

#include <mutex>

namespace PangoText {

std::recursive_mutex& pangoLock();
// One context for every layout: 72 units per inch (a point is a user-space unit), no hinting,
// so sizes do not change with the scale a layout is drawn at.
PangoContext* context();
// A new description of the font (caller frees with pango_font_description_free).
PangoFontDescription* newDescription(const UIFont& font);

}  // namespace PangoText
