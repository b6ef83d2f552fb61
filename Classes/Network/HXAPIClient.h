#pragma once
// The REST client of the service, one shared instance per service base. So far only the form
// POST that the message like and unlike send, on the version-3 client; the requests themselves
// (headers, answers on the data queue, the bad-response counter) are built with the network
// layer. Until then a request is handed to the transport installed for tests, or answered as
// failed when there is none.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class HXAPIClient {
public:
    using Success = std::function<void(const nlohmann::json& responseObject)>;
    using Failure = std::function<void(const std::string& error)>;
    // What a request is handed to: method, path relative to the base, parameters, blocks.
    using Transport = std::function<void(const std::string& method, const std::string& path,
                                         const nlohmann::json& parameters, Success success, Failure failure)>;

    static HXAPIClient& sharedV3Client();

    void postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters, Success success,
                                          Failure failure);

    // Tests: the transport that answers requests (none: every request fails at once).
    void setTransportForTesting(Transport transport);

private:
    std::mutex mutex_;
    Transport transport_;
};
