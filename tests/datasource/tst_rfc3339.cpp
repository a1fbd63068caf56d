#include <Rfc3339.h>

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

namespace {

enum class Form { none, whole, fractional };

// Seconds since the epoch, computed by Qt as an independent check.
double utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

Q_DECLARE_METATYPE(Form)

class TestRfc3339 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each text parses with at most one of the two parsers: the whole-second
    // one refuses a fraction, the fractional one requires it.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Form>("form");
        QTest::addColumn<double>("expected");

        QTest::newRow("Z") << QByteArray("2025-03-01T09:15:00Z") << Form::whole << utc(2025, 3, 1, 9, 15, 0);
        QTest::newRow("+02:00") << QByteArray("2025-03-01T09:15:00+02:00") << Form::whole << utc(2025, 3, 1, 7, 15, 0);
        QTest::newRow("-05:30") << QByteArray("2025-03-01T09:15:00-05:30") << Form::whole << utc(2025, 3, 1, 14, 45, 0);
        QTest::newRow("offset crosses midnight and month") << QByteArray("2025-03-01T00:30:00+01:00") << Form::whole << utc(2025, 2, 28, 23, 30, 0);
        QTest::newRow("-00:00") << QByteArray("2025-03-01T09:15:00-00:00") << Form::whole << utc(2025, 3, 1, 9, 15, 0);
        QTest::newRow("largest offset") << QByteArray("2025-03-01T09:15:00+23:59") << Form::whole << utc(2025, 2, 28, 9, 16, 0);
        QTest::newRow("epoch") << QByteArray("1970-01-01T00:00:00Z") << Form::whole << 0.0;
        QTest::newRow("before the epoch") << QByteArray("1969-12-31T23:59:59Z") << Form::whole << -1.0;
        QTest::newRow("year 0000") << QByteArray("0000-01-01T00:00:00Z") << Form::whole << -62167219200.0;
        QTest::newRow("year 9999") << QByteArray("9999-12-31T23:59:59Z") << Form::whole << 253402300799.0;
        QTest::newRow("leap day") << QByteArray("2024-02-29T12:00:00Z") << Form::whole << utc(2024, 2, 29, 12, 0, 0);
        QTest::newRow("leap day of a 400th year") << QByteArray("2000-02-29T00:00:00Z") << Form::whole << utc(2000, 2, 29, 0, 0, 0);
        QTest::newRow("last second of a year") << QByteArray("2025-12-31T23:59:59Z") << Form::whole << utc(2025, 12, 31, 23, 59, 59);

        QTest::newRow(".250Z") << QByteArray("2025-03-01T09:15:00.250Z") << Form::fractional << utc(2025, 3, 1, 9, 15, 0, 250);
        QTest::newRow(".5+02:00") << QByteArray("2025-03-01T09:15:00.5+02:00") << Form::fractional << utc(2025, 3, 1, 7, 15, 0, 500);
        QTest::newRow("nine digits") << QByteArray("2025-03-01T09:15:00.123456789Z") << Form::fractional << utc(2025, 3, 1, 9, 15, 0) + 0.123456789;
        QTest::newRow(".000") << QByteArray("2025-03-01T09:15:00.000Z") << Form::fractional << utc(2025, 3, 1, 9, 15, 0);

        const double none = 0;
        QTest::newRow("empty") << QByteArray("") << Form::none << none;
        QTest::newRow("29 February, common year") << QByteArray("2025-02-29T00:00:00Z") << Form::none << none;
        QTest::newRow("29 February 1900") << QByteArray("1900-02-29T00:00:00Z") << Form::none << none;
        QTest::newRow("31 April") << QByteArray("2025-04-31T00:00:00Z") << Form::none << none;
        QTest::newRow("month 13") << QByteArray("2025-13-01T00:00:00Z") << Form::none << none;
        QTest::newRow("month 00") << QByteArray("2025-00-10T00:00:00Z") << Form::none << none;
        QTest::newRow("day 00") << QByteArray("2025-03-00T00:00:00Z") << Form::none << none;
        QTest::newRow("hour 24") << QByteArray("2025-03-01T24:00:00Z") << Form::none << none;
        QTest::newRow("minute 60") << QByteArray("2025-03-01T23:60:00Z") << Form::none << none;
        QTest::newRow("leap second") << QByteArray("2016-12-31T23:59:60Z") << Form::none << none;
        QTest::newRow("lower-case t") << QByteArray("2025-03-01t09:15:00Z") << Form::none << none;
        QTest::newRow("lower-case z") << QByteArray("2025-03-01T09:15:00z") << Form::none << none;
        QTest::newRow("space for T") << QByteArray("2025-03-01 09:15:00Z") << Form::none << none;
        QTest::newRow("offset without colon") << QByteArray("2025-03-01T09:15:00+0200") << Form::none << none;
        QTest::newRow("offset hours only") << QByteArray("2025-03-01T09:15:00+02") << Form::none << none;
        QTest::newRow("offset hour 24") << QByteArray("2025-03-01T09:15:00+24:00") << Form::none << none;
        QTest::newRow("offset minute 60") << QByteArray("2025-03-01T09:15:00+01:60") << Form::none << none;
        QTest::newRow("no zone") << QByteArray("2025-03-01T09:15:00") << Form::none << none;
        QTest::newRow("fraction, no zone") << QByteArray("2025-03-01T09:15:00.250") << Form::none << none;
        QTest::newRow("trailing space") << QByteArray("2025-03-01T09:15:00Z ") << Form::none << none;
        QTest::newRow("leading space") << QByteArray(" 2025-03-01T09:15:00Z") << Form::none << none;
        QTest::newRow("trailing text") << QByteArray("2025-03-01T09:15:00Zjunk") << Form::none << none;
        QTest::newRow("one-digit month") << QByteArray("2025-3-01T09:15:00Z") << Form::none << none;
        QTest::newRow("no seconds") << QByteArray("2025-03-01T09:15Z") << Form::none << none;
        QTest::newRow("date only") << QByteArray("2025-03-01") << Form::none << none;
        QTest::newRow("ten fraction digits") << QByteArray("2025-03-01T09:15:00.1234567890Z") << Form::none << none;
        QTest::newRow("dot without digits") << QByteArray("2025-03-01T09:15:00.Z") << Form::none << none;
        QTest::newRow("comma fraction") << QByteArray("2025-03-01T09:15:00,250Z") << Form::none << none;
        QTest::newRow("sign in the year") << QByteArray("+025-03-01T09:15:00Z") << Form::none << none;
        QTest::newRow("NUL after Z") << QByteArray("2025-03-01T09:15:00Z\0", 21) << Form::none << none;
        QTest::newRow("full-width digit") << QByteArray("\xEF\xBC\x92" "025-03-01T09:15:00Z") << Form::none << none;
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(Form, form);
        QFETCH(double, expected);
        const std::string_view v(text.constData(), std::size_t(text.size()));
        const auto whole = Rfc3339::parseWholeSeconds(v);
        const auto fractional = Rfc3339::parseFractional(v);
        QCOMPARE(whole.has_value(), form == Form::whole);
        QCOMPARE(fractional.has_value(), form == Form::fractional);
        if (whole)
            QCOMPARE(*whole, expected);
        if (fractional)
            QCOMPARE(*fractional, expected);

        // The one-pass reading of either form, with a fresh memo and with
        // one that already holds the text's day (as a reader's does on the
        // next record of the same day): the two parsers' answer.
        const std::optional<Instant> either = form == Form::none ? std::nullopt : std::optional<Instant>(expected);
        Rfc3339::DateMemo fresh;
        QCOMPARE(Rfc3339::parseEither(v, fresh), either);
        Rfc3339::DateMemo primed;
        const std::string sameDay = std::string(v.substr(0, 10)) + "T00:00:00Z";
        Rfc3339::parseEither(sameDay, primed);
        QCOMPARE(Rfc3339::parseEither(v, primed), either);
    }

    // Every day of a 400-year cycle and around it, against Qt's calendar.
    void everyDayAgreesWithQt()
    {
        const QDate first(1999, 12, 25);
        for (QDate d = first; d.year() < 2401; d = d.addDays(1)) {
            const QByteArray text = d.toString(Qt::ISODate).toLatin1() + "T23:59:59+01:00";
            const auto got = Rfc3339::parseWholeSeconds({text.constData(), std::size_t(text.size())});
            QVERIFY2(got, text.constData());
            QCOMPARE(*got, utc(d.year(), d.month(), d.day(), 22, 59, 59));
        }
    }
};

QTEST_GUILESS_MAIN(TestRfc3339)
#include "tst_rfc3339.moc"
