#pragma once
// What the start-up, the pushes and links, and logout ask of the view manager's screens: build
// the root screens, open a conversation, present and dismiss modal screens. The screens are not
// built yet; each operation so far does the least that lets start-up run: it runs on the main
// thread (moving there when called elsewhere, as the view manager does), writes what it was asked
// to the diagnostic log, and keeps it in a record the tests and the headless shell read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace HXViewManagerScreens {

void bootstrap();
void cheapBootstrap();
void openLeftView();
void showCenter();
void dismissAllModals();
void showWelcomeView();
void showGroupAndLine(const std::string& groupId, const std::optional<std::string>& lineId);
void showUserAndMessage(const std::string& userId, const std::optional<std::string>& messageId);
void showGroup(const std::string& groupId);
void showGroupAndForceCenterFocus(const std::string& groupId, bool forceCenterFocus);
void showNewGroupViewWithInitialGroupNameAndBrandId(const std::optional<std::string>& name,
                                                    const std::optional<std::string>& brandId);
void showModalWebViewForURLDismissableClearAllOtherModals(const std::optional<std::string>& url, bool dismissable,
                                                          bool clearAllOtherModals);
// The share-to-group screen for an image URL, presented without animation over cleared modals.
void presentShareToGroupForImageURL(const std::string& url);
// Whether the signed-out screens allow only portrait on a phone (the main controller's own mask).
unsigned mainViewControllerSupportedInterfaceOrientations();

// The record: one line per call ("showGroupAndLine 12 5", "bootstrap signed-in").
std::vector<std::string> recordedCalls();
void clearRecordedCalls();

}  // namespace HXViewManagerScreens
