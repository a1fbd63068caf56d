/*
 * Turns each posted notification into an asynchronous D-Bus call and follows the answer to a
 * delivered or dropped signal. Ids the server returns are remembered per identifier and sent with
 * the next post, until the server reports them closed or its bus name changes owner. The server's
 * capabilities decide how a body is written and who plays the sound. Calls remember the generation
 * they were made under, which keeps a former server's answers out of this shared state.
 */
#include "DesktopNotifier.h"

#include "notificationsinterface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotify, "meterlark.notifications", QtWarningMsg)

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kAppId = QStringLiteral(METERLARK_APP_ID);
const QString kSoundEvent = QStringLiteral("message-new-instant");

// Urgency: critical usage is critical (2); everything else normal (1).
uchar urgency(const Notification &n) { return n.identifier == u"critical" ? 2 : 1; }

// The body as the server must read it to show the text as it is.
QString escapeMarkup(const QString &text)
{
    QString out;
    // The size is only a first guess: "a<b" grows from 3 to 6 characters. Since the input is
    // walked once, an ampersand written by a replacement is not escaped again.
    out.reserve(text.size());
    for (QChar ch : text) {
        switch (ch.unicode()) {
        case '&': out += u"&amp;"; break;
        case '<': out += u"&lt;"; break;
        case '>': out += u"&gt;"; break;
        default: out += ch;
        }
    }
    return out;
}
} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, std::unique_ptr<SoundPlayer> fallbackSound,
                                 QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_fallbackSound(std::move(fallbackSound))
{
    // Without a bus m_server stays null, so checkCapabilities and post test the connection before
    // they touch it.
    if (!m_bus.isConnected())
        return;
    m_serverWatcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifier::onServerChanged);
    m_server = new OrgFreedesktopNotificationsInterface(kService, kPath, m_bus, this);
    // A proxy of a named service hears the signal only from the name's
    // current owner: another client cannot make us forget ids.
    connect(m_server, &OrgFreedesktopNotificationsInterface::NotificationClosed, this,
            &DesktopNotifier::onNotificationClosed);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::checkCapabilities()
{
    if (!m_bus.isConnected())
        return;
    // Set before the answer comes, so that posts made meanwhile do not each ask again.
    m_capabilitiesAsked = true;
    auto *watcher = new QDBusPendingCallWatcher(m_server->GetCapabilities(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_serverGeneration](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // Errors of a former server are ignored too: clearing m_capabilitiesAsked for one
                // could repeat a question already put to the new server.
                if (generation != m_serverGeneration)
                    return;
                const QDBusPendingReply<QStringList> reply = *w;
                if (reply.isError()) {
                    qCDebug(lcNotify) << "no capabilities:" << reply.error().message();
                    m_capabilitiesAsked = false;  // ask again with the next post
                    return;
                }
                m_capabilities = reply.value();
                qCDebug(lcNotify) << "server capabilities" << *m_capabilities;
                Q_EMIT capabilitiesKnown(*m_capabilities);
            });
}

void DesktopNotifier::post(const Notification &notification)
{
    const QString identifier = notification.identifier;
    if (!m_bus.isConnected()) {
        qCDebug(lcNotify) << "no session bus; dropped" << identifier;
        Q_EMIT dropped(identifier);
        return;
    }
    // Asked before the notification so that, the server answering in order,
    // the capabilities are known when the notification's answer comes.
    if (!m_capabilitiesAsked)
        checkCapabilities();

    // A post that had just asked still finds m_capabilities empty, as the answer is handled later
    // from the event loop; its body is therefore escaped.
    const bool bodyIsMarkup = !m_capabilities || m_capabilities->contains(u"body-markup");
    QVariantMap hints{
        {QStringLiteral("desktop-entry"), kAppId},
        {QStringLiteral("urgency"), QVariant::fromValue(urgency(notification))},
    };
    if (notification.withSound)
        hints.insert(QStringLiteral("sound-name"), kSoundEvent);
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    // A replaces id of 0 asks for a new notification, which is what an identifier with no
    // remembered id gets. The closing -1 leaves the display time to the server.
    auto *watcher = new QDBusPendingCallWatcher(
        m_server->Notify(QStringLiteral("Meterlark"), m_serverIds.value(identifier, 0u), kAppId, notification.title,
                         bodyIsMarkup ? escapeMarkup(notification.body) : notification.body, QStringList(), hints,
                         -1),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, withSound = notification.withSound,
             generation = m_serverGeneration](QDBusPendingCallWatcher *w) {
                // The watcher is the sender of the signal being handled, so it must outlive this
                // call.
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    qCDebug(lcNotify) << "dropped" << identifier << reply.error().message();
                    Q_EMIT dropped(identifier);
                    return;
                }
                const uint serverId = reply.value();
                // Posted under generation 3 and answered under 4, an id is not stored, as the new
                // server may use that number for something else; delivered is still emitted.
                if (generation == m_serverGeneration && serverId != 0)
                    m_serverIds.insert(identifier, serverId);
                if (withSound && !serverPlaysSound() && m_fallbackSound)
                    m_fallbackSound->play(kSoundEvent);
                Q_EMIT delivered(identifier, serverId);
            });
}

void DesktopNotifier::onNotificationClosed(uint serverId, uint reason)
{
    Q_UNUSED(reason);
    // Closed ones are forgotten: the next one under that identifier is new.
    for (auto it = m_serverIds.begin(); it != m_serverIds.end();) {
        // The table is keyed by identifier, so the id is searched by value; one that was never
        // stored changes nothing.
        if (it.value() == serverId)
            it = m_serverIds.erase(it);
        else
            ++it;
    }
}

void DesktopNotifier::onServerChanged()
{
    // Another server (or none): its ids and capabilities are its own.
    ++m_serverGeneration;
    // An old id kept here would go out as the replaces id to a server that never issued it.
    m_serverIds.clear();
    m_capabilities.reset();
    m_capabilitiesAsked = false;
}

bool DesktopNotifier::serverPlaysSound() const
{
    // Also false while the capabilities are unknown, in which case the fallback plays.
    return m_capabilities && m_capabilities->contains(u"sound");
}
