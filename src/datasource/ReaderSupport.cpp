#include "ReaderSupport.h"

#include "FieldRules.h"

#include <simdjson.h>

namespace ReaderSupport {

bool isValidUtf8(std::string_view text)
{
    return simdjson::validate_utf8(text.data(), text.size());
}

const std::string *firstString(const StrictJson::Object &o, std::initializer_list<std::string_view> keys)
{
    return FieldRules::stringField(o, keys);
}

QString StringPool::textField(const StrictJson::Object &o, std::initializer_list<std::string_view> keys)
{
    const std::string *utf8 = FieldRules::stringField(o, keys);
    return utf8 ? text(*utf8) : QString();
}

std::optional<QString> StringPool::optionalTextField(const StrictJson::Object &o,
                                                     std::initializer_list<std::string_view> keys)
{
    const std::string *utf8 = FieldRules::stringField(o, keys);
    if (!utf8)
        return std::nullopt;
    return text(*utf8);
}

QString StringPool::text(std::string_view utf8)
{
    // Empty allocates nothing (null or not as fromUtf8 makes it); a long text
    // is no name worth sharing, and a slot must not hold on to its bytes.
    if (utf8.empty() || utf8.size() > kLongestPooled)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (m_recent.empty())
        m_recent.resize(kRecentSlots);
    const std::size_t hash = std::hash<std::string_view>{}(utf8);
    Recent &slot = m_recent[hash % kRecentSlots];
    if (slot.hash == hash && slot.utf8 == utf8)
        return slot.text;
    slot.hash = hash;
    slot.utf8.assign(utf8);
    slot.text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return slot.text;
}

} // namespace ReaderSupport
