#pragma once

#include <QString>

// What the data source found in the agent's data directory. Detection yields
// only connected (with the layout's label) and noData; unsupported and
// permissionDenied are declared cases of the type that callers handle (as a
// layout with nothing to read) but nothing sets today.
struct DataSourceStatus {
    enum class Kind { connected, unsupported, noData, permissionDenied };

    Kind kind = Kind::noData;
    QString payload;  // the layout label for connected, the text for unsupported

    static DataSourceStatus connected(const QString &label) { return {Kind::connected, label}; }
    static DataSourceStatus unsupported(const QString &text) { return {Kind::unsupported, text}; }
    static DataSourceStatus noData() { return {Kind::noData, {}}; }
    static DataSourceStatus permissionDenied() { return {Kind::permissionDenied, {}}; }

    bool isConnected(const QString &label) const { return kind == Kind::connected && payload == label; }

    // Same case, and for connected and unsupported the same text.
    friend bool operator==(const DataSourceStatus &a, const DataSourceStatus &b)
    {
        if (a.kind != b.kind)
            return false;
        return (a.kind == Kind::connected || a.kind == Kind::unsupported) ? a.payload == b.payload : true;
    }
};
