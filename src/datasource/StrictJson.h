#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Strict RFC 8259 parsing of one record: a whole text that must be exactly one
// JSON object (nothing but white space after it, no BOM), valid everywhere,
// also in values nobody reads (valid UTF-8 throughout included), with nesting
// capped. Only the top-level members
// are kept, keys matched after unescaping.
//
// Each thread keeps its own parser and input buffer, reused across calls, so
// parsing millions of log lines allocates little beyond the members kept.
// Safe on any thread; not reentrant within one thread (nothing calls it
// recursively).
namespace StrictJson {

struct Value {
    enum class Type { null, boolean, number, string, object, array };
    Type type = Type::null;
    bool boolean = false;
    // number: the number's own text as written (for exact integers);
    // string: the unescaped UTF-8 text; object and array: their JSON text as
    // written, only from parseNested. Empty otherwise.
    std::string text;
    double number = 0;  // number: its value as a double (+-inf beyond the double range)
    // The index in ReadOptions::keep of the key this member was kept for, so
    // that a reader can take its fields in one pass; -1 without a KeySet.
    int keptAs = -1;
};

class Object {
public:
    // The member named key (after unescaping), or nullptr. Where a key occurs
    // more than once the last occurrence wins.
    const Value *find(std::string_view key) const;

    std::vector<std::pair<std::string, Value>> members;  // in document order
};

// Deepest nesting of arrays and objects accepted (the top object counts 1).
inline constexpr int kMaxDepth = 512;

// The object, or nothing when the text is not one strict JSON object.
std::optional<Object> parseObject(std::string_view text);

// The same into out, for callers that parse many records one after the
// other: out's members and their strings keep their storage from the last
// call, so records of a similar shape parse without allocating. True with
// out holding exactly the object's members, or false with out empty.
bool parseObject(std::string_view text, Object &out);

// The keys whose members a parse keeps, prepared once for many parses.
class KeySet {
public:
    explicit KeySet(std::span<const std::string_view> keys);
    KeySet(std::initializer_list<std::string_view> keys);
    KeySet(const KeySet &) = delete;  // views its own copies of the keys
    KeySet &operator=(const KeySet &) = delete;

    static constexpr int kNotKept = -2;
    // The index of key in the list (the first, should it be listed twice),
    // or kNotKept.
    int indexOf(std::string_view key) const;

private:
    friend struct KeyLookup;  // indexOf's body, which the parse inlines

    static constexpr std::size_t kLengths = 64;  // the last holds every longer key
    static constexpr std::size_t kIndexed = 64;  // keys beyond are compared one by one
    std::vector<std::string> m_texts;
    std::vector<std::string_view> m_keys;
    // Bit i: key i has this length, this first byte, this last byte (an
    // empty key is found by its length alone).
    std::uint64_t m_byLength[kLengths] = {};
    std::uint64_t m_byFirst[256] = {};
    std::uint64_t m_byLast[256] = {};
};

// How a reader that parses many records one after the other wants them.
struct ReadOptions {
    // The text lies in a buffer with at least kPadding readable bytes after
    // it (whatever they hold): it is parsed where it lies, not copied first.
    bool padded = false;
    // When given, only the members with these keys are kept in out; every
    // member is still checked in full, and which keys a record holds more
    // than once is kept as it is (the last occurrence wins).
    const KeySet *keep = nullptr;
    // False: a kept number gets only its text (Value::number stays 0), for
    // a reader that takes exact integers from the text and nothing else.
    bool numberValues = true;
};

// Readable bytes behind a text parsed with ReadOptions::padded.
inline constexpr std::size_t kPadding = 64;

// parseObject(text, out) with options: the same result for the members
// kept.
bool parseObject(std::string_view text, Object &out, const ReadOptions &options);

// The same, with each member that is an object or an array keeping its JSON
// text, so that a caller can parse a nested object in turn. For small
// documents (a configuration file); the readers want parseObject.
std::optional<Object> parseNested(std::string_view text);

// Whether the text is one strict JSON text of any top-level type (an array,
// a string, a number...), by the same rules and depth cap as parseObject.
// The price file's diagnostics use it to tell "not JSON" from "not an
// object"; the readers want parseObject.
bool isValidJson(std::string_view text);

} // namespace StrictJson
