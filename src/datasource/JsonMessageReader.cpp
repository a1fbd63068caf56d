/*
 * Walks the message root's subdirectories, turning each JSON file's text into a priced entry and
 * handing it to a visitor. Control runs from read() through visit() and entryFromText() to
 * parseText(), which does the checking and field mapping without needing the current time; now is
 * applied one level up. A file or folder that cannot be used is passed over, so one bad message
 * does not end the walk.
 */
#include "JsonMessageReader.h"

#include "FieldRules.h"
#include "LocalFiles.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"
#include "Rfc3339.h"
#include "StrictJson.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMessages, "meterlark.datasource.json", QtWarningMsg)

namespace JsonMessageReader {

std::optional<VantrelEntry> entryFromText(std::string_view text, Instant now, const ModelPricing::PriceTable &prices)
{
    if (const std::optional<ReaderSupport::ParsedEntry> p = parseText(text, prices))
        return p->at(now);
    return std::nullopt;
}

std::optional<ReaderSupport::ParsedEntry> parseText(std::string_view text, const ModelPricing::PriceTable &prices)
{
    if (!ReaderSupport::isValidUtf8(text))
        return std::nullopt;
    const std::optional<StrictJson::Object> o = StrictJson::parseObject(text);
    if (!o)
        return std::nullopt;

    ReaderSupport::ParsedEntry parsed;
    VantrelEntry &e = parsed.entry;
    // The tokens must be in place before price() is called below, as the cost is worked out from
    // them.
    e.provider = FieldRules::textField(*o, {"provider"});
    e.model = FieldRules::textField(*o, {"model"});
    e.inputTokens = FieldRules::integerField(*o, {"input_tokens"});
    e.outputTokens = FieldRules::integerField(*o, {"output_tokens"});
    e.sessionID = FieldRules::optionalTextField(*o, {"session_id"});
    // A stored cost is not read in this layout: every message is priced.
    ModelPricing::price(e, prices);

    std::optional<Instant> when;
    if (const std::string *stamp = ReaderSupport::firstString(*o, {"timestamp"}))
        when = Rfc3339::parseWholeSeconds(*stamp);
    // Zero is only a filler here, and a real timestamp can also parse to 0; undated is what tells
    // the two apart.
    e.timestamp = e.lastActivity = when.value_or(0);
    parsed.undated = !when;
    return parsed;
}

bool visit(const std::string &messageRoot, Instant now, const ModelPricing::PriceTable &prices,
           const EntryVisitor &onEntry)
{
    const auto folders = LocalFiles::listVisible(messageRoot);
    // A root that cannot be listed counts as a finished read without entries, since false is kept
    // for a visitor that stopped.
    if (!folders)
        return true;
    for (const std::string &folder : *folders) {
        const std::string folderPath = LocalFiles::join(messageRoot, folder);
        const auto files = LocalFiles::listVisible(folderPath);
        if (!files)
            continue;  // a plain file, unreadable, or a link that leads nowhere
        for (const std::string &name : *files) {
            // The match is case-sensitive: "a.json" is read, "a.JSON" is not.
            if (!LocalFiles::hasExtension(name, "json"))
                continue;
            const auto text = LocalFiles::readRegularFile(LocalFiles::join(folderPath, name));
            if (!text)
                continue;  // gone since the listing, or not a regular file
            if (const auto e = entryFromText(*text, now, prices)) {
                // Returning here leaves both loops at once, so no further file is opened after the
                // visitor declines.
                if (!onEntry(*e))
                    return false;
            } else {
                qCDebug(lcMessages) << "skipped a message file that is not a JSON object:" << name.c_str();
            }
        }
    }
    return true;
}

std::vector<VantrelEntry> read(const std::string &messageRoot, Instant now, const ModelPricing::PriceTable &prices)
{
    std::vector<VantrelEntry> entries;
    // This visitor always asks for more, so visit() cannot return false and its result is dropped.
    visit(messageRoot, now, prices, [&](const VantrelEntry &e) {
        entries.push_back(e);
        return true;
    });
    return entries;
}

} // namespace JsonMessageReader
