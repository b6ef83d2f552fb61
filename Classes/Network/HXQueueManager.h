#pragma once
// The two process-wide operation queues: the shared queue (four at a time) and the serial post
// queue that sends messages and uploads photos and videos one at a time.

#include "Platform/Foundation/NSOperationQueue.h"

#include <memory>

class HXQueueManager {
public:
    static std::shared_ptr<NSOperationQueue> sharedOperationQueue();
    static std::shared_ptr<NSOperationQueue> postOperationQueue();
    // True when either queue holds more than one operation.
    static bool isProcessingOperations();
    static void cancelAllQueues();
};
