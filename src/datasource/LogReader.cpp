#include "LogReader.h"

#include "FieldRules.h"
#include "LineSplitter.h"
#include "LocalFiles.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"
#include "Rfc3339.h"
#include "StrictJson.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLogs, "meterlark.datasource.logs", QtWarningMsg)

namespace LogReader {

namespace {

template <typename OnEntry>
void forEachEntry(std::string_view text, OnEntry &&onEntry)
{
    LineSplitter::forEachLine(text, [&](std::string_view line) {
        if (!ReaderSupport::isValidUtf8(line))
            return;
        const std::optional<StrictJson::Object> o = StrictJson::parseObject(line);
        if (!o)
            return;

        VantrelEntry e;
        e.provider = FieldRules::textField(*o, {"provider", "source"});
        e.model = FieldRules::textField(*o, {"model"});
        e.inputTokens = FieldRules::integerField(*o, {"input_tokens", "input"});
        e.outputTokens = FieldRules::integerField(*o, {"output_tokens", "output"});
        e.sessionID = FieldRules::optionalTextField(*o, {"session_id"});
        e.cost = ModelPricing::estimatedCost(e.inputTokens, e.outputTokens, ModelPricing::pricingKey(e.provider, e.model));

        std::optional<Instant> when;
        if (const std::string *stamp = ReaderSupport::firstString(*o, {"timestamp", "time"})) {
            when = Rfc3339::parseFractional(*stamp);
            if (!when)
                when = Rfc3339::parseWholeSeconds(*stamp);
        }
        e.timestamp = e.lastActivity = when.value_or(0);
        onEntry(std::move(e), !when);
    });
}

} // namespace

void appendEntries(std::string_view text, Instant now, std::vector<VantrelEntry> &entries)
{
    forEachEntry(text, [&](VantrelEntry &&e, bool undated) {
        if (undated)
            e.timestamp = e.lastActivity = now;
        entries.push_back(std::move(e));
    });
}

void appendParsed(std::string_view text, EntryList::Chunk &chunk, ReaderSupport::StringPool *texts)
{
    forEachEntry(text, [&](VantrelEntry &&e, bool undated) {
        if (texts)
            texts->intern(e);
        chunk.add(std::move(e), undated);
    });
}

std::vector<VantrelEntry> read(const std::string &logDir, Instant now)
{
    std::vector<VantrelEntry> entries;
    const auto names = LocalFiles::listVisible(logDir);
    if (!names)
        return entries;
    for (const std::string &name : *names) {
        if (!LocalFiles::hasExtension(name, "jsonl") && !LocalFiles::hasExtension(name, "log"))
            continue;
        // A subdirectory, FIFO or device named like a log is not read.
        const auto text = LocalFiles::readRegularFile(LocalFiles::join(logDir, name));
        if (!text) {
            qCDebug(lcLogs) << "skipped a log that is not a readable regular file:" << name.c_str();
            continue;
        }
        appendEntries(*text, now, entries);
    }
    return entries;
}

} // namespace LogReader
