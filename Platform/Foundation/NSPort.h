#pragma once
// A communication port as the run loop sees it: an input source. A thread that attaches one to its
// run loop keeps that loop waiting for work instead of returning at once when it has no timers.

#include <memory>

class NSPort {
public:
    static std::shared_ptr<NSPort> port() { return std::make_shared<NSPort>(); }
};
