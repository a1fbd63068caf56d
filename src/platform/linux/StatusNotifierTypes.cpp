/*
 * Translates the tray icon's and menu's structures to and from D-Bus messages. Each type has a
 * writer and a reader that go through the fields in the same order, and that order fixes the
 * signature on the wire, so both must change together. Lists and nested structures are handled by
 * QtDBus calling these same operators for each element. That works only after registerTypes() has
 * made the types known to it.
 */
#include "StatusNotifierTypes.h"

#include <QDBusMetaType>

// Width and height are both plain integers, so swapping them would leave the signature intact and
// go unnoticed until the picture came out wrong.
QDBusArgument &operator<<(QDBusArgument &arg, const SniImage &image)
{
    arg.beginStructure();
    arg << image.width << image.height << image.pixels;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniImage &image)
{
    arg.beginStructure();
    arg >> image.width >> image.height >> image.pixels;
    arg.endStructure();
    return arg;
}

// The images are written as an array through the SniImage operator. Title and description are both
// strings, so only their order tells them apart.
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.images << tip.title << tip.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.images >> tip.title >> tip.description;
    arg.endStructure();
    return arg;
}

// Recursive, though not by a direct call: each child is wrapped in a variant, and QtDBus calls
// this operator again to write what the variant holds.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayoutItem &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    // av: each child travels as a variant holding its own (ia{sv}av).
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    // An entry without children skips the loop but still sends an empty array. The element type
    // given to beginArray keeps the signature the same at every depth.
    for (const DBusMenuLayoutItem &child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayoutItem &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // The loop below only appends, so an item that is read into twice would otherwise keep its old
    // children.
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant variant;
        arg >> variant;
        DBusMenuLayoutItem child;
        // In a received message the variant holds the child still packed, as a QDBusArgument.
        // Unpacking it calls this operator again, one level down.
        qvariant_cast<QDBusArgument>(variant.variant()) >> child;
        item.children.append(child);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemProperties &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemProperties &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &item)
{
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &item)
{
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

// data is written as a variant whatever type it holds, so the signature does not depend on the
// kind of event.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &event)
{
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace StatusNotifierTypes {

void registerTypes()
{
    // The initializer of a static local runs once, even with several threads calling, so later
    // calls cost next to nothing.
    static const bool once = [] {
        qDBusRegisterMetaType<SniImage>();
        // A list is a type of its own to QtDBus; registering the element does not cover it.
        qDBusRegisterMetaType<QList<SniImage>>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<QList<DBusMenuLayoutItem>>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    Q_UNUSED(once);
}

} // namespace StatusNotifierTypes
