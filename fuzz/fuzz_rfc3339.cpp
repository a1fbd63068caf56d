// Both RFC 3339 parsers on arbitrary bytes.
#include "FuzzCheck.h"

#include <Rfc3339.h>

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The UTC text of a whole-second instant in the one form the parsers accept
// with "Z", built by Qt's calendar rather than ours. Years 1 to 9999 only:
// Qt's calendar has no year 0.
std::string utcText(Instant instant)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(instant), QTimeZone::utc());
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

// Whether text (accepted by a parser) has a year from 1 on.
bool hasQtYear(std::string_view text)
{
    return text.substr(0, 4) != "0000";
}

// The accepted text's zone: "Z" or "+hh:mm"/"-hh:mm" at its end.
std::size_t zoneStart(std::string_view text)
{
    return text.back() == 'Z' ? text.size() - 1 : text.size() - 6;
}

void checkWholeSeconds(std::string_view text, Instant instant)
{
    FUZZ_CHECK(std::isfinite(instant));
    FUZZ_CHECK(instant == std::floor(instant));
    const std::size_t zone = zoneStart(text);
    const std::string_view local = text.substr(0, zone);
    if (text[zone] == 'Z') {
        // One way to write each UTC instant: the calendar's text is ours.
        if (hasQtYear(text))
            FUZZ_CHECK(utcText(instant) == text);
        return;
    }
    // hh:mm ahead of UTC means the same local time in UTC is that much later.
    const int sign = text[zone] == '-' ? -1 : 1;
    const int hours = (text[zone + 1] - '0') * 10 + (text[zone + 2] - '0');
    const int minutes = (text[zone + 4] - '0') * 10 + (text[zone + 5] - '0');
    const std::optional<Instant> utc = Rfc3339::parseWholeSeconds(std::string(local) + "Z");
    FUZZ_CHECK(utc);
    FUZZ_CHECK(instant == *utc - sign * (hours * 3600 + minutes * 60));
}

void checkFractional(std::string_view text, Instant instant)
{
    FUZZ_CHECK(std::isfinite(instant));
    // Without its fraction the text names the whole second the instant
    // lies in (at its end only where the double rounds up).
    const std::size_t dot = text.find('.');
    FUZZ_CHECK(dot == 19);
    const std::size_t zone = zoneStart(text);
    const std::string whole = std::string(text.substr(0, dot)) + std::string(text.substr(zone));
    const std::optional<Instant> second = Rfc3339::parseWholeSeconds(whole);
    FUZZ_CHECK(second);
    FUZZ_CHECK(*second <= instant && instant <= *second + 1);
    checkWholeSeconds(whole, *second);
}

// Any whole second of years 1 to 9999, written by Qt's calendar, is read
// back as itself: our calendar arithmetic against Qt's, at every date.
void checkQtWrittenSecond(std::uint64_t bits)
{
    constexpr qint64 kFirst = -62135596800;  // 0001-01-01T00:00:00Z
    constexpr qint64 kLast = 253402300799;   // 9999-12-31T23:59:59Z
    const qint64 seconds = kFirst + qint64(bits % std::uint64_t(kLast - kFirst + 1));
    const std::optional<Instant> read = Rfc3339::parseWholeSeconds(utcText(Instant(seconds)));
    FUZZ_CHECK(read && *read == Instant(seconds));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<Instant> whole = Rfc3339::parseWholeSeconds(text);
    const std::optional<Instant> fractional = Rfc3339::parseFractional(text);
    // The fraction is required by one and forbidden by the other.
    FUZZ_CHECK(!(whole && fractional));
    if (whole)
        checkWholeSeconds(text, *whole);
    if (fractional)
        checkFractional(text, *fractional);
    if (size >= sizeof(std::uint64_t)) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, data, sizeof bits);
        checkQtWrittenSecond(bits);
    }
    return 0;
}
