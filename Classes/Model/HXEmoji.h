#pragma once
// One pack emoji placed in a message's text: the rows of a message, sorted by characterIndex,
// replace the placeholder characters of its text one by one.

#include "Classes/Model/_HXEmoji.h"

class HXEmoji : public _HXEmoji {};
