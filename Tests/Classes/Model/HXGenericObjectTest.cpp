/*
 * Reads three generic objects from JSON, stores them, and checks what the queries by namespace and
 * reference id give back. The rows are filled first, then saved and reopened, so the expectations
 * concern stored values and not the objects the test filled. Each row is shaped for a later query:
 * one is complete, one is hidden, and one has a namespace that is not accepted.
 */
#include "ModelTestFixture.h"

#include "Classes/Model/HXGenericObject.h"
#include "Classes/Model/HXModelValues.h"

#include "Platform/Foundation/NSLocalizedString.h"

using nlohmann::json;

namespace {

class HXGenericObjectTest : public ModelTest {};

TEST_F(HXGenericObjectTest, OpenGroupsAndQueries) {
    json open = {{"meta", {{"group_id", 31}, {"creator_name", "Kim"}, {"user_ids", {1, 2, 3}}}},
                 {"created_at", 1300000000},
                 {"topic", "Runners"},
                 {"avatar_url", "http://a"}};
    auto a = HXGenericObject::insertInDefaultManagedObjectContext();
    a->updateWithDictionaryAndNamespace(open, "open_group");
    auto b = HXGenericObject::insertInDefaultManagedObjectContext();
    b->updateWithDictionaryAndNamespace({{"meta", {{"group_id", "32"}, {"user_ids", {1}}}}, {"topic", "Alone"}}, "open_group");
    // Hidden, so that the query for rows that are not hidden, with "31" excluded, comes back empty
    // while the plain one still finds this row.
    b->setHiddenValue(true);
    auto ignored = HXGenericObject::insertInDefaultManagedObjectContext();
    ignored->updateWithDictionaryAndNamespace(open, "other");
    EXPECT_FALSE(ignored->objectNamespace());
    saveAndReopen();

    // Sorting by name puts "Alone" before "Runners", although it was inserted second.
    auto all = HXGenericObject::objectsWithNamespaceSortedByAscending("open_group", std::string("name"), true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->name(), std::optional<std::string>("Alone"));
    auto runners = all[1];
    // The id went in as the number 31 and comes back as text.
    EXPECT_EQ(runners->referenceId(), std::optional<std::string>("31"));
    EXPECT_EQ(runners->detail(), std::optional<std::string>("3 " + NSLocalizedString("members-plural")));
    EXPECT_EQ(all[0]->detail(), std::optional<std::string>("1 " + NSLocalizedString("member-singular")));
    EXPECT_EQ(runners->detail2(), HXModelValues::format(NSLocalizedString("created-by-template"), {"Kim"}));
    EXPECT_EQ(runners->originalData().jsonValue(), open);

    EXPECT_EQ(HXGenericObject::objectsWithNamespaceAndReferenceIdsSortedByAscending("open_group", {"31"}, std::nullopt, true).size(), 1u);
    EXPECT_EQ(HXGenericObject::objectsWithNamespaceAndNotReferenceIdsSortedByAscending("open_group", {"31"}, std::nullopt, true).size(), 1u);
    EXPECT_TRUE(HXGenericObject::objectsThatAreNotHiddenWithNamespaceAndNotReferenceIdsSortedByAscending("open_group", {"31"},
                                                                                                        std::nullopt, true)
                    .empty());
    EXPECT_EQ(HXGenericObject::fetchOrInsertWithId("31")->name(), std::optional<std::string>("Runners"));
}

}  // namespace
