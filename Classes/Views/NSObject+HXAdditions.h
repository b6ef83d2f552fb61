#pragma once
// Device and system-version answers, orientation tests and a delayed main-queue block, for every
// object of the application (the class and instance forms answer the same, so they are one here).

#include "Platform/UIKit/UIKitTypes.h"

#include <functional>

namespace NSObjectHXAdditions {

// The Core Foundation version number is at least 847.18 (system 7.0 and later).
bool isIOS7OrHigher();
// At least 847.21 (7.0.3 and later).
bool isIOS703OrHigher();
// Computed once per process and kept (the device never changes under a running program).
bool isIPad();
bool isIPhoneOrIPodTouch();
bool isIPhone();
bool has4InchScreen();
bool isWideScreen();
// An iPhone whose text composer can send (the composer stand-in always can).
bool canText();
UIInterfaceOrientation currentInterfaceOrientation();
bool isCurrentlyLandscape();
bool isCurrentlyPortrait();
// Runs the block once on the main queue after the delay (whole nanoseconds); any thread.
void performBlockAfterDelay(std::function<void()> block, double seconds);
// The application delegate's window ends editing, forcing every field to give up the keyboard.
void resignAllResponders();

// Tests that change the simulated device forget the kept answers.
void resetDeviceAnswersForTesting();

}  // namespace NSObjectHXAdditions
