#pragma once
// A person as a contact list shows one: first and last name, a number of some kind, and the
// number's normalised form. Not stored.

#include <memory>
#include <optional>
#include <string>

class HXContact {
public:
    HXContact() = default;
    static std::shared_ptr<HXContact> create() { return std::make_shared<HXContact>(); }
    virtual ~HXContact() = default;

    static std::optional<std::string> displayFirstNameLastName(const std::optional<std::string>& firstName,
                                                               const std::optional<std::string>& lastName);

    const std::string& firstName() const { return firstName_; }
    void setFirstName(std::string value) { firstName_ = std::move(value); }
    const std::string& lastName() const { return lastName_; }
    void setLastName(std::string value) { lastName_ = std::move(value); }
    const std::string& number() const { return number_; }
    // Also sets prettyNumber to the normalised number.
    void setNumber(std::string value);
    const std::string& kind() const { return kind_; }
    void setKind(std::string value) { kind_ = std::move(value); }
    const std::string& prettyNumber() const { return prettyNumber_; }
    void setPrettyNumber(std::string value) { prettyNumber_ = std::move(value); }

    std::string displayName() const;
    std::string name() const { return displayName(); }
    virtual std::string description() const;
    // Equal when number and kind are.
    bool isEqual(const HXContact& other) const { return number_ == other.number_ && kind_ == other.kind_; }

private:
    std::string firstName_;
    std::string lastName_;
    std::string number_;
    std::string kind_;
    std::string prettyNumber_;
};
