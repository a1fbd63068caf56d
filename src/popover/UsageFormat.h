#pragma once

#include <AppUsage.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The texts, fractions and colours the views derive from an AppUsage, done
// in C++ so that the number formats are printf's (rounding, truncation) and
// the state rule and colours are core's, not re-typed in JavaScript.
//
// Label colours: the views have three levels of label colour, all derived
// from the palette's windowText so that dark themes work: primary is the
// colour itself, secondary and tertiary the same colour at the alphas below.
class UsageFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double kSecondaryAlpha = 0.6;
    static constexpr double kTertiaryAlpha = 0.4;

    using QObject::QObject;

    // "idle", "healthy", "warning", "critical" (never "resetting").
    Q_INVOKABLE static QString stateName(const AppUsage &usage);
    // The large figure: "%lld%" of trunc(percentUsed * 100) with a limit,
    // "—" without one.
    Q_INVOKABLE static QString percentText(const AppUsage &usage);
    // A fraction as "%lld%" of its truncated hundredfold ("80%").
    Q_INVOKABLE static QString wholePercent(double fraction);
    Q_INVOKABLE static QString dollars(double costUSD);     // "$1.23"
    Q_INVOKABLE static QString costText(double costUSD);    // "$1.23 · today"
    Q_INVOKABLE static QString budgetText(double budgetUSD); // "$20.00 / day"
    // resetCountdownText with a limit, "—" without one.
    Q_INVOKABLE static QString countdownText(const AppUsage &usage);
    Q_INVOKABLE static QString countdownCaption(const AppUsage &usage);
    // The bar's filled fraction: percentUsed with a limit, 0.5 without.
    Q_INVOKABLE static double barFraction(const AppUsage &usage);
    // W × min(percent, 1); a negative or NaN result is 0.
    Q_INVOKABLE static double fillWidth(double width, double percent);
    // The provider line: "" when provider and model are both empty (no line),
    // else the provider or "Unknown".
    Q_INVOKABLE static QString providerText(const AppUsage &usage);
    // "Estimated: 1 model at the default price" (or "N models"); "" when
    // every one of today's records is priced.
    Q_INVOKABLE static QString estimatedText(const AppUsage &usage);
    // The pace line under the guidance (core's paceText); "" without a pace.
    Q_INVOKABLE static QString paceText(const AppUsage &usage);
    // The default-priced models, one per line, for the estimated line's tooltip.
    Q_INVOKABLE static QString estimatedModelsText(const AppUsage &usage);

    // The state's colour for the views (core's `resolvedColor`).
    Q_INVOKABLE static QColor stateColor(const QString &state);
    // The progress bar's colour at its leading (0) or trailing (1) edge
    // (core's `gradient`).
    Q_INVOKABLE static QColor gradientColor(const QString &state, int edge);
    Q_INVOKABLE static QString guidanceText(const QString &state);
    // The label colour of level 1 (primary), 2 (secondary) or 3 (tertiary)
    // on a palette whose text colour is `text`.
    Q_INVOKABLE static QColor labelColor(const QColor &text, int level);
    // `color` at `opacity` times its own alpha.
    Q_INVOKABLE static QColor withOpacity(const QColor &color, double opacity);
};
