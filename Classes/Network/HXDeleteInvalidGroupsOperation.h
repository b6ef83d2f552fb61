#pragma once
// Removes the stored groups that the service's conversation list ("conversations" on the main
// client) no longer holds. An empty or failed answer never deletes anything.

#include "Classes/Network/HXBaseOperation.h"

class HXDeleteInvalidGroupsOperation : public HXBaseOperation {
public:
    void performOperation() override;
};
