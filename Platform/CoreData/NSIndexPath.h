#pragma once
// A row of a sectioned list: the section and the row (item) within it.

#include <compare>
#include <cstddef>
#include <string>

struct NSIndexPath {
    std::size_t section = 0;
    std::size_t row = 0;

    static NSIndexPath indexPathForRowInSection(std::size_t row, std::size_t section) { return NSIndexPath{section, row}; }
    static NSIndexPath indexPathForItemInSection(std::size_t item, std::size_t section) { return NSIndexPath{section, item}; }
    std::size_t item() const { return row; }
    std::string description() const { return "{" + std::to_string(section) + ", " + std::to_string(row) + "}"; }

    auto operator<=>(const NSIndexPath&) const = default;
    bool operator==(const NSIndexPath&) const = default;
};
