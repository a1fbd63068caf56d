#include "StrictJson.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace StrictJson {

namespace {

namespace od = simdjson::ondemand;

// Inputs above this size get a parser of their own that is freed afterwards,
// so that one huge line does not pin its buffers to the thread for good.
constexpr std::size_t kReusedCapacity = std::size_t(1) << 20;

static_assert(kPadding >= simdjson::SIMDJSON_PADDING, "the readers' padding must satisfy the parser");

// The parser and the padded copy of the input, one pair per thread. The
// parser needs SIMDJSON_PADDING readable bytes after the text, which a
// caller's string_view does not promise.
struct Workspace {
    od::parser parser;
    std::unique_ptr<char[]> buffer;
    std::size_t bufferSize = 0;

    // A padded copy of text, valid until the next call on this workspace.
    const char *load(std::string_view text)
    {
        const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (needed > bufferSize) {
            buffer = std::make_unique<char[]>(needed);
            bufferSize = needed;
        }
        if (!text.empty())
            std::memcpy(buffer.get(), text.data(), text.size());
        std::memset(buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return buffer.get();
    }
};

Workspace &threadWorkspace()
{
    thread_local Workspace workspace;
    return workspace;
}

constexpr bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A raw token runs up to the next token, white space included.
std::string_view trimmedToken(std::string_view token)
{
    while (!token.empty() && isJsonSpace(token.back()))
        token.remove_suffix(1);
    return token;
}

// Past the run of digits at p, which ends at end at the latest. Eight bytes
// are looked at a time: a raw token lies in the parser's padded input, so
// the bytes up to eight past end are readable (whatever they hold, they are
// not counted).
[[gnu::always_inline]] inline const char *skipDigits(const char *p, const char *const end)
{
    static_assert(std::endian::native == std::endian::little, "the first byte is the word's lowest");
    for (;;) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // Each digit byte becomes 0..9; adding 0x76 sets the high bit of any
        // other (the mask keeps the sum from carrying into the next byte).
        const std::uint64_t x = word ^ 0x3030303030303030u;
        const std::uint64_t nonDigits = (((x & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | x) & 0x8080808080808080u;
        const std::size_t run = nonDigits ? std::size_t(std::countr_zero(nonDigits)) / 8 : sizeof word;
        if (run >= std::size_t(end - p))
            return end;
        p += run;
        if (run < sizeof word)
            return p;
    }
}

// The length of the number a raw token holds (the token without the white
// space after it), or 0 when the token is not one number by RFC 8259's
// grammar, followed by nothing but white space:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
// Taken on the raw token, the grammar stops where its white space begins,
// so the token is not trimmed first.
[[gnu::always_inline]] inline std::size_t numberLength(std::string_view token)
{
    const char *p = token.data();
    const char *const end = p + token.size();
    if (p < end && *p == '-')
        ++p;
    if (p == end || !isDigit(*p))
        return 0;
    if (*p++ != '0')
        p = skipDigits(p, end);
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p))
            return 0;
        p = skipDigits(p, end);
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigit(*p))
            return 0;
        p = skipDigits(p, end);
    }
    const std::size_t length = std::size_t(p - token.data());
    for (; p < end; ++p) {
        if (!isJsonSpace(*p))
            return 0;
    }
    return length;
}

// Whether a raw token is exactly the literal word, white space after it
// aside.
bool isLiteral(std::string_view token, std::string_view word)
{
    if (token.size() < word.size() || token.substr(0, word.size()) != word)
        return false;
    for (const char c : token.substr(word.size())) {
        if (!isJsonSpace(c))
            return false;
    }
    return true;
}

// The decimal order of magnitude of a valid, non-zero number token (1e3 and
// 1234 give 3, 0.05 gives -2), the exponent saturated far beyond the double
// range; zero gives nothing.
std::optional<long long> decimalOrder(std::string_view t)
{
    std::size_t i = t.front() == '-' ? 1 : 0;
    long long order = 0;
    bool zero = true;
    if (t[i] != '0') {
        const std::size_t start = i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        order = static_cast<long long>(i - start) - 1;
        zero = false;
    } else {
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        long long leadingZeros = 0;
        for (; i < t.size() && isDigit(t[i]); ++i) {
            if (zero && t[i] != '0') {
                order = -(leadingZeros + 1);
                zero = false;
            }
            leadingZeros += zero ? 1 : 0;
        }
    }
    if (zero)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        const bool negative = t[i] == '-';
        if (t[i] == '+' || t[i] == '-')
            ++i;
        long long exponent = 0;
        for (; i < t.size(); ++i) {
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (t[i] - '0');
        }
        order += negative ? -exponent : exponent;
    }
    return order;
}

// The double value of a valid number token. simdjson refuses numbers beyond
// the double range (1e400); those are still numbers, here +-inf, and a
// vanishing one (1e-400) is 0. simdjson 3.0.1 also misreads some numbers of
// more than 19 digits (0.95000000000000000000 gives 0.0277): those are read
// from the token too (a token of up to 19 characters cannot have that many).
double numberValue(std::string_view token, double parsed, bool parsedOk)
{
    if (parsedOk && token.size() <= 19)
        return parsed;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)ptr;
    if (ec == std::errc())
        return value;
    // Out of range: from_chars leaves value untouched; the order of
    // magnitude tells an overflow from an underflow.
    const bool negative = token.front() == '-';
    const std::optional<long long> order = decimalOrder(token);
    if (!order || *order < 0)
        return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
}

template <typename Word>
Word wordAt(const char *p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Keys are short: comparing them in place, a word at a time (two words that
// overlap cover 4 to 16 bytes), costs less than a call to memcmp. Asked
// for every member of every record, so it is always inlined.
[[gnu::always_inline]] inline bool sameBytes(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    const char *x = a.data(), *y = b.data();
    if (n >= 8 && n <= 16) {
        return wordAt<std::uint64_t>(x) == wordAt<std::uint64_t>(y)
            && wordAt<std::uint64_t>(x + n - 8) == wordAt<std::uint64_t>(y + n - 8);
    }
    if (n >= 4 && n < 8) {
        return wordAt<std::uint32_t>(x) == wordAt<std::uint32_t>(y)
            && wordAt<std::uint32_t>(x + n - 4) == wordAt<std::uint32_t>(y + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return false;
    }
    return true;
}

// The text of a kept member: the string keeps its storage across records,
// and records of one shape repeat its length. Short texts (most kept
// values) are copied as two words that overlap rather than by a call.
[[gnu::always_inline]] inline void setText(std::string &to, std::string_view from)
{
    const std::size_t n = from.size();
    if (to.size() != n)
        to.resize(n);
    char *const d = to.data();
    const char *const s = from.data();
    if (n >= 8 && n <= 16) {
        const auto head = wordAt<std::uint64_t>(s), tail = wordAt<std::uint64_t>(s + n - 8);
        std::memcpy(d, &head, 8);
        std::memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        const auto head = wordAt<std::uint32_t>(s), tail = wordAt<std::uint32_t>(s + n - 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + n - 4, &tail, 4);
    } else if (n != 0) {
        std::memcpy(d, s, n);
    }
}

bool checkObject(od::value &v, int depth);
bool checkArray(od::value &v, int depth);

// Checks one value that nobody keeps; depth is the nesting it would have as
// a container. Its token's first byte names its type, as it does for the
// parser's own type(). A number or a literal is checked on its token alone
// and left for the parser to skip; a string is unescaped, which checks its
// escapes, and never left to be skipped: the parser skips a string that a
// colon follows as a key with its colon, which would accept {"a":"b":"c"}.
// Inlined where it is asked (a record's members, a container's), which
// saves a call per value; checkObject and checkArray are the calls.
[[gnu::always_inline]] inline bool check(od::value &v, int depth)
{
    const std::string_view token = v.raw_json_token();
    if (*token.data() == '"') {  // most values, tested before the table
        std::string_view s;
        return !v.get_string().get(s);
    }
    switch (*token.data()) {
    case '{':
        return checkObject(v, depth);
    case '[':
        return checkArray(v, depth);
    case 't':
        return isLiteral(token, "true");
    case 'f':
        return isLiteral(token, "false");
    case 'n':
        return isLiteral(token, "null");
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return numberLength(token) != 0;
    default:
        return false;
    }
}

bool checkObject(od::value &v, int depth)
{
    if (depth > kMaxDepth)
        return false;
    od::object object;
    if (v.get_object().get(object))
        return false;
    // Each member is used where the iterator's result holds it, not copied
    // out: such a copy is written as small stores and read back as one wide
    // load, which stalls the processor once per member.
    for (auto member : object) {
        if (member.error())
            return false;
        od::field &&field = std::move(member).value_unsafe();
        std::string_view key;
        // Unescaping checks the key's escapes, which nothing else does.
        if (field.unescaped_key().get(key))
            return false;
        if (!check(field.value(), depth + 1))
            return false;
    }
    return true;
}

bool checkArray(od::value &v, int depth)
{
    if (depth > kMaxDepth)
        return false;
    od::array array;
    if (v.get_array().get(array))
        return false;
    for (auto element : array) {  // used in place, as in checkObject
        if (element.error())
            return false;
        od::value &&child = std::move(element).value_unsafe();
        if (!check(child, depth + 1))
            return false;
    }
    return true;
}

// Checks a top-level member's value as check does and keeps it in out,
// every field of out set afresh; convert: a number gets its value too.
bool keep(od::value &v, Value &out, bool convert)
{
    const std::string_view token = v.raw_json_token();
    out.boolean = false;
    out.number = 0;
    if (*token.data() == '"') {  // as in check
        std::string_view s;
        if (v.get_string().get(s))
            return false;
        out.type = Value::Type::string;
        setText(out.text, s);
        return true;
    }
    switch (*token.data()) {
    case '{':
        out.type = Value::Type::object;
        out.text.clear();
        return checkObject(v, 2);
    case '[':
        out.type = Value::Type::array;
        out.text.clear();
        return checkArray(v, 2);
    case 't':
    case 'f':
        out.type = Value::Type::boolean;
        out.boolean = *token.data() == 't';
        out.text.clear();
        return isLiteral(token, out.boolean ? "true" : "false");
    case 'n':
        out.type = Value::Type::null;
        out.text.clear();
        return isLiteral(token, "null");
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
        // The grammar alone decides validity (a number beyond the double
        // range is still a number).
        const std::size_t length = numberLength(token);
        if (length == 0)
            return false;
        out.type = Value::Type::number;
        setText(out.text, token.substr(0, length));
        if (convert) {
            double parsed = 0;
            const bool ok = v.get_double().get(parsed) == simdjson::SUCCESS;
            out.number = numberValue(out.text, parsed, ok);
        }
        return true;
    }
    default:
        return false;
    }
}

// Checks a whole text's value that is neither an object nor an array. It is
// read, not only looked at, which moves the document past it.
bool checkTopScalar(od::document &doc)
{
    std::string_view token;
    if (doc.raw_json_token().get(token))
        return false;
    switch (*token.data()) {
    case '"': {
        std::string_view s;
        return !doc.get_string().get(s);
    }
    case 't':
    case 'f': {
        bool b = false;
        return isLiteral(token, *token.data() == 't' ? "true" : "false") && !doc.get_bool().get(b);
    }
    case 'n': {
        bool isNull = false;
        return isLiteral(token, "null") && !doc.is_null().get(isNull) && isNull;
    }
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
        if (numberLength(token) == 0)
            return false;
        // Read only to move past it: a number beyond the double range is
        // still one.
        double parsed = 0;
        const simdjson::error_code beyondRange = doc.get_double().get(parsed);
        (void)beyondRange;
        return true;
    }
    default:
        return false;
    }
}

// After the top-level value: nothing may follow but white space.
bool onlySpaceFollows(od::document &doc, const char *begin, std::size_t size)
{
    const char *location = nullptr;
    const simdjson::error_code error = doc.current_location().get(location);
    if (error == simdjson::OUT_OF_BOUNDS)
        return true;
    if (error)
        return false;
    for (const char *p = location; p < begin + size; ++p) {
        if (!isJsonSpace(*p))
            return false;
    }
    return true;
}

} // namespace

// KeySet::indexOf, asked for every member of every record: inlined into the
// parse rather than called.
struct KeyLookup {
    [[gnu::always_inline]] static inline int indexOf(const KeySet &keys, std::string_view key)
    {
        // Most members are not kept: the key's length, first and last byte
        // leave at most a few kept keys to compare, most often none.
        std::uint64_t candidates = keys.m_byLength[std::min<std::size_t>(key.size(), KeySet::kLengths - 1)];
        if (!key.empty()) {
            candidates &= keys.m_byFirst[static_cast<unsigned char>(key.front())]
                        & keys.m_byLast[static_cast<unsigned char>(key.back())];
        }
        while (candidates) {
            const int i = std::countr_zero(candidates);
            candidates &= candidates - 1;
            if (sameBytes(keys.m_keys[std::size_t(i)], key))
                return i;
        }
        return keys.m_keys.size() > KeySet::kIndexed ? unindexed(keys, key) : KeySet::kNotKept;
    }

    // Beyond the first kIndexed keys, by their bytes alone.
    static int unindexed(const KeySet &keys, std::string_view key)
    {
        for (std::size_t i = KeySet::kIndexed; i < keys.m_keys.size(); ++i) {
            if (sameBytes(keys.m_keys[i], key))
                return int(i);
        }
        return KeySet::kNotKept;
    }
};

namespace {

// Parses text with the workspace; fills out (if given) with the top-level
// members when the text is one object. Returns whether the text is valid
// JSON; objectOnly makes any other top-level type invalid; keepNested keeps
// the text of members that are containers. A padded text (see ReadOptions)
// is parsed where it lies; capacity is then its size and the bytes behind
// it.
bool parseWith(Workspace &ws, std::string_view text, bool objectOnly, Object *out, bool keepNested = false,
               const ReadOptions &options = {})
{
    const char *data = options.padded ? text.data() : ws.load(text);
    std::size_t used = 0;  // members of out filled so far
    od::document doc;
    if (ws.parser.iterate(data, text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(doc))
        return false;
    // Where only an object will do, get_object tells it from the rest
    // itself; the type is asked only to tell the other kinds apart.
    od::json_type type = od::json_type::object;
    if (!objectOnly && doc.type().get(type))
        return false;
    if (type == od::json_type::object) {
        od::object object;
        if (doc.get_object().get(object))
            return false;
        for (auto member : object) {  // used in place, as in checkObject
            if (member.error())
                return false;
            od::field &&field = std::move(member).value_unsafe();
            std::string_view key;
            if (field.unescaped_key().get(key))
                return false;
            od::value &child = field.value();
            const int keptAs = !out ? KeySet::kNotKept : options.keep ? KeyLookup::indexOf(*options.keep, key) : -1;
            if (keptAs != KeySet::kNotKept) {
                // A slot left from an earlier record is overwritten in place,
                // keeping its strings' storage.
                if (used == out->members.size())
                    out->members.emplace_back();
                auto &slot = out->members[used++];
                // Written, not compared first: a short key is two word
                // stores either way, and the slot keeps its storage.
                setText(slot.first, key);
                slot.second.keptAs = keptAs;
                // A container's token is its opening bracket; after the check
                // the document stands at the token that follows it.
                const std::string_view opening = keepNested ? child.raw_json_token() : std::string_view();
                if (!keep(child, slot.second, options.numberValues))
                    return false;
                const bool nested = slot.second.type == Value::Type::object || slot.second.type == Value::Type::array;
                const char *end = nullptr;
                if (keepNested && nested && !doc.current_location().get(end) && end > opening.data())
                    slot.second.text.assign(trimmedToken(std::string_view(opening.data(), std::size_t(end - opening.data()))));
            } else if (!check(child, 2)) {
                return false;
            }
        }
        if (out)
            out->members.resize(used);
    } else if (objectOnly) {
        return false;
    } else if (type == od::json_type::array) {
        od::value value;
        if (doc.get_value().get(value) || !checkArray(value, 1))
            return false;
    } else if (!checkTopScalar(doc)) {
        return false;
    }
    return onlySpaceFollows(doc, data, text.size());
}

[[gnu::always_inline]] inline bool parseText(std::string_view text, bool objectOnly, Object *out,
                                             bool keepNested = false, const ReadOptions &options = {})
{
    // White space after the value never changes whether a text is valid, and
    // simdjson 3.0.1 rejects a top-level null followed by one (its root null
    // check looks one byte too far), so it is dropped before parsing. A
    // padded text keeps its padding: the white space joins it.
    text = trimmedToken(text);
    if (text.size() <= kReusedCapacity)
        return parseWith(threadWorkspace(), text, objectOnly, out, keepNested, options);
    Workspace once;
    return parseWith(once, text, objectOnly, out, keepNested, options);
}

} // namespace

KeySet::KeySet(std::span<const std::string_view> keys)
    : m_texts(keys.begin(), keys.end())
    , m_keys(m_texts.begin(), m_texts.end())
{
    for (std::size_t i = 0; i < std::min(m_keys.size(), kIndexed); ++i) {
        const std::string_view k = m_keys[i];
        const std::uint64_t bit = std::uint64_t(1) << i;
        m_byLength[std::min<std::size_t>(k.size(), kLengths - 1)] |= bit;
        if (!k.empty()) {
            m_byFirst[static_cast<unsigned char>(k.front())] |= bit;
            m_byLast[static_cast<unsigned char>(k.back())] |= bit;
        }
    }
}

KeySet::KeySet(std::initializer_list<std::string_view> keys)
    : KeySet(std::span<const std::string_view>(keys.begin(), keys.size()))
{
}

int KeySet::indexOf(std::string_view key) const
{
    return KeyLookup::indexOf(*this, key);
}

const Value *Object::find(std::string_view key) const
{
    // Called for every field of every record: the length and the first byte
    // settle most comparisons.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        const std::string &name = it->first;
        if (name.size() == key.size() && (key.empty() || name.front() == key.front()) && sameBytes(name, key))
            return &it->second;
    }
    return nullptr;
}

std::optional<Object> parseObject(std::string_view text)
{
    Object object;
    object.members.reserve(8);  // a typical record; saves the first regrowths
    if (!parseText(text, true, &object))
        return std::nullopt;
    return object;
}

bool parseObject(std::string_view text, Object &out)
{
    if (parseText(text, true, &out))
        return true;
    out.members.clear();
    return false;
}

bool parseObject(std::string_view text, Object &out, const ReadOptions &options)
{
    if (parseText(text, true, &out, false, options))
        return true;
    out.members.clear();
    return false;
}

std::optional<Object> parseNested(std::string_view text)
{
    Object object;
    if (!parseText(text, true, &object, true))
        return std::nullopt;
    return object;
}

bool isValidJson(std::string_view text)
{
    return parseText(text, false, nullptr);
}

} // namespace StrictJson
