#pragma once
// Drives the status bar's network activity indicator from the HTTP client's count of requests in
// flight: when the indicator shown differs from the manager's wish, the main queue sets it.

#include "Platform/Net/NetworkActivityIndicatorManager.h"

#include <atomic>
#include <memory>

class HXNetworkActivityIndicatorManager : public Net::NetworkActivityIndicatorManager {
public:
    // Installs the manager as the HTTP client's shared one (once) and answers it.
    static std::shared_ptr<HXNetworkActivityIndicatorManager> sharedManager();

    void updateNetworkActivityIndicatorVisibility() override;

    // The indicator as the application shows it (read by the status bar).
    bool applicationIndicatorVisible() const { return applicationIndicatorVisible_.load(); }

private:
    std::atomic<bool> applicationIndicatorVisible_{false};
};
