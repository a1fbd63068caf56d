#include <ModelPricing.h>

#include <QtTest>

#include <thread>
#include <vector>

using ModelPricing::Price;

Q_DECLARE_METATYPE(ModelPricing::Price)

class TestModelPricing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs first, so the table's first use happens on several threads at once.
    void firstUseFromManyThreads()
    {
        constexpr int kThreads = 4;
        std::vector<Price> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &seen] {
                seen[std::size_t(t)] = ModelPricing::priceFor(QStringLiteral("openai/gpt-4o-mini"));
            });
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(seen, std::vector<Price>(kThreads, Price{0.15, 0.6}));
    }

    void pricingKey_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("key");
        QTest::newRow("both") << u"anthropic"_qs << u"claude-haiku-4-5"_qs << u"anthropic/claude-haiku-4-5"_qs;
        QTest::newRow("no provider") << QString() << u"claude-sonnet-4-6"_qs << u"claude-sonnet-4-6"_qs;
        QTest::newRow("no model") << u"openai"_qs << QString() << u"openai/"_qs;
        QTest::newRow("neither") << QString() << QString() << QString();
    }
    void pricingKey()
    {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(QString, key);
        QCOMPARE(ModelPricing::pricingKey(provider, model), key);
    }

    void priceFor_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Price>("price");
        // Exact entries, also where a shorter entry is a prefix of them.
        QTest::newRow("anthropic haiku") << u"anthropic/claude-haiku-4-5"_qs << Price{0.8, 4.0};
        QTest::newRow("bare sonnet") << u"claude-sonnet-4-6"_qs << Price{3.0, 15.0};
        QTest::newRow("bare opus") << u"claude-opus-4-6"_qs << Price{15.0, 75.0};
        QTest::newRow("gpt-4o-mini over gpt-4o and gpt-4") << u"openai/gpt-4o-mini"_qs << Price{0.15, 0.6};
        QTest::newRow("gpt-4o over gpt-4") << u"openai/gpt-4o"_qs << Price{2.5, 10.0};
        QTest::newRow("gpt-4-turbo over gpt-4") << u"openai/gpt-4-turbo"_qs << Price{10.0, 30.0};
        QTest::newRow("gemini 2.5 pro") << u"google/gemini-2.5-pro"_qs << Price{1.25, 10.0};
        QTest::newRow("o3-mini") << u"openai/o3-mini"_qs << Price{1.1, 4.4};
        // An entry is a prefix of the key: the longest such entry.
        QTest::newRow("dated sonnet") << u"anthropic/claude-sonnet-4-6-20260101"_qs << Price{3.0, 15.0};
        QTest::newRow("dated gpt-4o, not gpt-4") << u"openai/gpt-4o-2024-08-06"_qs << Price{2.5, 10.0};
        QTest::newRow("dated gpt-4o-mini") << u"openai/gpt-4o-mini-2024-07-18"_qs << Price{0.15, 0.6};
        QTest::newRow("gpt-4-turbo preview") << u"openai/gpt-4-turbo-preview"_qs << Price{10.0, 30.0};
        QTest::newRow("gpt-4-0613") << u"openai/gpt-4-0613"_qs << Price{30.0, 60.0};
        QTest::newRow("qwen2.5-coder") << u"local/qwen2.5-coder"_qs << Price{0.0, 0.0};
        QTest::newRow("o1-mini") << u"openai/o1-mini"_qs << Price{15.0, 60.0};
        // The key is a prefix of entries: the first of them as listed.
        QTest::newRow("anthropic/claude") << u"anthropic/claude"_qs << Price{3.0, 15.0};
        QTest::newRow("anthropic/claude-opus") << u"anthropic/claude-opus"_qs << Price{15.0, 75.0};
        QTest::newRow("anthropic/claude-haiku") << u"anthropic/claude-haiku"_qs << Price{0.8, 4.0};
        QTest::newRow("openai/gpt") << u"openai/gpt"_qs << Price{2.5, 10.0};
        QTest::newRow("google/gemini-2.0") << u"google/gemini-2.0"_qs << Price{0.1, 0.4};
        QTest::newRow("provider and slash") << u"local/"_qs << Price{0.0, 0.0};
        QTest::newRow("empty key") << QString() << Price{3.0, 15.0};
        // Nothing matches.
        QTest::newRow("mistral/large") << u"mistral/large"_qs << ModelPricing::kDefaultPrice;
        QTest::newRow("case differs") << u"Anthropic/claude-haiku-4-5"_qs << ModelPricing::kDefaultPrice;
        QTest::newRow("diverges after a shared beginning") << u"openai/gpt-5"_qs << ModelPricing::kDefaultPrice;
    }
    void priceFor()
    {
        QFETCH(QString, key);
        QFETCH(Price, price);
        QCOMPARE(ModelPricing::priceFor(key), price);
    }

    void estimatedCost_data()
    {
        QTest::addColumn<qint64>("input");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("cost");
        QTest::newRow("haiku, a million each") << qint64(1000000) << qint64(1000000) << u"anthropic/claude-haiku-4-5"_qs << 4.8;
        QTest::newRow("opus") << qint64(10000) << qint64(2000) << u"anthropic/claude-opus-4-6"_qs << 0.3;
        QTest::newRow("sonnet") << qint64(1000) << qint64(200) << u"anthropic/claude-sonnet-4-6"_qs << 0.006;
        QTest::newRow("default price") << qint64(2000) << qint64(500) << u"mistral/large"_qs << 0.0135;
        QTest::newRow("local model") << qint64(5000000) << qint64(1000) << u"local/qwen2.5-coder"_qs << 0.0;
        QTest::newRow("zero tokens") << qint64(0) << qint64(0) << u"anthropic/claude-opus-4-7"_qs << 0.0;
        QTest::newRow("largest counts stay finite") << std::numeric_limits<qint64>::max() << qint64(0) << u"openai/gpt-4"_qs
                                                    << 9223372036854775807.0 * 30.0 / 1e6;
    }
    void estimatedCost()
    {
        QFETCH(qint64, input);
        QFETCH(qint64, output);
        QFETCH(QString, key);
        QFETCH(double, cost);
        QCOMPARE(ModelPricing::estimatedCost(input, output, key), cost);
    }
};

QTEST_GUILESS_MAIN(TestModelPricing)
#include "tst_modelpricing.moc"
