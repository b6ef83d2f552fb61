/*
 * Feeds lists of HTTP status codes to the helper and counts the notifications it posts through the
 * default centre. The parameterised test gives each list to a fresh helper while an observer
 * records the posts, then checks their number, the last payload and the statuses past their limit.
 * A separate test installs its own limit table and follows it until an untracked status replaces
 * it.
 */
#include "Classes/Network/HXBadResponseHelper.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<int> statuses;
    int notifications;
};

class BadResponseCounting : public ::testing::TestWithParam<Case> {};

TEST_P(BadResponseCounting, PostsOnlyForAnUnbrokenRunOfFive401s) {
    const Case& c = GetParam();
    HXBadResponseHelper helper;
    int posted = 0;
    nlohmann::json lastInfo;
    // Only the address is used, as the key that registers and later removes the observer.
    int owner = 0;
    NSNotificationCenter::defaultCenter().addObserver(&owner, kHXBadResponsesLimitReached, nullptr,
                                                      [&](const NSNotification& note) {
                                                          ++posted;
                                                          lastInfo = note.userInfo;
                                                      });
    for (int status : c.statuses) {
        helper.addStatus(status);
    }
    // The callback captures locals by reference, so it has to be unregistered before they go out
    // of scope.
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_EQ(posted, c.notifications);
    if (posted > 0) {
        // The payload still says 5 when a sixth 401 has posted again.
        EXPECT_EQ(lastInfo, (nlohmann::json{{"401", 5}}));
        EXPECT_EQ(helper.statusesPastLimit().count(401), 1u);
    } else {
        EXPECT_TRUE(helper.statusesPastLimit().empty());
    }
}

// The first row holds eight 401s, but the 200 splits them into two runs of four, so neither
// reaches five.
INSTANTIATE_TEST_SUITE_P(
    Runs, BadResponseCounting,
    ::testing::Values(Case{"FourThenSuccessThenFour", {401, 401, 401, 401, 200, 401, 401, 401, 401}, 0},
                      Case{"FiveInARow", {401, 401, 401, 401, 401}, 1},
                      Case{"SixInARowPostsAgain", {401, 401, 401, 401, 401, 401}, 2},
                      Case{"NoAnswerBreaksTheRun", {401, 401, 0, 401, 401, 401}, 0},
                      Case{"OtherErrorsBreakTheRun", {401, 401, 401, 401, 500, 401}, 0},
                      Case{"SuccessesOnly", {200, 204, 304}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HXBadResponseHelper, CustomTableTracksItsOwnStatuses) {
    auto helper = HXBadResponseHelper::initWithStatusesAndLimits({{503, 2}});
    EXPECT_EQ(helper->thresholds(), (HXBadResponseHelper::StatusTable{{503, 2}}));
    helper->addStatus(503);
    EXPECT_EQ(helper->responses().at(503), 1);
    // Any untracked answer goes back to the default table.
    helper->addStatus(200);
    EXPECT_EQ(helper->thresholds(), HXBadResponseHelper::defaultConfig());
}

}  // namespace
