/*
 * Runs the notifier against a recording server over a real session bus, checking what it sends,
 * which ids it replaces, when it plays a sound itself and how it copes without a server or a bus.
 * Most tests start a server, make a notifier whose sounds go to m_played, and call deliver(),
 * which posts and spins the event loop until an answer comes. The server lives in the same
 * process, so its slots need that loop too. cleanup() takes the server down, freeing the bus name
 * for the next test.
 */
#include "NotificationServerStandIn.h"

#include <BackgroundWork.h>
#include <DesktopNotifier.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {
// Writes to a list it does not own, so the list has to outlive the notifier holding the player.
class RecordingSoundPlayer : public SoundPlayer {
public:
    explicit RecordingSoundPlayer(QStringList *played) : m_played(played) {}
    void play(const QString &eventId) override { m_played->append(eventId); }

private:
    QStringList *m_played;
};

// Neither list names "sound", so with these servers the notifier has to play sounds itself.
const QStringList kPlainServer{"body"};
const QStringList kMarkupServer{"body", "body-markup"};

Notification notification(const QString &identifier, bool withSound = true)
{
    return {identifier, QStringLiteral("Title"), QStringLiteral("Body"), withSound};
}
} // namespace

// Lets a Notification travel in a QVariant, which the test data columns need.
Q_DECLARE_METATYPE(Notification)

class TestDesktopNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void sendsPlainTextAndHints_data();
    void sendsPlainTextAndHints();
    void replacesOnlyTheSameIdentifier();
    void forgetsClosedOnesOnlyWhenTheServerSaysSo();
    void fallbackSound_data();
    void fallbackSound();
    void noServerThenServers();
    void noBusDropsQuietly();
    void canberraPlayerStopsCleanly();

private:
    std::unique_ptr<DesktopNotifier> makeNotifier();
    // Posts and waits for the server's answer; the server's id, 0 if dropped.
    uint deliver(DesktopNotifier &notifier, const Notification &n);
    bool startServer(const QStringList &capabilities);

    std::unique_ptr<NotificationServerStandIn> m_server;
    QStringList m_played;
};

void TestDesktopNotifier::initTestCase()
{
    // A failure here keeps the other tests from running. A bus of their own matters: in a desktop
    // session a real server would usually own the name already, and start() would fail.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside dbus-run-session");
}

void TestDesktopNotifier::cleanup()
{
    // Runs after every data row too, also after a failed one, so neither the bus name nor recorded
    // sounds carry over.
    m_server.reset();
    m_played.clear();
}

std::unique_ptr<DesktopNotifier> TestDesktopNotifier::makeNotifier()
{
    return std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus(),
                                             std::make_unique<RecordingSoundPlayer>(&m_played));
}

uint TestDesktopNotifier::deliver(DesktopNotifier &notifier, const Notification &n)
{
    // Both spies must exist before post(), since without a bus the drop is signalled inside that
    // very call.
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);
    notifier.post(n);
    // A timeout gives 0 just like a drop, so a test that expects delivery fails either way.
    if (!QTest::qWaitFor([&] { return !delivered.isEmpty() || !dropped.isEmpty(); }, 10000))
        return 0;
    return delivered.isEmpty() ? 0 : delivered.first().at(1).toUInt();
}

bool TestDesktopNotifier::startServer(const QStringList &capabilities)
{
    m_server = std::make_unique<NotificationServerStandIn>(capabilities);
    // The assignment above has already destroyed any earlier server, so its name is free by now.
    return m_server->start();
}

void TestDesktopNotifier::sendsPlainTextAndHints_data()
{
    QTest::addColumn<QStringList>("capabilities");
    // askFirst: whether the server's capabilities are known before the post. The body and urgency
    // columns hold what the server should receive.
    QTest::addColumn<bool>("askFirst");
    QTest::addColumn<Notification>("notification");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("urgency");

    const QString title = QString::fromUtf8("Meterlark \u2014 <b>Approaching</b> & Limit");
    QTest::newRow("markup server: body escaped") << kMarkupServer << true
        << Notification{"warning", title, "You've used 85% <of> your & budget.", true}
        << "You've used 85% &lt;of&gt; your &amp; budget." << 1;
    // Each ampersand is escaped once more, so "&lt;" arrives as "&amp;lt;" and a markup server
    // shows the original characters.
    QTest::newRow("escaped-looking text stays text") << kMarkupServer << true
        << Notification{"warning", title, "&amp; &lt;", true} << "&amp;amp; &amp;lt;" << 1;
    // The one row expecting urgency 2 (critical in the notification specification); the others
    // expect 1 (normal).
    QTest::newRow("plain server: body as it is") << kPlainServer << true
        << Notification{"critical", title, "a <b> & c", true} << "a <b> & c" << 2;
    // The same plain server as above, but nobody has asked it yet, so the body is escaped as a
    // precaution: "<b>" becomes "&lt;b&gt;".
    QTest::newRow("capabilities not known yet: escaped") << kPlainServer << false
        << Notification{"warning", title, "a <b> & c", true} << "a &lt;b&gt; &amp; c" << 1;
    QTest::newRow("reset without sound") << kMarkupServer << true
        << Notification{"reset-1700000000", title, "Good to go.", false} << "Good to go." << 1;
    QTest::newRow("spike") << kMarkupServer << true
        << Notification{"spike-1700000000", title, "provider/model.", true} << "provider/model." << 1;
}

void TestDesktopNotifier::sendsPlainTextAndHints()
{
    QFETCH(QStringList, capabilities);
    QFETCH(bool, askFirst);
    QFETCH(Notification, notification);
    QFETCH(QString, body);
    QFETCH(int, urgency);

    QVERIFY(startServer(capabilities));
    auto notifier = makeNotifier();
    if (askFirst) {
        QSignalSpy known(notifier.get(), &DesktopNotifier::capabilitiesKnown);
        notifier->checkCapabilities();
        // Waits for the answer; otherwise the post could overtake it and these rows would test the
        // unknown case instead.
        QVERIFY(known.wait());
    }
    QVERIFY(deliver(*notifier, notification) != 0);

    QCOMPARE(m_server->received.size(), 1);
    const auto &got = m_server->received.first();
    QCOMPARE(got.appName, QStringLiteral("Meterlark"));
    QCOMPARE(got.appIcon, QStringLiteral(METERLARK_APP_ID));
    QCOMPARE(got.replacesId, 0u);
    QCOMPARE(got.summary, notification.title);  // the summary is never markup
    QCOMPARE(got.body, body);
    QVERIFY(got.actions.isEmpty());
    // -1 leaves the display time to the server.
    QCOMPARE(got.expireTimeout, -1);

    QCOMPARE(got.hints.value("desktop-entry"), QVariant(QStringLiteral(METERLARK_APP_ID)));
    // The type is checked apart from the value because toInt() would also accept an int, which
    // goes over the bus with another signature than the byte the specification asks for.
    QCOMPARE(got.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());  // D-Bus byte
    QCOMPARE(got.hints.value("urgency").toInt(), urgency);
    // One of the two sound hints is expected, and the other must be absent.
    if (notification.withSound) {
        QCOMPARE(got.hints.value("sound-name"), QVariant(QStringLiteral("message-new-instant")));
        QVERIFY(!got.hints.contains("suppress-sound"));
    } else {
        QCOMPARE(got.hints.value("suppress-sound"), QVariant(true));
        QVERIFY(!got.hints.contains("sound-name"));
    }
}

void TestDesktopNotifier::replacesOnlyTheSameIdentifier()
{
    QVERIFY(startServer(kPlainServer));
    auto notifier = makeNotifier();

    // The server counts 1, 1, 2, 3, 4, 4 through these six posts: only a repeated identifier gets
    // its old id back, and two spikes with different numbers stay apart.
    const uint warning = deliver(*notifier, notification("warning"));
    QVERIFY(warning != 0);
    QCOMPARE(deliver(*notifier, notification("warning")), warning);
    const uint spike = deliver(*notifier, notification("spike-100"));
    QVERIFY(deliver(*notifier, notification("spike-200")) != spike);
    const uint critical = deliver(*notifier, notification("critical"));
    QCOMPARE(deliver(*notifier, notification("critical")), critical);

    QList<uint> replaces;
    for (const auto &r : m_server->received)
        replaces.append(r.replacesId);
    // Looks at what was asked for as well: with those ids the list is 0, 1, 0, 0, 0, 4.
    QCOMPARE(replaces, (QList<uint>{0, warning, 0, 0, 0, critical}));
}

void TestDesktopNotifier::forgetsClosedOnesOnlyWhenTheServerSaysSo()
{
    QVERIFY(startServer(kPlainServer));
    auto notifier = makeNotifier();
    const uint warning = deliver(*notifier, notification("warning"));
    QVERIFY(warning != 0);

    // Another client sends the server's signal: ignored. Its own round trip
    // to the bus puts the signal ahead of everything the notifier sends next.
    {
        auto impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "impostor");
        auto closed = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "NotificationClosed");
        // Same path, interface and member as the real signal; only the sender differs, and that is
        // what the notifier has to go by.
        closed << warning << 2u;
        QVERIFY(impostor.send(closed));
        QVERIFY(impostor.interface()->isServiceRegistered("org.freedesktop.Notifications").value());
    }
    // Outside the block, so the local connection object is gone and nothing here keeps the
    // connection open.
    QDBusConnection::disconnectFromBus("impostor");
    // This round trip makes sure the forged signal has been handled before the warning is posted
    // again; without it a wrongly accepted signal could go unnoticed.
    QVERIFY(deliver(*notifier, notification("critical")) != 0);
    QCOMPARE(deliver(*notifier, notification("warning")), warning);
    QCOMPARE(m_server->received.last().replacesId, warning);

    // The server closes it: the next warning is a new one.
    m_server->close(warning);
    // The server sent its closing signal before this answer, on the same connection, so the signal
    // has arrived once the answer has.
    QVERIFY(deliver(*notifier, notification("critical")) != 0);
    // Warning was 1 and critical is 2, so the new warning gets 3.
    QVERIFY(deliver(*notifier, notification("warning")) != warning);
    QCOMPARE(m_server->received.last().replacesId, 0u);
}

void TestDesktopNotifier::fallbackSound_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<bool>("withSound");
    QTest::addColumn<QStringList>("played");

    QTest::newRow("server plays the sound") << QStringList{"body", "sound"} << true << QStringList{};
    // Only this row expects a sound from the notifier: one is wanted and the server does not offer
    // to play it.
    QTest::newRow("server without sound") << kPlainServer << true << QStringList{"message-new-instant"};
    QTest::newRow("no sound wanted") << kPlainServer << false << QStringList{};
}

void TestDesktopNotifier::fallbackSound()
{
    QFETCH(QStringList, capabilities);
    QFETCH(bool, withSound);
    QFETCH(QStringList, played);

    QVERIFY(startServer(capabilities));
    auto notifier = makeNotifier();
    // Not waited for on purpose: the post goes out while the question is still open.
    notifier->checkCapabilities();
    QVERIFY(deliver(*notifier, notification("warning", withSound)) != 0);
    // The post makes do with the question already under way instead of asking a second time.
    QCOMPARE(m_server->capabilityRequests, 1);
    QCOMPARE(m_played, played);
}

// No server: dropped, nothing played, nothing hangs. A server that appears
// later gets the next one; a server that replaces it knows none of the old
// ids.
void TestDesktopNotifier::noServerThenServers()
{
    auto notifier = makeNotifier();
    notifier->checkCapabilities();
    QSignalSpy dropped(notifier.get(), &DesktopNotifier::dropped);
    notifier->post(notification("warning"));
    // wait() sees only signals sent while it runs, so this also requires the drop to come later,
    // from the event loop, unlike the case without a bus.
    QVERIFY(dropped.wait());
    QCOMPARE(dropped.first().first().toString(), QStringLiteral("warning"));
    QVERIFY(m_played.isEmpty());

    QVERIFY(startServer(kPlainServer));
    const uint first = deliver(*notifier, notification("warning"));
    QVERIFY(first != 0);
    // The question put while no server was there got no answer, so the new server has to be asked,
    // and just once.
    QCOMPARE(m_server->capabilityRequests, 1);
    QCOMPARE(m_played, QStringList{"message-new-instant"});

    // Frees the name before the next server claims it, so the notifier sees the service change
    // owners.
    m_server.reset();
    QVERIFY(startServer({"body", "sound"}));
    // The owner change reaches the notifier before the answer to this post.
    QVERIFY(deliver(*notifier, notification("critical")) != 0);
    const uint second = deliver(*notifier, notification("warning"));
    QVERIFY(second != 0);
    // The new server counts from 1 again, so critical now holds the id that the old warning had.
    // Replacing by the remembered 1 would overwrite critical; asking with 0 gives the warning an
    // id of its own, 2.
    QCOMPARE(m_server->received.last().replacesId, 0u);
    QVERIFY(m_server->capabilityRequests >= 1);  // asked again, of the new server

    // The closing signal is taken from a server that came after the notifier.
    m_server->close(second);
    // Gives the closing signal time to arrive before the warning is repeated.
    QVERIFY(deliver(*notifier, notification("critical")) != 0);
    QVERIFY(deliver(*notifier, notification("warning")) != 0);
    QCOMPARE(m_server->received.last().replacesId, 0u);
}

void TestDesktopNotifier::noBusDropsQuietly()
{
    auto noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus");
    QVERIFY(!noBus.isConnected());
    DesktopNotifier notifier(noBus, std::make_unique<RecordingSoundPlayer>(&m_played));
    QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);
    notifier.checkCapabilities();
    notifier.post(notification("warning"));
    // Checked without running the event loop: the drop is signalled within post(), and
    // checkCapabilities() adds none.
    QCOMPARE(dropped.size(), 1);
    QVERIFY(m_played.isEmpty());
    QDBusConnection::disconnectFromBus("no-bus");
}

// With no sound device here the plays fail; the player must still neither
// block nor crash. Its plays run on the background pool and may outlive it:
// going never waits for them, and they end on their own.
void TestDesktopNotifier::canberraPlayerStopsCleanly()
{
    auto player = createEventSoundPlayer();
    if (!player)
        QSKIP("built without libcanberra");
    player->play(QStringLiteral("message-new-instant"));
    player->play(QStringLiteral("no-such-event"));
    // Destroyed right after two plays, so they may still be waiting or running at this point.
    player.reset();
    // Plays that outlive the player finish inside this test, where a crash would show. One that
    // blocks for ten seconds makes the wait return false.
    QVERIFY(BackgroundWork::pool()->waitForDone(10000));
}

// A core application suffices: the tests need an event loop for D-Bus but no display.
QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
