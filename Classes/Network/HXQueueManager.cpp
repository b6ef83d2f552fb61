#include "Classes/Network/HXQueueManager.h"

// Both queues live until the process ends and are never destroyed: destroying one at exit joins
// its workers, and a worker in the middle of a save waits for the main thread to merge it, which
// is the thread running the exit, so neither would ever go on.
std::shared_ptr<NSOperationQueue> HXQueueManager::sharedOperationQueue() {
    static auto* queue = new std::shared_ptr<NSOperationQueue>(NSOperationQueue::create(4, "shared operations"));
    return *queue;
}

std::shared_ptr<NSOperationQueue> HXQueueManager::postOperationQueue() {
    static auto* queue = new std::shared_ptr<NSOperationQueue>(NSOperationQueue::create(1, "posts"));
    return *queue;
}

bool HXQueueManager::isProcessingOperations() {
    return sharedOperationQueue()->operationCount() > 1 || postOperationQueue()->operationCount() > 1;
}

void HXQueueManager::cancelAllQueues() {
    sharedOperationQueue()->cancelAllOperations();
    postOperationQueue()->cancelAllOperations();
}
