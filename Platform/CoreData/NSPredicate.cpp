/*
 * Turns predicate text into a tree of nodes and answers that tree in two ways: by walking it over
 * an object or a value in memory, or by compiling it to joins, a WHERE text and a parameter list
 * for one entity. The tree sits in a template shared by the predicates that differ only in their
 * variable bindings, and the template caches the SQL per entity under its mutex. Compiled SQL
 * holds no bound values: they are worked out from constants and bindings whenever the SQL is asked
 * for. Both ways read right-hand values by the same attribute types, so a change to one comparison
 * rule usually needs its twin in the other. The SQL calls hx_fold and hx_matches, so the
 * connection that runs it must have those functions registered.
 */
#include "Platform/CoreData/NSPredicate.h"

#include "Platform/CoreData/CDStringFolding.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSManagedObject.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

// ---------------------------------------------------------------------------------------------
// The parsed form.

namespace {

// List stands just for a braced list with at least one element that is not a constant; a list of
// constants is stored as a Constant that holds an array.
enum class ExprKind { Constant, KeyPath, Variable, Self, List };
// nodeFormat indexes its table of operator texts with these values, so a new operator must take
// the same position in both places.
enum class Op { EQ, NE, LT, LE, GT, GE, In, Contains, BeginsWith, EndsWith, Like, Matches, Between };
// Direct means that no modifier word was written. A path through a to-many is then treated as Any,
// apart from the membership form of CONTAINS in evalNode.
enum class Modifier { Direct, Any, All, None };
enum class NodeKind { Comparison, And, Or, Not, True, False };

// One operand of a comparison. The kind decides which of the other fields counts; the rest keep
// their defaults.
struct Expr {
    ExprKind kind = ExprKind::Constant;
    CDValue constant;
    std::vector<std::string> path;  // key path segments; "@count" may end it
    // The name without its leading $, as the bindings map is keyed.
    std::string variable;
    std::vector<Expr> list;
};

}  // namespace

// One node of the tree. And and Or have exactly two children and Not has one, which compileNode
// and nodeFormat rely on when they index them, so code that builds nodes must keep to that. Nodes
// are shared between predicates, for compound predicates point into the trees of their parts, so a
// node must not change once it is linked in.
struct CDPredicateNode {
    NodeKind kind = NodeKind::True;
    Op op = Op::EQ;
    Modifier modifier = Modifier::Direct;
    // Bits of CDFoldCase and CDFoldDiacritics, from the letters in brackets after the operator.
    int options = CDFoldNone;
    Expr lhs, rhs;
    std::vector<std::shared_ptr<const CDPredicateNode>> children;
};

// The SQL of one predicate for one entity. A failed compilation is kept in this form as well, with
// ok false and the reason in error.
struct CDCompiledPredicate {
    bool ok = false;
    std::string error;
    // LEFT JOIN clauses for the to-one steps of key paths, each with a leading space, or empty
    // when no path crosses a to-one.
    std::string joins;
    std::string where;
    // Each parameter: a constant, or a variable; with the attribute type to coerce to and how
    // to transform it before binding.
    enum class Transform { None, Fold, FoldedList, List, ObjectRow, Needle, FoldedNeedle, Glob, FoldedGlob, Pattern };
    // The recipe for one bound value. The entry at index i belongs to the placeholder ?i+1, so the
    // order of the vector is part of the SQL's meaning.
    struct Param {
        Expr source;
        Transform transform = Transform::None;
        int options = 0;
        const NSAttributeDescription* attribute = nullptr;
        // True when the values are objects, which parameterValue turns into row ids instead of
        // reading them against an attribute.
        bool relationship = false;
        // 0 for the lower bound of a BETWEEN, 1 for the upper, -1 when the whole value is bound.
        int betweenIndex = -1;
        // For an object parameter: the tree its rows must belong to.
        const NSEntityDescription* targetRoot = nullptr;
    };
    std::vector<Param> params;
};

// What predicates with the same tree share. Substituting variables makes a new predicate on the
// same template, so SQL compiled for one serves the others.
struct NSPredicate::Template {
    // Set before the template is handed out and left alone after that, which is why it is read
    // without the mutex.
    std::shared_ptr<const CDPredicateNode> root;
    std::mutex mutex;
    // Keyed by the entity's address, so an entity must outlive its entry here.
    std::unordered_map<const NSEntityDescription*, std::shared_ptr<const CDCompiledPredicate>> compiled;
};

namespace {

// ---------------------------------------------------------------------------------------------
// Parser.

class Parser {
public:
    // Both are held by the parser itself, so nothing outside has to stay alive while it runs.
    Parser(const std::string& text, std::vector<CDValue> args) : s_(text), args_(std::move(args)) {}

    // Recursive descent with one method per level, loosest first: OR, AND, NOT, then a single
    // comparison. "a == 1 OR b == 2 AND NOT c == 3" becomes Or(a, And(b, Not(c))). Bad text throws
    // std::invalid_argument.
    std::shared_ptr<const CDPredicateNode> parse() {
        auto node = parseOr();
        skipSpace();
        // The grammar stops at the first thing it cannot continue with, so without this check "a
        // == 1 b == 2" would pass as its first half.
        if (pos_ != s_.size()) fail("unexpected text");
        if (argIndex_ != args_.size() && !args_.empty()) {
            // Extra arguments are ignored, as the platform does.
        }
        return node;
    }

private:
    // The number at the end of the message is a byte offset into the text.
    [[noreturn]] void fail(const std::string& why) {
        throw std::invalid_argument("cannot parse predicate \"" + s_ + "\": " + why + " at " + std::to_string(pos_));
    }

    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    // A keyword at the current position, case-insensitive, not followed by an identifier char.
    bool keyword(const char* word) {
        // The position moves past blanks even when the word does not match. Callers may therefore
        // try one word after another without skipping blanks themselves.
        skipSpace();
        size_t n = std::char_traits<char>::length(word);
        if (pos_ + n > s_.size()) return false;
        for (size_t i = 0; i < n; ++i) {
            // Just the text is upper-cased, so the word passed in has to be in capitals.
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != word[i]) return false;
        }
        // Keeps a word from matching the start of a longer name: "ORDER" is not OR and "index" is
        // not IN, while "IN{1,2}" and "CONTAINS[c]" still match.
        if (pos_ + n < s_.size()) {
            char c = s_[pos_ + n];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') return false;
        }
        pos_ += n;
        return true;
    }

    // Unlike keyword, this does not look at what follows, so a caller must try a longer symbol
    // before its own prefix. The position never passes the end of the text, which
    // std::string::compare requires of its start.
    bool symbol(const char* sym) {
        skipSpace();
        size_t n = std::char_traits<char>::length(sym);
        if (s_.compare(pos_, n, sym) == 0) {
            pos_ += n;
            return true;
        }
        return false;
    }

    // Chains lean to the left: "a OR b OR c" gives Or(Or(a, b), c), so each node keeps two
    // children.
    std::shared_ptr<const CDPredicateNode> parseOr() {
        auto left = parseAnd();
        while (keyword("OR") || symbol("||")) {
            auto right = parseAnd();
            auto n = std::make_shared<CDPredicateNode>();
            n->kind = NodeKind::Or;
            n->children = {left, right};
            left = n;
        }
        return left;
    }

    // Called from parseOr for both of its sides, which is what makes AND bind tighter than OR.
    std::shared_ptr<const CDPredicateNode> parseAnd() {
        auto left = parseNot();
        while (keyword("AND") || symbol("&&")) {
            auto right = parseNot();
            auto n = std::make_shared<CDPredicateNode>();
            n->kind = NodeKind::And;
            n->children = {left, right};
            left = n;
        }
        return left;
    }

    // Calls itself for its operand, so "NOT NOT x" works, and it takes no more than one primary:
    // "NOT a == 1 AND b == 2" means (NOT a == 1) AND b == 2.
    std::shared_ptr<const CDPredicateNode> parseNot() {
        skipSpace();
        // A "!" followed by "=" is left alone, since it belongs to the operator "!=" and not to a
        // negation.
        if (keyword("NOT") || (pos_ < s_.size() && s_[pos_] == '!' && (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=') && symbol("!"))) {
            auto inner = parseNot();
            auto n = std::make_shared<CDPredicateNode>();
            n->kind = NodeKind::Not;
            n->children = {inner};
            return n;
        }
        return parsePrimary();
    }

    std::shared_ptr<const CDPredicateNode> parsePrimary() {
        skipSpace();
        // A parenthesis here opens a nested predicate and not a value, so "(a == 1)" parses while
        // "(a) == 1" stops for want of an operator.
        if (symbol("(")) {
            auto inner = parseOr();
            if (!symbol(")")) fail("missing )");
            return inner;
        }
        if (keyword("TRUEPREDICATE")) {
            auto n = std::make_shared<CDPredicateNode>();
            n->kind = NodeKind::True;
            return n;
        }
        if (keyword("FALSEPREDICATE")) {
            auto n = std::make_shared<CDPredicateNode>();
            n->kind = NodeKind::False;
            return n;
        }
        auto n = std::make_shared<CDPredicateNode>();
        n->kind = NodeKind::Comparison;
        // These words are taken before the key path is read, so a property with such a name has to
        // be written with a "#", as in "#any".
        if (keyword("ANY") || keyword("SOME")) n->modifier = Modifier::Any;
        else if (keyword("ALL")) n->modifier = Modifier::All;
        else if (keyword("NONE")) n->modifier = Modifier::None;
        n->lhs = parseExpr();
        parseOperator(*n);
        n->rhs = parseExpr();
        if (n->op == Op::Between && n->rhs.kind == ExprKind::List && n->rhs.list.size() != 2)
            fail("BETWEEN needs two values");
        return n;
    }

    void parseOperator(CDPredicateNode& n) {
        skipSpace();
        // Longer symbols come before the ones they begin with. If "=" were tried first, "==" would
        // leave a stray "=" in front of the value; "<" waits in the same way for "<=" and "<>".
        if (symbol("==")) n.op = Op::EQ;
        else if (symbol("!=") || symbol("<>")) n.op = Op::NE;
        else if (symbol("<=") || symbol("=<")) n.op = Op::LE;
        else if (symbol(">=") || symbol("=>")) n.op = Op::GE;
        else if (symbol("=")) n.op = Op::EQ;
        else if (symbol("<")) n.op = Op::LT;
        else if (symbol(">")) n.op = Op::GT;
        else if (keyword("IN")) n.op = Op::In;
        else if (keyword("CONTAINS")) n.op = Op::Contains;
        else if (keyword("BEGINSWITH")) n.op = Op::BeginsWith;
        else if (keyword("ENDSWITH")) n.op = Op::EndsWith;
        else if (keyword("LIKE")) n.op = Op::Like;
        else if (keyword("MATCHES")) n.op = Op::Matches;
        else if (keyword("BETWEEN")) n.op = Op::Between;
        else fail("expected an operator");
        // The bracket must follow the operator with no blank between. "[cd]" sets both folding
        // bits, and "n" is accepted without setting any.
        if (pos_ < s_.size() && s_[pos_] == '[') {
            size_t close = s_.find(']', pos_);
            if (close == std::string::npos) fail("missing ]");
            for (size_t i = pos_ + 1; i < close; ++i) {
                char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i])));
                if (c == 'c') n.options |= CDFoldCase;
                else if (c == 'd') n.options |= CDFoldDiacritics;
                else if (c == 'n') {
                } else fail("unknown option");
            }
            pos_ = close + 1;
        }
    }

    // One counter serves %@, %K and the numeric conversions, so arguments are used up in the order
    // of the text: "%K == %@" takes the key first and the value second.
    CDValue nextArgument() {
        if (argIndex_ >= args_.size()) fail("too few arguments");
        return args_[argIndex_++];
    }

    Expr constantExpr(CDValue v) {
        Expr e;
        // A list argument becomes a list of constants, a JSON array likewise.
        if (v.kind() == CDValue::Kind::Json && v.jsonValue().is_array()) {
            std::vector<CDValue> items;
            for (auto& j : v.jsonValue()) items.push_back(CDValue::fromJSONScalar(j));
            v = CDValue(std::move(items));
        }
        e.kind = ExprKind::Constant;
        e.constant = std::move(v);
        return e;
    }

    // Gives one segment at least, even for an empty text, because the loop also runs when start
    // equals the size; evalPath relies on that when it reads its first segment. "a.b" gives "a"
    // and "b", and "a." gives "a" and an empty segment.
    static std::vector<std::string> splitPath(const std::string& p) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start <= p.size()) {
            size_t dot = p.find('.', start);
            if (dot == std::string::npos) dot = p.size();
            out.push_back(p.substr(start, dot - start));
            start = dot + 1;
        }
        return out;
    }

    // The first character decides the form. Literal words such as YES, NULL and SELF are tried
    // before key paths, since they too begin with a letter.
    Expr parseExpr() {
        skipSpace();
        if (pos_ >= s_.size()) fail("expected a value");
        char c = s_[pos_];
        if (c == '%') {
            ++pos_;
            if (symbol("@")) return constantExpr(nextArgument());
            if (symbol("K")) {
                // The argument becomes a key path split at its dots, so "owner.name" gives two
                // segments, where the same text passed for %@ would be a constant to compare with.
                CDValue k = nextArgument();
                if (!k.isString()) fail("%K needs a text");
                Expr e;
                e.kind = ExprKind::KeyPath;
                e.path = splitPath(k.stringValue());
                return e;
            }
            // Numeric conversions: %d %i %u %ld %lld %lu %llu %f %lf %g
            while (pos_ < s_.size() && (s_[pos_] == 'l' || s_[pos_] == 'h' || s_[pos_] == 'q')) ++pos_;
            // Length prefixes have been skipped by now, as a CDValue carries its own width and
            // needs none.
            if (pos_ < s_.size() && std::strchr("diuxfgeDU", s_[pos_])) {
                char conv = s_[pos_++];
                CDValue v = nextArgument();
                // The letter and not the argument's own kind decides what the constant is: f, g
                // and e give a real, the others a 64-bit integer.
                if (conv == 'f' || conv == 'g' || conv == 'e') return constantExpr(CDValue(v.doubleValue()));
                return constantExpr(CDValue(v.int64Value()));
            }
            fail("unknown conversion");
        }
        if (c == '$') {
            ++pos_;
            size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            // The name ends at the first character that is not a letter, a digit or an underscore,
            // so a variable cannot start a key path: in "$a.b" the ".b" is left over and fails to
            // parse.
            if (start == pos_) fail("empty variable name");
            Expr e;
            e.kind = ExprKind::Variable;
            e.variable = s_.substr(start, pos_ - start);
            return e;
        }
        if (c == '\'' || c == '"') {
            ++pos_;
            std::string out;
            while (pos_ < s_.size() && s_[pos_] != c) {
                // One level of backslashes is used up here: \n and \t become control characters
                // and any other escaped character stands for itself. A LIKE pattern that needs a
                // literal star is therefore written 'a\\*' in the predicate text, which arrives as
                // a\* at likeToGlob.
                if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) {
                    ++pos_;
                    char e = s_[pos_];
                    out += e == 'n' ? '\n' : (e == 't' ? '\t' : e);
                } else {
                    out += s_[pos_];
                }
                ++pos_;
            }
            if (pos_ >= s_.size()) fail("unterminated text");
            ++pos_;
            return constantExpr(CDValue(out));
        }
        if (c == '{') {
            ++pos_;
            Expr e;
            e.kind = ExprKind::List;
            skipSpace();
            // An empty list is allowed, but after a comma another value must follow, so "{1,}"
            // fails.
            if (!symbol("}")) {
                while (true) {
                    e.list.push_back(parseExpr());
                    if (symbol("}")) break;
                    if (!symbol(",")) fail("expected , or }");
                }
            }
            // A list of constants is one constant list.
            bool allConstant = true;
            // Folding the list into one constant lets IN and BETWEEN treat it just like an array
            // passed as an argument. An empty list counts as constant too.
            for (auto& x : e.list) allConstant = allConstant && x.kind == ExprKind::Constant;
            if (allConstant) {
                std::vector<CDValue> items;
                for (auto& x : e.list) items.push_back(x.constant);
                return constantExpr(CDValue(std::move(items)));
            }
            return e;
        }
        // A sign belongs to the number only when a digit follows it directly.
        if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+') && pos_ + 1 < s_.size() &&
                                                            std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
            size_t start = pos_;
            ++pos_;
            bool real = false;
            while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                        s_[pos_] == 'e' || s_[pos_] == 'E')) {
                if (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E') real = true;
                ++pos_;
            }
            std::string num = s_.substr(start, pos_ - start);
            // The text decides the kind: 3 is a 64-bit integer and 3.0 a real. Whole numbers
            // outside 64 bits are clamped by strtoll to the nearest limit.
            if (real) return constantExpr(CDValue(std::strtod(num.c_str(), nullptr)));
            return constantExpr(CDValue(static_cast<std::int64_t>(std::strtoll(num.c_str(), nullptr, 10))));
        }
        // A property with one of these names is reached with the escape, as in "#no".
        if (keyword("YES") || keyword("TRUE")) return constantExpr(CDValue(true));
        if (keyword("NO") || keyword("FALSE")) return constantExpr(CDValue(false));
        if (keyword("NULL") || keyword("NIL")) return constantExpr(CDValue());
        if (keyword("SELF")) {
            Expr e;
            e.kind = ExprKind::Self;
            // SELF.key is a key path from the object.
            if (pos_ < s_.size() && s_[pos_] == '.') {
                ++pos_;
                e = parseKeyPath();
            }
            return e;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#') return parseKeyPath();
        fail("unexpected character");
    }

    // Reads segments up to the first one with no dot behind it; blanks are not skipped inside a
    // path. "items.@count" gives "items" and "@count", and "#in" gives "in", as the mark itself is
    // dropped.
    Expr parseKeyPath() {
        Expr e;
        e.kind = ExprKind::KeyPath;
        while (true) {
            if (pos_ < s_.size() && s_[pos_] == '#') ++pos_;  // escaped reserved word
            size_t start = pos_;
            if (pos_ < s_.size() && s_[pos_] == '@') ++pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            // Catches a path that ends in a dot or has two dots in a row.
            if (start == pos_) fail("empty key");
            e.path.push_back(s_.substr(start, pos_ - start));
            if (pos_ < s_.size() && s_[pos_] == '.') {
                ++pos_;
                continue;
            }
            break;
        }
        return e;
    }

    std::string s_;
    // A byte offset that stays at or below the size of the text.
    size_t pos_ = 0;
    std::vector<CDValue> args_;
    size_t argIndex_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Shared value rules: how a constant is read against an attribute's type, so SQL (whose column
// affinity converts) and memory agree.

CDValue coerceToAttribute(const CDValue& v, const NSAttributeDescription* a) {
    // With no attribute there is no type to read by, as when a count is compared. Nil stays nil,
    // so that a comparison with nil keeps its meaning.
    if (!a || v.isNil()) return v;
    switch (a->attributeType) {
        case NSAttributeType::String:
            // A number against a text attribute is compared as its text, so 5 meets a stored "5".
            if (v.isNumber()) return CDValue(v.description());
            return v;
        case NSAttributeType::Boolean:
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64:
            // The whole text has to be a number: "12" becomes the integer 12, "1.5" fails the
            // first test and becomes the real 1.5, and "12a" stays text.
            if (v.isString()) {
                const std::string& s = v.stringValue();
                char* end = nullptr;
                long long n = std::strtoll(s.c_str(), &end, 10);
                // The test for an empty text is needed because strtoll leaves end at the
                // terminator there, which would otherwise read as a valid 0.
                if (!s.empty() && end && *end == 0) return CDValue(static_cast<std::int64_t>(n));
                double d = std::strtod(s.c_str(), &end);
                if (!s.empty() && end && *end == 0) return CDValue(d);
            }
            return v;
        case NSAttributeType::Float:
        case NSAttributeType::Double:
            if (v.isString()) {
                const std::string& s = v.stringValue();
                char* end = nullptr;
                double d = std::strtod(s.c_str(), &end);
                if (!s.empty() && end && *end == 0) return CDValue(d);
            }
            return v;
        case NSAttributeType::Date:
            if (v.isNumber()) return CDValue(Date(v.doubleValue()));
            return v;
        default: return v;
    }
}

// A pattern that ICU cannot compile gives false and not an error. Of the options just the case bit
// has an effect here.
bool regexMatches(const std::string& pattern, const std::string& text, int options) {
    UErrorCode status = U_ZERO_ERROR;
    uint32_t flags = (options & CDFoldCase) ? UREGEX_CASE_INSENSITIVE : 0;
    icu::UnicodeString p = icu::UnicodeString::fromUTF8(pattern);
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(p, flags, status));
    if (U_FAILURE(status) || !re) return false;
    icu::UnicodeString t = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(t, status));
    if (U_FAILURE(status) || !m) return false;
    // The whole text has to match, not a part of it: "b." matches "bc" but not "abc".
    bool result = m->matches(status);
    return U_SUCCESS(status) && result;
}

// A platform LIKE pattern (* any run, ? one character) as an SQLite GLOB pattern with every
// other GLOB special character made literal.
std::string likeToGlob(const std::string& like) {
    // The star and the question mark mean the same in both pattern languages and pass through.
    // GLOB has no backslash escape, so a literal special character is wrapped in a bracket class:
    // 50\*[a]? becomes 50[*][[]a]?.
    std::string out;
    for (size_t i = 0; i < like.size(); ++i) {
        char c = like[i];
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (c == '\\' && i + 1 < like.size()) {
            char n = like[++i];
            if (n == '*' || n == '?' || n == '[') {
                out += '[';
                out += n;
                out += ']';
            } else {
                out += n;
            }
        } else if (c == '[') {
            out += "[[]";
        } else {
            out += c;
        }
    }
    return out;
}

// Glob matching in memory with the same meaning (* and ?, bracket classes only as escapes).
bool globMatch(const std::string& pattern, const std::string& text) {
    // Decode the pattern into tokens: literal code points, '*' and '?'.
    struct Tok { int kind; std::string lit; };
    // Token kinds: 0 is a literal character in lit, 1 is a star, 2 is a question mark.
    std::vector<Tok> toks;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '[') {
            // The search starts two places on, so the character inside the class is not taken for
            // its end. For "[[]" the bracket closes at offset 2 and the literal is "[".
            size_t close = pattern.find(']', i + 2);
            if (close == std::string::npos) close = pattern.size() - 1;
            toks.push_back({0, pattern.substr(i + 1, close - i - 1)});
            i = close + 1;
        } else if (pattern[i] == '*') {
            toks.push_back({1, ""});
            ++i;
        } else if (pattern[i] == '?') {
            toks.push_back({2, ""});
            ++i;
        } else {
            // The lead byte of a UTF-8 sequence tells its length, so a question mark stands for
            // one code point and not one byte; a lead byte of 0xC3, for instance, means two bytes.
            size_t len = 1;
            unsigned char c = static_cast<unsigned char>(pattern[i]);
            if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
            toks.push_back({0, pattern.substr(i, len)});
            i += len;
        }
    }
    // The text is cut by the same rule as the pattern, which lets the loop below compare whole
    // characters.
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
        chars.push_back(text.substr(i, len));
        i += len;
    }
    // Classic two-pointer wildcard match.
    size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
    while (t < chars.size()) {
        if (p < toks.size() && (toks[p].kind == 2 || (toks[p].kind == 0 && toks[p].lit == chars[t]))) {
            ++p;
            ++t;
        } else if (p < toks.size() && toks[p].kind == 1) {
            // A star first matches nothing. Its place in the pattern and in the text is kept so
            // that the match can come back to it.
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // For "*ab" on "aab" the first try fails at the second "a", the star then takes the
            // first one, and "ab" fits. Going back to earlier stars is not needed, because the
            // last one can take up the same characters.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < toks.size() && toks[p].kind == 1) ++p;
    // Stars left over match the empty rest; any other token left over means the text was too
    // short.
    return p == toks.size();
}

// ---------------------------------------------------------------------------------------------
// In-memory evaluation.

struct EvalContext {
    // The object that key paths start from. It is null when a plain value is tested and when
    // parameterValue works out a bound value, and key paths then read as nil.
    const NSManagedObject* object = nullptr;
    // Set when the predicate is tested against a plain value; it then stands for SELF.
    const CDValue* self = nullptr;
    // Null when no variables were substituted.
    const std::map<std::string, CDValue>* bindings = nullptr;
};

// The value of a key path: a single value, or (through a to-many) a list of values.
CDValue evalPath(const NSManagedObject* object, const std::vector<std::string>& path, size_t from,
                 const NSAttributeDescription** attributeOut) {
    // An empty to-one in the middle of a path ends here, so the path reads as nil. The SQL side
    // gets the same from a LEFT JOIN that finds no row.
    if (!object) return CDValue();
    const std::string& key = path[from];
    const NSEntityDescription* entity = object->entity();
    auto prop = entity ? entity->propertyNamed(key) : nullptr;
    bool last = from + 1 == path.size();
    if (prop && prop->attribute) {
        // Reported for the last segment, so that the caller can read the other side of the
        // comparison against this type.
        if (attributeOut && last) *attributeOut = prop->attribute;
        return object->valueForKey(key);
    }
    if (prop && prop->relationship) {
        if (!prop->relationship->toMany) {
            auto target = object->objectForKey(key);
            if (last) return CDValue(target);
            return evalPath(target.get(), path, from + 1, attributeOut);
        }
        auto items = object->objectsForKey(key);
        // Looks one segment ahead, because a count is taken of the collection as a whole and not
        // of its items.
        if (!last && path[from + 1] == "@count") return CDValue(static_cast<std::int64_t>(items.size()));
        std::vector<CDValue> values;
        for (auto& item : items) {
            if (last) values.emplace_back(item);
            else {
                CDValue v = evalPath(item.get(), path, from + 1, attributeOut);
                if (v.kind() == CDValue::Kind::Array) {
                    // A second to-many further down the path is flattened: two orders with 3 and 2
                    // lines give one list of 5 values, not a list of lists.
                    for (auto& x : v.arrayValue()) values.push_back(x);
                } else {
                    values.push_back(v);
                }
            }
        }
        return CDValue(std::move(values));
    }
    // Reached when @count does not directly follow a to-many, where there is nothing to count.
    if (key == "@count") return CDValue();
    // Unknown keys read through the object's own accessor (transient values and the like).
    CDValue v = object->valueForKey(key);
    if (last) return v;
    return evalPath(v.managedObject().get(), path, from + 1, attributeOut);
}

// Fills attributeOut for key paths alone; other kinds leave it as it was. Nothing here reports an
// error: what cannot be found is nil.
CDValue evalExpr(const Expr& e, const EvalContext& ctx, const NSAttributeDescription** attributeOut) {
    switch (e.kind) {
        case ExprKind::Constant: return e.constant;
        case ExprKind::Variable: {
            if (ctx.bindings) {
                auto it = ctx.bindings->find(e.variable);
                if (it != ctx.bindings->end()) {
                    CDValue v = it->second;
                    // Same conversion as constantExpr does for arguments, so a list bound to a
                    // variable behaves in IN and BETWEEN like one passed for %@.
                    if (v.kind() == CDValue::Kind::Json && v.jsonValue().is_array()) {
                        std::vector<CDValue> items;
                        for (auto& j : v.jsonValue()) items.push_back(CDValue::fromJSONScalar(j));
                        return CDValue(std::move(items));
                    }
                    return v;
                }
            }
            return CDValue();
        }
        case ExprKind::Self:
            if (ctx.self) return *ctx.self;
            // The const is cast away because the value is built from a pointer to a non-const
            // object. shared_from_this needs the object to be owned by a shared_ptr already and
            // throws otherwise.
            return CDValue(ctx.object ? std::const_pointer_cast<NSManagedObject>(ctx.object->shared_from_this())
                                      : std::shared_ptr<NSManagedObject>());
        case ExprKind::KeyPath:
            if (ctx.self) {
                // Key paths of a plain value: only "length"-like keys make sense; none here.
                return CDValue();
            }
            return evalPath(ctx.object, e.path, 0, attributeOut);
        case ExprKind::List: {
            std::vector<CDValue> items;
            for (auto& x : e.list) items.push_back(evalExpr(x, ctx, nullptr));
            return CDValue(std::move(items));
        }
    }
    return CDValue();
}

bool sameObject(const CDValue& a, const CDValue& b) {
    auto x = a.managedObject(), y = b.managedObject();
    // Two instances count as the same object when their ids are equal, so the test does not depend
    // on which instance was loaded.
    if (x && y) return x == y || x->objectID() == y->objectID();
    return false;
}

// Compares one value with one value, or with a list for IN and BETWEEN. Nil equals nil and differs
// from everything else, and it has no order, so <, <=, > and >= are false as soon as one side is
// nil.
bool scalarCompare(Op op, int options, const CDValue& l, const CDValue& r) {
    // Must come before the branch for objects, which answers false for all but == and != and would
    // make "object IN list" fail.
    if (op == Op::In && r.kind() == CDValue::Kind::Array) {
        for (auto& x : r.arrayValue()) {
            if (scalarCompare(Op::EQ, options, l, x)) return true;
        }
        return false;
    }
    if (l.kind() == CDValue::Kind::ManagedObject || r.kind() == CDValue::Kind::ManagedObject) {
        bool same = sameObject(l, r) || (l.isNil() && r.isNil());
        if (op == Op::EQ) return same;
        if (op == Op::NE) return !same;
        return false;
    }
    auto fold = [&](const CDValue& v) { return CDFoldString(v.stringValue(), options); };
    switch (op) {
        case Op::EQ:
            if (options && l.isString() && r.isString()) return fold(l) == fold(r);
            // Nil is settled before the dates are read, so a missing date is not mistaken for a
            // real one.
            if (l.kind() == CDValue::Kind::Date || r.kind() == CDValue::Kind::Date) {
                if (l.isNil() || r.isNil()) return l.isNil() && r.isNil();
                return l.dateValue() == r.dateValue();
            }
            return l == r;
        // The exact opposite of ==, so nil != 5 is true, as IS NOT gives in the SQL.
        case Op::NE: return !scalarCompare(Op::EQ, options, l, r);
        case Op::LT:
        case Op::LE:
        case Op::GT:
        case Op::GE: {
            if (l.isNil() || r.isNil()) return false;
            // A date may be ordered against a number. Text against a number or a date has no order
            // and gives false for all four operators.
            bool lnum = l.isNumber() || l.kind() == CDValue::Kind::Date;
            bool rnum = r.isNumber() || r.kind() == CDValue::Kind::Date;
            if (lnum != rnum) return false;
            int c = (options && l.isString() && r.isString()) ? fold(l).compare(fold(r)) : CDValue::compare(l, r);
            if (op == Op::LT) return c < 0;
            if (op == Op::LE) return c <= 0;
            if (op == Op::GT) return c > 0;
            return c >= 0;
        }
        case Op::Contains: {
            // An empty needle matches nothing here and in the two cases below. parameterValue
            // keeps to the same rule by binding NULL for it.
            if (!l.isString() || !r.isString() || r.stringValue().empty()) return false;
            if (options) return fold(l).find(fold(r)) != std::string::npos;
            return l.stringValue().find(r.stringValue()) != std::string::npos;
        }
        case Op::BeginsWith: {
            if (!l.isString() || !r.isString() || r.stringValue().empty()) return false;
            std::string a = options ? fold(l) : l.stringValue(), b = options ? fold(r) : r.stringValue();
            return a.compare(0, b.size(), b) == 0;
        }
        case Op::EndsWith: {
            if (!l.isString() || !r.isString() || r.stringValue().empty()) return false;
            std::string a = options ? fold(l) : l.stringValue(), b = options ? fold(r) : r.stringValue();
            // The length test comes first because the subtraction of unsigned sizes would wrap
            // when the text is shorter than the suffix.
            return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
        }
        case Op::Like: {
            if (!l.isString() || !r.isString()) return false;
            // Folding comes before the translation to GLOB, in the same order as in
            // parameterValue.
            std::string glob = likeToGlob(options ? fold(r) : r.stringValue());
            return globMatch(glob, options ? fold(l) : l.stringValue());
        }
        case Op::Matches:
            if (!l.isString() || !r.isString()) return false;
            // The pattern is passed unfolded, since folding its letters could change an escape
            // such as \D into \d. Case is left to the regular expression engine.
            return regexMatches(r.stringValue(), l.stringValue(), options);
        case Op::In: {
            if (r.kind() == CDValue::Kind::Array) {
                for (auto& x : r.arrayValue()) {
                    if (scalarCompare(Op::EQ, options, l, x)) return true;
                }
                return false;
            }
            // Between two texts IN asks for a substring, so the sides change places: "ab" IN
            // "cabs" is tested as "cabs" CONTAINS "ab".
            if (r.isString() && l.isString()) return scalarCompare(Op::Contains, options, r, l);
            return false;
        }
        case Op::Between: {
            auto& items = r.arrayValue();
            // Both bounds belong to the range. A list that is not a pair matches nothing.
            if (items.size() != 2) return false;
            return scalarCompare(Op::GE, options, l, items[0]) && scalarCompare(Op::LE, options, l, items[1]);
        }
    }
    return false;
}

// And and Or stop at the first child that settles the answer. A comparison evaluates both sides
// first and then decides whether it deals with a single value or a collection.
bool evalNode(const CDPredicateNode& n, const EvalContext& ctx) {
    switch (n.kind) {
        case NodeKind::True: return true;
        case NodeKind::False: return false;
        case NodeKind::And:
            for (auto& c : n.children) {
                if (!evalNode(*c, ctx)) return false;
            }
            return true;
        case NodeKind::Or:
            for (auto& c : n.children) {
                if (evalNode(*c, ctx)) return true;
            }
            return false;
        case NodeKind::Not: return !evalNode(*n.children[0], ctx);
        case NodeKind::Comparison: break;
    }
    // Taken from the left path alone, so the right side is read against the left side's type: with
    // an integer attribute, age == "12" compares with 12.
    const NSAttributeDescription* attribute = nullptr;
    CDValue l = evalExpr(n.lhs, ctx, &attribute);
    CDValue r = evalExpr(n.rhs, ctx, nullptr);
    if (attribute) {
        // For IN and BETWEEN the type applies to the elements and not to the list as a whole.
        if (r.kind() == CDValue::Kind::Array) {
            std::vector<CDValue> items;
            for (auto& x : r.arrayValue()) items.push_back(coerceToAttribute(x, attribute));
            r = CDValue(std::move(items));
        } else {
            r = coerceToAttribute(r, attribute);
        }
    }
    // A collection on the left (a path through a to-many): ANY unless said otherwise.
    bool collection = l.kind() == CDValue::Kind::Array;
    // Without a modifier, CONTAINS on a collection asks whether the value is one of its elements.
    // With ANY it goes on to the loop below, where each element's own text is searched.
    if (l.kind() == CDValue::Kind::Array && n.op == Op::Contains && n.modifier == Modifier::Direct) {
        // collection CONTAINS value
        for (auto& x : l.arrayValue()) {
            if (scalarCompare(Op::EQ, n.options, x, r)) return true;
        }
        return false;
    }
    if (collection || n.modifier != Modifier::Direct) {
        auto& items = l.arrayValue();
        switch (n.modifier) {
            case Modifier::All:
                for (auto& x : items) {
                    if (!scalarCompare(n.op, n.options, x, r)) return false;
                }
                // An empty collection satisfies ALL, as NOT EXISTS does in the SQL.
                return true;
            case Modifier::None:
                for (auto& x : items) {
                    if (scalarCompare(n.op, n.options, x, r)) return false;
                }
                // NONE holds for an empty collection as well.
                return true;
            default:
                for (auto& x : items) {
                    if (scalarCompare(n.op, n.options, x, r)) return true;
                }
                // ANY written before a path that crosses no to-many: there is one value, and it is
                // compared as it stands.
                if (l.kind() != CDValue::Kind::Array) return scalarCompare(n.op, n.options, l, r);
                return false;
        }
    }
    return scalarCompare(n.op, n.options, l, r);
}

// ---------------------------------------------------------------------------------------------
// Format.

std::string exprFormat(const Expr& e) {
    switch (e.kind) {
        case ExprKind::Constant: {
            const CDValue& v = e.constant;
            if (v.isNil()) return "nil";
            if (v.isString()) return "\"" + v.stringValue() + "\"";
            if (v.kind() == CDValue::Kind::Array) {
                std::string s = "{";
                bool first = true;
                for (auto& x : v.arrayValue()) {
                    // Elements are wrapped as constants so that quoting and nil follow the same
                    // rules inside a list as outside.
                    Expr c;
                    c.constant = x;
                    s += (first ? "" : ", ") + exprFormat(c);
                    first = false;
                }
                return s + "}";
            }
            return v.description();
        }
        // Shows the name and not the bound value, so predicates that share a template print alike.
        case ExprKind::Variable: return "$" + e.variable;
        case ExprKind::Self: return "SELF";
        case ExprKind::KeyPath: {
            std::string s;
            for (size_t i = 0; i < e.path.size(); ++i) s += (i ? "." : "") + e.path[i];
            return s;
        }
        case ExprKind::List: {
            std::string s = "{";
            for (size_t i = 0; i < e.list.size(); ++i) s += (i ? ", " : "") + exprFormat(e.list[i]);
            return s + "}";
        }
    }
    return "";
}

std::string nodeFormat(const CDPredicateNode& n) {
    // In the order of Op, whose numeric value is the index.
    static const char* ops[] = {"==", "!=", "<", "<=", ">", ">=", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH",
                                "LIKE", "MATCHES", "BETWEEN"};
    switch (n.kind) {
        case NodeKind::True: return "TRUEPREDICATE";
        case NodeKind::False: return "FALSEPREDICATE";
        // The parentheses keep the grouping when the text is parsed again: without them an OR
        // inside an AND would regroup.
        case NodeKind::And: return "(" + nodeFormat(*n.children[0]) + " AND " + nodeFormat(*n.children[1]) + ")";
        case NodeKind::Or: return "(" + nodeFormat(*n.children[0]) + " OR " + nodeFormat(*n.children[1]) + ")";
        // Needs no parentheses of its own, since an And or Or below brings them and NOT takes a
        // single comparison anyway.
        case NodeKind::Not: return "NOT " + nodeFormat(*n.children[0]);
        case NodeKind::Comparison: break;
    }
    std::string mod = n.modifier == Modifier::Any ? "ANY " : n.modifier == Modifier::All ? "ALL " : n.modifier == Modifier::None ? "NONE " : "";
    std::string opt;
    if (n.options) opt = std::string("[") + ((n.options & CDFoldCase) ? "c" : "") + ((n.options & CDFoldDiacritics) ? "d" : "") + "]";
    return mod + exprFormat(n.lhs) + " " + ops[static_cast<int>(n.op)] + opt + " " + exprFormat(n.rhs);
}

// ---------------------------------------------------------------------------------------------
// SQL compilation.

std::string quoteIdent(const std::string& name) { return "\"" + name + "\""; }

// The condition that limits a table shared by a whole entity tree to the given entity and its
// kinds, or an empty text for the root. Subqueries over children use it; sqlForEntity adds none
// for the outer table t0.
std::string kindFilter(const std::string& alias, const NSEntityDescription* entity) {
    // Every kind of the tree: no filter needed.
    const NSEntityDescription* root = entity->rootEntity();
    if (entity == root) return "";
    // The unary plus keeps SQLite from using an index on Z_ENT for this term, which leaves the
    // planner to work from the other conditions. Two kinds A and B under alias j1 give +j1.Z_ENT
    // IN ('A','B').
    std::string s = "+" + alias + ".Z_ENT IN (";
    bool first = true;
    for (auto& k : entity->kindNames()) {
        s += (first ? "'" : ",'") + k + "'";  // entity names are identifiers checked by the model
        first = false;
    }
    return s + ")";
}

// Walks the tree once, returns the condition as text and appends joins and parameters to the
// result as it goes. Alias and parameter numbers run on through nested subqueries, so one compiler
// serves one compilation. It throws std::invalid_argument when the predicate has no SQL form for
// the entity.
class SQLCompiler {
public:
    explicit SQLCompiler(CDCompiledPredicate& out) : out_(out) {}

    // A scope: a table alias over an entity, with its own joins (the outer query's, or a
    // subquery's for ANY over a to-many).
    struct Scope {
        std::string alias;
        const NSEntityDescription* entity;
        // Where resolvePath appends this scope's joins. A subquery has a text of its own, so its
        // joins end up inside its own FROM.
        std::string* joins;
        // Maps the owning alias and the path so far to the alias already joined for it.
        std::unordered_map<std::string, std::string>* joinAliases;
    };

    // Values from the predicate do not enter the text: they become placeholders. Each compound is
    // put in parentheses, so the result can be embedded anywhere.
    std::string compileNode(const CDPredicateNode& n, Scope& scope) {
        switch (n.kind) {
            case NodeKind::True: return "1";
            case NodeKind::False: return "0";
            case NodeKind::And: return "(" + compileNode(*n.children[0], scope) + " AND " + compileNode(*n.children[1], scope) + ")";
            case NodeKind::Or: return "(" + compileNode(*n.children[0], scope) + " OR " + compileNode(*n.children[1], scope) + ")";
            case NodeKind::Not: return "(NOT " + compileNode(*n.children[0], scope) + ")";
            case NodeKind::Comparison: return compileComparison(n, scope);
        }
        return "1";
    }

private:
    [[noreturn]] void fail(const std::string& why) { throw std::invalid_argument(why); }

    // Names run j1, j2 and so on over all scopes, so a subquery cannot hide an outer alias that
    // its condition refers to.
    std::string newAlias() { return "j" + std::to_string(++aliasCounter_); }

    int addParam(const Expr& source, CDCompiledPredicate::Transform t, int options,
                 const NSAttributeDescription* attribute, bool relationship, int betweenIndex = -1,
                 const NSEntityDescription* targetRoot = nullptr) {
        CDCompiledPredicate::Param p;
        // Uses the tree that compileComparison has set for the comparison at hand, unless the
        // caller names one.
        p.targetRoot = targetRoot ? targetRoot : currentTarget_;
        // Copied, because the node it comes from may be a temporary, such as the swapped or inner
        // node in compileComparison, and the parameter outlives the compiler.
        p.source = source;
        p.transform = t;
        p.options = options;
        p.attribute = attribute;
        p.relationship = relationship;
        p.betweenIndex = betweenIndex;
        out_.params.push_back(p);
        // The size after the push is the 1-based number for ?N: the first parameter is ?1.
        return static_cast<int>(out_.params.size());
    }

    // Resolves a key path in a scope. Returns the SQL of the final column. When the path
    // crosses a to-many, fills `toMany` with what the subquery needs and stops there.
    struct PathResult {
        // Left empty when the path stops at a to-many; the fields further down then say how to go
        // on.
        std::string sql;
        const NSAttributeDescription* attribute = nullptr;
        const NSRelationshipDescription* toOne = nullptr;  // path ends at a to-one (row id)
        // Crossing a to-many:
        const NSRelationshipDescription* toMany = nullptr;
        // The alias of the row that owns the to-many, which the subquery ties its children to.
        std::string ownerAlias;
        // The segments behind the to-many, to be resolved against its destination; empty when the
        // children themselves are compared.
        std::vector<std::string> rest;
        bool count = false;
    };

    // Follows the path from the scope's table, moving alias and entity along at each to-one.
    // "owner.city.name" from t0 joins j1 on t0."owner", then j2 on j1."city", and ends at
    // j2."name".
    PathResult resolvePath(const std::vector<std::string>& path, Scope& scope) {
        PathResult r;
        std::string alias = scope.alias;
        const NSEntityDescription* entity = scope.entity;
        std::string prefix;
        for (size_t i = 0; i < path.size(); ++i) {
            const std::string& key = path[i];
            auto prop = entity->propertyNamed(key);
            if (!prop) fail("'" + key + "' is not a property of " + entity->name);
            bool last = i + 1 == path.size();
            if (prop->attribute) {
                // The value exists in memory alone, so such a predicate can be evaluated on
                // objects but not fetched with.
                if (prop->attribute->transient) fail("'" + key + "' is transient and has no column");
                if (!last) fail("'" + key + "' is not a relationship");
                r.sql = alias + "." + quoteIdent(key);
                r.attribute = prop->attribute;
                return r;
            }
            auto rel = prop->relationship;
            // A join here would repeat the owner row for each child, so the path stops and the
            // caller builds a subquery.
            if (rel->toMany) {
                r.toMany = rel;
                r.ownerAlias = alias;
                r.rest.assign(path.begin() + static_cast<long>(i) + 1, path.end());
                if (!r.rest.empty() && r.rest[0] == "@count") {
                    r.count = true;
                    r.rest.clear();
                }
                return r;
            }
            // The column of a to-one already holds the row id of its target, so comparing the
            // object itself needs no join.
            if (last) {
                r.sql = alias + "." + quoteIdent(key);
                r.toOne = rel;
                return r;
            }
            // Join through the to-one.
            prefix += key + ".";
            // Comparisons that pass through the same to-one share one join: owner.name and
            // owner.age in one predicate both use j1.
            auto it = scope.joinAliases->find(alias + ":" + prefix);
            std::string next;
            if (it == scope.joinAliases->end()) {
                // The join is a LEFT JOIN so that rows with an empty to-one stay in the result
                // with NULL columns. With an inner join, "owner.name == nil" would lose those
                // rows.
                next = newAlias();
                (*scope.joinAliases)[alias + ":" + prefix] = next;
                *scope.joins += " LEFT JOIN " + quoteIdent(rel->destinationEntity->tableName()) + " " + next + " ON " +
                                next + ".Z_PK = " + alias + "." + quoteIdent(key);
            } else {
                next = it->second;
            }
            alias = next;
            entity = rel->destinationEntity;
        }
        // Reached for a path without segments, since the last segment returns in each branch.
        fail("empty key path");
    }

    // Counts the children through the to-one column of the inverse relationship, which therefore
    // must exist. For a to-many from t0 with the inverse "order" the condition is j1."order" =
    // t0.Z_PK.
    std::string countSQL(const PathResult& p) {
        auto inv = p.toMany->inverseRelationship;
        auto dest = p.toMany->destinationEntity;
        std::string a = newAlias();
        std::string filter = kindFilter(a, dest);
        return "(SELECT COUNT(*) FROM " + quoteIdent(dest->tableName()) + " " + a + " WHERE " + a + "." +
               quoteIdent(inv->name) + " = " + p.ownerAlias + ".Z_PK" + (filter.empty() ? "" : " AND " + filter) + ")";
    }

    // The right-hand side as SQL for a comparison with a column of the given attribute.
    std::string rhsSQL(const Expr& rhs, Op op, int options, const NSAttributeDescription* attribute, bool relationship,
                       Scope& scope) {
        // Column against column: both sides are folded in SQL and no parameter is used.
        if (rhs.kind == ExprKind::KeyPath) {
            PathResult p = resolvePath(rhs.path, scope);
            if (p.toMany) {
                if (p.count) return countSQL(p);
                fail("a to-many on the right side is not supported");
            }
            return options ? "hx_fold(" + p.sql + "," + std::to_string(options) + ")" : p.sql;
        }
        using T = CDCompiledPredicate::Transform;
        if (op == Op::In) {
            // The list is bound as one JSON array and unpacked by json_each, so the SQL text stays
            // the same for lists of any length and can be cached.
            int idx = addParam(rhs, relationship ? T::List : (options ? T::FoldedList : T::List), options, attribute, relationship);
            return "(SELECT value FROM json_each(?" + std::to_string(idx) + "))";
        }
        if (op == Op::Contains || op == Op::BeginsWith || op == Op::EndsWith) {
            int idx = addParam(rhs, options ? T::FoldedNeedle : T::Needle, options, attribute, false);
            return "?" + std::to_string(idx);
        }
        if (op == Op::Like) {
            int idx = addParam(rhs, options ? T::FoldedGlob : T::Glob, options, attribute, false);
            return "?" + std::to_string(idx);
        }
        if (op == Op::Matches) {
            // The options do not shape this parameter; opSQL hands them to hx_matches as a number.
            int idx = addParam(rhs, T::Pattern, options, attribute, false);
            return "?" + std::to_string(idx);
        }
        if (op == Op::Between) {
            // The same source is added twice, and each parameter picks its bound by index. The
            // text returned, such as "?3 AND ?4", completes the BETWEEN that opSQL writes.
            int lo = addParam(rhs, T::None, options, attribute, false, 0);
            int hi = addParam(rhs, T::None, options, attribute, false, 1);
            return "?" + std::to_string(lo) + " AND ?" + std::to_string(hi);
        }
        int idx = addParam(rhs, relationship ? T::ObjectRow : (options ? T::Fold : T::None), options, attribute, relationship);
        return "?" + std::to_string(idx);
    }

    std::string opSQL(Op op, const std::string& lhs, const std::string& rhs, int options) {
        switch (op) {
            // IS and not =, because = with NULL on either side gives NULL: a comparison with nil
            // would then match no row.
            case Op::EQ: return lhs + " IS " + rhs;
            case Op::NE: return lhs + " IS NOT " + rhs;
            case Op::LT: return lhs + " < " + rhs;
            case Op::LE: return lhs + " <= " + rhs;
            case Op::GT: return lhs + " > " + rhs;
            case Op::GE: return lhs + " >= " + rhs;
            // With the null test a missing value gives 0 and not NULL, so a NOT around the whole
            // turns it into a match, as in memory.
            case Op::In: return "(" + lhs + " IS NOT NULL AND " + lhs + " IN " + rhs + ")";
            // instr gives a 1-based position, or 0 when the needle is absent. So anything above 0
            // means contained, and exactly 1 in the next case means at the start.
            case Op::Contains: return "(instr(" + lhs + ", " + rhs + ") > 0)";
            case Op::BeginsWith: return "(instr(" + lhs + ", " + rhs + ") = 1)";
            case Op::EndsWith:
                // A negative start counts from the end: for the suffix "son" the last three
                // characters are compared. The length test rules out an empty suffix.
                return "(length(" + rhs + ") > 0 AND substr(" + lhs + ", -length(" + rhs + ")) = " + rhs + ")";
            // GLOB respects case, while SQLite's own LIKE ignores it for ASCII letters. Folding is
            // therefore done on both sides beforehand when it is asked for.
            case Op::Like: return "(" + lhs + " GLOB " + rhs + ")";
            // The pattern is the first argument of hx_matches and the text the second.
            case Op::Matches: return "(hx_matches(" + rhs + ", " + lhs + ", " + std::to_string(options) + ") = 1)";
            case Op::Between: return "(" + lhs + " BETWEEN " + rhs + ")";
        }
        return "0";
    }

    // Chooses the SQL form by what the left side is: the row itself, a count, a to-many, a to-one
    // or a plain attribute. It calls itself for swapped sides and for the condition inside a
    // subquery.
    std::string compileComparison(const CDPredicateNode& n, Scope& scope) {
        if (n.lhs.kind == ExprKind::Self || n.rhs.kind == ExprKind::Self) {
            // SELF == %@ / SELF IN %@: the row itself.
            const Expr& other = n.lhs.kind == ExprKind::Self ? n.rhs : n.lhs;
            using T = CDCompiledPredicate::Transform;
            // Row ids are compared as bare numbers, and another tree's table may use the same
            // number. The root noted here lets parameterValue turn away objects of other trees,
            // and it is cleared once the parameter has been added.
            currentTarget_ = scope.entity->rootEntity();
            if (n.op == Op::In) {
                int idx = addParam(other, T::List, 0, nullptr, true);
                currentTarget_ = nullptr;
                return "(" + scope.alias + ".Z_PK IN (SELECT value FROM json_each(?" + std::to_string(idx) + ")))";
            }
            if (n.op == Op::EQ || n.op == Op::NE) {
                int idx = addParam(other, T::ObjectRow, 0, nullptr, true);
                currentTarget_ = nullptr;
                return scope.alias + ".Z_PK " + (n.op == Op::EQ ? "IS" : "IS NOT") + " ?" + std::to_string(idx);
            }
            fail("SELF supports only ==, != and IN in a fetch");
        }
        if (n.lhs.kind != ExprKind::KeyPath) {
            // value IN keypath / value == keypath: swap where meaningful.
            if (n.rhs.kind == ExprKind::KeyPath && (n.op == Op::EQ || n.op == Op::NE)) {
                // Done for == and != alone, since they mean the same with the sides exchanged. The
                // copy has a key path on the left, so the second call does not come back here.
                CDPredicateNode swapped = n;
                std::swap(swapped.lhs, swapped.rhs);
                return compileComparison(swapped, scope);
            }
            fail("the left side of a comparison must be a key path");
        }
        PathResult p = resolvePath(n.lhs.path, scope);
        if (p.toMany) {
            if (p.count) {
                // A count has no attribute and no text to fold, so the right side is bound as
                // given.
                std::string lhs = countSQL(p);
                return opSQL(n.op, lhs, rhsSQL(n.rhs, n.op, 0, nullptr, false, scope), 0);
            }
            // ANY / ALL / NONE over the to-many: a correlated subquery.
            auto inv = p.toMany->inverseRelationship;
            auto dest = p.toMany->destinationEntity;
            std::string a = newAlias();
            // The subquery gets its own joins and alias map. A join made for a child path must not
            // be added to the outer query, where the child's alias is unknown.
            std::string subJoins;
            std::unordered_map<std::string, std::string> subAliases;
            Scope sub{a, dest, &subJoins, &subAliases};
            // Works on a copy because the tree is shared. The modifier is cleared as the EXISTS
            // below expresses it; a further to-many in the rest of the path becomes an EXISTS
            // inside this one.
            CDPredicateNode inner = n;
            inner.modifier = Modifier::Direct;
            std::string cond;
            if (p.rest.empty()) {
                // "ANY items == %@": the child row itself.
                inner.lhs.kind = ExprKind::Self;
                cond = compileComparison(inner, sub);
            } else {
                inner.lhs.path = p.rest;
                cond = compileComparison(inner, sub);
            }
            std::string filter = kindFilter(a, dest);
            // Selects the children whose inverse column points at the owner row; the condition is
            // added behind it, according to the modifier.
            std::string base = "SELECT 1 FROM " + quoteIdent(dest->tableName()) + " " + a + subJoins + " WHERE " + a +
                               "." + quoteIdent(inv->name) + " = " + p.ownerAlias + ".Z_PK" +
                               (filter.empty() ? "" : " AND " + filter);
            // ALL is written as "no child fails the condition" and NONE as "no child meets it". An
            // owner without children satisfies both, the same as in evalNode.
            if (n.modifier == Modifier::All) return "(NOT EXISTS (" + base + " AND NOT (" + cond + ")))";
            if (n.modifier == Modifier::None) return "(NOT EXISTS (" + base + " AND (" + cond + ")))";
            return "(EXISTS (" + base + " AND (" + cond + ")))";
        }
        if (p.toOne) {
            if (n.op != Op::EQ && n.op != Op::NE && n.op != Op::In) fail("a relationship compares only with ==, != or IN");
            // rhsSQL passes no target of its own, so it is set around the call for addParam to
            // pick up.
            currentTarget_ = p.toOne->destinationEntity->rootEntity();
            std::string rhs = rhsSQL(n.rhs, n.op, 0, nullptr, true, scope);
            currentTarget_ = nullptr;
            return opSQL(n.op, p.sql, rhs, 0);
        }
        bool textual = p.attribute->attributeType == NSAttributeType::String;
        // Folding concerns text, so the options are dropped for numbers, dates and the rest, which
        // are then compared as stored.
        int options = textual ? n.options : 0;
        // The column is folded row by row in SQL, while a constant on the other side is folded
        // once, when it is bound.
        std::string lhs = options ? "hx_fold(" + p.sql + "," + std::to_string(options) + ")" : p.sql;
        if (n.op == Op::Contains && !textual) fail("CONTAINS needs a text attribute");
        return opSQL(n.op, lhs, rhsSQL(n.rhs, n.op, options, p.attribute, false, scope), options);
    }

    CDCompiledPredicate& out_;
    int aliasCounter_ = 0;
    // The root entity that object parameters must belong to. Null except while the right side of a
    // comparison with an object is compiled.
    const NSEntityDescription* currentTarget_ = nullptr;
};

// The value a parameter binds, from the predicate's constants and variables.
CDValue parameterValue(const CDCompiledPredicate::Param& p, const std::map<std::string, CDValue>* bindings) {
    using T = CDCompiledPredicate::Transform;
    // There is no object here, so constants, variables and lists of them are what can give a
    // value.
    EvalContext ctx;
    ctx.bindings = bindings;
    CDValue v = evalExpr(p.source, ctx, nullptr);
    auto rowOf = [&p](const CDValue& x) -> CDValue {
        auto o = x.managedObject();
        if (o) {
            auto id = o->objectID();
            if (id.isTemporaryID()) return CDValue(static_cast<std::int64_t>(-1));  // matches no row
            // An object of another tree is handled like an unsaved one, for its row number says
            // nothing about this table.
            if (p.targetRoot && id.entity()->rootEntity() != p.targetRoot) return CDValue(static_cast<std::int64_t>(-1));
            return CDValue(id.rowID());
        }
        // Nil passes through and is bound as NULL, which makes "owner == nil" an IS NULL test.
        return x;
    };
    if (p.betweenIndex >= 0) {
        auto& items = v.arrayValue();
        // Without exactly two values NULL is bound, and a BETWEEN with NULL bounds selects no row.
        if (items.size() != 2) return CDValue();
        return coerceToAttribute(items[static_cast<size_t>(p.betweenIndex)], p.attribute);
    }
    switch (p.transform) {
        case T::None: return coerceToAttribute(v, p.attribute);
        case T::Fold: {
            // Read against the type first and folded after, so a number given for a text attribute
            // becomes text before it is folded.
            CDValue c = coerceToAttribute(v, p.attribute);
            if (c.isString()) return CDValue(CDFoldString(c.stringValue(), p.options));
            return c;
        }
        case T::ObjectRow: return rowOf(v);
        case T::List:
        case T::FoldedList: {
            // Elements take the form that json_each can hand to SQL: dates become seconds since
            // 1970 and booleans 1 or 0. Nil elements are left out, because a NULL in the list
            // would turn a failed IN into NULL and spoil a NOT around it.
            nlohmann::json arr = nlohmann::json::array();
            auto add = [&](const CDValue& x) {
                CDValue c = p.relationship ? rowOf(x) : coerceToAttribute(x, p.attribute);
                if (c.isString() && p.transform == T::FoldedList) arr.push_back(CDFoldString(c.stringValue(), p.options));
                else if (c.kind() == CDValue::Kind::Date) arr.push_back(c.dateValue().timeIntervalSince1970());
                else if (c.kind() == CDValue::Kind::Bool) arr.push_back(c.boolValue() ? 1 : 0);
                else if (!c.isNil()) arr.push_back(c.toJSON());
            };
            // A single value where a list is expected counts as a list of one; nil gives "[]",
            // which matches nothing.
            if (v.kind() == CDValue::Kind::Array) {
                for (auto& x : v.arrayValue()) add(x);
            } else if (!v.isNil()) {
                add(v);
            }
            // The replace handler matters for text that is not valid UTF-8, on which dump would
            // otherwise throw.
            return CDValue(arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        case T::Needle:
        case T::FoldedNeedle: {
            if (!v.isString() || v.stringValue().empty()) return CDValue();  // matches nothing
            if (p.transform == T::FoldedNeedle) return CDValue(CDFoldString(v.stringValue(), p.options));
            return v;
        }
        case T::Glob:
        case T::FoldedGlob: {
            if (!v.isString()) return CDValue();
            // Folding first and escaping second, as scalarCompare does, so that both ways see the
            // same pattern.
            return CDValue(likeToGlob(p.transform == T::FoldedGlob ? CDFoldString(v.stringValue(), p.options) : v.stringValue()));
        }
        case T::Pattern: return v.isString() ? v : CDValue();
    }
    return v;
}

// Wraps a tree in a new template with an empty SQL cache and no bindings.
std::shared_ptr<NSPredicate> makePredicate(std::shared_ptr<const CDPredicateNode> root) {
    auto t = std::make_shared<NSPredicate::Template>();
    t->root = std::move(root);
    return std::make_shared<NSPredicate>(t, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<NSPredicate> NSPredicate::predicateWithFormat(const std::string& format, std::vector<CDValue> arguments) {
    // Throws std::invalid_argument for text that does not parse. Property names are not looked up
    // here, as no entity is known yet; sqlForEntity reports those that do not fit.
    Parser parser(format, std::move(arguments));
    return makePredicate(parser.parse());
}

std::shared_ptr<NSPredicate> NSPredicate::predicateWithValue(bool value) {
    auto n = std::make_shared<CDPredicateNode>();
    n->kind = value ? NodeKind::True : NodeKind::False;
    return makePredicate(n);
}

std::shared_ptr<NSPredicate> NSPredicate::compoundPredicate(const std::vector<std::shared_ptr<NSPredicate>>& subs,
                                                            bool conjunction, bool emptyValue) {
    // An empty list gives a constant predicate: true for AND and false for OR, as the two callers
    // below pass it.
    if (subs.empty()) return predicateWithValue(emptyValue);
    std::shared_ptr<const CDPredicateNode> node = subs[0]->template_->root;
    // Builds a chain of two-child nodes, ((a, b), c) for three parts. The parts' trees are shared
    // and not copied.
    for (size_t i = 1; i < subs.size(); ++i) {
        auto n = std::make_shared<CDPredicateNode>();
        n->kind = conjunction ? NodeKind::And : NodeKind::Or;
        n->children = {node, subs[i]->template_->root};
        node = n;
    }
    auto p = makePredicate(node);
    // Bindings of the parts carry over (the first part's win on a shared name).
    std::map<std::string, CDValue> merged;
    for (auto& s : subs) {
        // map::insert leaves a key that is already there alone, which is what gives the first part
        // priority; assigning by key would reverse that.
        if (s->bindings_) merged.insert(s->bindings_->begin(), s->bindings_->end());
    }
    if (!merged.empty()) return p->predicateWithSubstitutionVariables(merged);
    return p;
}

std::shared_ptr<NSPredicate> NSPredicate::andPredicateWithSubpredicates(const std::vector<std::shared_ptr<NSPredicate>>& subs) {
    return compoundPredicate(subs, true, true);
}

std::shared_ptr<NSPredicate> NSPredicate::orPredicateWithSubpredicates(const std::vector<std::shared_ptr<NSPredicate>>& subs) {
    return compoundPredicate(subs, false, false);
}

// The tree holds just the names of variables, so the bindings of the negated predicate have to be
// carried over separately.
std::shared_ptr<NSPredicate> NSPredicate::notPredicateWithSubpredicate(const std::shared_ptr<NSPredicate>& sub) {
    auto n = std::make_shared<CDPredicateNode>();
    n->kind = NodeKind::Not;
    n->children = {sub->template_->root};
    auto p = makePredicate(n);
    if (sub->bindings_) return p->predicateWithSubstitutionVariables(*sub->bindings_);
    return p;
}

std::shared_ptr<NSPredicate> NSPredicate::predicateWithSubstitutionVariables(const std::map<std::string, CDValue>& variables) const {
    // The new predicate uses the same template, so SQL compiled earlier is used again for new
    // values. The given map replaces earlier bindings and is not merged with them.
    return std::make_shared<NSPredicate>(template_, std::make_shared<const std::map<std::string, CDValue>>(variables));
}

// A null object is allowed: key paths and SELF then read as nil or as an empty object.
bool NSPredicate::evaluateWithObject(const NSManagedObject* object) const {
    EvalContext ctx;
    ctx.object = object;
    ctx.bindings = bindings_.get();
    return evalNode(*template_->root, ctx);
}

bool NSPredicate::evaluateWithValue(const CDValue& value) const {
    auto o = value.managedObject();
    // An object inside the value goes the usual way, so its key paths work. For any other value
    // SELF is the value itself and key paths are nil.
    if (o) return evaluateWithObject(o.get());
    EvalContext ctx;
    ctx.self = &value;
    ctx.bindings = bindings_.get();
    return evalNode(*template_->root, ctx);
}

std::string NSPredicate::predicateFormat() const { return nodeFormat(*template_->root); }

// Fills out with joins, condition and parameters for a query that names the entity's table t0.
// When the predicate does not fit the entity it returns false, sets error if one was passed and
// leaves out untouched.
bool NSPredicate::sqlForEntity(const NSEntityDescription* entity, SQL& out, std::string* error) const {
    std::shared_ptr<const CDCompiledPredicate> compiled;
    {
        // Held for the lookup alone; compiling runs outside the lock. Two threads may then compile
        // the same entity at once, and the later result replaces an equivalent one while the
        // shared_ptr keeps the earlier in use.
        std::lock_guard<std::mutex> lock(template_->mutex);
        auto it = template_->compiled.find(entity);
        if (it != template_->compiled.end()) compiled = it->second;
    }
    if (!compiled) {
        auto c = std::make_shared<CDCompiledPredicate>();
        try {
            SQLCompiler compiler(*c);
            std::unordered_map<std::string, std::string> aliases;
            SQLCompiler::Scope scope{"t0", entity, &c->joins, &aliases};
            c->where = compiler.compileNode(*template_->root, scope);
            c->ok = true;
        } catch (const std::exception& e) {
            // The failure is stored like a success, so asking again for the same entity does not
            // compile again.
            c->ok = false;
            c->error = e.what();
        }
        std::lock_guard<std::mutex> lock(template_->mutex);
        template_->compiled[entity] = c;
        compiled = c;
    }
    if (!compiled->ok) {
        if (error) *error = "predicate \"" + predicateFormat() + "\" does not fit " + entity->name + ": " + compiled->error;
        return false;
    }
    out.joins = compiled->joins;
    out.where = compiled->where;
    out.parameters.clear();
    out.parameters.reserve(compiled->params.size());
    // Worked out on every call, in the order of the placeholders, as the bindings belong to this
    // predicate and not to the shared template.
    for (auto& p : compiled->params) out.parameters.push_back(parameterValue(p, bindings_.get()));
    return true;
}
