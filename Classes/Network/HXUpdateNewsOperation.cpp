#include "Classes/Network/HXUpdateNewsOperation.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/NSString.h"

#include <algorithm>
#include <cmath>

nlohmann::json HXUpdateNewsOperation::requestParameters() {
    nlohmann::json parameters = nlohmann::json::object();
    if (auto last = HXSettingsManager::sharedSettings().lastUpdatedNewsFeed()) {
        // Held within 64 bits: the time came from the service and may be any number.
        parameters["since"] = clampedInteger<std::int64_t>(last->timeIntervalSince1970());
    }
    return parameters;
}

std::shared_ptr<HXUpdateNewsOperation> HXUpdateNewsOperation::spawnWithDelegate(
    std::weak_ptr<HXBaseOperationDelegate> delegate) {
    auto operation = std::make_shared<HXUpdateNewsOperation>();
    operation->setDelegate(std::move(delegate));
    HXAPIClient::sharedClient().getPathParametersAndOperation("web_views/news_feed", requestParameters(), operation);
    return operation;
}

void HXUpdateNewsOperation::performOperation() {
    if (!httpRequest || httpRequest->statusCode() != 200) return;
    HXSettingsManager::sharedSettings().setNewsUnread(true);
    // Lenient as to Unicode: ill-formed sequences become U+FFFD before parsing, rather than the
    // whole page being refused.
    const std::string body = NSString::fromUTF16(NSString::toUTF16(httpRequest->responseData()));
    nlohmann::json page = nlohmann::json::parse(body, nullptr, false);
    if (page.is_object()) {
        HXSettingsManager::sharedSettings().updateNewsFeedHTMLWithDictionary(page);
    }
}
