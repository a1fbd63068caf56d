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
// Exact match, else the prefix rule, else the default price.
Price priceFor(const QString &key);
// input x price / 1e6 + output x price / 1e6, in double precision.
double estimatedCost(qint64 inputTokens, qint64 outputTokens, const QString &key);

} // namespace ModelPricing
