#include "Platform/UIKit/UIPasteboard.h"

#include "Platform/UIKit/UIImage.h"

#include <algorithm>

namespace {
UIPasteboard::DesktopClipboard& desktop() {
    static UIPasteboard::DesktopClipboard d;
    return d;
}
bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace

void UIPasteboard::setDesktopClipboard(DesktopClipboard clipboard) {
    desktop() = std::move(clipboard);
    generalPasteboard().desktopText_.reset();
}

UIPasteboard& UIPasteboard::generalPasteboard() {
    static UIPasteboard board;
    return board;
}

const std::vector<std::string>& UIPasteboard::UIPasteboardTypeListString() {
    static const std::vector<std::string> l{kUTTypeUTF8PlainText, kUTTypeText, kUTTypePlainText};
    return l;
}
const std::vector<std::string>& UIPasteboard::UIPasteboardTypeListURL() {
    static const std::vector<std::string> l{kUTTypeURL};
    return l;
}
const std::vector<std::string>& UIPasteboard::UIPasteboardTypeListImage() {
    static const std::vector<std::string> l{kUTTypePNG, kUTTypeJPEG, kUTTypeGIF, kUTTypeImage, "public.tiff"};
    return l;
}

void UIPasteboard::syncFromDesktop() const {
    auto& d = desktop();
    if (!d.readText) return;
    std::optional<std::string> now = d.readText();
    if (!now || now->empty() || now == desktopText_) return;
    // Another program copied text: it is the pasteboard's contents now.
    desktopText_ = now;
    items_ = {Item{{kUTTypeUTF8PlainText, *now}}};
    ++changeCount_;
}

void UIPasteboard::changed() {
    ++changeCount_;
    auto& d = desktop();
    for (const Item& item : items_)
        for (const std::string& t : UIPasteboardTypeListString())
            if (auto it = item.find(t); it != item.end())
                if (auto* s = std::get_if<std::string>(&it->second)) {
                    desktopText_ = *s;
                    if (d.writeText) d.writeText(*s);
                    return;
                }
    // Nothing the desktop carries: leave its clipboard, and what it holds now is not news.
    if (d.readText) desktopText_ = d.readText();
}

std::vector<std::string> UIPasteboard::pasteboardTypes() const {
    syncFromDesktop();
    std::vector<std::string> out;
    if (items_.empty()) return out;
    for (auto& [type, _] : items_.front()) out.push_back(type);
    return out;
}

bool UIPasteboard::containsPasteboardTypes(const std::vector<std::string>& types) const {
    syncFromDesktop();
    for (const Item& item : items_)
        for (auto& [type, _] : item)
            if (contains(types, type)) return true;
    return false;
}

std::optional<UIPasteboard::Value> UIPasteboard::valueForPasteboardType(const std::string& type) const {
    syncFromDesktop();
    for (const Item& item : items_)
        if (auto it = item.find(type); it != item.end()) return it->second;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UIPasteboard::dataForPasteboardType(const std::string& type) const {
    auto v = valueForPasteboardType(type);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<std::vector<std::uint8_t>>(&*v)) return *d;
    if (auto* s = std::get_if<std::string>(&*v)) return std::vector<std::uint8_t>(s->begin(), s->end());
    return std::nullopt;
}

void UIPasteboard::setValueForPasteboardType(const Value& value, const std::string& type) {
    items_ = {Item{{type, value}}};
    changed();
}

void UIPasteboard::setDataForPasteboardType(const std::vector<std::uint8_t>& data, const std::string& type) {
    setValueForPasteboardType(data, type);
}

std::vector<UIPasteboard::Item> UIPasteboard::items() const {
    syncFromDesktop();
    return items_;
}

void UIPasteboard::setItems(std::vector<Item> items) {
    items_ = std::move(items);
    changed();
}

std::string UIPasteboard::string() const {
    syncFromDesktop();
    for (const Item& item : items_)
        for (const std::string& t : UIPasteboardTypeListString())
            if (auto it = item.find(t); it != item.end()) {
                if (auto* s = std::get_if<std::string>(&it->second)) return *s;
                if (auto* d = std::get_if<std::vector<std::uint8_t>>(&it->second)) return std::string(d->begin(), d->end());
            }
    return {};
}

void UIPasteboard::setString(const std::string& s) { setValueForPasteboardType(s, kUTTypeUTF8PlainText); }

std::optional<std::string> UIPasteboard::URL() const {
    auto v = valueForPasteboardType(kUTTypeURL);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (auto* d = std::get_if<std::vector<std::uint8_t>>(&*v)) return std::string(d->begin(), d->end());
    return std::nullopt;
}

void UIPasteboard::setURL(const std::string& url) { setValueForPasteboardType(url, kUTTypeURL); }

std::shared_ptr<UIImage> UIPasteboard::image() const {
    syncFromDesktop();
    for (const Item& item : items_)
        for (const std::string& t : UIPasteboardTypeListImage())
            if (auto it = item.find(t); it != item.end()) {
                if (auto* i = std::get_if<std::shared_ptr<UIImage>>(&it->second)) return *i;
                if (auto* d = std::get_if<std::vector<std::uint8_t>>(&it->second))
                    if (auto img = UIImage::imageWithData(*d)) return img;
            }
    return nullptr;
}

void UIPasteboard::setImage(std::shared_ptr<UIImage> image) {
    if (!image) {
        clear();
        return;
    }
    setValueForPasteboardType(std::move(image), kUTTypePNG);
}

bool UIPasteboard::hasStrings() const { return containsPasteboardTypes(UIPasteboardTypeListString()); }
bool UIPasteboard::hasURLs() const { return containsPasteboardTypes(UIPasteboardTypeListURL()); }
bool UIPasteboard::hasImages() const { return containsPasteboardTypes(UIPasteboardTypeListImage()); }

long UIPasteboard::changeCount() const {
    syncFromDesktop();
    return changeCount_;
}

void UIPasteboard::clear() {
    items_.clear();
    changed();
}
