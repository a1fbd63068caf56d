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

// Per line the reader parses into one reused object and takes its texts
// from a pool, so a log whose lines look alike is read with few allocations.
template <typename OnEntry>
void forEachEntry(std::string_view text, ReaderSupport::StringPool &texts, OnEntry &&onEntry)
{
    StrictJson::Object o;
    LineSplitter::forEachLine(text, [&](std::string_view line) {
        if (!ReaderSupport::isValidUtf8(line))
            return;
        if (!StrictJson::parseObject(line, o))
            return;

        VantrelEntry e;
        e.provider = texts.textField(o, {"provider", "source"});
        e.model = texts.textField(o, {"model"});
        e.inputTokens = FieldRules::integerField(o, {"input_tokens", "input"});
        e.outputTokens = FieldRules::integerField(o, {"output_tokens", "output"});
        e.sessionID = texts.optionalTextField(o, {"session_id"});
        e.cost = ModelPricing::estimatedCost(e.inputTokens, e.outputTokens, ModelPricing::pricingKey(e.provider, e.model));

        std::optional<Instant> when;
        if (const std::string *stamp = ReaderSupport::firstString(o, {"timestamp", "time"})) {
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
    ReaderSupport::StringPool texts;
    forEachEntry(text, texts, [&](VantrelEntry &&e, bool undated) {
        if (undated)
            e.timestamp = e.lastActivity = now;
        entries.push_back(std::move(e));
    });
}

void appendParsed(std::string_view text, EntryList::Chunk &chunk, ReaderSupport::StringPool *texts)
{
    ReaderSupport::StringPool ownTexts;
    forEachEntry(text, texts ? *texts : ownTexts, [&](VantrelEntry &&e, bool undated) {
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
