/*
 * Keeps a shared contacts file of vCards, with each book handle holding a private snapshot plus
 * pending additions, removals and edits. Loading replaces the snapshot; saving takes a file lock,
 * rereads the file, lays the pending work over what is there now, writes it back and refreshes the
 * snapshot from the result. A sibling state file remembers the highest record id handed out, so
 * ids survive deletions. Access is decided by a status in the user defaults, which has to be
 * authorized before a handle can add or save. An optional folder watcher announces changes by
 * other programs, using a process-wide stamp to leave out this process's own writes.
 */
#include "Platform/System/ABAddressBook.h"

#include "Platform/System/FileWatcher.h"
#include "Platform/System/VCard.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/NSUUID.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kStatusKey = "AddressBookAuthorizationStatus";
constexpr const char* kAnswerKey = "AddressBookAccessAnswer";
constexpr const char* kPathKey = "AddressBookPath";
constexpr const char* kSortKey = "AddressBookSortOrdering";

// The identity of the file as this process last wrote it, so the watcher can tell our own
// writes from another program's.
struct FileStamp {
    ino_t inode = 0;
    int64_t mtimeNs = 0;
    // No real file has size -1, so a default stamp never equals that of an existing file; it
    // stands for "no file".
    off_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

// Guards gOwnStamp, which both a save and the watcher's callback write.
std::mutex gStampMutex;
FileStamp gOwnStamp;
std::mutex gWatchMutex;
std::unique_ptr<FileWatcher> gWatcher;

// Gives the default stamp when stat fails. The time is folded into one number of nanoseconds: 2 s
// and 5 ns become 2000000005.
FileStamp stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

// Holds an exclusive lock between processes for as long as the object lives. It locks a separate
// ".lock" file beside the book, so the lock does not depend on the book existing or staying the
// same file.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it
        // the lock.
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        // Closing the only descriptor also releases the flock. The lock file itself stays on disk
        // for the next user.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

struct FileContents {
    // False means something is at the path but could not be taken as a book. This is kept apart
    // from an empty book because mergeAndWrite would otherwise replace contents it never saw.
    bool readable = true;
    VCard::ReadResult cards;
};

FileContents readFile(const std::string& path) {
    FileContents contents;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return contents;   // no file yet: an empty book
    // The size is checked before reading, so an oversized file is turned down without being loaded
    // into memory.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > VCard::kMaxFileBytes) {
        contents.readable = false;
        return contents;
    }
    auto text = FileSystem::readFile(path);
    if (!text) {
        contents.readable = false;
        return contents;
    }
    contents.cards = VCard::read(*text);
    return contents;
}

// Returns 0 when the state file is missing, malformed or lacks an integer. That is harmless to the
// caller, which raises the value to the highest id found among the cards.
ABRecordID readHighWater(const std::string& path) {
    auto text = FileSystem::readFile(path + ".state");
    if (!text) return 0;
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // falls into the 0 case.
    auto state = nlohmann::json::parse(*text, nullptr, false);
    if (!state.is_object() || !state["highestRecordID"].is_number_integer()) return 0;
    return state["highestRecordID"].get<ABRecordID>();
}

bool writeHighWater(const std::string& path, ABRecordID value) {
    return FileSystem::writeAtomically(path + ".state", nlohmann::json{{"highestRecordID", value}}.dump(), 0600);
}

void postChange(bool external) {
    NSNotificationCenter::defaultCenter().postNotificationName(kABAddressBookChangedNotification, nullptr,
                                                               nlohmann::json{{"external", external}});
}

const char* statusText(ABAuthorizationStatus s) {
    switch (s) {
        case ABAuthorizationStatus::NotDetermined: return "not-determined";
        case ABAuthorizationStatus::Restricted: return "restricted";
        case ABAuthorizationStatus::Denied: return "denied";
        case ABAuthorizationStatus::Authorized: return "authorized";
    }
    return "not-determined";
}

}  // namespace

// Writes the merged people of the file with this handle's changes; assigns record ids.
bool ABAddressBook::mergeAndWrite(const std::string& path, std::vector<std::shared_ptr<ABPerson>>& changed,
                                  std::vector<std::shared_ptr<ABPerson>>& added, const std::set<ABRecordID>& removed,
                                  std::string* error) {
    // The folder must exist before the lock is taken, since the lock file is created inside it.
    FileSystem::createDirectory(std::filesystem::path(path).parent_path().string());
    FileLock lock(path);
    // Read under the lock, not taken from the handle's snapshot, so that cards saved by others
    // since the handle loaded are kept.
    FileContents current = readFile(path);
    if (!current.readable) {
        if (error) *error = "the address book file cannot be read";
        return false;
    }
    // New ids start above all three sources. With 9 in the state file and 7 the highest card id,
    // the next person gets 10, and 8 and 9 are not reused even if their cards were deleted.
    ABRecordID highest = readHighWater(path);
    for (const auto& p : current.cards.people) highest = std::max(highest, p->recordID());
    for (const auto& p : changed) highest = std::max(highest, p->recordID());

    std::vector<std::shared_ptr<ABPerson>> result;
    // The file's order is kept. A removal wins over an edit of the same person, and an edited
    // person whose card has gone from the file is not brought back.
    for (auto& p : current.cards.people) {
        if (p->recordID() != kABRecordInvalidID && removed.count(p->recordID())) continue;
        auto mine = std::find_if(changed.begin(), changed.end(),
                                 [&](const auto& c) { return c->recordID() != kABRecordInvalidID && c->recordID() == p->recordID(); });
        if (mine != changed.end()) (*mine)->changed_ = true;
        result.push_back(mine != changed.end() ? *mine : p);
    }
    // These objects are the same ones already placed in result, because a card without an id
    // matches neither a removal nor an edit; numbering them here therefore numbers what gets
    // written.
    for (auto& p : current.cards.people) {
        if (p->recordID() == kABRecordInvalidID) {   // cards from elsewhere
            p->recordID_ = ++highest;
            p->changed_ = true;
        }
    }
    for (auto& p : added) {
        p->recordID_ = ++highest;
        result.push_back(p);
    }
    for (auto& p : added) p->changed_ = true;
    for (auto& p : result) {
        if (p->uid().empty()) {
            p->uid_ = NSUUID::UUID().UUIDString();
            p->changed_ = true;
        }
    }
    std::string text;
    for (auto& p : result) {
        std::string card = VCard::write(*p);
        p->originalText_ = card;
        text += card;
    }
    // Cards the reader could not turn into people are carried over at the end, so a save does not
    // lose them.
    for (const auto& skipped : current.cards.skippedCardTexts) text += VCard::writeSkipped(skipped);
    // The counter goes first, and its failure stops the second write, so the cards are never
    // replaced while the counter lags behind their ids. If only the cards fail, the cost is a gap
    // in the numbering.
    if (!writeHighWater(path, highest) || !FileSystem::writeAtomically(path, text, 0600)) {
        if (error) *error = "the address book file cannot be written";
        return false;
    }
    {
        // Taken while the file lock is still held, so another process using the same lock cannot
        // replace the file between the write and the stamp.
        std::lock_guard<std::mutex> guard(gStampMutex);
        gOwnStamp = stampOf(path);
    }
    // Cleared only after both writes succeeded; a failed save leaves the flags set.
    for (auto& p : result) p->changed_ = false;
    return true;
}

// Looks in the user defaults first, then a non-empty environment variable, then the documents
// folder. It is worked out anew on each call, so a changed setting takes effect at the next load
// or save.
std::string ABAddressBook::filePath() {
    std::string setting = NSUserDefaults::standardUserDefaults().stringForKey(kPathKey);
    if (!setting.empty()) return setting;
    const char* env = std::getenv("HUXLO_ADDRESS_BOOK");
    if (env != nullptr && *env != 0) return env;
    return FileSystem::documentsDirectory() + "/AddressBook.vcf";
}

ABAuthorizationStatus ABAddressBook::authorizationStatus() {
    std::string value = NSUserDefaults::standardUserDefaults().stringForKey(kStatusKey);
    if (value == "authorized") return ABAuthorizationStatus::Authorized;
    if (value == "denied") return ABAuthorizationStatus::Denied;
    if (value == "restricted") return ABAuthorizationStatus::Restricted;
    // A missing or unknown value counts as not yet decided.
    return ABAuthorizationStatus::NotDetermined;
}

void ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus status) {
    NSUserDefaults::standardUserDefaults().setStringForKey(statusText(status), kStatusKey);
}

// Settles an undecided status once and stores it, so later calls repeat the stored outcome. The
// completion is run asynchronously on the global queue, even when the answer is already known.
void ABAddressBook::requestAccessWithCompletion(std::function<void(bool, const std::string&)> completion) {
    ABAuthorizationStatus status = authorizationStatus();
    bool granted;
    if (status == ABAuthorizationStatus::NotDetermined) {
        auto answer = NSUserDefaults::standardUserDefaults().objectForKey(kAnswerKey);
        // No stored answer counts as consent; only an answer that reads as false denies access.
        granted = answer.is_null() || NSUserDefaults::boolValue(answer);
        setAuthorizationStatus(granted ? ABAuthorizationStatus::Authorized : ABAuthorizationStatus::Denied);
    } else {
        granted = status == ABAuthorizationStatus::Authorized;
    }
    std::string error = granted ? "" : "access to the address book was not granted";
    DispatchQueue::global()->async([completion, granted, error] {
        if (completion) completion(granted, error);
    });
}

ABPersonSortOrdering ABAddressBook::personSortOrdering() {
    return NSUserDefaults::standardUserDefaults().integerForKey(kSortKey) == 1 ? ABPersonSortOrdering::ByLastName
                                                                               : ABPersonSortOrdering::ByFirstName;
}

std::string ABAddressBook::copyLocalizedLabel(const std::string& label) { return label; }

std::shared_ptr<ABAddressBook> ABAddressBook::createWithOptions(std::string* error) {
    ABAuthorizationStatus status = authorizationStatus();
    if (status == ABAuthorizationStatus::Denied || status == ABAuthorizationStatus::Restricted) {
        if (error) *error = "access to the address book is not allowed";
        return nullptr;
    }
    std::shared_ptr<ABAddressBook> book(new ABAddressBook());
    // The empty handle stays usable: once access is granted, revert() fills it.
    if (status == ABAuthorizationStatus::NotDetermined) return book;   // sees no one until granted
    if (!book->load(error)) return nullptr;
    return book;
}

// Discards pending additions and removals before reading. On an unreadable file the handle is left
// empty and marked so that adding, removing and saving are refused.
bool ABAddressBook::load(std::string* error) {
    people_.clear();
    added_.clear();
    removed_.clear();
    std::string path = filePath();
    FileContents contents = readFile(path);
    if (!contents.readable) {
        if (error) *error = "the address book file cannot be read";
        readable_ = false;
        return false;
    }
    readable_ = true;
    skipped_ = contents.cards.skippedCards;
    bool needsIds = std::any_of(contents.cards.people.begin(), contents.cards.people.end(),
                                [](const auto& p) { return p->recordID() == kABRecordInvalidID; });
    if (needsIds) {
        // Cards written by another program get their record ids once, written back at once.
        std::vector<std::shared_ptr<ABPerson>> none;
        // Passing no changes makes the merge do nothing but assign the missing ids and uids. If it
        // fails, the people already read are still shown, without ids.
        if (mergeAndWrite(path, none, none, {}, error)) {
            // The merge numbered its own parsed copy, so the file is read again to pick up the
            // ids.
            contents = readFile(path);
            postChange(false);
        }
    }
    people_ = contents.cards.people;
    return true;
}

void ABAddressBook::revert() {
    if (authorizationStatus() == ABAuthorizationStatus::Authorized) load(nullptr);
}

// Pending removals vanish from here at once, while pending additions appear only after a save.
std::vector<std::shared_ptr<ABPerson>> ABAddressBook::allPeople() const {
    std::vector<std::shared_ptr<ABPerson>> all;
    for (const auto& p : people_)
        if (!removed_.count(p->recordID())) all.push_back(p);
    return all;
}

size_t ABAddressBook::personCount() const { return allPeople().size(); }

std::shared_ptr<ABPerson> ABAddressBook::personWithRecordID(ABRecordID recordID) const {
    if (recordID == kABRecordInvalidID || removed_.count(recordID)) return nullptr;
    for (const auto& p : people_)
        if (p->recordID() == recordID) return p;
    return nullptr;
}

std::vector<std::shared_ptr<ABPerson>> ABAddressBook::linkedPeople(const std::shared_ptr<ABPerson>& person) const {
    std::vector<std::shared_ptr<ABPerson>> linked;
    if (!person) return linked;
    if (person->linkKey().empty()) return {person};
    for (const auto& p : allPeople())
        if (p->linkKey() == person->linkKey()) linked.push_back(p);
    // A person still waiting to be saved is not among allPeople(), so it is added to its own group
    // here.
    if (std::find(linked.begin(), linked.end(), person) == linked.end()) linked.push_back(person);
    return linked;
}

bool ABAddressBook::addRecord(const std::shared_ptr<ABPerson>& person, std::string* error) {
    if (!person || !readable_ || authorizationStatus() != ABAuthorizationStatus::Authorized) {
        if (error) *error = "the address book cannot be changed";
        return false;
    }
    // Checked before the record id, because a failed save may already have numbered a pending
    // person, who must still count as pending.
    if (std::find(added_.begin(), added_.end(), person) != added_.end()) return true;
    if (person->recordID() != kABRecordInvalidID) {
        if (error) *error = "the person already belongs to an address book";
        return false;
    }
    added_.push_back(person);
    return true;
}

bool ABAddressBook::removeRecord(const std::shared_ptr<ABPerson>& person, std::string* error) {
    if (!person || !readable_) {
        if (error) *error = "the address book cannot be changed";
        return false;
    }
    auto pending = std::find(added_.begin(), added_.end(), person);
    if (pending != added_.end()) {
        // A person never saved is simply forgotten; there is no card to remove from the file.
        added_.erase(pending);
        return true;
    }
    if (!personWithRecordID(person->recordID())) {
        if (error) *error = "the person is not in this address book";
        return false;
    }
    removed_.insert(person->recordID());
    return true;
}

bool ABAddressBook::hasUnsavedChanges() const {
    if (!added_.empty() || !removed_.empty()) return true;
    return std::any_of(people_.begin(), people_.end(), [](const auto& p) { return p->hasChanges(); });
}

bool ABAddressBook::save(std::string* error) {
    if (!readable_ || authorizationStatus() != ABAuthorizationStatus::Authorized) {
        if (error) *error = "the address book cannot be changed";
        return false;
    }
    if (!hasUnsavedChanges()) return true;
    // Collected before the merge, which clears the flags that tell who changed.
    std::vector<std::shared_ptr<ABPerson>> changed;
    for (const auto& p : people_)
        if (p->hasChanges()) changed.push_back(p);
    std::string path = filePath();
    if (!mergeAndWrite(path, changed, added_, removed_, error)) return false;
    // The handle now shows the file as written, keeping its own objects where they remain.
    FileContents contents = readFile(path);
    std::vector<std::shared_ptr<ABPerson>> fresh;
    for (auto& p : contents.cards.people) {
        // Callers keep the objects they changed or added; everything else is the file's.
        std::shared_ptr<ABPerson> own;
        // Additions can be matched by id because the merge has just numbered them, so added_ must
        // not be cleared until this loop is done.
        for (const auto& list : {std::cref(changed), std::cref(added_)})
            for (const auto& o : list.get())
                if (o->recordID() == p->recordID()) own = o;
        fresh.push_back(own ? own : p);
    }
    people_ = fresh;
    added_.clear();
    removed_.clear();
    skipped_ = contents.cards.skippedCards;
    postChange(false);
    return true;
}

void ABAddressBook::startObservingExternalChanges() {
    std::lock_guard<std::mutex> guard(gWatchMutex);
    if (gWatcher) return;
    std::string path = filePath();
    std::filesystem::path file(path);
    std::string folder = file.parent_path().string();
    FileSystem::createDirectory(folder);
    std::string name = file.filename().string();
    // The folder is watched rather than the file, so the book may be missing at first or be
    // replaced later. The path is fixed here; a new setting is followed only after stopping and
    // starting again.
    gWatcher = std::make_unique<FileWatcher>(std::vector<std::string>{folder}, [path, name](const std::vector<std::string>& names) {
        if (std::find(names.begin(), names.end(), name) == names.end()) return;
        FileStamp now = stampOf(path);
        {
            std::lock_guard<std::mutex> g(gStampMutex);
            if (now == gOwnStamp) return;   // our own save, already announced
            // Remembering the new stamp makes several events for one outside change give a single
            // notification.
            gOwnStamp = now;
        }
        postChange(true);
    });
}

void ABAddressBook::stopObservingExternalChanges() {
    // Moved out under the mutex but destroyed after it is released, so the watcher's teardown
    // never runs with gWatchMutex held.
    std::unique_ptr<FileWatcher> watcher;
    {
        std::lock_guard<std::mutex> guard(gWatchMutex);
        watcher = std::move(gWatcher);
    }
}
