#pragma once
// What the location picker tells the composer: the user's own position or a venue of the venue
// search (one element of its "response"."venues" list) was chosen.

#include <nlohmann/json.hpp>

class HXLocationPickerDelegate {
public:
    virtual ~HXLocationPickerDelegate() = default;
    virtual void pickedCurrentLocation() = 0;
    virtual void pickedVenue(const nlohmann::json& venue) = 0;
};
