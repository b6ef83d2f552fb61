/*
 * Gives a test a SQLite store to work on and the calls it needs to use it. storePath picks the
 * file, openCoordinator opens it under the shared test model, makeContext puts a context over that
 * coordinator, and fetch runs a request through the context. Errors are reported to googletest
 * inside the helpers, except where a caller hands openCoordinator an error object of its own.
 */
#pragma once
// A store for one test: the test model read from the fixtures, a fresh SQLite file in the
// test's HUXLO_HOME, a coordinator and a context over it.

#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSManagedObjectModel.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace coredata_test {

inline std::string fixturePath(const std::string& name) {
    return std::string(HUXLO_SOURCE_DIR) + "/Tests/Platform/CoreData/fixtures/" + name;
}

// Parsed once per process and then shared, so a test that needs another model edits a copy of the
// JSON description. If parsing fails, the first call records the failure and later calls return
// the same null.
inline std::shared_ptr<NSManagedObjectModel> testModel() {
    static std::shared_ptr<NSManagedObjectModel> model = [] {
        std::string error;
        auto m = NSManagedObjectModel::modelWithContentsOfFile(fixturePath("TestModel.json"), &error);
        if (!m) ADD_FAILURE() << error;
        return m;
    }();
    return model;
}

// A file of its own for each test (the suite may run in one process).
inline std::string storePath(std::string name = "") {
    // Needs a running test: googletest has no current test info outside one.
    if (name.empty()) {
        auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        name = std::string(info->test_suite_name()) + "." + info->name() + ".sqlite";
        // Parameterized tests have slashes in their names, which would be taken for directories.
        for (auto& ch : name) {
            if (ch == '/') ch = '_';
        }
    }
    const char* home = std::getenv("HUXLO_HOME");
    std::string dir = std::string(home ? home : "/tmp") + "/stores";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

inline nlohmann::json migrationOptions() {
    return {{NSMigratePersistentStoresAutomaticallyOption, true}, {NSInferMappingModelAutomaticallyOption, true}};
}

inline std::shared_ptr<NSPersistentStoreCoordinator> openCoordinator(const std::string& path,
                                                                     std::shared_ptr<NSManagedObjectModel> model = testModel(),
                                                                     NSError* error = nullptr) {
    auto c = NSPersistentStoreCoordinator::create(model);
    NSError e;
    // With an error object the caller judges the failure itself; without one it fails the test.
    // Both ways return null.
    if (!c->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", path, migrationOptions(), &e)) {
        if (error) *error = e;
        else ADD_FAILURE() << "open failed: " << e.description() << " " << e.userInfo().dump();
        return nullptr;
    }
    return c;
}

inline NSManagedObjectContextPtr makeContext(const std::shared_ptr<NSPersistentStoreCoordinator>& c,
                                             NSManagedObjectContextConcurrencyType type =
                                                 NSManagedObjectContextConcurrencyType::PrivateQueueConcurrencyType) {
    auto ctx = NSManagedObjectContext::create(type);
    ctx->setPersistentStoreCoordinator(c);
    // A test of another policy replaces this one after the call.
    ctx->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    return ctx;
}

inline std::vector<NSManagedObjectPtr> fetch(const NSManagedObjectContextPtr& ctx, const std::string& entity,
                                             std::shared_ptr<NSPredicate> predicate = nullptr,
                                             std::vector<NSSortDescriptor> sorts = {}) {
    NSFetchRequest r(entity);
    r.setPredicate(predicate);
    r.setSortDescriptors(sorts);
    NSError error;
    auto result = ctx->executeFetchRequest(r, &error);
    EXPECT_TRUE(result.has_value()) << error.description();
    return result ? *result : std::vector<NSManagedObjectPtr>{};
}

}  // namespace coredata_test
