#pragma once
// Merges the relationships the service made from one uploaded batch of address-book numbers
// (the answer of "relationships/batch/<id>", polled with back-off until it stops answering 444).
// A batch given up (no payload) merges nothing; the completion block runs either way.

#include "Classes/Network/HXBaseOperation.h"

class HXContactsImportBatchOperation : public HXBaseOperation {
public:
    void performOperation() override;
    std::string operationName() const override { return "HXContactsImportBatchOperation"; }
    int relationshipsMerged = 0;
};
