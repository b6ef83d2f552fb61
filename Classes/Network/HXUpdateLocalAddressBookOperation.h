#pragma once
// Mirrors the device address book into the store: people with their phone numbers and e-mail
// addresses, incrementally by modification time (or everything on a full refresh or when nothing
// is mirrored yet). A unified card is mirrored once, under its smallest record id; the user's own
// card is never mirrored. The scan never deletes. At its end it asks for the contact upload.

#include "Classes/Network/HXBaseOperation.h"
#include "Platform/Foundation/NSLock.h"

#include <functional>

inline constexpr const char* kHXLastAddressBookScanKey = "HXLastAddressBookScan";
inline constexpr const char* kHXLastContactsRefreshForDisplayKey = "lastContactsRefreshForDisplay";

class HXUpdateLocalAddressBookOperation : public HXBaseOperation {
public:
    // Keeps two scans apart.
    static NSLock& addLock();

    bool doFullRefresh() const { return doFullRefresh_; }
    void setDoFullRefresh(bool full) { doFullRefresh_ = full; }

    void performOperation() override;

    // The contact upload the scan asks for when the settings' server sync is on (set by the
    // application task manager).
    static void setSyncContactsToServerHandler(std::function<void()> handler);

private:
    bool doFullRefresh_ = false;
};
