#pragma once

#include "EntryVisitor.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"

#include <VantrelEntry.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the message-file layout: every "*.json" file one subdirectory level
// below the message root, each file one JSON object and one entry, priced
// from its tokens. Hidden entries are skipped at both levels; listings are in
// bytewise name order.
namespace JsonMessageReader {

// now dates the messages whose timestamp is missing or does not parse;
// prices prices each message's tokens.
std::vector<VantrelEntry> read(const std::string &messageRoot, Instant now,
                               const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());

// read's entries handed to onEntry one at a time, in read's order, each file
// read, parsed and let go before the next. False when onEntry stopped the
// read.
bool visit(const std::string &messageRoot, Instant now, const ModelPricing::PriceTable &prices,
           const EntryVisitor &onEntry);

// The entry of one message file's text; nothing when it is not valid UTF-8 or
// not one strict JSON object.
std::optional<VantrelEntry> entryFromText(std::string_view text, Instant now,
                                          const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());
// The same, with an unparsed timestamp marked rather than filled in.
std::optional<ReaderSupport::ParsedEntry> parseText(
    std::string_view text, const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());

} // namespace JsonMessageReader
