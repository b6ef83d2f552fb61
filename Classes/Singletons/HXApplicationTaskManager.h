#pragma once
// The application-wide tasks other parts of the program ask for. Only the store reset request
// is here so far; the task manager's own work (inbox refresh, unread badge, logout, the repair
// actions) is built with the session and application control.

#include <atomic>
#include <cstdint>
#include <functional>

class HXApplicationTaskManager {
public:
    static HXApplicationTaskManager& sharedManager();

    // Asks for the store to be stopped, destroyed and made again (after a file error); with the
    // flag, the user is told. Counted; the reset itself belongs to the repair actions.
    void resetCoreDataWithAlert(bool showAlert);

    // Test hooks.
    std::uint64_t resetCoreDataRequestCount() const { return resetRequests_.load(); }
    void setResetCoreDataHandler(std::function<void(bool)> handler);
    static void resetForTesting();

private:
    std::atomic<std::uint64_t> resetRequests_{0};
    std::function<void(bool)> handler_;
};
