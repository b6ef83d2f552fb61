/*
 * Returned views wait in a pool for each identifier, last in, first out, and a registered factory
 * makes a new one when that pool is empty. The two maps are independent, so views pooled under an
 * identifier can be handed out even if no factory is registered for it.
 */
#include "Platform/UIKit/ReusableViewQueue.h"

#include <algorithm>

ReusableViewQueue& ReusableViewQueue::defaultQueue() {
    static ReusableViewQueue* queue = new ReusableViewQueue();   // views outlive static teardown
    return *queue;
}

void ReusableViewQueue::registerClassForReuseIdentifier(Factory factory, const std::string& identifier) {
    // An empty factory unregisters the identifier; views already pooled under it stay and can
    // still be dequeued.
    if (factory) factories_[identifier] = std::move(factory);
    else factories_.erase(identifier);
}

std::shared_ptr<UIView> ReusableViewQueue::dequeueReusableObjectWithIdentifier(const std::string& identifier) {
    auto it = queued_.find(identifier);
    if (it != queued_.end() && !it->second.empty()) {
        auto view = std::move(it->second.back());
        it->second.pop_back();
        if (auto* reusable = dynamic_cast<ReusableView*>(view.get())) reusable->prepareForReuse();
        return view;
    }
    auto factory = factories_.find(identifier);
    if (factory == factories_.end()) return nullptr;
    auto view = factory->second(identifier);
    // A new view that named itself keeps its name. Otherwise it is stamped here, so that a later
    // enqueue without an identifier finds the right pool.
    if (auto* reusable = dynamic_cast<ReusableView*>(view.get()); reusable && reusable->reuseIdentifier().empty())
        reusable->setReuseIdentifier(identifier);
    return view;
}

void ReusableViewQueue::enqueueReusableObject(const std::shared_ptr<UIView>& view, const std::string& identifier) {
    if (!view) return;
    std::string key = identifier;
    if (auto* reusable = dynamic_cast<ReusableView*>(view.get()); reusable && !reusable->reuseIdentifier().empty())
        key = reusable->reuseIdentifier();
    if (key.empty()) return;
    view->removeFromSuperview();
    auto& pool = queued_[key];
    // A view pooled twice would be handed to two owners at once. The search is linear, over 256
    // entries at most.
    if (std::find(pool.begin(), pool.end(), view) != pool.end()) return;
    if (pool.size() >= kMaximumQueuedPerIdentifier) return;
    pool.push_back(view);
}

std::size_t ReusableViewQueue::countOfQueuedObjectsWithIdentifier(const std::string& identifier) const {
    auto it = queued_.find(identifier);
    return it == queued_.end() ? 0 : it->second.size();
}

void ReusableViewQueue::removeAllQueuedObjects() { queued_.clear(); }

void ReusableViewQueue::resetForTesting() {
    queued_.clear();
    factories_.clear();
}
