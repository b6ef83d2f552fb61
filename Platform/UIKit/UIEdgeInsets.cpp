#include "Platform/UIKit/UIEdgeInsets.h"
// Everything about insets is inline; this file keeps the header in the library's build.
