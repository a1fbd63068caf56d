/*
 * Keeps the icon's and the menu's state in public fields and serves it to hosts over D-Bus. The
 * owner writes the fields, and the getters hand back whatever they hold at the time of the read.
 * Since a plain assignment tells no one, the owner sets the field first and then emits the
 * matching signal. Host requests go the other way, through the slots, and reach the owner by the
 * std::function callbacks, so neither class needs to know the owner's type.
 */
#pragma once

#include "StatusNotifierTypes.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QPoint>

#include <functional>

// The two objects StatusNotifierItem exports. Their interfaces are described
// in dbus/*.xml, from which the build generates the adaptors that call these
// slots and read these properties; the signals reach the bus through them.
// Members are named as the protocols name them. Only StatusNotifierItem makes
// and changes them.

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class SniItemObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Category READ getCategory)
    Q_PROPERTY(QString Id READ getId)
    Q_PROPERTY(QString Title READ getTitle)
    Q_PROPERTY(QString Status READ getStatus)
    Q_PROPERTY(int WindowId READ getWindowId)
    Q_PROPERTY(bool ItemIsMenu READ getItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ getMenu)
    Q_PROPERTY(QString IconThemePath READ getIconThemePath)
    Q_PROPERTY(QString IconName READ getIconName)
    Q_PROPERTY(QList<SniImage> IconPixmap READ getIconPixmap)
    Q_PROPERTY(QString IconAccessibleDesc READ getIconAccessibleDesc)
    Q_PROPERTY(QString OverlayIconName READ getOverlayIconName)
    Q_PROPERTY(QList<SniImage> OverlayIconPixmap READ getOverlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ getAttentionIconName)
    Q_PROPERTY(QList<SniImage> AttentionIconPixmap READ getAttentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ getAttentionMovieName)
    Q_PROPERTY(QString AttentionAccessibleDesc READ getAttentionAccessibleDesc)
    Q_PROPERTY(SniToolTip ToolTip READ getToolTip)
    Q_PROPERTY(QString XAyatanaLabel READ getXAyatanaLabel)
    Q_PROPERTY(QString XAyatanaLabelGuide READ getXAyatanaLabelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ getXAyatanaOrderingIndex)
public:
    using QObject::QObject;

    // The values given here are what hosts read until the owner writes others. None of these
    // fields has a setter or emits anything by itself.
    QString category = QStringLiteral("ApplicationStatus");
    QString id;
    QString title;
    QString status = QStringLiteral("Active");
    int windowId = 0;
    bool itemIsMenu = false;
    // Starts as an empty path, which is not a valid D-Bus object path, so it needs a real one
    // before a host reads Menu.
    QDBusObjectPath menu;
    QString iconThemePath;
    QString iconName;
    QList<SniImage> iconPixmap;
    QString iconAccessibleDesc;
    SniToolTip toolTip;
    // label and labelGuide belong together: XAyatanaNewLabel sends both at once, so both should be
    // current before it is emitted.
    QString label;
    QString labelGuide;
    uint orderingIndex = 0;
    // Stands behind four properties at once: the overlay icon's name and the attention icon's
    // name, movie and description. It is meant to stay unset, as a value written here would show
    // up in all four.
    QString noName;
    // Likewise shared, by the overlay and attention pixmaps.
    QList<SniImage> noPixmap;

    QString getCategory() const { return category; }
    QString getId() const { return id; }
    QString getTitle() const { return title; }
    QString getStatus() const { return status; }
    int getWindowId() const { return windowId; }
    bool getItemIsMenu() const { return itemIsMenu; }
    QDBusObjectPath getMenu() const { return menu; }
    QString getIconThemePath() const { return iconThemePath; }
    QString getIconName() const { return iconName; }
    QList<SniImage> getIconPixmap() const { return iconPixmap; }
    QString getOverlayIconName() const { return noName; }
    QList<SniImage> getOverlayIconPixmap() const { return noPixmap; }
    QString getAttentionIconName() const { return noName; }
    QList<SniImage> getAttentionIconPixmap() const { return noPixmap; }
    QString getAttentionMovieName() const { return noName; }
    QString getIconAccessibleDesc() const { return iconAccessibleDesc; }
    QString getAttentionAccessibleDesc() const { return noName; }
    SniToolTip getToolTip() const { return toolTip; }
    QString getXAyatanaLabel() const { return label; }
    QString getXAyatanaLabelGuide() const { return labelGuide; }
    uint getXAyatanaOrderingIndex() const { return orderingIndex; }

    // What the host asks for, handed to the owner.
    std::function<void(QPoint)> activated;
    std::function<void(const QString &)> activationToken;

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);
    void ProvideXdgActivationToken(const QString &token);

Q_SIGNALS:
    // The signals without arguments only say that something changed. A host has to read the
    // property again, so the new value must be in its field before the signal goes out.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    // Unlike the ones above, this signal carries the new value itself, which should equal the
    // status field.
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);
};

// com.canonical.dbusmenu at /MenuBar: a flat menu of labelled entries and
// separators, ids 1..n under the root 0.
class DBusMenuObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    using QObject::QObject;

    // An empty label is a separator.
    QStringList labels;
    // Hosts compare this number with the one in LayoutUpdated to tell whether their copy of the
    // menu is old, so a change of labels needs a new revision.
    uint revision = 1;
    // A "clicked" event on entry index (0-based), handed to the owner.
    std::function<void(int)> clicked;

    // This getter and the three after it return constants, so the interface needs no change signal
    // for them.
    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // Two values go back to the caller: QtDBus sends the return value, the revision, first and
    // then layout, because a non-const reference parameter counts as an output.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout);
    QList<DBusMenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    // id counts from 1 while clicked takes an index from 0, so a click on id 3 means labels[2].
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<DBusMenuEvent> &events);
    bool AboutToShow(int id);
    // idErrors is a second output, sent after the returned list.
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<DBusMenuItemProperties> &updatedProps,
                                const QList<DBusMenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    QVariantMap properties(int id, const QStringList &names) const;
    // The upper bound is inclusive because id 0 is the root. With three labels, ids 0 to 3 exist
    // and -1 and 4 do not; with no labels only the root does.
    bool exists(int id) const { return id >= 0 && id <= labels.size(); }
};
