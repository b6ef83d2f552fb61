#include "Classes/Network/HXUpdateNewsOperation.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXSettingsManager.h"

#include <cmath>

nlohmann::json HXUpdateNewsOperation::requestParameters() {
    nlohmann::json parameters = nlohmann::json::object();
    if (auto last = HXSettingsManager::sharedSettings().lastUpdatedNewsFeed()) {
        parameters["since"] = static_cast<std::int64_t>(std::trunc(last->timeIntervalSince1970()));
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
    // Lenient as to Unicode: invalid sequences are replaced rather than refusing the page.
    nlohmann::json page = nlohmann::json::parse(httpRequest->responseData(), nullptr, false);
    if (page.is_object()) {
        HXSettingsManager::sharedSettings().updateNewsFeedHTMLWithDictionary(page);
    }
}
