#include "Classes/Network/HXAPIClient.h"

HXAPIClient& HXAPIClient::sharedV3Client() {
    static HXAPIClient client;
    return client;
}

void HXAPIClient::postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                   Success success, Failure failure) {
    Transport transport;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        transport = transport_;
    }
    if (transport) {
        transport("POST", path, parameters, std::move(success), std::move(failure));
        return;
    }
    if (failure) failure("no connection to the service");
}

void HXAPIClient::setTransportForTesting(Transport transport) {
    std::lock_guard<std::mutex> guard(mutex_);
    transport_ = std::move(transport);
}
