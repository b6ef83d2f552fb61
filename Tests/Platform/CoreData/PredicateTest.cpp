// Predicates: every shape as SQL against the store and in memory on the same objects; the two
// must agree, and both must give the expected rows.
#include "CoreDataTestSupport.h"

#include <algorithm>

using namespace coredata_test;

namespace {

// Keeps the coordinator and context together with the folders, so that the objects stay usable as
// long as the test holds the fixture.
struct Fixture {
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    NSManagedObjectContextPtr context;
    NSManagedObjectPtr work, home;
};

Fixture makeData() {
    Fixture f;
    f.coordinator = openCoordinator(storePath());
    f.context = makeContext(f.coordinator);
    auto& ctx = f.context;
    // Ann owns Work alone, so a path through the owner's name must select the items of that folder
    // and leave out those of Home.
    auto ann = ctx->insertNewObjectForEntityForName("Person");
    ann->setValueForKey(CDValue("Ann"), "name");
    f.work = ctx->insertNewObjectForEntityForName("Folder");
    f.work->setValueForKey(CDValue("Work"), "title");
    f.work->setObjectForKey(ann, "owner");
    f.home = ctx->insertNewObjectForEntityForName("Folder");
    f.home->setValueForKey(CDValue("Home"), "title");
    struct Row {
        const char* kind;
        const char* id;
        const char* text;
        bool flag;
        int medium;
        NSManagedObjectPtr folder;
    };
    // Work gets items 1, 2 and 6, Home gets 3 and 4. Item 5 has neither text nor folder and stands
    // for the nil cases. The ids are single digits because ids() joins them without a separator,
    // and the tests take the length of the joined string as the number of rows.
    const Row rows[] = {
        {"Note", "1", "Émile Zola", true, 10, f.work},
        {"Note", "2", "emile", false, 20, f.work},
        {"Note", "3", "100% sure_thing", false, 30, f.home},
        {"Task", "4", "Zürich trip", true, 40, f.home},
        {"Task", "5", nullptr, false, 50, nullptr},
        {"Task", "6", "ÉCOLE", true, 60, f.work},
    };
    for (auto& r : rows) {
        auto o = ctx->insertNewObjectForEntityForName(r.kind);
        o->setValueForKey(CDValue(r.id), "itemId");
        if (r.text) o->setValueForKey(CDValue(r.text), "text");
        o->setValueForKey(CDValue(r.flag), "flag");
        o->setValueForKey(CDValue(r.medium), "medium");
        if (r.folder) o->setObjectForKey(r.folder, "folder");
    }
    EXPECT_TRUE(ctx->save());
    return f;
}

// Sorted because the fetches give no order: items 6, 1, 2 become "126". The result can be compared
// with a literal whatever order the rows came in.
std::string ids(const std::vector<NSManagedObjectPtr>& objects) {
    std::vector<std::string> v;
    for (auto& o : objects) v.push_back(o->valueForKey("itemId").stringValue());
    std::sort(v.begin(), v.end());
    std::string s;
    for (auto& x : v) s += x;
    return s;
}

}  // namespace

TEST(PredicateTest, SQLAndMemoryAgreeOnEveryShape) {
    Fixture f = makeData();
    struct Case {
        std::string format;
        // Fill the %@ and %K places of the format in order, while it is parsed.
        std::vector<CDValue> args;
        // Fill the $NAME places afterwards, in the parsed predicate.
        std::map<std::string, CDValue> variables;
        std::string expected;  // item ids, sorted
    };
    // The nil cases are where SQL and memory differ most easily. "text != emile" must include item
    // 5, whose text is nil, though a plain SQL comparison with NULL is not true and would drop it;
    // "folder != home" includes 5 for the same reason. For the options, "EMILE" with [c] finds
    // just "emile" (2), and with [cd] also "Émile Zola" (1), since d ignores the accents.
    std::vector<Case> cases = {
        {"itemId == %@", {CDValue("2")}, {}, "2"},
        {"itemId == 3", {}, {}, "3"},  // a number against a text attribute
        {"itemId != %@", {CDValue("2")}, {}, "13456"},
        {"text != %@", {CDValue("emile")}, {}, "13456"},  // nil differs from a text
        {"text == nil", {}, {}, "5"},
        {"text != NULL", {}, {}, "12346"},
        {"flag == YES", {}, {}, "146"},
        {"flag == NO", {}, {}, "235"},
        {"flag == %@", {CDValue(1)}, {}, "146"},
        {"medium > 20 AND medium <= 50", {}, {}, "345"},
        {"medium < 20 OR medium >= 60", {}, {}, "16"},
        {"medium BETWEEN {20, 40}", {}, {}, "234"},
        {"NOT (medium > 20)", {}, {}, "12"},
        {"!(flag == YES) && medium != 50", {}, {}, "23"},
        {"itemId IN %@", {CDValue(std::vector<CDValue>{CDValue("1"), CDValue("6"), CDValue("x")})}, {}, "16"},
        {"NOT (itemId IN %@)", {CDValue(std::vector<CDValue>{CDValue("1"), CDValue("6")})}, {}, "2345"},
        {"itemId IN %@", {CDValue(std::vector<CDValue>{})}, {}, ""},
        // Text that is not UTF-8 matches nothing and fails nothing.
        {"itemId IN %@", {CDValue(std::vector<CDValue>{CDValue(std::string("\xff\xfe")), CDValue("2")})}, {}, "2"},
        {"%K IN %@", {CDValue("itemId"), CDValue::json({"2", "3"})}, {}, "23"},
        {"text CONTAINS %@", {CDValue("mile")}, {}, "12"},
        {"text CONTAINS %@", {CDValue("Emile")}, {}, ""},
        {"text CONTAINS[c] %@", {CDValue("EMILE")}, {}, "2"},
        {"text CONTAINS[cd] %@", {CDValue("EMILE")}, {}, "12"},
        {"text contains[cd] %@", {CDValue("ecole")}, {}, "6"},
        {"text CONTAINS[cd] %@", {CDValue("zurich")}, {}, "4"},
        {"text CONTAINS[d] %@", {CDValue("Emile")}, {}, "1"},
        {"text CONTAINS %@", {CDValue("")}, {}, ""},
        {"text CONTAINS %@", {CDValue("%")}, {}, "3"},       // a LIKE wildcard is a plain character
        {"text CONTAINS %@", {CDValue("_")}, {}, "3"},
        {"text CONTAINS %@", {CDValue("e_i")}, {}, ""},
        {"text BEGINSWITH[cd] %@", {CDValue("e")}, {}, "126"},
        {"text BEGINSWITH %@", {CDValue("É")}, {}, "16"},
        {"text ENDSWITH[c] %@", {CDValue("ZOLA")}, {}, "1"},
        {"text LIKE %@", {CDValue("*trip")}, {}, "4"},
        {"text LIKE[c] %@", {CDValue("EMIL?")}, {}, "2"},
        {"text LIKE %@", {CDValue("100[%] *")}, {}, ""},  // a GLOB class in the pattern is literal
        {"text MATCHES %@", {CDValue("[0-9]+% .*")}, {}, "3"},
        {"folder.title == %@", {CDValue("Work")}, {}, "126"},
        {"folder.title ==[c] 'home'", {}, {}, "34"},
        {"folder.owner.name == 'Ann'", {}, {}, "126"},
        {"folder == nil", {}, {}, "5"},
        {"folder == %@", {CDValue(f.home)}, {}, "34"},
        {"folder != %@", {CDValue(f.home)}, {}, "1256"},
        {"folder IN %@", {CDValue(std::vector<CDValue>{CDValue(f.home), CDValue(f.work)})}, {}, "12346"},
        {"itemId == $VALUETOKEN", {}, {{"VALUETOKEN", CDValue("4")}}, "4"},
        {"itemId IN $VALUETOKEN", {}, {{"VALUETOKEN", CDValue::json({"4", "5"})}}, "45"},
        {"flag == NO AND (itemId IN $IDS OR text in $TEXTS)", {},
         {{"IDS", CDValue(std::vector<CDValue>{CDValue("2")})}, {"TEXTS", CDValue(std::vector<CDValue>{CDValue("100% sure_thing")})}},
         "23"},
        {"TRUEPREDICATE", {}, {}, "123456"},
        {"FALSEPREDICATE", {}, {}, ""},
        {"SELF == %@", {CDValue(f.home)}, {}, ""},
    };
    for (auto& c : cases) {
        auto p = NSPredicate::predicateWithFormat(c.format, c.args);
        // Gives a new predicate, which both the SQL and the memory check below then use.
        if (!c.variables.empty()) p = p->predicateWithSubstitutionVariables(c.variables);
        NSError error;
        // Note and Task are kinds of Item, so one request covers all six rows.
        NSFetchRequest r("Item");
        r.setPredicate(p);
        auto sqlResult = f.context->executeFetchRequest(r, &error);
        // A format that cannot run as SQL ends the test here, as there is no result to compare.
        // Wrong rows are just noted, and the remaining cases still run.
        ASSERT_TRUE(sqlResult) << c.format << ": " << error.userInfo().dump();
        std::vector<NSManagedObjectPtr> memory;
        // Fetches everything without the predicate and filters in memory. For "medium BETWEEN {20,
        // 40}" this keeps 20, 30 and 40, both ends included, which gives "234".
        for (auto& o : fetch(f.context, "Item")) {
            if (p->evaluateWithObject(o)) memory.push_back(o);
        }
        EXPECT_EQ(ids(*sqlResult), c.expected) << "SQL: " << c.format;
        EXPECT_EQ(ids(memory), c.expected) << "memory: " << c.format;
        // Works because each id is one character: "146" stands for three rows. The count must
        // agree with the fetch under the same predicate.
        EXPECT_EQ(f.context->countForFetchRequest(r), c.expected.size()) << c.format;
    }
}

TEST(PredicateTest, ToManyQuantifiersAndCount) {
    Fixture f = makeData();
    struct Case {
        std::string format;
        std::vector<CDValue> args;
        std::string expected;  // folder titles, sorted, comma-joined
    };
    // Work's items have the flags yes, no, yes and medium 10, 20, 60; Home's have no, yes and 30,
    // 40. ALL fails for both folders because each has an unset flag, NONE because each has a set
    // one. "medium > 30" holds for an item in both, so its negation leaves nothing, while "medium
    // > 40" is met by the 60 in Work alone.
    std::vector<Case> cases = {
        {"ANY items.text CONTAINS[cd] %@", {CDValue("zola")}, "Work"},
        {"ANY items.itemId == %@", {CDValue("4")}, "Home"},
        {"ANY items.itemId IN %@", {CDValue(std::vector<CDValue>{CDValue("1"), CDValue("3")})}, "Home,Work"},
        {"ALL items.flag == YES", {}, ""},
        {"NONE items.flag == YES", {}, ""},
        {"NOT (ANY items.medium > 30)", {}, ""},
        {"ANY items.medium > 40", {}, "Work"},
        {"items.@count > %d", {CDValue(2)}, "Work"},
        {"items.@count == 2", {}, "Home"},
        {"owner.name == 'Ann'", {}, "Work"},
        {"owner == nil", {}, "Home"},
    };
    for (auto& c : cases) {
        auto p = NSPredicate::predicateWithFormat(c.format, c.args);
        // Both sides sort by title, so the joined names can be compared as strings: Home comes
        // before Work.
        auto sqlResult = fetch(f.context, "Folder", p, {NSSortDescriptor("title", true)});
        std::string got;
        for (auto& o : sqlResult) got += (got.empty() ? "" : ",") + o->valueForKey("title").stringValue();
        std::string memory;
        for (auto& o : fetch(f.context, "Folder", nullptr, {NSSortDescriptor("title", true)})) {
            // The quantifiers are evaluated here over the folder's loaded items, without SQL.
            if (p->evaluateWithObject(o)) memory += (memory.empty() ? "" : ",") + o->valueForKey("title").stringValue();
        }
        EXPECT_EQ(got, c.expected) << "SQL: " << c.format;
        EXPECT_EQ(memory, c.expected) << "memory: " << c.format;
    }
}

TEST(PredicateTest, OneTemplateManyValues) {
    Fixture f = makeData();
    auto t = NSPredicate::predicateWithFormat("itemId == $VALUETOKEN");
    // Substitution leaves the template as it is, so a second predicate with another value can be
    // made from it.
    auto a = t->predicateWithSubstitutionVariables({{"VALUETOKEN", CDValue("1")}});
    auto b = t->predicateWithSubstitutionVariables({{"VALUETOKEN", CDValue("2")}});
    EXPECT_EQ(ids(fetch(f.context, "Item", a)), "1");
    EXPECT_EQ(ids(fetch(f.context, "Item", b)), "2");
    // A value that looks like SQL is only a value.
    auto evil = t->predicateWithSubstitutionVariables({{"VALUETOKEN", CDValue("1' OR '1'='1")}});
    // The whole string is compared with itemId, and no item has such an id.
    EXPECT_EQ(ids(fetch(f.context, "Item", evil)), "");
    NSPredicate::SQL sql;
    ASSERT_TRUE(evil->sqlForEntity(f.coordinator->managedObjectModel()->entityNamed("Item"), sql));
    // The value is not written into the condition's text but handed over as its one parameter, so
    // quotes or keywords in it cannot change the condition.
    EXPECT_EQ(sql.where.find("OR"), std::string::npos);
    EXPECT_EQ(sql.parameters.size(), 1u);
}

TEST(PredicateTest, PlainValuesAndBadFormats) {
    // Without an object, SELF is the value itself. "ZUR" is found in "Zürich" only because both
    // options are given: c for the capitals, d for the ü.
    auto p = NSPredicate::predicateWithFormat("SELF CONTAINS[cd] %@", {CDValue("ZUR")});
    EXPECT_TRUE(p->evaluateWithValue(CDValue("Zürich")));
    EXPECT_FALSE(p->evaluateWithValue(CDValue("Bern")));
    auto m = NSPredicate::predicateWithFormat("SELF MATCHES %@", {CDValue("[a-z]+@[a-z]+")});
    EXPECT_TRUE(m->evaluateWithValue(CDValue("a@b")));
    // MATCHES must cover the whole value. "a@b" would fit, but the final dot is left over.
    EXPECT_FALSE(m->evaluateWithValue(CDValue("a@b.")));
    // "name == %@" is in the list because no argument is passed for its placeholder.
    const char* bad[] = {"name ==", "name === 'x'", "(name == 'x'", "name == %@", "name IN", "'x' == "};
    // A bad format throws when the predicate is made, not when it is first used.
    for (auto b : bad) EXPECT_THROW(NSPredicate::predicateWithFormat(b), std::invalid_argument) << b;
    // A predicate naming a property the entity lacks fails the fetch, not the program.
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    NSFetchRequest r("Item");
    // This parses, because the format alone does not say which entity it is for. The name is
    // looked up when the request runs against Item.
    r.setPredicate(NSPredicate::predicateWithFormat("nosuch == 1"));
    NSError error;
    // Called directly, as the fetch helper would record the expected error as a test failure.
    EXPECT_FALSE(ctx->executeFetchRequest(r, &error));
    EXPECT_EQ(error.code(), NSCoreDataError);
}
