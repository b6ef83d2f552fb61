#pragma once
// Told when an operation's run starts and ends, on the thread the operation runs on. The outcome is
// read from the operation's failed, failureDescription and itemsAdded.

class HXBaseOperation;

class HXBaseOperationDelegate {
public:
    virtual ~HXBaseOperationDelegate() = default;
    virtual void startingOperation(HXBaseOperation& operation) {}
    virtual void finishedOperation(HXBaseOperation& operation) {}
};
