/*
 * Gives the view system one shared numbering for its modes and flags, plus the strings its
 * notifications are posted under. Everything here is a constant, an alias or an inline function
 * without state, so any number of source files can include it. The enums are unscoped with a fixed
 * underlying type: they turn into integers by themselves, but an integer needs a cast to become an
 * enum again. Four of the flag enums therefore come with an operator| that keeps the type; for the
 * others, combining two flags gives a plain unsigned.
 */
#pragma once
// Enumerations and small value types shared by the view system.

#include <cstdint>

using NSInteger = long;
using NSUInteger = unsigned long;
using NSTimeInterval = double;

// Numbered from 0 by position, up to 12 for BottomRight, so inserting a mode in the middle
// renumbers the ones after it. A zeroed value means ScaleToFill.
enum UIViewContentMode : int {
    UIViewContentModeScaleToFill,
    UIViewContentModeScaleAspectFit,
    UIViewContentModeScaleAspectFill,
    UIViewContentModeRedraw,
    UIViewContentModeCenter,
    UIViewContentModeTop,
    UIViewContentModeBottom,
    UIViewContentModeLeft,
    UIViewContentModeRight,
    UIViewContentModeTopLeft,
    UIViewContentModeTopRight,
    UIViewContentModeBottomLeft,
    UIViewContentModeBottomRight,
};

// Each bit frees one margin or dimension to change when the superview resizes. FlexibleWidth with
// FlexibleHeight is 2 | 16 = 18.
enum UIViewAutoresizing : unsigned {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};
// The casts to unsigned select the built-in |; without them the expression would call this
// operator again without end. The result may be a number with no name of its own, which the fixed
// underlying type allows.
inline UIViewAutoresizing operator|(UIViewAutoresizing a, UIViewAutoresizing b) {
    return UIViewAutoresizing(unsigned(a) | unsigned(b));
}

// These numbers are also the shift counts of the mask below, so changing one moves its mask bit.
enum UIInterfaceOrientation : int {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3,
    UIInterfaceOrientationLandscapeLeft = 4,
};

// Orientation n is bit n, so mask & (1 << orientation) tells whether it is allowed. Portrait is 2,
// and AllButUpsideDown is 2 + 8 + 16 = 26. Unknown would be bit 0, which no mask here contains.
enum UIInterfaceOrientationMask : unsigned {
    UIInterfaceOrientationMaskPortrait = 1 << UIInterfaceOrientationPortrait,
    UIInterfaceOrientationMaskPortraitUpsideDown = 1 << UIInterfaceOrientationPortraitUpsideDown,
    UIInterfaceOrientationMaskLandscapeRight = 1 << UIInterfaceOrientationLandscapeRight,
    UIInterfaceOrientationMaskLandscapeLeft = 1 << UIInterfaceOrientationLandscapeLeft,
    // The combined masks spell the orientations as the literals 1 to 4, so they do not follow if
    // the enum above is renumbered.
    UIInterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4),
    UIInterfaceOrientationMaskAll = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4),
    UIInterfaceOrientationMaskAllButUpsideDown = (1 << 1) | (1 << 3) | (1 << 4),
};

// Unknown is neither landscape nor portrait, so a false result here does not mean portrait.
inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation o) {
    return o == UIInterfaceOrientationLandscapeLeft || o == UIInterfaceOrientationLandscapeRight;
}
inline bool UIInterfaceOrientationIsPortrait(UIInterfaceOrientation o) {
    return o == UIInterfaceOrientationPortrait || o == UIInterfaceOrientationPortraitUpsideDown;
}

// Left and right are swapped against the interface enum: device LandscapeLeft and interface
// LandscapeRight are both 3, since the content turns opposite to the device. FaceUp (5) and
// FaceDown (6) have no interface orientation to match.
enum UIDeviceOrientation : int {
    UIDeviceOrientationUnknown,
    UIDeviceOrientationPortrait,
    UIDeviceOrientationPortraitUpsideDown,
    UIDeviceOrientationLandscapeLeft,
    UIDeviceOrientationLandscapeRight,
    UIDeviceOrientationFaceUp,
    UIDeviceOrientationFaceDown,
};

enum UIUserInterfaceIdiom : int {
    UIUserInterfaceIdiomUnspecified = -1,
    UIUserInterfaceIdiomPhone = 0,
    UIUserInterfaceIdiomPad = 1,
};

enum UIStatusBarStyle : int {
    UIStatusBarStyleDefault = 0,       // dark content
    UIStatusBarStyleLightContent = 1,  // light content, for dark backgrounds
};

enum UIStatusBarAnimation : int { UIStatusBarAnimationNone, UIStatusBarAnimationFade, UIStatusBarAnimationSlide };

// Normal is the absence of bits, so compare with == rather than &. States combine: highlighted and
// selected together are 1 | 4 = 5.
enum UIControlState : unsigned {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1 << 0,
    UIControlStateDisabled = 1 << 1,
    UIControlStateSelected = 1 << 2,
};
inline UIControlState operator|(UIControlState a, UIControlState b) { return UIControlState(unsigned(a) | unsigned(b)); }

// Touch events stay in the low 12 bits and editing events in bits 16 to 19, which the two group
// masks cover. ValueChanged, bit 12, falls in neither group and is matched only by AllEvents.
enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchDownRepeat = 1 << 1,
    UIControlEventTouchDragInside = 1 << 2,
    UIControlEventTouchDragOutside = 1 << 3,
    UIControlEventTouchDragEnter = 1 << 4,
    UIControlEventTouchDragExit = 1 << 5,
    UIControlEventTouchUpInside = 1 << 6,
    UIControlEventTouchUpOutside = 1 << 7,
    UIControlEventTouchCancel = 1 << 8,
    UIControlEventValueChanged = 1 << 12,
    UIControlEventEditingDidBegin = 1 << 16,
    UIControlEventEditingChanged = 1 << 17,
    UIControlEventEditingDidEnd = 1 << 18,
    UIControlEventEditingDidEndOnExit = 1 << 19,
    UIControlEventAllTouchEvents = 0x00000FFF,
    UIControlEventAllEditingEvents = 0x000F0000,
    UIControlEventAllEvents = 0xFFFFFFFF,
};
inline UIControlEvents operator|(UIControlEvents a, UIControlEvents b) { return UIControlEvents(unsigned(a) | unsigned(b)); }

enum UIControlContentHorizontalAlignment : int {
    UIControlContentHorizontalAlignmentCenter,
    UIControlContentHorizontalAlignmentLeft,
    UIControlContentHorizontalAlignmentRight,
    UIControlContentHorizontalAlignmentFill,
};
enum UIControlContentVerticalAlignment : int {
    UIControlContentVerticalAlignmentCenter,
    UIControlContentVerticalAlignmentTop,
    UIControlContentVerticalAlignmentBottom,
    UIControlContentVerticalAlignmentFill,
};

// Three parts packed in one number: independent flags in bits 0 to 8, a curve number from bit 16
// and a transition number from bit 20. Read the curve as (options >> 16) & 3 and the transition as
// (options >> 20) & 7. Give at most one of each, because numbers merge when combined: EaseIn |
// EaseOut is 1 | 2 = 3, which reads as Linear.
enum UIViewAnimationOptions : unsigned {
    UIViewAnimationOptionNone = 0,
    UIViewAnimationOptionLayoutSubviews = 1 << 0,
    UIViewAnimationOptionAllowUserInteraction = 1 << 1,
    UIViewAnimationOptionBeginFromCurrentState = 1 << 2,
    UIViewAnimationOptionRepeat = 1 << 3,
    UIViewAnimationOptionAutoreverse = 1 << 4,
    UIViewAnimationOptionOverrideInheritedDuration = 1 << 5,
    UIViewAnimationOptionOverrideInheritedCurve = 1 << 6,
    UIViewAnimationOptionAllowAnimatedContent = 1 << 7,
    UIViewAnimationOptionShowHideTransitionViews = 1 << 8,
    // Zero, like TransitionNone below, so it is what remains when no curve is given and cannot be
    // found with &.
    UIViewAnimationOptionCurveEaseInOut = 0 << 16,
    UIViewAnimationOptionCurveEaseIn = 1 << 16,
    UIViewAnimationOptionCurveEaseOut = 2 << 16,
    UIViewAnimationOptionCurveLinear = 3 << 16,
    UIViewAnimationOptionTransitionNone = 0 << 20,
    UIViewAnimationOptionTransitionFlipFromLeft = 1 << 20,
    UIViewAnimationOptionTransitionFlipFromRight = 2 << 20,
    UIViewAnimationOptionTransitionCurlUp = 3 << 20,
    UIViewAnimationOptionTransitionCurlDown = 4 << 20,
    UIViewAnimationOptionTransitionCrossDissolve = 5 << 20,
};
inline UIViewAnimationOptions operator|(UIViewAnimationOptions a, UIViewAnimationOptions b) {
    return UIViewAnimationOptions(unsigned(a) | unsigned(b));
}

// Same numbers as the curve part of UIViewAnimationOptions before its shift. UIKeyboard's
// kAnimationCurve of 7 has no name here, so a switch over curves must cope with other values.
enum UIViewAnimationCurve : int {
    UIViewAnimationCurveEaseInOut,
    UIViewAnimationCurveEaseIn,
    UIViewAnimationCurveEaseOut,
    UIViewAnimationCurveLinear,
};

// The flags use the same bits as their namesakes in UIViewAnimationOptions, while the calculation
// mode starts at bit 10.
enum UIViewKeyframeAnimationOptions : unsigned {
    UIViewKeyframeAnimationOptionAllowUserInteraction = 1 << 1,
    UIViewKeyframeAnimationOptionBeginFromCurrentState = 1 << 2,
    UIViewKeyframeAnimationOptionRepeat = 1 << 3,
    UIViewKeyframeAnimationOptionAutoreverse = 1 << 4,
    UIViewKeyframeAnimationOptionCalculationModeLinear = 0 << 10,
    UIViewKeyframeAnimationOptionCalculationModeDiscrete = 1 << 10,
};

using UIAccessibilityTraits = uint64_t;
// Traits are plain 64-bit integers, so | works without an operator of its own. The shifts below
// are done in int, so a trait above bit 30 needs a uint64_t operand.
inline constexpr UIAccessibilityTraits UIAccessibilityTraitNone = 0;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitButton = 1 << 0;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitLink = 1 << 1;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitImage = 1 << 2;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitSelected = 1 << 3;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitStaticText = 1 << 6;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitHeader = 1 << 16;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitNotEnabled = 1 << 8;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitUpdatesFrequently = 1 << 9;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitAdjustable = 1 << 12;

// None is set to -1 at the end, leaving 0 for FullScreen. An enumerator added after it without a
// value would become 0 and equal FullScreen.
enum UIModalPresentationStyle : int {
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPageSheet,
    UIModalPresentationFormSheet,
    UIModalPresentationCurrentContext,
    UIModalPresentationCustom,
    UIModalPresentationOverFullScreen,
    UIModalPresentationNone = -1,
};

enum UIModalTransitionStyle : int {
    UIModalTransitionStyleCoverVertical = 0,
    UIModalTransitionStyleFlipHorizontal,
    UIModalTransitionStyleCrossDissolve,
    UIModalTransitionStylePartialCurl,
};

enum UIBarStyle : int { UIBarStyleDefault = 0, UIBarStyleBlack = 1, UIBarStyleBlackTranslucent = 2 };

enum UIRectEdge : unsigned {
    UIRectEdgeNone = 0,
    UIRectEdgeTop = 1 << 0,
    UIRectEdgeLeft = 1 << 1,
    UIRectEdgeBottom = 1 << 2,
    UIRectEdgeRight = 1 << 3,
    UIRectEdgeAll = 0xF,
};

// There is no operator| for corners, so the top pair is written UIRectCorner(UIRectCornerTopLeft |
// UIRectCornerTopRight), which is 3.
enum UIRectCorner : unsigned {
    UIRectCornerTopLeft = 1 << 0,
    UIRectCornerTopRight = 1 << 1,
    UIRectCornerBottomLeft = 1 << 2,
    UIRectCornerBottomRight = 1 << 3,
    UIRectCornerAllCorners = 0xF,
};

using UIWindowLevel = double;
// Higher levels lie in front. The gaps leave room between: 1001 is above the status bar and below
// alerts.
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

// Names of the notifications the view system posts.
inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
// The names are C strings, so compare their text, as == on two pointers compares addresses.
inline constexpr const char* UIApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* UIWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
inline constexpr const char* UIWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";
inline constexpr const char* UIWindowDidBecomeVisibleNotification = "UIWindowDidBecomeVisibleNotification";
inline constexpr const char* UIWindowDidBecomeHiddenNotification = "UIWindowDidBecomeHiddenNotification";
