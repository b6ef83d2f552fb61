#pragma once
// A pool of views that lists and text views take their small parts from and give back, so that
// scrolling does not make a new view for every row: a class is registered under an identifier,
// dequeue hands out a pooled view of that identifier (after its prepareForReuse) or a new one,
// enqueue gives a view back. One default queue serves the process; it is used on the main thread.

#include "Platform/UIKit/UIView.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What a pooled view may answer; every member has a default.
class ReusableView {
public:
    virtual ~ReusableView() = default;
    // Called as the view leaves the pool, before it is handed out again.
    virtual void prepareForReuse() {}
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(const std::string& identifier) { reuseIdentifier_ = identifier; }

private:
    std::string reuseIdentifier_;
};

class ReusableViewQueue {
public:
    using Factory = std::function<std::shared_ptr<UIView>(const std::string& reuseIdentifier)>;
    // Views kept per identifier at most; more given back are let go.
    static constexpr std::size_t kMaximumQueuedPerIdentifier = 256;

    static ReusableViewQueue& defaultQueue();

    void registerClassForReuseIdentifier(Factory factory, const std::string& identifier);
    // T is made with T::initWithReuseIdentifier(identifier).
    template <class T>
    void registerClass(const std::string& identifier) {
        registerClassForReuseIdentifier([](const std::string& id) -> std::shared_ptr<UIView> { return T::initWithReuseIdentifier(id); },
                                        identifier);
    }
    bool isRegistered(const std::string& identifier) const { return factories_.count(identifier) > 0; }

    // A pooled view of the identifier, prepared for reuse, or a new one from its class; none for an
    // identifier nothing was registered under and nothing was pooled under.
    std::shared_ptr<UIView> dequeueReusableObjectWithIdentifier(const std::string& identifier);
    // Gives a view back under its reuse identifier (the identifier it was dequeued with when it
    // carries none); it is taken off its superview first. A view given back twice is pooled once.
    void enqueueReusableObject(const std::shared_ptr<UIView>& view, const std::string& identifier = {});
    std::size_t countOfQueuedObjectsWithIdentifier(const std::string& identifier) const;
    void removeAllQueuedObjects();

    // Tests: no registrations, nothing pooled.
    void resetForTesting();

private:
    std::map<std::string, Factory, std::less<>> factories_;
    std::map<std::string, std::vector<std::shared_ptr<UIView>>, std::less<>> queued_;
};
