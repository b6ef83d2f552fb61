#pragma once
// The nearby-users manager the task manager hands out: advertising the signed-in user to devices
// close by, listening for theirs while the contact picker is on screen, and the users found since
// listening started. Every operation of this base does nothing and reports no or none; the beacon
// and the Bluetooth LE kinds fill them in.
//
// What both kinds share lives here too: the list of users found (replaced by a new list on every
// addition, so a reader's list never changes under it; none while not listening), the ids already
// listed, and the look-up of an id that is not a known contact. Ids are read as unsigned 32-bit
// numbers and written as unsigned decimals, so ids of 2^31 and more are neither negative nor cut.
// The look-up remembers per id what is in flight, what was found and what failed lately, so a
// device heard every second does not make a request every second.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CBPeripheralManager;
class HXUser;

inline constexpr const char* kHXBluetoothProximityDiscoveredUsersChanged = "HXBluetoothProximityDiscoveredUsersChanged";

class HXBluetoothProximityManager : public std::enable_shared_from_this<HXBluetoothProximityManager> {
public:
    using UserList = std::vector<std::shared_ptr<HXUser>>;

    virtual ~HXBluetoothProximityManager();

    virtual void startBroadcasting() {}
    // Both kinds stop their advertisement the same way; the base has no radio and does nothing.
    virtual void stopBroadcasting();
    virtual bool isBroadcasting() const { return broadcasting_.load(); }
    virtual void startListening() {}
    virtual void stopListening() {}
    virtual bool isListening() const { return false; }
    virtual bool trackingIsSupported() const { return false; }
    // None while not listening; readers treat none as empty. Main thread only.
    virtual std::shared_ptr<const UserList> discoveredUsers() const { return nullptr; }
    virtual std::shared_ptr<CBPeripheralManager> peripheralManager() const { return nullptr; }

    // ---- shared by the kinds (main thread) ----
    // Yes when the user's id was not listed yet (and is now); the caller appends the user.
    bool addUser(const std::shared_ptr<HXUser>& user);
    // The signed-in user's id as an unsigned 32-bit number; none signed out or when it is no such number.
    static std::optional<std::uint32_t> signedInUserNumber();
    // A user-id text read whole as an unsigned 32-bit number ("-1" is 4294967295, as the bits go).
    static std::optional<std::uint32_t> userNumberFromString(const std::string& text);
    static std::string stringFromUserNumber(std::uint32_t number) { return std::to_string(number); }

    // How long an id whose look-up failed is left alone before it is asked for again.
    static constexpr double kFailedLookupRetryDelay = 30.0;
    // What the look-up cache holds for an id (for tests and the diagnostics).
    enum class LookupState { None, InFlight, Resolved, Failed };
    LookupState lookupStateForUserId(const std::string& userId) const;
    // How many requests for users the manager has made (diagnostics and tests).
    int userRequestCount() const { return userRequests_.load(); }

protected:
    HXBluetoothProximityManager() = default;
    template <class T>
    std::shared_ptr<T> selfAs() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T>
    std::weak_ptr<T> weakSelfAs() {
        return selfAs<T>();
    }

    // A new empty list and id set (listening starts), or none of both (listening stops).
    void beginDiscovery();
    void endDiscovery();
    bool hasListed(const std::string& userId) const;
    // Adds the stored user (main context) when it is not listed yet, and tells the picker.
    void listStoredUser(const std::shared_ptr<HXUser>& user);
    // Resolves an id that no contact knows: from the store when an earlier look-up stored it,
    // else GET "users/<id>" unless one is in flight or failed lately. Main thread.
    void lookUpUserId(const std::string& userId);
    // Signed in before the user's id is known (a session restored from its token alone): advertise
    // once the user record arrives, if advertising is still wanted then.
    void broadcastWhenTheUserIdIsKnown();
    // The radio's new state, as both kinds take it: nothing is on the air unless it is on, and
    // when it comes back on while the application wants to be seen it advertises again (a first
    // report after start-up is left to the start's own retry). Called on the peripheral's queue.
    void peripheralStateChanged(int state);
    // Asked to advertise and not told to stop (so Bluetooth coming back on, or the user's id
    // arriving, advertises again).
    std::atomic<bool> wantsBroadcasting_{false};
    std::atomic<bool> broadcasting_{false};
    std::atomic<int> lastPeripheralState_{0};  // the peripheral queue's last report
    // Whether the manager still listens (read off the main thread by answers).
    std::atomic<bool> listening_{false};
    std::shared_ptr<const UserList> discoveredUsers_;
    std::optional<std::set<std::string>> discoveredUserIDs_;

private:
    struct Lookup {
        LookupState state = LookupState::None;
        double failedAt = 0;
    };
    void lookupFinished(const std::string& userId, const std::optional<std::string>& storedId);
    std::map<std::string, Lookup> lookups_;
    std::atomic<bool> waitingForUserId_{false};
    std::atomic<int> userRequests_{0};
};
