#include "ModelPricing.h"

#include <QHash>
#include <QList>

namespace ModelPricing {

namespace {

struct Entry {
    QString key;
    Price price;
};

struct Table {
    QList<Entry> entries;        // in the listed order, which the prefix rule uses
    QHash<QString, Price> exact;
};

// Built once on first use; a function-local static is initialised exactly
// once even when several threads arrive together, and only read afterwards.
const Table &table()
{
    static const Table t = [] {
        Table built;
        built.entries = {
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
        for (const Entry &e : built.entries)
            built.exact.insert(e.key, e.price);
        return built;
    }();
    return t;
}

} // namespace

QString pricingKey(const QString &provider, const QString &model)
{
    if (provider.isEmpty())
        return model;
    return provider + QLatin1Char('/') + model;
}

// Lookup order:
//  1. the entry whose key is exactly the key;
//  2. else the longest entry key that is a prefix of the key: a dated or
//     suffixed model name finds its closest base ("openai/gpt-4o-2024-08-06"
//     is openai/gpt-4o, not openai/gpt-4; "local/qwen2.5-coder" is local/qwen);
//  3. else the first entry, in the order listed above, of which the key is a
//     prefix: a shortened name ("anthropic/claude", and the empty key, which
//     begins every entry) takes the first listed model it could stand for;
//  4. else the default price.
Price priceFor(const QString &key)
{
    const Table &t = table();
    if (const auto it = t.exact.constFind(key); it != t.exact.cend())
        return it.value();

    const Entry *longestBase = nullptr;
    for (const Entry &e : t.entries) {
        if (key.startsWith(e.key) && (!longestBase || e.key.size() > longestBase->key.size()))
            longestBase = &e;
    }
    if (longestBase)
        return longestBase->price;

    for (const Entry &e : t.entries) {
        if (e.key.startsWith(key))
            return e.price;
    }
    return kDefaultPrice;
}

double estimatedCost(qint64 inputTokens, qint64 outputTokens, const QString &key)
{
    return estimatedCost(inputTokens, outputTokens, priceFor(key));
}

double estimatedCost(qint64 inputTokens, qint64 outputTokens, Price p)
{
    return double(inputTokens) * p.input / 1'000'000.0
        + double(outputTokens) * p.output / 1'000'000.0;
}

} // namespace ModelPricing
