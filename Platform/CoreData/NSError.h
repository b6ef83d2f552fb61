#pragma once
// An error as the platform reports it: a domain, a code and a dictionary of details. The store
// reports the platform's file codes (256 read, 259 corrupt file, 512 write) for what SQLite
// reports as I/O, corruption, not-a-database and cannot-open, and the store's own codes for
// the rest.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSSQLiteErrorDomain = "NSSQLiteErrorDomain";

// The platform's file codes.
inline constexpr std::int64_t NSFileReadUnknownError = 256;
inline constexpr std::int64_t NSFileReadCorruptFileError = 259;
inline constexpr std::int64_t NSFileWriteUnknownError = 512;
// The store's own codes.
inline constexpr std::int64_t NSManagedObjectReferentialIntegrityError = 133000;
inline constexpr std::int64_t NSValidationMissingMandatoryPropertyError = 1570;
inline constexpr std::int64_t NSValidationRelationshipDeniedDeleteError = 1600;
inline constexpr std::int64_t NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr std::int64_t NSMigrationMissingSourceModelError = 134130;
inline constexpr std::int64_t NSPersistentStoreOpenError = 134080;
inline constexpr std::int64_t NSPersistentStoreSaveError = 134030;
inline constexpr std::int64_t NSCoreDataError = 134060;

class NSError {
public:
    NSError() = default;
    NSError(std::string domain, std::int64_t code, nlohmann::json userInfo = nlohmann::json::object())
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const nlohmann::json& userInfo() const { return userInfo_; }
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<description>\"", as the platform writes errors.
    std::string description() const;

    // A store error from an SQLite result code (primary or extended) met while reading or
    // writing, with SQLite's message in the details.
    static NSError fromSQLiteResult(int resultCode, bool writing, const std::string& message);

private:
    std::string domain_;
    std::int64_t code_ = 0;
    nlohmann::json userInfo_ = nlohmann::json::object();
};
