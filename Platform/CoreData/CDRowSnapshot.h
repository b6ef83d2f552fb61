#pragma once
// The last saved state of one row, as the coordinator keeps it: the row's entity, id and
// version and one value per column of its table. Shared read-only between contexts.

#include "Platform/CoreData/CDValue.h"

#include <cstdint>
#include <vector>

class NSEntityDescription;

struct CDRowSnapshot {
    const NSEntityDescription* entity = nullptr;
    std::int64_t rowID = 0;
    std::int64_t version = 0;
    std::vector<CDValue> values;
};
