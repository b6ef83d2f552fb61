/*
 * Words errors for people and logs, and turns SQLite result codes into the platform's domain and
 * codes. The full description is built on the localized one.
 */
#include "Platform/CoreData/NSError.h"

#include <sqlite3.h>

std::string NSError::localizedDescription() const {
    // The key is checked first because operator[] on a const JSON object requires it to exist.
    if (userInfo_.is_object() && userInfo_.contains("NSLocalizedDescription") &&
        userInfo_["NSLocalizedDescription"].is_string()) {
        return userInfo_["NSLocalizedDescription"].get<std::string>();
    }
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string NSError::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

NSError NSError::fromSQLiteResult(int resultCode, bool writing, const std::string& message) {
    // Extended codes keep the primary code in the low byte: 266, a failed read, gives 10,
    // SQLITE_IOERR. The details below keep the full code.
    int primary = resultCode & 0xff;
    std::int64_t code = NSCoreDataError;
    switch (primary) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: code = NSFileReadCorruptFileError; break;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_PERM: code = writing ? NSFileWriteUnknownError : NSFileReadUnknownError; break;
        default: code = writing ? NSPersistentStoreSaveError : NSCoreDataError; break;
    }
    nlohmann::json info = {{"NSSQLiteErrorDomain", resultCode}, {"reason", message}};
    return NSError(NSCocoaErrorDomain, code, info);
}
