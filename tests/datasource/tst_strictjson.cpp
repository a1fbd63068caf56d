/*
 * Checks a strict JSON parser, the rules that read typed fields from its objects, and a pool that
 * hands out decoded texts. Fixtures reach the parser as byte views and come back as objects with
 * ordered members, which the field rules and the pool then read by key. The same text is often
 * sent down several paths (validity check, fresh parse, parse in place, parse into a used object)
 * and the answers have to agree. Larger slots take their cases from a table slot whose name ends
 * in _data. A fixture that has to be valid goes through parsed(), which ends the program when it
 * is not.
 */
#include <FieldRules.h>
#include <ReaderSupport.h>
#include <StrictJson.h>

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using StrictJson::Value;

// Lets Qt's meta-type system carry the optional, which is how the "expected" columns of
// integerField_data and truncatedInteger_data travel from addColumn to QFETCH. The macro has to
// stay at global scope, outside the namespaces below.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The view copies nothing, so the byte array has to outlive it. A temporary such as record.left(n)
// lasts until the end of the full expression, long enough for a parse in the same statement. The
// size is passed along, so NUL bytes inside a text do not end it.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// {"a": [[[...]]]}: an object whose deepest array sits at nesting `depth`
// (the object itself counts 1).
std::string nested(int depth)
{
    // The depth must be at least 2. nested(3) has two arrays and gives {"a":[[]]}: object 1, outer
    // array 2, inner array 3. With 1 the member would have no value and the text would not be
    // JSON, and 0 would wrap round to a huge count.
    const std::size_t arrays = std::size_t(depth - 1);
    return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// The members as text, types and values included, for comparing two parses.
QStringList described(const StrictJson::Object &o)
{
    QStringList out;
    for (const auto &[key, v] : o.members) {
        // Members stay in their parsed order and duplicates stay in, so two lists are equal only
        // when order and repetition match too. Seventeen significant digits are enough to tell any
        // two different finite doubles apart.
        out << QStringLiteral("%1=%2:%3:%4:%5")
                   .arg(QString::fromStdString(key))
                   .arg(int(v.type))
                   .arg(v.boolean)
                   .arg(QString::fromStdString(v.text))
                   .arg(v.number, 0, 'g', 17);
    }
    return out;
}

StrictJson::Object parsed(const QByteArray &text)
{
    // For fixtures that have to be valid: a failure here is a mistake in the test, so qFatal ends
    // the whole run instead of failing one row. Texts that may be refused must go to parseObject
    // directly.
    auto o = StrictJson::parseObject(view(text));
    if (!o)
        qFatal("fixture does not parse: %s", text.constData());
    return *o;
}

} // namespace

namespace {
// parseObject as a log reader calls it: the text parsed where it lies, with
// the bytes behind it that a log's next lines could hold (closing brackets,
// quotes, digits, a line feed), keeping a few members. Whether it is an
// object is parseObject's answer, and the members kept are the same as
// there; a text taken in place that parseObject refuses comes back true.
bool inPlace(const QByteArray &text)
{
    // The filler is appended before the view is taken, as growing the buffer may move its bytes.
    // The view still ends at text.size(). Were the length ignored, the cut text {"a":1 would be
    // closed by the filler's first brace and pass as a whole object.
    QByteArray buffer = text;
    while (buffer.size() < text.size() + qsizetype(StrictJson::kPadding))
        buffer += "}]\"1\n{\"a\":9";
    // The empty string is a real key here, so {"":0} has a member to keep. Both tables are static:
    // the set is built once, and the key texts live as long as it does.
    static constexpr std::string_view kKeep[] = {"a", "id", ""};
    static const StrictJson::KeySet kKeys(kKeep);
    StrictJson::Object kept;
    const bool object = StrictJson::parseObject(std::string_view(buffer.constData(), std::size_t(text.size())), kept,
                                                {.padded = true, .keep = &kKeys});
    if (object) {
        const auto full = StrictJson::parseObject(view(text));
        // Callers compare the result with parseObject's own answer, so each early return gives the
        // value that disagrees with it. Here parseObject refused the text, so true is the
        // mismatch; below, it accepted the text and the members differ, so false is the mismatch.
        if (!full)
            return true;
        std::vector<std::pair<std::string, StrictJson::Value>> expected;
        for (const auto &member : full->members) {
            // Filters the full parse down to the kept keys without changing order or dropping
            // repeats. {"a":"b","a":"c"} therefore expects two members, both named a.
            if (std::find(std::begin(kKeep), std::end(kKeep), member.first) != std::end(kKeep))
                expected.push_back(member);
        }
        if (kept.members.size() != expected.size())
            return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The last test lets two NaNs count as equal, since NaN is the one value that differs
            // from itself. Without it a pair of NaN numbers would be reported as a difference.
            const StrictJson::Value &a = kept.members[i].second, &b = expected[i].second;
            if (kept.members[i].first != expected[i].first || a.type != b.type || a.text != b.text
                || a.boolean != b.boolean || !(a.number == b.number || (a.number != a.number && b.number != b.number)))
                return false;
        }
    }
    return object;
}
} // namespace

// Qt Test calls the private slots in the order they are declared. Where a slot has a partner
// ending in _data, the partner runs first to fill the table and the slot then runs once per row,
// so the pair must keep matching names, column names and column types.
class TestStrictJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The public JSONTestSuite: every y_ text accepted (and parsed as an
    // object when it is one), every n_ text rejected by both entry points,
    // the i_ texts only have to come back with an answer.
    void jsonTestSuite()
    {
        // The path comes from a macro set by the build and is joined to the literal by the
        // preprocessor. A missing directory fails the test; otherwise an empty file list would
        // leave nothing to check.
        const QDir dir(QStringLiteral(METERLARK_TEST_SOURCE_DIR "/JSONTestSuite/test_parsing"));
        QVERIFY2(dir.exists(), qPrintable(dir.path() + QStringLiteral(" is missing")));
        // Names are gathered instead of stopping at the first one, so a single run reports every
        // file that went wrong.
        QStringList wrong;
        int yes = 0, no = 0;
        const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString &name : files) {
            QFile f(dir.filePath(name));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
            const QByteArray text = f.readAll();
            const bool valid = StrictJson::isValidJson(view(text));
            const bool object = StrictJson::parseObject(view(text)).has_value();
            // This check comes before the prefix is looked at, so it covers the i_ texts as well:
            // whichever answer the parser gives for them, both ways of parsing must give the same
            // one.
            if (inPlace(text) != object)
                wrong << name + QStringLiteral(" (parsed in place)");
            if (name.startsWith(u"y_")) {
                ++yes;
                // The first byte that is not white space is enough to tell an object, because a y_
                // text is known to be valid. For such a file isValidJson must say yes, and
                // parseObject must say yes exactly when that byte is an opening brace.
                const bool isObject = text.trimmed().startsWith('{');
                if (!valid || object != isObject)
                    wrong << name;
            } else if (name.startsWith(u"n_")) {
                ++no;
                if (valid || object)
                    wrong << name;
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u' ')));
        // Lower bounds on the files seen, so that a partly copied suite fails instead of passing
        // on the few texts it has.
        QVERIFY(yes >= 90 && no >= 180);
    }

    // Named cases, some copied from the suite so that they run without it.
    void acceptance_data()
    {
        // The two flags are not independent: an object is also valid JSON, so false with true
        // never occurs. True with false marks valid texts whose top level is something else, such
        // as 42 or [{}].
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");   // JSON at all
        QTest::addColumn<bool>("object");  // and a top-level object

        QTest::newRow("y_object_duplicated_key") << QByteArray(R"({"a":"b","a":"c"})") << true << true;
        QTest::newRow("y_object_empty_key") << QByteArray(R"({"":0})") << true << true;
        QTest::newRow("y_structure_lonely_int") << QByteArray("42") << true << false;
        QTest::newRow("y_array_heterogeneous") << QByteArray(R"([null, 1, "1", {}])") << true << false;
        QTest::newRow("y_string_escaped_noncharacter") << QByteArray(R"(["\uFFFF"])") << true << false;
        QTest::newRow("y_number_real_capital_e_neg_exp") << QByteArray("[1E-2]") << true << false;
        QTest::newRow("y_structure_trailing_newline") << QByteArray("[\"a\"]\n") << true << false;
        QTest::newRow("n_string_unescaped_tab") << QByteArray("[\"\t\"]") << false << false;
        QTest::newRow("n_string_escape_x") << QByteArray(R"(["\x00"])") << false << false;
        QTest::newRow("n_number_0.e1") << QByteArray("[0.e1]") << false << false;
        QTest::newRow("n_number_-01") << QByteArray("[-01]") << false << false;
        QTest::newRow("n_number_infinity") << QByteArray("[Infinity]") << false << false;
        QTest::newRow("n_number_NaN") << QByteArray("[NaN]") << false << false;
        QTest::newRow("n_object_trailing_comma") << QByteArray(R"({"id":0,})") << false << false;
        QTest::newRow("n_object_single_quote") << QByteArray("{'a':0}") << false << false;
        QTest::newRow("n_object_trailing_comment") << QByteArray(R"({"a":"b"}/**/)") << false << false;
        QTest::newRow("n_structure_trailing_#") << QByteArray(R"({"a":"b"}#{})") << false << false;
        QTest::newRow("n_structure_close_unopened_array") << QByteArray("1]") << false << false;
        QTest::newRow("n_structure_no_data") << QByteArray("") << false << false;
        QTest::newRow("n_single_space") << QByteArray(" ") << false << false;
        QTest::newRow("n_incomplete_true") << QByteArray("[tru]") << false << false;

        QTest::newRow("extra closing brace") << QByteArray(R"({"a":1}})") << false << false;
        QTest::newRow("white space after") << QByteArray("{\"a\":1} \r\n\t") << true << true;
        QTest::newRow("white space after a top-level null") << QByteArray("null \n") << true << false;
        QTest::newRow("second object after") << QByteArray(R"({"a":1} {"b":2})") << false << false;
        QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF{}") << false << false;
        // The length is given by hand because the one-argument constructor would stop at the NUL.
        // The text has 11 bytes, the NUL included; the next row has 8, with the NUL as the last.
        // Changing either text means counting again.
        QTest::newRow("NUL inside a string") << QByteArray("{\"a\":\"x\0y\"}", 11) << false << false;
        QTest::newRow("NUL after the object") << QByteArray("{\"a\":1}\0", 8) << false << false;
        QTest::newRow("escaped NUL") << QByteArray(R"({"a":"x\u0000y"})") << true << true;
        QTest::newRow("truncated") << QByteArray(R"({"a":)") << false << false;
        // The byte C3 opens a two-byte UTF-8 sequence and needs a byte from 80 to BF after it, but
        // 28 is an opening bracket. The member "b" is not in inPlace's key set, so this shows that
        // skipped values are checked as strictly as kept ones.
        QTest::newRow("invalid UTF-8 in a value nobody reads") << QByteArray("{\"a\":1,\"b\":[\"\xC3\x28\"]}") << false << false;
        QTest::newRow("lone surrogate in a key") << QByteArray(R"({"a":{"\uD800":1}})") << false << false;
        QTest::newRow("bad escape in a nested key") << QByteArray(R"({"a":{"\q":1}})") << false << false;
        QTest::newRow("raw tab in a nested key") << QByteArray("{\"a\":{\"x\ty\":1}}") << false << false;
        QTest::newRow("form feed is not white space") << QByteArray("{\"a\":1}\f") << false << false;
        QTest::newRow("surrogate pair escape") << QByteArray(R"({"a":"\uD834\uDD1E"})") << true << true;
        QTest::newRow("bad number in a nested array") << QByteArray(R"({"a":[1,[2,01]]})") << false << false;
        QTest::newRow("number glued to a letter") << QByteArray(R"({"a":1e400x})") << false << false;
        // Validity follows the grammar, not the range. These numbers are well formed although a
        // double cannot hold them, so the text is accepted; numberValues pins down what value such
        // a number gets.
        QTest::newRow("number beyond the double range") << QByteArray(R"({"a":[1e400,-1e400,1e-400]})") << true << true;
        QTest::newRow("integer beyond 64 bits") << QByteArray(R"({"a":123456789012345678901234567890})") << true << true;
        // Numbers and literals are decided on their own token, white space
        // after it included; "a" is kept by inPlace, "b" is not.
        QTest::newRow("literals and numbers before white space") << QByteArray("{\"a\":true \t,\"b\":[false\n,null\r, -0 ,2E-0\t]}") << true << true;
        QTest::newRow("kept literal glued to a letter") << QByteArray(R"({"a":truex})") << false << false;
        QTest::newRow("literal glued to a letter") << QByteArray(R"({"b":[nulll]})") << false << false;
        QTest::newRow("literal cut short") << QByteArray(R"({"a":fals})") << false << false;
        QTest::newRow("literal glued to a string") << QByteArray(R"({"b":true"x"})") << false << false;
        QTest::newRow("kept number without digits after the point") << QByteArray(R"({"a":1.})") << false << false;
        QTest::newRow("number without exponent digits") << QByteArray(R"({"b":1e+})") << false << false;
        QTest::newRow("lone minus") << QByteArray(R"({"b":-})") << false << false;
        // Digits are taken eight at a time: runs that end before, at and
        // after the eighth and sixteenth digit, in each part of a number.
        QTest::newRow("digit runs across eight-byte words")
            << QByteArray(R"({"a":12345678,"b":[1234567,123456789,1234567890123456,12345678901234567,-0.12345678e12345678901]})")
            << true << true;
        // The whole part, the fraction and the exponent have ten digits each, so every part runs
        // past one group of eight. Leading zeros are allowed in the fraction and the exponent,
        // unlike in the whole part.
        QTest::newRow("kept number with long parts") << QByteArray(R"({"a":-9876543210.0123456789E+0012345678})") << true << true;
        QTest::newRow("ninth digit glued to a letter") << QByteArray(R"({"a":123456789x})") << false << false;
        QTest::newRow("long fraction glued to a letter") << QByteArray(R"({"b":[1.1234567890123456x]})") << false << false;
        QTest::newRow("long exponent followed by a point") << QByteArray(R"({"b":[1e123456789.5]})") << false << false;
        // A leading zero has to end the whole part. The eight digits behind it fill a complete
        // group, which must not carry the number past that rule.
        QTest::newRow("leading zero before eight digits") << QByteArray(R"({"a":012345678})") << false << false;
        QTest::newRow("two numbers in a row") << QByteArray(R"({"a":1 2})") << false << false;
        // A string with a colon behind it looks like a key. These three rows put one where a value
        // belongs: in a kept member, in a skipped member and inside an array.
        QTest::newRow("kept string that a colon follows") << QByteArray(R"({"a":"b":"c"})") << false << false;
        QTest::newRow("string that a colon follows") << QByteArray(R"({"b":"x":"y","a":1})") << false << false;
        QTest::newRow("string that a colon follows in an array") << QByteArray(R"({"b":["x":"y"]})") << false << false;
        QTest::newRow("top-level array") << QByteArray("[{}]") << true << false;
        QTest::newRow("top-level string") << QByteArray(R"("{}")") << true << false;
        // The limit is tested from both sides, so moving it by one in either direction fails a
        // row. The much deeper texts further down have to come back as plain refusals, not exhaust
        // the stack.
        QTest::newRow("deepest nesting allowed") << QByteArray::fromStdString(nested(StrictJson::kMaxDepth)) << true << true;
        QTest::newRow("one level too deep") << QByteArray::fromStdString(nested(StrictJson::kMaxDepth + 1)) << false << false;
        QTest::newRow("600 deep") << QByteArray::fromStdString(nested(600)) << false << false;
        QTest::newRow("a million nested arrays") << QByteArray::fromStdString(nested(1000000)) << false << false;
        QTest::newRow("a million unclosed arrays") << QByteArray(1000000, '[') << false << false;
    }
    void acceptance()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(bool, object);
        // Each row is judged three ways: JSON of any kind, a top-level object, and an object
        // parsed in place with other bytes behind it. The last two share one expected flag because
        // the bytes behind a text must not change the answer.
        QCOMPARE(StrictJson::isValidJson(view(text)), valid);
        QCOMPARE(StrictJson::parseObject(view(text)).has_value(), object);
        QCOMPARE(inPlace(text), object);
    }

    void memberValues()
    {
        const auto o = parsed(R"({"s":"a\/b\u00e9\n","n":-1.5e3,"t":true,"f":false,"z":null,)"
                              R"("o":{"x":1},"l":[1,2]})");
        // Seven members at the top level; the x inside "o" is not counted. First and last are
        // checked by position because members keep the order of the text.
        QCOMPARE(o.members.size(), std::size_t(7));
        QCOMPARE(o.members.front().first, "s");
        QCOMPARE(o.members.back().first, "l");

        const Value *s = o.find("s");
        QVERIFY(s && s->type == Value::Type::string);
        QCOMPARE(s->text, "a/b\xC3\xA9\n");
        const Value *n = o.find("n");
        QVERIFY(n && n->type == Value::Type::number);
        // A number is held twice, as the token exactly as written and as a double. Code that needs
        // exact integers can read the text, as the double may already be rounded.
        QCOMPARE(n->text, "-1.5e3");
        QCOMPARE(n->number, -1500.0);
        QVERIFY(o.find("t")->type == Value::Type::boolean && o.find("t")->boolean);
        QVERIFY(o.find("f")->type == Value::Type::boolean && !o.find("f")->boolean);
        QVERIFY(o.find("z")->type == Value::Type::null);
        QVERIFY(o.find("o")->type == Value::Type::object);
        QVERIFY(o.find("l")->type == Value::Type::array);
        // Members of nested objects are not top-level members.
        QVERIFY(!o.find("x"));
        QVERIFY(!o.find("S"));
    }

    // parseNested keeps each container member's text as written, ready to be
    // parsed in turn, under the same strict rules; parseObject keeps none.
    void nestedMemberTexts()
    {
        // The odd spacing is the point, including a real tab before the second comma. White space
        // inside a container belongs to its text, while white space around it does not: "l" has to
        // come back as [ 1 ,2 ], without the tab.
        const std::string text = R"({"o" : { "x" : [1, {"y":2}] } , "l":[ 1 ,2 ]	,"s":"q","last":{"z":{}}}  )";
        const auto o = StrictJson::parseNested(text);
        QVERIFY(o);
        QCOMPARE(o->find("o")->text, R"({ "x" : [1, {"y":2}] })");
        QCOMPARE(o->find("l")->text, "[ 1 ,2 ]");
        QCOMPARE(o->find("s")->text, "q");
        QCOMPARE(o->find("last")->text, R"({"z":{}})");
        // The kept text is a complete object of its own, so it can go straight back into
        // parseNested to reach the next level.
        const auto inner = StrictJson::parseNested(o->find("o")->text);
        QVERIFY(inner && inner->find("x")->type == Value::Type::array);
        QCOMPARE(parsed(QByteArray::fromStdString(text)).find("o")->text, "");
        // A fault inside a nested value, here the leading zero in 01, refuses the outer text at
        // once. It does not wait until the nested text is parsed in turn.
        QVERIFY(!StrictJson::parseNested(R"({"o":{"x":01}})"));
        QVERIFY(!StrictJson::parseNested("[{}]"));
    }

    // Every valid number stays a number with its own text, also where its
    // value is beyond 64 bits or beyond the double range.
    void numberValues_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<double>("value");
        constexpr double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("beyond 64 bits") << QByteArray("123456789012345678901234567890") << 1.2345678901234568e29;
        QTest::newRow("1e400") << QByteArray("1e400") << inf;
        QTest::newRow("-1e400") << QByteArray("-1e400") << -inf;
        QTest::newRow("401 digits") << QByteArray("1" + QByteArray(400, '0')) << inf;
        // The result, 1e306, fits a double although the power 1e312 does not. Scaling by the
        // exponent before the fraction is taken into account would give infinity.
        QTest::newRow("0.000001e312") << QByteArray("0.000001e312") << 1e306;
        QTest::newRow("1e-400") << QByteArray("1e-400") << 0.0;
        // The 1 stands at place 401 after the point, so with e+1 the value is 1e-400, which is
        // below the smallest subnormal and becomes zero.
        QTest::newRow("400 zeros after the point, e+1") << QByteArray("0." + QByteArray(400, '0') + "1e+1") << 0.0;
        QTest::newRow("zero, huge exponent") << QByteArray("0e99999999999999999999") << 0.0;
        QTest::newRow("huge exponent") << QByteArray("2E+99999999999999999999") << inf;
        QTest::newRow("huge negative exponent") << QByteArray("-2e-99999999999999999999") << 0.0;
        QTest::newRow("more than 19 digits after 0.") << QByteArray("0.95000000000000000000") << 0.95;
        // The token lies about 8e-19 below 0.5, while neighbouring doubles there are about 5.6e-17
        // apart, so 0.5 is the nearest one. Cutting the digits off instead of rounding would give
        // the double below it.
        QTest::newRow("rounds up to 0.5") << QByteArray("0.4999999999999999991854775") << 0.5;
        QTest::newRow("smallest subnormal") << QByteArray("4.9e-324") << 4.9406564584124654e-324;
    }
    void numberValues()
    {
        QFETCH(QByteArray, token);
        QFETCH(double, value);
        // The token is used twice, once inside an array and once as a top-level member, so it has
        // to be accepted in both places. For 1e400 the text is {"k":[1e400],"n":1e400}.
        const auto o = parsed(R"({"k":[)" + token + "],\"n\":" + token + "}");
        const Value *n = o.find("n");
        QVERIFY(n && n->type == Value::Type::number);
        QCOMPARE(QByteArray::fromStdString(n->text), token);
        // QCOMPARE compares finite doubles with a small relative tolerance. Infinity has to match
        // in sign, and where zero is expected nothing but zero passes, with either sign. The token
        // text above is compared exactly.
        QCOMPARE(n->number, value);
    }

    // A kept number or literal is its token without the white space after
    // it, in place as a reader parses as well as on its own.
    void keptTokensWithoutTheirWhiteSpace()
    {
        const QByteArray text = "{\"n\": -12.5e+3 \t\r\n,\"t\":true  ,\"f\":false\n,\"z\":null\t,\"m\":0 }";
        static constexpr std::string_view kKeys[] = {"n", "t", "f", "z", "m"};
        static const StrictJson::KeySet keys(kKeys);
        // The filler is a run of digits, right behind the closing brace. The view handed over
        // below ends at text.size(), and the buffer goes on for kPadding more bytes, as the padded
        // option asks.
        QByteArray buffer = text + QByteArray(qsizetype(StrictJson::kPadding), '7');
        // In this slot the name means an object and hides the helper function inPlace above.
        StrictJson::Object inPlace;
        QVERIFY(StrictJson::parseObject(std::string_view(buffer.constData(), std::size_t(text.size())), inPlace,
                                        {.padded = true, .keep = &keys}));
        // Both objects go through the same checks. The key set lists every key of the text, so the
        // filtered parse has to hold the same five members as the full one.
        for (const StrictJson::Object &o : {parsed(text), inPlace}) {
            QCOMPARE(o.members.size(), std::size_t(5));
            QCOMPARE(o.find("n")->text, "-12.5e+3");
            QCOMPARE(o.find("n")->number, -12500.0);
            QCOMPARE(o.find("m")->text, "0");
            QVERIFY(o.find("t")->type == Value::Type::boolean && o.find("t")->boolean && o.find("t")->text.empty());
            QVERIFY(o.find("f")->type == Value::Type::boolean && !o.find("f")->boolean);
            QVERIFY(o.find("z")->type == Value::Type::null);
        }
    }

    // KeySet tells every listed key from the others: keys that share their
    // length, first and last byte, the empty key, keys too long to be told
    // apart by length, a key listed twice (the first listing counts) and keys
    // beyond the 64th, which are compared one by one.
    void keySetIndexOf()
    {
        std::vector<std::string> texts = {"input", "inbut", "ixput", "", "a", std::string(63, 'k'),
                                          std::string(64, 'k'), std::string(70, 'k') + "z", "in\"ut"};
        // Nine texts are listed above, so this adds "key9" to "key69" and stops at 70 entries.
        // "key70" is therefore not in the set, which is why it can serve as a near miss below.
        while (texts.size() < 70)
            texts.push_back("key" + std::to_string(texts.size()));
        texts.push_back("input");  // listed twice
        texts.push_back("last key, the 72nd");
        // The views point into the strings of texts, so they are made after the last push_back.
        // Growing the vector later could move the strings and leave the views dangling.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        const StrictJson::KeySet keys(views);
        // The loop leaves out the last two of the 72 entries. Entry 70 repeats "input" and must
        // answer 0, not 70, and entry 71 is checked by itself.
        for (std::size_t i = 0; i + 2 < texts.size(); ++i)
            QCOMPARE(keys.indexOf(texts[i]), int(i));
        QCOMPARE(keys.indexOf("input"), 0);
        QCOMPARE(keys.indexOf("last key, the 72nd"), 71);
        // Each of these is close to a listed key: another last byte, another case, one byte more
        // or less, or a single NUL against the empty key. A shortcut by length or end bytes has to
        // be followed by a full comparison to turn them down.
        for (const std::string &other : {std::string("inpux"), std::string("iNput"), std::string("input "),
                                         std::string("inpu"), std::string(65, 'k'), std::string(70, 'k') + "y",
                                         std::string("b"), std::string(1, '\0'), std::string("key70"),
                                         std::string("last key, the 73rd")})
            QCOMPARE(keys.indexOf(other), StrictJson::KeySet::kNotKept);
    }

    // Parsing into an object that holds an earlier record gives exactly what
    // a fresh parse gives: nothing of the earlier record shows through.
    void reusedObject_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("text");
        // The long string needs storage of its own on the heap, so reusing its slot shows whether
        // old text is cleared or replaced properly.
        const QByteArray longText = R"({"a":"a text longer than any short-string buffer","b":[1,2],"c":3.5})";
        QTest::newRow("fewer members") << longText << QByteArray(R"({"a":"x"})");
        QTest::newRow("more members") << QByteArray(R"({"a":1})") << longText;
        QTest::newRow("string slot takes a number") << longText << QByteArray(R"({"a":12})");
        QTest::newRow("number slot takes a boolean") << QByteArray(R"({"a":-1.5e3})") << QByteArray(R"({"a":true})");
        QTest::newRow("boolean slot takes null") << QByteArray(R"({"a":true})") << QByteArray(R"({"a":null})");
        QTest::newRow("string slot takes an object") << longText << QByteArray(R"({"a":{"x":"y"},"b":"z"})");
        QTest::newRow("renamed keys") << QByteArray(R"({"alpha":1,"beta":2})") << QByteArray(R"({"beta":1,"alpha":2})");
        QTest::newRow("duplicate keys") << QByteArray(R"({"a":3,"b":4})") << QByteArray(R"({"a":1,"a":"2"})");
        QTest::newRow("empty object") << longText << QByteArray("{}");
        // The earlier text need not be valid. This row and the next leave the object as a failed
        // parse leaves it, in the second case after a member had already been read, and the
        // following parse must not be affected.
        QTest::newRow("after a text that is not an object") << QByteArray("[1,2]") << longText;
        QTest::newRow("after a record cut short") << QByteArray(R"({"a":"x","b":)") << QByteArray(R"({"b":2})");
        QTest::newRow("invalid after valid") << longText << QByteArray(R"({"a":"x","b":01})");
        QTest::newRow("cut short after valid") << longText << QByteArray(R"({"a":"x","b":)");
        QTest::newRow("array after valid") << longText << QByteArray(R"([{"a":1}])");
    }
    void reusedObject()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, text);
        StrictJson::Object o;
        // The result is ignored on purpose: this call is there to leave traces in the object,
        // whether it succeeds or not.
        StrictJson::parseObject(view(earlier), o);
        const std::optional<StrictJson::Object> fresh = StrictJson::parseObject(view(text));
        QCOMPARE(StrictJson::parseObject(view(text), o), fresh.has_value());
        // A refused text must leave the object without members, even when some were read before
        // the fault: {"a":"x","b":01} may not leave "a" behind. This line relies on the parse made
        // inside the comparison above it.
        QCOMPARE(described(o), fresh ? described(*fresh) : QStringList());
    }

    // The pool's fields follow FieldRules' text rules to the letter, also
    // when a text is asked for again and comes from the pool.
    void pooledTextFields_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("first key") << QByteArray(R"({"provider":"openai","source":"x","session_id":"s1"})");
        QTest::newRow("fallback past a number") << QByteArray(R"({"provider":42,"source":"openai","session_id":7})");
        QTest::newRow("neither key") << QByteArray(R"({"other":"openai"})");
        QTest::newRow("null and array") << QByteArray(R"({"provider":null,"source":["a"],"session_id":null})");
        QTest::newRow("empty strings") << QByteArray(R"({"provider":"","source":"x","session_id":""})");
        QTest::newRow("last duplicate wins") << QByteArray(R"({"provider":"a","provider":"b","session_id":"1","session_id":"2"})");
        QTest::newRow("escapes") << QByteArray(R"({"provider":"caf\u00e9 \ud83d\udc26","session_id":"a\/b\tc"})");
        QTest::newRow("raw non-ASCII") << QByteArray("{\"provider\":\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xA6\"}");
        QTest::newRow("escaped NUL") << QByteArray(R"({"provider":"a\u0000b","session_id":"\u0000"})");
        QTest::newRow("escaped key") << QByteArray(R"({"pr\u006fvider":"p","session\u005fid":"s"})");
    }
    void pooledTextFields()
    {
        QFETCH(QByteArray, record);
        const auto o = parsed(record);
        ReaderSupport::StringPool pool;
        // The first round asks an empty pool and the second asks it again for the same texts, so a
        // fresh answer and a remembered one are both held against FieldRules.
        for (int round = 0; round < 2; ++round) {
            const QString expected = FieldRules::textField(o, {"provider", "source"});
            const QString text = pool.textField(o, {"provider", "source"});
            QCOMPARE(text, expected);
            // QCOMPARE takes a null and an empty QString as equal, so being null is compared
            // separately.
            QCOMPARE(text.isNull(), expected.isNull());

            const std::optional<QString> expectedSession = FieldRules::optionalTextField(o, {"session_id"});
            const std::optional<QString> session = pool.optionalTextField(o, {"session_id"});
            QCOMPARE(session.has_value(), expectedSession.has_value());
            if (session) {
                QCOMPARE(*session, *expectedSession);
                QCOMPARE(session->isNull(), expectedSession->isNull());
            }
        }
        // Asked again, a text is the pool's copy, not a new one.
        if (!FieldRules::textField(o, {"provider", "source"}).isEmpty())
            QCOMPARE(pool.textField(o, {"provider", "source"}).constData(), pool.textField(o, {"provider", "source"}).constData());
    }

    // Far more texts than the pool has room for, so that they contend for
    // its places: every answer is still the decoded text of its own bytes,
    // invalid UTF-8 included.
    void poolUnderPressure()
    {
        ReaderSupport::StringPool pool;
        std::vector<std::string> texts;
        for (int i = 0; i < 5000; ++i)
            texts.push_back("ses_" + std::to_string(i * 7919 % 100000));
        texts.push_back("\xC3\x28");
        texts.push_back("\xFF");
        texts.push_back(std::string(256, 'x'));
        texts.push_back(std::string(257, 'x'));
        texts.push_back(std::string(100000, 'y'));
        for (int round = 0; round < 3; ++round) {
            // The step grows with the round: every text, then every second, then every third. The
            // order in which texts push each other out therefore changes from round to round.
            for (std::size_t i = 0; i < texts.size(); i += std::size_t(round + 1)) {
                const std::string &t = texts[i];
                QCOMPARE(pool.text(t), QString::fromUtf8(t.data(), qsizetype(t.size())));
                // One fixed text is asked for after each of the others, so it has to come back
                // right whether or not its place has been taken in the meantime.
                QCOMPARE(pool.text("anthropic"), QStringLiteral("anthropic"));
            }
        }
    }

    void keysAreUnescapedAndLastWins()
    {
        const auto o = parsed(R"({"\u0069d":"first","model":"a","id":"second","m\u006fdel":"b"})");
        QCOMPARE(o.find("id")->text, "second");
        QCOMPARE(o.find("model")->text, "b");
        QCOMPARE(o.members.size(), std::size_t(4));

        const auto escapedOnly = parsed(R"({"\u0069d":"only"})");
        QVERIFY(escapedOnly.find("id"));
        QCOMPARE(escapedOnly.find("id")->text, "only");

        const auto withNul = parsed(R"({"a\u0000b":1})");
        // The length has to be given, since a plain literal would end at the NUL and ask for "a".
        // The check after it shows that the key is not found by the part before its NUL.
        QVERIFY(withNul.find(std::string_view("a\0b", 3)));
        QVERIFY(!withNul.find("a"));
    }

    // A record caught while it is being written: no cut before its last
    // byte gives an object, whatever the cut splits (a key, an escape, a
    // multi-byte character, a number, a nested value).
    void everyTruncationIsRejected()
    {
        const QByteArray record(R"({"timestamp":"2025-03-01T09:15:00.250Z","provider":"anthropic",)"
                                R"("model":"claude-sonnet-4-6","input_tokens":12345,"output_tokens":6.78e2,)"
                                R"("note":"caf\u00e9 \ud83d\udc26 )" "\xC3\xA9\xF0\x9F\x90\xA6"
                                R"(","extra":{"a":[1,true,null,{"b":"c"}],"d":-0.5}})");
        // The whole record has to pass first, otherwise a fault in the fixture would make every
        // cut fail for the wrong reason. The loop then tries each length from 0 to one byte short.
        QVERIFY(StrictJson::parseObject(view(record)));
        QStringList accepted;
        for (qsizetype n = 0; n < record.size(); ++n) {
            if (StrictJson::parseObject(view(record.left(n))))
                accepted << QString::number(n);
        }
        QVERIFY2(accepted.isEmpty(), qPrintable(accepted.join(u' ')));
    }

    // Texts above the reused buffer's size take their own parser; the reused
    // one must still work afterwards, and the input is never read past its end.
    void largeTextThenSmall()
    {
        // Three times 2^20 bytes, so 3145728 characters in a single string value. Its size is
        // compared afterwards to show that nothing was cut off.
        const std::string payload(3 << 20, 'x');
        const QByteArray large = QByteArray::fromStdString("{\"a\":\"" + payload + "\"}");
        const auto o = StrictJson::parseObject(view(large));
        QVERIFY(o);
        QCOMPARE(o->find("a")->text.size(), payload.size());

        // An exact-size heap copy, so a read past the end would be caught by ASan.
        const QByteArray small(R"({"b":2})");
        const std::unique_ptr<char[]> exact(new char[std::size_t(small.size())]);
        std::memcpy(exact.get(), small.constData(), std::size_t(small.size()));
        // No options are given, so unlike in inPlace nothing is promised about bytes behind the
        // text. The array has no terminating NUL either; the view's length is the one sign of
        // where it ends.
        const auto p = StrictJson::parseObject({exact.get(), std::size_t(small.size())});
        QVERIFY(p && p->find("b") && p->find("b")->number == 2.0);
    }

    // Each thread has its own parser: parsing at the same time on several
    // threads gives each its own right answer.
    void parallelThreads()
    {
        constexpr int kThreads = 4;
        // One counter for each thread, sized before the threads start and never resized, so each
        // thread writes to its own element and no lock is needed.
        std::vector<int> mismatches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it. The counters
            // are captured by reference, so they must outlive the threads, which the joins below
            // make certain.
            threads.emplace_back([t, &mismatches] {
                for (int i = 0; i < 2000; ++i) {
                    // The padding runs from 0 to 96 characters, so the threads keep parsing texts
                    // of different lengths. Thread and round numbers are part of the text, and a
                    // result mixed up between threads would show.
                    const std::string text = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i)
                        + ",\"pad\":\"" + std::string(std::size_t(i % 97), 'p') + "\"}";
                    const auto o = StrictJson::parseObject(text);
                    if (!o || o->find("t")->number != t || o->find("i")->number != i
                        || o->find("pad")->text.size() != std::size_t(i % 97))
                        ++mismatches[std::size_t(t)];
                }
            });
        }
        // The counters are read after every join, when no thread can still be writing. The Qt Test
        // comparison is also left to the main thread.
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(mismatches, std::vector<int>(kThreads, 0));
    }

    // integerField reads the number's text exactly.
    void integerField_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<std::optional<qint64>>("expected");
        const std::optional<qint64> absent;
        QTest::newRow("12") << QByteArray("12") << std::optional<qint64>(12);
        QTest::newRow("12.0") << QByteArray("12.0") << std::optional<qint64>(12);
        QTest::newRow("1.2e1") << QByteArray("1.2e1") << std::optional<qint64>(12);
        QTest::newRow("120e-1") << QByteArray("120e-1") << std::optional<qint64>(12);
        QTest::newRow("1E+2") << QByteArray("1E+2") << std::optional<qint64>(100);
        QTest::newRow("-0") << QByteArray("-0") << std::optional<qint64>(0);
        QTest::newRow("0.000e-7") << QByteArray("0.000e-7") << std::optional<qint64>(0);
        QTest::newRow("zero, huge exponent") << QByteArray("0e99999999999999999999") << std::optional<qint64>(0);
        // A double cannot hold 2^53 + 1 and would give 9007199254740992, so this row fails if the
        // value is taken from the number and not from its text.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << std::optional<qint64>(9007199254740993LL);
        QTest::newRow("max") << QByteArray("9223372036854775807") << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("min") << QByteArray("-9223372036854775808") << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("max as 9.223372036854775807e18") << QByteArray("9.223372036854775807e18") << std::optional<qint64>(std::numeric_limits<qint64>::max());
        // The written digits are far too many for 64 bits, but the exponent takes away exactly the
        // four trailing zeros and leaves 1234567890123456789. The zeros have to be dropped before
        // the range is judged.
        QTest::newRow("19 digits after trailing zeros go") << QByteArray("12345678901234567890000e-4") << std::optional<qint64>(1234567890123456789LL);
        QTest::newRow("1e18") << QByteArray("1e18") << std::optional<qint64>(1000000000000000000LL);
        QTest::newRow("12.5") << QByteArray("12.5") << absent;
        QTest::newRow("1.25e1") << QByteArray("1.25e1") << absent;
        QTest::newRow("max + 1") << QByteArray("9223372036854775808") << absent;
        QTest::newRow("min - 1") << QByteArray("-9223372036854775809") << absent;
        QTest::newRow("1e19") << QByteArray("1e19") << absent;
        QTest::newRow("1e400") << QByteArray("1e400") << absent;
        // As a double this is 0.0 and would look whole. The text shows a value that is not zero
        // and not an integer, so it is refused, unlike 0e99999999999999999999 above.
        QTest::newRow("1e-400") << QByteArray("1e-400") << absent;
        QTest::newRow("huge exponent") << QByteArray("1e99999999999999999999") << absent;
        QTest::newRow("huge negative exponent") << QByteArray("5e-99999999999999999999") << absent;
        QTest::newRow("30 digits") << QByteArray("123456789012345678901234567890") << absent;
        QTest::newRow("a string") << QByteArray(R"("12")") << absent;
        QTest::newRow("null") << QByteArray("null") << absent;
        QTest::newRow("true") << QByteArray("true") << absent;
    }
    void integerField()
    {
        QFETCH(QByteArray, number);
        QFETCH(std::optional<qint64>, expected);
        const auto o = parsed("{\"k\":" + number + "}");
        QCOMPARE(FieldRules::integerField(o, {"k"}), expected.value_or(0));
        // A value that does not pass gives way to the next key.
        QCOMPARE(FieldRules::integerField(o, {"k", "fallback"}), expected.value_or(0));
        // A returned 0 alone could mean a real zero or no value. The 77 tells them apart: -0 has
        // to give 0 here, while 12.5 has to give 77.
        const auto withFallback = parsed("{\"k\":" + number + ",\"fallback\":77}");
        QCOMPARE(FieldRules::integerField(withFallback, {"k", "fallback"}), expected.value_or(77));
    }

    // The first key whose value has the right type wins, for every rule.
    void keyFallbacks()
    {
        const auto o = parsed(R"({"provider":42,"source":"openai","input_tokens":12.5,"input":100,)"
                              R"("cost":"1.5","price":2.25,"session_id":"","name":null,"title":"t"})");
        QCOMPARE(FieldRules::textField(o, {"provider", "source"}), QStringLiteral("openai"));
        QCOMPARE(FieldRules::textField(o, {"missing"}), QString());
        QCOMPARE(FieldRules::textField(o, {"name", "title"}), QStringLiteral("t"));
        // 12.5 is a number but not a whole one, so integerField moves on to "input". decimalField
        // accepts the same member further down: what counts as the right type depends on the rule
        // asked.
        QCOMPARE(FieldRules::integerField(o, {"input_tokens", "input"}), 100);
        QCOMPARE(FieldRules::integerField(o, {"input_tokens"}), 0);
        // "1.5" in quotes is a string and is not converted, so the next key supplies the value.
        // With no other key to try, the answer is 0.0.
        QCOMPARE(FieldRules::decimalField(o, {"cost", "price"}), 2.25);
        QCOMPARE(FieldRules::decimalField(o, {"cost"}), 0.0);
        QCOMPARE(FieldRules::decimalField(o, {"input_tokens"}), 12.5);

        // An empty string is a present value; a missing or non-string one is not.
        QCOMPARE(FieldRules::optionalTextField(o, {"session_id"}), std::optional<QString>(QString()));
        QVERIFY(!FieldRules::optionalTextField(o, {"provider"}).has_value());
        QVERIFY(!FieldRules::optionalTextField(o, {"name"}).has_value());
        QVERIFY(!FieldRules::optionalTextField(o, {}).has_value());
    }

    void textIsDecodedUtf8()
    {
        const auto o = parsed("{\"model\":\"\\u00e9t\xC3\xA9 \xF0\x9F\x90\xA6 \\ud83d\\udc26\"}");
        QCOMPARE(FieldRules::textField(o, {"model"}), QStringLiteral(u"\u00e9t\u00e9 \U0001F426 \U0001F426"));
    }

    void decimalField_data()
    {
        QTest::addColumn<QByteArray>("number");
        // A separate flag is needed because 0.0 can be a real result or the answer for no value.
        // 1e-400 passes with 0.0 and keeps the fallback out, while 1e400 does not pass and lets it
        // in.
        QTest::addColumn<bool>("passes");
        QTest::addColumn<double>("expected");
        QTest::newRow("fraction") << QByteArray("0.125") << true << 0.125;
        QTest::newRow("negative exponent") << QByteArray("-25e-2") << true << -0.25;
        QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616") << true << 18446744073709551616.0;
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << true << std::numeric_limits<double>::max();
        QTest::newRow("vanishing") << QByteArray("1e-400") << true << 0.0;
        QTest::newRow("beyond the double range") << QByteArray("1e400") << false << 0.0;
        // The token looks like the largest double but lies slightly above it: ...86232 against
        // ...8623157. The gap is more than half a step, so it rounds to infinity and is refused.
        QTest::newRow("rounds up beyond the double range") << QByteArray("1.79769313486232e+308") << false << 0.0;
        QTest::newRow("negative, beyond the double range") << QByteArray("-1e400") << false << 0.0;
        QTest::newRow("string") << QByteArray(R"("0.125")") << false << 0.0;
    }
    void decimalField()
    {
        QFETCH(QByteArray, number);
        QFETCH(bool, passes);
        QFETCH(double, expected);
        QCOMPARE(FieldRules::decimalField(parsed("{\"k\":" + number + "}"), {"k"}), expected);
        // A value that does not pass gives way to the next key.
        const auto withFallback = parsed("{\"k\":" + number + ",\"fallback\":0.5}");
        QCOMPARE(FieldRules::decimalField(withFallback, {"k", "fallback"}), passes ? expected : 0.5);
    }

    // The database's time keys: whole numbers exactly, others truncated
    // toward zero, clamped to the 64-bit range.
    void truncatedInteger_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<qint64>>("expected");
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        QTest::newRow("whole") << QByteArray("1740820500") << std::optional<qint64>(1740820500);
        QTest::newRow("whole, written with a fraction") << QByteArray("17.0") << std::optional<qint64>(17);
        QTest::newRow("2^53 + 1 stays exact") << QByteArray("9007199254740993") << std::optional<qint64>(9007199254740993LL);
        QTest::newRow("1.9") << QByteArray("1.9") << std::optional<qint64>(1);
        // Truncation goes toward zero, so -1.9 gives -1 where rounding down would give -2. For the
        // same reason -0.5 gives 0.
        QTest::newRow("-1.9") << QByteArray("-1.9") << std::optional<qint64>(-1);
        QTest::newRow("-0.5") << QByteArray("-0.5") << std::optional<qint64>(0);
        QTest::newRow("1e-400") << QByteArray("1e-400") << std::optional<qint64>(0);
        QTest::newRow("milliseconds with a fraction") << QByteArray("1740820500123.75") << std::optional<qint64>(1740820500123LL);
        // Here a number out of range is clamped to the nearest limit, while integerField treats
        // the same token as absent. Even 1e400, whose double is infinite, gives the maximum.
        QTest::newRow("max + 1") << QByteArray("9223372036854775808") << std::optional<qint64>(kMax);
        QTest::newRow("1e19") << QByteArray("1e19") << std::optional<qint64>(kMax);
        QTest::newRow("-1e19") << QByteArray("-1e19") << std::optional<qint64>(kMin);
        QTest::newRow("1e400") << QByteArray("1e400") << std::optional<qint64>(kMax);
        QTest::newRow("-1e400") << QByteArray("-1e400") << std::optional<qint64>(kMin);
        QTest::newRow("string") << QByteArray(R"("1740820500")") << std::optional<qint64>();
        QTest::newRow("null") << QByteArray("null") << std::optional<qint64>();
        QTest::newRow("object") << QByteArray("{}") << std::optional<qint64>();
    }
    void truncatedInteger()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<qint64>, expected);
        const auto o = parsed("{\"time_updated\":" + value + "}");
        QCOMPARE(FieldRules::truncatedInteger(o, "time_updated"), expected);
        // The record has no such key, so there is no value at all. Absence stays distinct from a
        // time of 0, which -0.5 and 1e-400 yield above.
        QVERIFY(!FieldRules::truncatedInteger(o, "time_created").has_value());
    }
};

// Supplies a main function with a core application and no GUI, so the test runs without a display.
// The moc output is included after it because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestStrictJson)
#include "tst_strictjson.moc"
