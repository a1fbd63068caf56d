#pragma once

#include <AppUsage.h>
#include <UsageState.h>
#include <VantrelEntry.h>

#include <QString>

// The short texts every view of a usage shares (tray title, popover, command
// line, status bars), so that each rule is written once. The words go through
// Qt's translation (context "StatusText"); only the tray program installs a
// translation, so the command line and the status bars print them as written.

// percentUsed x 100 truncated toward zero (0.29 gives 28: 0.29 x 100 is just
// below 29 in binary), capped at +-10^12 so that a share no calculation gives
// still reads as a number; 0 for a non-finite share.
qint64 wholePercent(double percentUsed);

// The agent's (or a user's) text as plain text on one line: control
// characters (C0, DEL, C1, the Unicode line separators), which could steer a
// terminal or break a line-based protocol, become U+FFFD.
QString plainText(QString s);

// The whole percent as text, "42%": no grouping, whatever the locale.
QString wholePercentText(double percentUsed);

// The share of the budget as the views show it: the whole percent text with
// a limit, "—" without one.
QString budgetPercentText(const AppUsage &usage);

// The tray's title for a state and whole percent: " Vantrel 42%",
// " Vantrel —" or " Vantrel !" (with its leading blank).
QString statusTitle(UsageState state, qint64 wholePercent);

// "$" and the amount with two decimals exactly as printf("%.2f") in the C
// locale (a binary tie rounds to even), whatever the process's locale.
QString dollarText(double amountUSD);

// "Estimated: N model(s) at the default price" when the usage includes
// records priced at the default, else "".
QString estimatedText(const AppUsage &usage);

// The pace as a rate, "$4.20/h"; "" when the usage has none.
QString paceRateText(const AppUsage &usage);

// A moment as the user's locale writes a clock time, "16:40" or "4:40 PM".
QString clockTimeText(Instant t);

// The line on the pace and the forecast, "" without a pace:
// "At this pace: $4.20/h · budget reached around 16:40" when the budget runs
// out before the reset, "… · the budget lasts the day" when it does not
// (with a limit, active, below the budget), the rate alone otherwise.
QString paceText(const AppUsage &usage);

// RFC 3339 local time with its offset, "2025-03-01T16:40:00+01:00", whole
// seconds; "" for a moment the local calendar cannot place.
QString localRfc3339Text(Instant t);

// The guidance sentence shown under the figures for a state.
QString guidanceText(UsageState state);

// The state's colour where no desktop palette exists (status bars):
// resolvedColor as "#rrggbb" (idle #a0a0a4).
QString statusBarColorHex(UsageState state);
