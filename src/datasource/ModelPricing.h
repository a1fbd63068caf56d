#pragma once

#include <VantrelEntry.h>

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// Prices in US dollars per 1,000,000 tokens: the built-in table, and the
// effective table that adds the entries of the user's price file to it.
// Tables are immutable once built and safe to read from any thread.
namespace ModelPricing {

struct Price {
    double input = 0;
    double output = 0;
    friend bool operator==(const Price &, const Price &) = default;
};

inline constexpr Price kDefaultPrice{3.0, 15.0};

// A price with where it came from (user, builtin or defaultPrice).
struct Quote {
    Price price;
    PriceSource source = PriceSource::defaultPrice;
    friend bool operator==(const Quote &, const Quote &) = default;
};

// One entry of a table: a model key and its price.
struct Listed {
    QString key;
    Price price;
    friend bool operator==(const Listed &, const Listed &) = default;
};

// The built-in entries searched together with a user's entries. Lookup order:
//  1. the entry whose key is exactly the key;
//  2. else the longest entry key that is a prefix of the key: a dated or
//     suffixed model name finds its closest base ("openai/gpt-4o-2024-08-06"
//     is openai/gpt-4o, not openai/gpt-4; "local/qwen2.5-coder" is local/qwen);
//  3. else the first entry of which the key is a prefix: a shortened name
//     ("anthropic/claude", and the empty key, which begins every entry) takes
//     the first listed model it could stand for;
//  4. else the default price.
// The user's entries come first, in their order, then the built-in ones in
// theirs; where a user entry and a built-in one tie at any step (the same
// key), the user's wins.
class PriceTable {
public:
    // The built-in entries alone.
    PriceTable();
    // The built-in entries with user's added (keys unique, in the file's order).
    explicit PriceTable(std::vector<Listed> user);

    // The table without a price file, shared.
    static const std::shared_ptr<const PriceTable> &builtin();

    Quote quote(const QString &key) const;
    const std::vector<Listed> &userEntries() const { return m_user; }

    // The effective table, one row per key sorted by key (UTF-16 order), a
    // built-in entry shadowed by a user one left out.
    struct Row {
        QString key;
        Price price;
        PriceSource source = PriceSource::builtin;
    };
    std::vector<Row> rows() const;

private:
    struct Entry {
        QString key;
        Quote quote;
    };
    std::vector<Listed> m_user;
    std::vector<Entry> m_entries;  // the user's first, then the built-in ones
    QHash<QString, Quote> m_exact;
};

// "provider/model", or the model alone when the provider is empty.
QString pricingKey(const QString &provider, const QString &model);
// The built-in table's price for key (see PriceTable).
Price priceFor(const QString &key);
// input x price / 1e6 + output x price / 1e6, in double precision.
double estimatedCost(qint64 inputTokens, qint64 outputTokens, const QString &key);
// The same with the price already looked up.
double estimatedCost(qint64 inputTokens, qint64 outputTokens, Price price);

// Prices e from its tokens with prices, setting its cost and price source.
void price(VantrelEntry &e, const PriceTable &prices);

} // namespace ModelPricing
