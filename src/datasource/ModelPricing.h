#pragma once

#include <QString>
#include <QtGlobal>

// The built-in price table, in US dollars per 1,000,000 tokens. Read-only and
// safe on any thread.
namespace ModelPricing {

struct Price {
    double input = 0;
    double output = 0;
    friend bool operator==(const Price &, const Price &) = default;
};

inline constexpr Price kDefaultPrice{3.0, 15.0};

// "provider/model", or the model alone when the provider is empty.
QString pricingKey(const QString &provider, const QString &model);
// Exact match, else the prefix rule, else the default price. Of several
// entries that match by prefix, the longest entry that begins the key wins
// ("openai/gpt-4o-2024-08-06" is openai/gpt-4o, not openai/gpt-4); when no
// entry begins the key, the first listed entry that the key begins
// ("anthropic/claude" and the empty key take claude-sonnet-4-6's price).
Price priceFor(const QString &key);
// input x price / 1e6 + output x price / 1e6, in double precision.
double estimatedCost(qint64 inputTokens, qint64 outputTokens, const QString &key);
// The same with the price already looked up.
double estimatedCost(qint64 inputTokens, qint64 outputTokens, Price price);

} // namespace ModelPricing
