#pragma once
// The general pasteboard: a list of items, each holding one value per type ("public.text",
// "public.url", "public.png", "com.compuserve.gif", ...): text, raw data or an image.
//
// The desktop bridge: a shell installs its clipboard's text reader and writer. Text written here
// goes to the desktop clipboard, and text another program put there is read back as a text item,
// so text copied in the client pastes elsewhere and back. Other types (images, GIF data, several
// items) stay within the client: the desktop clipboard carries text only.

#include "Platform/System/ALAssetsLibrary.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class UIImage;

inline constexpr const char* kUTTypeUTF8PlainText = "public.utf8-plain-text";
inline constexpr const char* kUTTypeText = "public.text";
inline constexpr const char* kUTTypePlainText = "public.plain-text";
inline constexpr const char* kUTTypeURL = "public.url";
inline constexpr const char* kUTTypeImage = "public.image";
// kUTTypePNG, kUTTypeJPEG and kUTTypeGIF come with the photo library's types.

class UIPasteboard {
public:
    using Value = std::variant<std::string, std::vector<std::uint8_t>, std::shared_ptr<UIImage>>;
    using Item = std::map<std::string, Value>;

    static UIPasteboard& generalPasteboard();
    // The types of each kind that reading and `containsPasteboardTypes` treat as text, URL or image.
    static const std::vector<std::string>& UIPasteboardTypeListString();
    static const std::vector<std::string>& UIPasteboardTypeListURL();
    static const std::vector<std::string>& UIPasteboardTypeListImage();

    // Types of the first item.
    std::vector<std::string> pasteboardTypes() const;
    bool containsPasteboardTypes(const std::vector<std::string>& types) const;
    std::optional<Value> valueForPasteboardType(const std::string& type) const;
    std::optional<std::vector<std::uint8_t>> dataForPasteboardType(const std::string& type) const;
    // Each replaces the contents with one item of that type.
    void setValueForPasteboardType(const Value& value, const std::string& type);
    void setDataForPasteboardType(const std::vector<std::uint8_t>& data, const std::string& type);
    std::vector<Item> items() const;
    void setItems(std::vector<Item> items);
    std::size_t numberOfItems() const { return items().size(); }

    // Conveniences over the items: the first text, URL or image found.
    std::string string() const;
    void setString(const std::string& s);
    std::optional<std::string> URL() const;
    void setURL(const std::string& url);
    std::shared_ptr<UIImage> image() const;
    void setImage(std::shared_ptr<UIImage> image);
    bool hasStrings() const;
    bool hasURLs() const;
    bool hasImages() const;
    long changeCount() const;
    void clear();

    struct DesktopClipboard {
        std::function<std::optional<std::string>()> readText;
        std::function<void(const std::string&)> writeText;
    };
    // Installed by a desktop shell; none (the default, and in tests unless set) keeps everything here.
    static void setDesktopClipboard(DesktopClipboard clipboard);

private:
    UIPasteboard() = default;
    void syncFromDesktop() const;
    void changed();
    mutable std::vector<Item> items_;
    mutable long changeCount_ = 0;
    mutable std::optional<std::string> desktopText_;   // the desktop text last seen or written
};
