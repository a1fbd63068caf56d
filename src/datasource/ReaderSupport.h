#pragma once

#include "StrictJson.h"

#include <VantrelEntry.h>

#include <QSet>
#include <QString>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    VantrelEntry at(Instant now) const { return undated ? datedAtReading(entry, now) : entry; }
};

// Shared copies of the texts of the entries a cache keeps: a history of
// millions of records names a handful of providers and models and far fewer
// sessions than records, and entries that share their texts take less memory
// and copy faster (one hot reference count instead of a cold one each).
//
// Texts come in one of two ways:
// - intern: QStrings already made; one copy of each distinct text, kept for
//   the life of the pool.
// - textField, optionalTextField, text: the UTF-8 bytes of a record, for
//   readers that parse many records. A known text is found without decoding
//   or allocating. The pool remembers the texts of up to 256 bytes met last
//   (a fixed number of slots chosen by the bytes' hash), so its memory stays
//   bounded however long the texts and however many sessions a history
//   holds. The texts of records near one another are shared; a text met
//   again long after may come back as a new copy. The values are exactly
//   those of QString::fromUtf8 either way.
// The two ways keep their copies apart (a reader uses one of them). Not
// thread-safe: one reader uses a pool at a time.
class StringPool {
public:
    void intern(VantrelEntry &e)
    {
        intern(e.provider);
        intern(e.model);
        if (e.sessionID)
            intern(*e.sessionID);
        intern(e.projectID);
    }

    // FieldRules::textField and optionalTextField: the same keys and rules,
    // the same texts, shared where the pool knows them.
    QString textField(const StrictJson::Object &o, std::initializer_list<std::string_view> keys);
    std::optional<QString> optionalTextField(const StrictJson::Object &o, std::initializer_list<std::string_view> keys);
    // QString::fromUtf8(utf8), shared where the pool knows it.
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

    struct Recent {
        std::size_t hash = 0;
        std::string utf8;  // empty while the slot is unused
        QString text;
    };
    // 1024 slots of 64 bytes: stays in the processor's caches, where a table
    // of every session ever met would cost a cache miss or two per lookup.
    static constexpr std::size_t kRecentSlots = 1024;
    // Longer texts are decoded each time, so the slots hold at most 256 KB.
    static constexpr std::size_t kLongestPooled = 256;

    QSet<QString> m_texts;
    std::vector<Recent> m_recent;  // kRecentSlots once used
};

} // namespace ReaderSupport
