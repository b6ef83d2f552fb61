// The snapshot a save leaves behind: contexts fill objects from it, so after a save that changed
// only some columns it must still hold every other column as stored, to-ones included.
#include "CoreDataTestSupport.h"

using namespace coredata_test;

namespace {

struct SavedNote {
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    NSManagedObjectContextPtr context;
    NSManagedObjectPtr note;
    NSManagedObjectPtr folder;
    NSManagedObjectID noteID;
};

// A note in a folder, saved, then saved again with only its text changed (the to-one loaded and
// untouched in the context when the second save runs).
SavedNote saveNoteThenChangeOnlyItsText() {
    SavedNote s;
    s.coordinator = openCoordinator(storePath());
    if (!s.coordinator) return s;
    s.context = makeContext(s.coordinator);
    s.folder = s.context->insertNewObjectForEntityForName("Folder");
    s.folder->setValueForKey(CDValue("f1"), "folderId");
    s.note = s.context->insertNewObjectForEntityForName("Note");
    s.note->setValueForKey(CDValue("n1"), "itemId");
    s.note->setValueForKey(CDValue("first"), "text");
    s.note->setObjectForKey(s.folder, "folder");
    NSError error;
    EXPECT_TRUE(s.context->save(&error)) << error.description();
    EXPECT_EQ(s.note->objectForKey("folder"), s.folder);

    s.note->setValueForKey(CDValue("second"), "text");
    EXPECT_TRUE(s.context->save(&error)) << error.description();
    s.noteID = s.note->objectID();
    return s;
}

void expectNoteInFolder(const NSManagedObjectContextPtr& ctx, const NSManagedObjectID& noteID, const char* why) {
    auto note = ctx->existingObjectWithID(noteID);
    ASSERT_TRUE(note) << why;
    EXPECT_EQ(note->valueForKey("text").stringValue(), "second") << why;
    auto folder = note->objectForKey("folder");
    ASSERT_TRUE(folder) << why;
    EXPECT_EQ(folder->valueForKey("folderId").stringValue(), "f1") << why;
    EXPECT_EQ(folder->managedObjectContext(), ctx.get()) << why;
    EXPECT_EQ(folder->objectsForKey("items").size(), 1u) << why;
}

}  // namespace

TEST(SnapshotAfterSaveTest, UnchangedToOneSurvivesInTheSavingContext) {
    auto s = saveNoteThenChangeOnlyItsText();
    ASSERT_TRUE(s.context);
    EXPECT_EQ(s.note->objectForKey("folder"), s.folder);
    expectNoteInFolder(s.context, s.noteID, "same context, no reset");
}

TEST(SnapshotAfterSaveTest, UnchangedToOneSurvivesAReset) {
    auto s = saveNoteThenChangeOnlyItsText();
    ASSERT_TRUE(s.context);
    // A second context still holds the row, so the saved snapshot stays in use after the reset.
    auto other = makeContext(s.coordinator);
    auto held = other->existingObjectWithID(s.noteID);
    ASSERT_TRUE(held);
    s.note.reset();
    s.folder.reset();
    s.context->reset();
    expectNoteInFolder(s.context, s.noteID, "after reset, by id");

    s.context->reset();
    auto notes = fetch(s.context, "Note");
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_TRUE(notes[0]->objectForKey("folder"));
    EXPECT_EQ(notes[0]->objectForKey("folder")->valueForKey("folderId").stringValue(), "f1");
}

TEST(SnapshotAfterSaveTest, UnchangedToOneReadsFromASecondContext) {
    auto s = saveNoteThenChangeOnlyItsText();
    ASSERT_TRUE(s.context);
    // The saving context keeps its objects (and so the saved snapshot) alive meanwhile.
    auto other = makeContext(s.coordinator);
    expectNoteInFolder(other, s.noteID, "second context, by id");
    auto third = makeContext(s.coordinator);
    auto notes = fetch(third, "Note");
    ASSERT_EQ(notes.size(), 1u);
    auto folder = notes[0]->objectForKey("folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->managedObjectContext(), third.get());
    EXPECT_EQ(folder->valueForKey("folderId").stringValue(), "f1");
}

// Saving the row once more from the second context, again without touching the to-one, keeps it.
TEST(SnapshotAfterSaveTest, UnchangedToOneSurvivesRepeatedSavesFromAnotherContext) {
    auto s = saveNoteThenChangeOnlyItsText();
    ASSERT_TRUE(s.context);
    auto other = makeContext(s.coordinator);
    auto note = other->existingObjectWithID(s.noteID);
    ASSERT_TRUE(note);
    ASSERT_TRUE(note->objectForKey("folder"));
    note->setValueForKey(CDValue(true), "flag");
    NSError error;
    ASSERT_TRUE(other->save(&error)) << error.description();
    other->reset();
    auto again = other->existingObjectWithID(s.noteID);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->valueForKey("flag").boolValue());
    ASSERT_TRUE(again->objectForKey("folder"));
    EXPECT_EQ(again->objectForKey("folder")->valueForKey("folderId").stringValue(), "f1");
}
