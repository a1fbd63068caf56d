/*
 * Turns token counts into dollar estimates by finding the price that best fits a model key. A
 * PriceTable puts the user's entries ahead of the built-in ones in one list and also indexes them
 * in a hash. Its lookup tries the hash first and falls back to scans of the list, so list order
 * decides which entry wins a tie. The free functions that take a key use the shared built-in
 * table, while price() works with the table its caller passes and records where the price came
 * from.
 */
#include "ModelPricing.h"

#include <algorithm>

namespace ModelPricing {

namespace {

const std::vector<Listed> &builtinEntries()
{
    // The order here matters to shortened keys, because quote() takes the first entry that begins
    // with the key: with no user entries, "openai/gpt" gets openai/gpt-4o at 2.5 and 10, not
    // openai/gpt-4.
    static const std::vector<Listed> entries{
        {QStringLiteral("anthropic/claude-sonnet-4-6"), {3.0, 15.0}},
        {QStringLiteral("anthropic/claude-sonnet-4-5"), {3.0, 15.0}},
        {QStringLiteral("anthropic/claude-haiku-4-5"), {0.8, 4.0}},
        {QStringLiteral("anthropic/claude-opus-4-7"), {15.0, 75.0}},
        {QStringLiteral("anthropic/claude-opus-4-6"), {15.0, 75.0}},
        {QStringLiteral("claude-sonnet-4-6"), {3.0, 15.0}},
        {QStringLiteral("claude-sonnet-4-5"), {3.0, 15.0}},
        {QStringLiteral("claude-haiku-4-5"), {0.8, 4.0}},
        {QStringLiteral("claude-opus-4-7"), {15.0, 75.0}},
        {QStringLiteral("claude-opus-4-6"), {15.0, 75.0}},
        {QStringLiteral("openai/gpt-4o"), {2.5, 10.0}},
        {QStringLiteral("openai/gpt-4o-mini"), {0.15, 0.6}},
        {QStringLiteral("openai/gpt-4"), {30.0, 60.0}},
        {QStringLiteral("openai/gpt-4-turbo"), {10.0, 30.0}},
        {QStringLiteral("openai/o1"), {15.0, 60.0}},
        {QStringLiteral("openai/o3-mini"), {1.1, 4.4}},
        {QStringLiteral("google/gemini-2.0-flash"), {0.1, 0.4}},
        {QStringLiteral("google/gemini-2.0-pro"), {2.0, 8.0}},
        {QStringLiteral("google/gemini-2.5-pro"), {1.25, 10.0}},
        {QStringLiteral("local/qwen"), {0.0, 0.0}},
        {QStringLiteral("local/llama"), {0.0, 0.0}},
        {QStringLiteral("local/mistral"), {0.0, 0.0}},
        {QStringLiteral("local/codellama"), {0.0, 0.0}},
    };
    return entries;
}

} // namespace

PriceTable::PriceTable()
    : PriceTable(std::vector<Listed>{})
{
}

PriceTable::PriceTable(std::vector<Listed> user)
    : m_user(std::move(user))
{
    m_entries.reserve(m_user.size() + builtinEntries().size());
    for (const Listed &l : m_user)
        m_entries.push_back({l.key, {l.price, PriceSource::user}});
    for (const Listed &l : builtinEntries())
        m_entries.push_back({l.key, {l.price, PriceSource::builtin}});
    // Backwards, so that the first of equal keys (a user's) stays.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        m_exact.insert(it->key, it->quote);
}

const std::shared_ptr<const PriceTable> &PriceTable::builtin()
{
    // Built once on first use; a function-local static is initialised
    // exactly once even when several threads arrive together.
    static const std::shared_ptr<const PriceTable> table = std::make_shared<const PriceTable>();
    return table;
}

Quote PriceTable::quote(const QString &key) const
{
    if (const auto it = m_exact.constFind(key); it != m_exact.cend())
        return it.value();

    // The whole list is scanned, since a longer base may come later: "openai/gpt-4o-mini-x" begins
    // with the gpt-4, gpt-4o and gpt-4o-mini keys and gets the last, 0.15 and 0.6. Two bases of
    // equal length are the same key, and the strict comparison keeps the first, the user's.
    const Entry *longestBase = nullptr;
    for (const Entry &e : m_entries) {
        if (key.startsWith(e.key) && (!longestBase || e.key.size() > longestBase->key.size()))
            longestBase = &e;
    }
    if (longestBase)
        return longestBase->quote;

    for (const Entry &e : m_entries) {
        if (e.key.startsWith(key))
            return e.quote;
    }
    return {kDefaultPrice, PriceSource::defaultPrice};
}

std::vector<PriceTable::Row> PriceTable::rows() const
{
    std::vector<Row> rows;
    rows.reserve(m_exact.size());
    for (auto it = m_exact.cbegin(); it != m_exact.cend(); ++it)
        rows.push_back({it.key(), it.value().price, it.value().source});
    // The hash iterates in no dependable order. Its keys are unique, so comparing keys alone
    // settles the order completely.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.key < b.key; });
    return rows;
}

QString pricingKey(const QString &provider, const QString &model)
{
    return priceKeyOf(provider, model);
}

Price priceFor(const QString &key)
{
    return PriceTable::builtin()->quote(key).price;
}

double estimatedCost(qint64 inputTokens, qint64 outputTokens, const QString &key)
{
    return estimatedCost(inputTokens, outputTokens, priceFor(key));
}

double estimatedCost(qint64 inputTokens, qint64 outputTokens, Price p)
{
    // For example, 200,000 input and 10,000 output tokens at 3 and 15 cost 0.6 + 0.15 = 0.75
    // dollars.
    return double(inputTokens) * p.input / 1'000'000.0
        + double(outputTokens) * p.output / 1'000'000.0;
}

void price(VantrelEntry &e, const PriceTable &prices)
{
    // One lookup supplies both fields, so the recorded source belongs to the price that made the
    // cost.
    const Quote q = prices.quote(e.priceKey());
    e.cost = estimatedCost(e.inputTokens, e.outputTokens, q.price);
    e.priceSource = q.source;
}

} // namespace ModelPricing
