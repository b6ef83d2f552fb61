// Counts the HTTP requests in flight and decides whether the status bar's network activity
// indicator should show. The application installs a subclass that shows the wish
// (`updateNetworkActivityIndicatorVisibility`); counting starts once the manager is enabled.
#pragma once

#include <atomic>
#include <memory>

namespace Net {

class NetworkActivityIndicatorManager {
public:
    NetworkActivityIndicatorManager() = default;
    virtual ~NetworkActivityIndicatorManager() = default;

    // The process-wide manager (a plain one until the application installs its own).
    static std::shared_ptr<NetworkActivityIndicatorManager> sharedManager();
    static void setSharedManager(std::shared_ptr<NetworkActivityIndicatorManager> manager);

    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_.load(); }

    // The wish: enabled and at least one request in flight.
    bool isNetworkActivityIndicatorVisible() const;
    int activityCount() const { return count_.load(); }

    void incrementActivityCount();
    void decrementActivityCount();

    // Called on the network thread whenever the wish may have changed; the application's
    // subclass hands it to the main queue and sets the indicator. The base does nothing.
    virtual void updateNetworkActivityIndicatorVisibility() {}

    // The HTTP session reports each request's start and end here.
    static void requestDidStart();
    static void requestDidFinish();

private:
    std::atomic<bool> enabled_{false};
    std::atomic<int> count_{0};
};

}  // namespace Net
