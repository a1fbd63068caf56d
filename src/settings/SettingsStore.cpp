#include "SettingsStore.h"

#include <QLoggingCategory>

#include <cstdio>

Q_LOGGING_CATEGORY(lcSettings, "meterlark.settings", QtWarningMsg)

namespace {

// The one diagnostic line of a failed login-item request. The description is
// folded onto one line so that the output stays one line per failure.
void printLoginItemError(QString description)
{
    for (QChar &c : description) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    const QByteArray line = QByteArrayLiteral("SMAppService error: ") + description.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

SettingsStore::SettingsStore(const QString &filePath, std::unique_ptr<LoginItemService> loginItems, QObject *parent)
    : SettingsSource(parent)
    , m_filePath(filePath)
    , m_loginItems(std::move(loginItems))
{
    Q_ASSERT(m_loginItems);
    m_launchAtLogin = m_loginItems->status() == LoginItemService::Status::enabled;

    const SettingsFile::Contents stored = SettingsFile::read(m_filePath);
    if (stored.state == SettingsFile::Contents::State::damaged) {
        qCInfo(lcSettings) << "settings file" << m_filePath << "is damaged:" << stored.problem
                           << "- using the defaults; it stays as it is until a setting is changed";
    }
    m_notificationsEnabled = stored.values.notificationsEnabled;
    m_warningThreshold = stored.values.warningThreshold;
    m_criticalThreshold = stored.values.criticalThreshold;
    m_dailyBudgetUSD.store(stored.values.dailyBudgetUSD, std::memory_order_relaxed);

    // Only this program writes the file, and its first write is the first-run
    // marker: a file that exists but cannot be read shows that the first run
    // happened. Registering again would override the user's own choice and
    // writing the marker would replace the damaged file without any change
    // by the user.
    m_hasRegisteredLaunchAtLogin = stored.values.hasRegisteredLaunchAtLogin
        || stored.state == SettingsFile::Contents::State::damaged;

    registerLaunchAtLoginIfNeeded();
}

SettingsStore::~SettingsStore() = default;

double SettingsStore::storedBudget(const QString &filePath)
{
    return SettingsFile::read(filePath).values.dailyBudgetUSD;
}

void SettingsStore::setLaunchAtLogin(bool value)
{
    m_launchAtLogin = value;
    Q_EMIT changed();
    Q_EMIT launchAtLoginChanged(value);
    applyLaunchAtLogin();
}

void SettingsStore::setNotificationsEnabled(bool value)
{
    m_notificationsEnabled = value;
    Q_EMIT changed();
    Q_EMIT notificationsEnabledChanged(value);
    persist(SettingsFile::notificationsEnabledKey, value);
}

void SettingsStore::setDailyBudgetUSD(double value)
{
    m_dailyBudgetUSD.store(value, std::memory_order_relaxed);
    Q_EMIT changed();
    Q_EMIT dailyBudgetUSDChanged(value);
    persist(SettingsFile::dailyBudgetUSDKey, value);
}

void SettingsStore::setWarningThreshold(double value)
{
    m_warningThreshold = value;
    Q_EMIT changed();
    Q_EMIT warningThresholdChanged(value);
    persist(SettingsFile::warningThresholdKey, value);
}

void SettingsStore::setCriticalThreshold(double value)
{
    m_criticalThreshold = value;
    Q_EMIT changed();
    Q_EMIT criticalThresholdChanged(value);
    persist(SettingsFile::criticalThresholdKey, value);
}

template<typename T>
QMetaObject::Connection SettingsStore::subscribe(void (SettingsStore::*signal)(T), T current, QObject *context,
                                                 std::function<void(T)> callback)
{
    callback(current);
    return connect(this, signal, context, std::move(callback), Qt::DirectConnection);
}

QMetaObject::Connection SettingsStore::subscribeLaunchAtLogin(QObject *context, std::function<void(bool)> callback)
{
    return subscribe(&SettingsStore::launchAtLoginChanged, launchAtLogin(), context, std::move(callback));
}

QMetaObject::Connection SettingsStore::subscribeNotificationsEnabled(QObject *context,
                                                                     std::function<void(bool)> callback)
{
    return subscribe(&SettingsStore::notificationsEnabledChanged, notificationsEnabled(), context,
                     std::move(callback));
}

QMetaObject::Connection SettingsStore::subscribeDailyBudgetUSD(QObject *context, std::function<void(double)> callback)
{
    return subscribe(&SettingsStore::dailyBudgetUSDChanged, dailyBudgetUSD(), context, std::move(callback));
}

QMetaObject::Connection SettingsStore::subscribeWarningThreshold(QObject *context,
                                                                 std::function<void(double)> callback)
{
    return subscribe(&SettingsStore::warningThresholdChanged, warningThreshold(), context, std::move(callback));
}

QMetaObject::Connection SettingsStore::subscribeCriticalThreshold(QObject *context,
                                                                  std::function<void(double)> callback)
{
    return subscribe(&SettingsStore::criticalThresholdChanged, criticalThreshold(), context, std::move(callback));
}

SettingsValues SettingsStore::currentValues() const
{
    return SettingsValues{m_notificationsEnabled, dailyBudgetUSD(), m_warningThreshold, m_criticalThreshold,
                          m_hasRegisteredLaunchAtLogin};
}

// Writes one key, keeping every other member the file holds at this moment
// (also those of other programs' versions), so that a stored value this
// process replaced by its default (a budget of 0.0, say) stays until it is set.
void SettingsStore::persist(QLatin1StringView key, const QJsonValue &value)
{
    SettingsFile::Contents current = SettingsFile::read(m_filePath);
    QJsonObject object;
    switch (current.state) {
    case SettingsFile::Contents::State::valid:
        object = std::move(current.object);
        break;
    case SettingsFile::Contents::State::missing:
        break;
    case SettingsFile::Contents::State::damaged:
        // Here, and only here, the damaged content is lost: it is replaced by
        // a clean file with every setting as this process holds it.
        qCInfo(lcSettings) << "replacing the damaged settings file" << m_filePath << "-" << current.problem;
        object = SettingsFile::objectOf(currentValues());
        break;
    }
    object.insert(key, value);
    if (const std::optional<QString> error = SettingsFile::write(m_filePath, object))
        qCInfo(lcSettings) << "cannot write" << m_filePath << "-" << *error;
}

void SettingsStore::applyLaunchAtLogin()
{
    const std::optional<QString> error = m_launchAtLogin ? m_loginItems->registerApp() : m_loginItems->unregisterApp();
    if (error)
        printLoginItemError(*error);
}

void SettingsStore::registerLaunchAtLoginIfNeeded()
{
    if (m_hasRegisteredLaunchAtLogin)
        return;
    if (const std::optional<QString> error = m_loginItems->registerApp())
        qCDebug(lcSettings) << "first-run login-item registration failed:" << *error;
    m_hasRegisteredLaunchAtLogin = true;
    persist(SettingsFile::hasRegisteredLaunchAtLoginKey, true);
    setLaunchAtLogin(true);
}
