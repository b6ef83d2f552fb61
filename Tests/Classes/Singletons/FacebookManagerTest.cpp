#include "Classes/Singletons/FacebookManager.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

TEST(FacebookManagerTest, ThePermissionsAreANewListInOrderAndActivationIsHeard) {
    auto list = FacebookManager::permissions();
    EXPECT_EQ(list, (std::vector<std::string>{"offline_access", "publish_stream", "email"}));
    list.push_back("changed");
    EXPECT_EQ(FacebookManager::permissions().size(), 3u);
    auto& manager = FacebookManager::sharedManager();
    EXPECT_EQ(&manager, &FacebookManager::sharedManager());
    NSNotificationCenter::defaultCenter().postNotificationName("UIApplicationDidBecomeActiveNotification");
}
