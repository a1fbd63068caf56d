#pragma once

#include <VantrelEntry.h>

#include <QHash>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// Which records a program that runs for days keeps whole and which it folds
// into sums per 15-minute UTC slice and provider/model (see EntryList). Every
// cache that folds asks this one rule, so that they all keep the same records
// whole whatever layout they read.
//
// Every local day in every time zone begins on a slice's boundary (zones are
// offset from UTC by whole quarter hours), so a slice's sums still give any
// day's cost, tokens and records; what a folded record loses is its own time,
// session and price source, which only today's records need.
class FoldRule {
public:
    // The length of the slices folded records are summed in, in seconds.
    static constexpr double kSliceSeconds = 900.0;

    // What a program that runs for days keeps whole. Today's figures need
    // every record whose lastActivity lies on the current local day, and that
    // day began at most 25 hours ago: 24 hours, and one more on the day a
    // clock change repeats an hour. A change of time zone moves the day's
    // start but not that bound, and the usage window's reset follows from
    // the same records (their own start times travel with them). Folding is
    // never undone, so the other 23 hours are room for the wall clock being
    // set back: the day it then shows is still whole.
    static constexpr double kResidentKeepWholeSeconds = 48 * 3600.0;

    // Folds nothing.
    FoldRule() = default;

    // Keeps whole the records of the last keepWholeSeconds before now (and
    // up to a slice more): the cutoff is the start of the slice holding
    // now - keepWholeSeconds. Folds nothing when keepWholeSeconds is not
    // above 0 or now is not finite.
    static FoldRule keepingWhole(Instant now, double keepWholeSeconds)
    {
        if (!(keepWholeSeconds > 0) || !std::isfinite(now - keepWholeSeconds))
            return FoldRule();
        return before(std::floor((now - keepWholeSeconds) / kSliceSeconds) * kSliceSeconds);
    }

    // Folds the records before cutoff (a slice's start, so that the sums of
    // a slice are exact).
    static FoldRule before(Instant cutoff)
    {
        FoldRule rule;
        rule.m_cutoff = cutoff;
        return rule;
    }

    // Records whose lastActivity is before it are folded (-inf: none).
    Instant cutoff() const { return m_cutoff; }
    bool foldsAny() const { return m_cutoff > -std::numeric_limits<double>::infinity(); }

    // Whether a record is folded: dated (its time parsed), before the cutoff
    // and at an instant a slice number holds (finite, within about 61,000
    // years of 1970); any other record stays whole.
    bool folds(Instant lastActivity, bool undated) const
    {
        return !undated && lastActivity < m_cutoff
            && lastActivity >= double(std::numeric_limits<std::int32_t>::min() + 1) * kSliceSeconds
            && lastActivity < double(std::numeric_limits<std::int32_t>::max()) * kSliceSeconds;
    }

    // The slice holding t (one that folds() accepts).
    static std::int32_t sliceOf(Instant t) { return std::int32_t(std::floor(t / kSliceSeconds)); }
    static Instant sliceStart(std::int32_t slice) { return Instant(slice) * kSliceSeconds; }

private:
    Instant m_cutoff = -std::numeric_limits<double>::infinity();
};

// The provider/model pairs of folded records, numbered in the order first
// seen: a sum names its pair by that number.
class ModelNames {
public:
    using Name = std::pair<QString, QString>;  // provider, model

    // The pair's number, adding it when new.
    std::uint32_t indexOf(const QString &provider, const QString &model);
    const std::vector<Name> &names() const { return m_names; }
    const Name &operator[](std::uint32_t i) const { return m_names[i]; }
    std::size_t size() const { return m_names.size(); }
    bool empty() const { return m_names.empty(); }

private:
    std::vector<Name> m_names;
    QHash<Name, std::uint32_t> m_index;  // filled once the names outgrow a scan
};
