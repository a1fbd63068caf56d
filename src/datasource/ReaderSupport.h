#pragma once

#include "StrictJson.h"

#include <VantrelEntry.h>

#include <QSet>
#include <QString>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Small helpers that the three readers share.
namespace ReaderSupport {

// text is well-formed UTF-8 (no overlongs, surrogates or code points above
// U+10FFFF). Every record is checked on its own, so one damaged record costs
// only itself.
bool isValidUtf8(std::string_view text);

// The text of the first of keys that holds a JSON string (the textField rule,
// without building a QString), or nullptr.
const std::string *firstString(const StrictJson::Object &o, std::initializer_list<std::string_view> keys);

// An entry as a refresh remembers it: what its record says, and whether its
// time did not parse, in which case every read dates it anew with that
// read's time of reading.
struct ParsedEntry {
    VantrelEntry entry;
    bool undated = false;

    VantrelEntry at(Instant now) const
    {
        if (!undated)
            return entry;
        VantrelEntry e = entry;
        e.timestamp = e.lastActivity = now;
        return e;
    }
};

// One copy of each distinct text for the entries a cache keeps: a history of
// millions of records names a handful of providers and models and far fewer
// sessions than records, and entries that share their texts take less memory
// and copy faster (one hot reference count instead of a cold one each).
//
// Texts come in either as QStrings (intern) or, for readers that have the
// record's UTF-8 bytes, as those bytes (textField, optionalTextField), which
// finds a known text without decoding it or allocating; both ways share one
// copy of each text. Not thread-safe: one reader uses a pool at a time.
class StringPool {
public:
    void intern(VantrelEntry &e)
    {
        intern(e.provider);
        intern(e.model);
        if (e.sessionID)
            intern(*e.sessionID);
    }

    // FieldRules::textField and optionalTextField, the same keys and rules
    // giving the same texts, each a shared copy from the pool.
    QString textField(const StrictJson::Object &o, std::initializer_list<std::string_view> keys);
    std::optional<QString> optionalTextField(const StrictJson::Object &o, std::initializer_list<std::string_view> keys);
    // QString::fromUtf8(utf8), shared.
    QString text(std::string_view utf8);

private:
    void intern(QString &s)
    {
        if (s.isEmpty())
            return;
        if (const auto it = m_texts.constFind(s); it != m_texts.cend())
            s = *it;
        else
            m_texts.insert(s);
    }

    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    QSet<QString> m_texts;
    // The decoded text of each byte sequence asked for; its QString is the
    // one in m_texts where that holds an equal text.
    std::unordered_map<std::string, QString, BytesHash, std::equal_to<>> m_byUtf8;
};

// The wall-clock time, in seconds since the Unix epoch.
Instant wallClockNow();

} // namespace ReaderSupport
