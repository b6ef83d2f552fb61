/*
 * Parses a CBOR archive into a JSON tree, checks its envelope and converts each top-level entry to
 * an ArchiveValue, from which the decode methods then answer. The checks run in a fixed order
 * (complete parse, format name, version, top level, entries), each relying on the one before, and
 * the first failure ends the reading with its reason. An unarchiver therefore exists only when all
 * entries were converted. The typed decoders convert between booleans, integers and reals, and
 * fall back to false or zero.
 */
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/KeyedArchiveFormat.h"
#include "Platform/Foundation/NSKeyedArchiver.h"

namespace {

// Builds the JSON tree while counting nesting, so that a damaged or hostile archive cannot drive the
// recursive reader past the stack: past kMaximumDepth the parse stops.
class DepthLimitedReader {
public:
    using Json = nlohmann::json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The false turns off the tree builder's own throwing on parse errors; these arrive through
    // parse_error below instead.
    explicit DepthLimitedReader(Json& result) : dom_(result, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    // Counts the level before building it: with a limit of 256, the 257th nested container returns
    // false, which makes the parser stop. No matching end call follows, so depth_ stays above the
    // limit and tooDeep() can tell this stop from other failures.
    bool start_object(std::size_t n) { return ++depth_ <= NSKeyedUnarchiver::kMaximumDepth && dom_.start_object(n); }
    bool key(string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return ++depth_ <= NSKeyedUnarchiver::kMaximumDepth && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // Called by the parser on malformed input; keeps the text for the caller and returns false to
    // end the parse.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        message_ = e.what();
        return false;
    }
    bool tooDeep() const { return depth_ > NSKeyedUnarchiver::kMaximumDepth; }
    const std::string& message() const { return message_; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    std::string message_;
};

// The error pointer may be null when the caller wants no reason. On success it is left untouched,
// so the result, not the text, tells whether reading worked.
bool setError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

std::optional<NSKeyedUnarchiver> NSKeyedUnarchiver::unarchiverForReadingWithData(std::string_view data,
                                                                                   std::string* error) {
    if (data.empty()) {
        setError(error, "empty archive");
        return std::nullopt;
    }
    nlohmann::json envelope;
    bool complete = false;
    std::string reason;
    try {
        DepthLimitedReader reader(envelope);
        auto input = nlohmann::detail::input_adapter(data.begin(), data.end());
        // The third argument asks for strict reading, so bytes left after the envelope count as an
        // error. The tag handler keeps a CBOR tag as the subtype of the binary value that follows,
        // where the default would refuse tagged data.
        complete = nlohmann::detail::binary_reader<nlohmann::json, decltype(input), DepthLimitedReader>(
                       std::move(input), nlohmann::json::input_format_t::cbor)
                       .sax_parse(nlohmann::json::input_format_t::cbor, &reader, true,
                                  nlohmann::json::cbor_tag_handler_t::store);
        if (!complete) {
            // A stop for depth leaves no message, so it is asked about first; "unreadable" covers
            // any other stop without a text.
            reason = reader.tooDeep() ? "nesting too deep" : (reader.message().empty() ? "unreadable" : reader.message());
        }
    } catch (const std::exception& e) {
        complete = false;
        reason = e.what();
    }
    if (!complete) {
        setError(error, "damaged archive: " + reason);
        return std::nullopt;
    }
    // The object check must come first, as value() throws on other types. A missing format key
    // gives null, which does not equal the name.
    if (!envelope.is_object() || envelope.value(KeyedArchiveFormat::kFormatKey, nlohmann::json()) !=
                                     KeyedArchiveFormat::kFormatName) {
        setError(error, "not a keyed archive");
        return std::nullopt;
    }
    // Indexing a missing key inserts null, so an envelope without a version fails the integer test
    // below instead of throwing. The same holds for the top level.
    const nlohmann::json& version = envelope[KeyedArchiveFormat::kVersionKey];
    if (!version.is_number_integer() || version.get<int>() > KeyedArchiveFormat::kVersion) {
        setError(error, "keyed archive of an unknown version");
        return std::nullopt;
    }
    const nlohmann::json& top = envelope[KeyedArchiveFormat::kTopKey];
    if (!top.is_object()) {
        setError(error, "damaged archive: no top level");
        return std::nullopt;
    }
    NSKeyedUnarchiver unarchiver;
    for (auto it = top.begin(); it != top.end(); ++it) {
        std::string reason;
        std::optional<ArchiveValue> value = KeyedArchiveFormat::fromWire(it.value(), &reason);
        // One unreadable entry rejects the whole archive; the entries converted so far are dropped
        // with the local unarchiver.
        if (!value) {
            setError(error, "damaged archive: " + reason);
            return std::nullopt;
        }
        unarchiver.entries_.emplace(it.key(), std::move(*value));
    }
    return unarchiver;
}

std::optional<NSKeyedUnarchiver> NSKeyedUnarchiver::unarchiverForReadingWithData(const std::vector<std::uint8_t>& data,
                                                                                   std::string* error) {
    // Views the bytes without copying them. An empty vector becomes an empty view and is reported
    // as an empty archive.
    return unarchiverForReadingWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

std::optional<ArchiveValue> NSKeyedUnarchiver::unarchiveObjectWithData(std::string_view data, std::string* error) {
    std::optional<NSKeyedUnarchiver> unarchiver = unarchiverForReadingWithData(data, error);
    if (!unarchiver) {
        return std::nullopt;
    }
    std::optional<ArchiveValue> root = unarchiver->decodeObjectForKey(NSKeyedArchiver::kRootKey);
    // The archive itself may be sound here: one made with encodeObjectForKey under other keys
    // reads well but has no root.
    if (!root) {
        setError(error, "keyed archive without a root object");
    }
    return root;
}

std::optional<ArchiveValue> NSKeyedUnarchiver::unarchiveObjectWithData(const std::vector<std::uint8_t>& data,
                                                                       std::string* error) {
    return unarchiveObjectWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

std::optional<ArchiveValue> NSKeyedUnarchiver::unarchiveObjectWithFile(const std::string& path, std::string* error) {
    // A file that cannot be read and an empty one give different reasons: "no archive file" here,
    // "empty archive" from the parse.
    std::optional<std::string> bytes = FileSystem::readFile(path);
    if (!bytes) {
        setError(error, "no archive file");
        return std::nullopt;
    }
    return unarchiveObjectWithData(std::string_view(*bytes), error);
}

bool NSKeyedUnarchiver::containsValueForKey(const std::string& key) const { return entries_.count(key) > 0; }

std::optional<ArchiveValue> NSKeyedUnarchiver::decodeObjectForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// An absent key and a value of another type both give false; containsValueForKey tells a missing
// key from a stored false. Any non-zero number counts as true.
bool NSKeyedUnarchiver::decodeBoolForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    if (const bool* b = it->second.boolean()) return *b;
    if (const std::int64_t* i = it->second.integer()) return *i != 0;
    if (const double* d = it->second.real()) return *d != 0.0;
    return false;
}

long long NSKeyedUnarchiver::decodeIntegerForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return 0;
    if (const std::int64_t* i = it->second.integer()) return *i;
    // A plain cast of a real outside the integer range is undefined in C++, hence the clamping
    // conversion. Integers are tried first and returned exactly.
    if (const double* d = it->second.real()) return clampedInteger<long long>(*d);
    if (const bool* b = it->second.boolean()) return *b ? 1 : 0;
    return 0;
}

double NSKeyedUnarchiver::decodeDoubleForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return 0.0;
    if (const double* d = it->second.real()) return *d;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (const std::int64_t* i = it->second.integer()) return static_cast<double>(*i);
    if (const bool* b = it->second.boolean()) return *b ? 1.0 : 0.0;
    return 0.0;
}
