#include "SettingsStore.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaProperty>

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
    const SettingsFile::Contents stored = SettingsFile::read(m_filePath);
    if (stored.state == SettingsFile::Contents::State::damaged) {
        qCInfo(lcSettings) << "settings file" << m_filePath << "is damaged:" << stored.problem
                           << "- using the defaults; it stays as it is until a setting is changed";
    }
    {
        std::lock_guard lock(m_valuesMutex);
        m_values = stored.values;
        m_values.launchAtLogin = m_loginItems->status() == LoginItemService::Status::enabled;
        // Only this program writes the file, and its first write is the
        // first-run marker: a file that exists but cannot be read shows that
        // the first run happened. Registering again would override the
        // user's own choice and writing the marker would replace the damaged
        // file without any change by the user.
        m_values.hasRegisteredLaunchAtLogin = stored.values.hasRegisteredLaunchAtLogin
            || stored.state == SettingsFile::Contents::State::damaged;
    }
    // Every user setting is a property whose NOTIFY signal is its own value
    // signal: a row without one is a programming error.
    for (const SettingsFile::Setting &row : SettingsFile::settings) {
        [[maybe_unused]] const int index = metaObject()->indexOfProperty(QByteArray(row.key.data(), row.key.size()));
        Q_ASSERT(!row.userSetting || (index >= 0 && metaObject()->property(index).hasNotifySignal()));
    }

    registerLaunchAtLoginIfNeeded();
}

SettingsStore::~SettingsStore() = default;

double SettingsStore::storedBudget(const QString &filePath)
{
    return SettingsFile::read(filePath).values.dailyBudgetUSD;
}

double SettingsStore::dailyBudgetUSD() const
{
    std::lock_guard lock(m_valuesMutex);
    return m_values.dailyBudgetUSD;
}

template<typename T>
void SettingsStore::set(T SettingsValues::*field, T value)
{
    const SettingsFile::Setting &row = SettingsFile::settingOf(field);
    {
        std::lock_guard lock(m_valuesMutex);
        m_values.*field = value;
    }
    Q_EMIT changed();
    emitValueSignal(row.key, value);
    Q_EMIT settingSet(row.key);
    switch (row.where) {
    case SettingsFile::StoredIn::file:
        persist(row.key, value);
        break;
    case SettingsFile::StoredIn::loginItems:
        applyLaunchAtLogin();
        break;
    }
}

template<typename T>
void SettingsStore::emitValueSignal(QLatin1StringView key, T value)
{
    const QMetaObject *meta = metaObject();
    const int index = meta->indexOfProperty(QByteArray(key.data(), key.size()));
    if (index < 0)
        return;  // a record of the program's own, not a user setting
    meta->property(index).notifySignal().invoke(this, Qt::DirectConnection,
                                                QGenericArgument(QMetaType::fromType<T>().name(), &value));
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
        object = SettingsFile::objectOf(m_values);
        break;
    }
    object.insert(key, value);
    if (const std::optional<QString> error = SettingsFile::write(m_filePath, object))
        qCInfo(lcSettings) << "cannot write" << m_filePath << "-" << *error;
}

void SettingsStore::applyLaunchAtLogin()
{
    const std::optional<QString> error = m_values.launchAtLogin ? m_loginItems->registerApp() : m_loginItems->unregisterApp();
    if (error)
        printLoginItemError(*error);
}

void SettingsStore::registerLaunchAtLoginIfNeeded()
{
    if (m_values.hasRegisteredLaunchAtLogin)
        return;
    if (const std::optional<QString> error = m_loginItems->registerApp())
        qCDebug(lcSettings) << "first-run login-item registration failed:" << *error;
    {
        std::lock_guard lock(m_valuesMutex);
        m_values.hasRegisteredLaunchAtLogin = true;
    }
    persist(SettingsFile::settingOf(&SettingsValues::hasRegisteredLaunchAtLogin).key, true);
    setLaunchAtLogin(true);
}

// The kinds the table's fields have (the setters are inline in the header).
template void SettingsStore::set<bool>(bool SettingsValues::*, bool);
template void SettingsStore::set<double>(double SettingsValues::*, double);
