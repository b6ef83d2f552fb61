#include "Classes/Network/HXQueueManager.h"

std::shared_ptr<NSOperationQueue> HXQueueManager::sharedOperationQueue() {
    static std::shared_ptr<NSOperationQueue> queue = NSOperationQueue::create(4, "shared operations");
    return queue;
}

std::shared_ptr<NSOperationQueue> HXQueueManager::postOperationQueue() {
    static std::shared_ptr<NSOperationQueue> queue = NSOperationQueue::create(1, "posts");
    return queue;
}

bool HXQueueManager::isProcessingOperations() {
    return sharedOperationQueue()->operationCount() > 1 || postOperationQueue()->operationCount() > 1;
}

void HXQueueManager::cancelAllQueues() {
    sharedOperationQueue()->cancelAllOperations();
    postOperationQueue()->cancelAllOperations();
}
