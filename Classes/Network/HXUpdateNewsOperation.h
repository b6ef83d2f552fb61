#pragma once
// Fetches the news feed page ("web_views/news_feed" on the main client); a 200 answer marks the
// news unread and hands the page to the session store.

#include "Classes/Network/HXBaseOperation.h"

class HXUpdateNewsOperation : public HXBaseOperation {
public:
    // The request's parameters: "since" = the last news update in whole seconds, when known.
    static nlohmann::json requestParameters();
    static std::shared_ptr<HXUpdateNewsOperation> spawnWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate);

    void performOperation() override;
};
