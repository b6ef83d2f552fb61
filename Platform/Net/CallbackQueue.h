// Where the network layer delivers a callback: the queue or thread the caller chose (the main
// queue, the data queue, the chat queue...), given as a DispatchQueue or as any function that
// takes a block. The network threads never run a caller's block themselves unless the caller asks
// for that with `immediate()`. When none is set, blocks go to the main queue.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace Net {

class CallbackQueue {
public:
    using Block = std::function<void()>;
    using Post = std::function<void(Block)>;

    CallbackQueue() = default;
    explicit CallbackQueue(Post post) : post_(std::move(post)) {}

    // Any queue with `async(std::function<void()>)` held by a shared_ptr: DispatchQueue::main(),
    // DispatchQueue::createSerial(...), the background manager's queues.
    template <typename Queue, typename = decltype(std::declval<Queue&>().async(Block{}))>
    CallbackQueue(std::shared_ptr<Queue> queue) {  // NOLINT: implicit on purpose
        if (queue) {
            post_ = [queue = std::move(queue)](Block block) { queue->async(std::move(block)); };
        }
    }

    // Runs blocks on the network thread that produced them: only for callers whose blocks are
    // short and thread-safe (tests, the synchronous wait).
    static CallbackQueue immediate() {
        return CallbackQueue([](Block block) { block(); });
    }

    bool isSet() const { return static_cast<bool>(post_); }
    explicit operator bool() const { return isSet(); }

    void async(Block block) const {
        if (post_) {
            post_(std::move(block));
        } else {
            block();
        }
    }

private:
    Post post_;
};

}  // namespace Net
