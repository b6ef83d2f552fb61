/*
 * Choosing an entity also copies its name; null clears both.
 */
#include "Platform/CoreData/NSFetchRequest.h"

#include "Platform/CoreData/NSEntityDescription.h"

void NSFetchRequest::setEntity(const NSEntityDescription* entity) {
    entity_ = entity;
    entityName_ = entity ? entity->name : std::string();
}
