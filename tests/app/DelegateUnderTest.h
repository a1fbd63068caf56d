/*
 * Opens an AppDelegate to tests while leaving it the owner of its parts. A chain of private
 * constructors notes the raw addresses of the engine, settings and manager before the smart
 * pointers are handed to the base class, and a wrapper around the status item factory notes the
 * item when it is made. The accessors return these addresses, which hold only as long as the base
 * keeps the parts. Settings and History windows are not noted but searched for afresh at each
 * call.
 */
#pragma once

#include "AppDelegate.h"
#include "HistoryWindow.h"
#include "PopoverWindow.h"
#include "SettingsWindow.h"
#include "TrayItem.h"

#include <DesktopNotifier.h>
#include <NotificationManager.h>
#include <SettingsStore.h>
#include <UsageEngine.h>

#include <QGuiApplication>
#include <QWindow>

// The delegate as a test drives it: made from the parts the test made, which
// stay reachable here (the program itself never asks the delegate for them),
// and its windows found among the application's windows as a user sees them.
class DelegateUnderTest : public AppDelegate {
public:
    DelegateUnderTest(std::unique_ptr<UsageEngine> engine, std::unique_ptr<DesktopNotifier> notifier,
                      std::unique_ptr<SettingsStore> settings, StatusItemFactory makeStatusItem = {})
        : DelegateUnderTest(Views{engine.get(), settings.get()}, std::move(engine), std::move(notifier),
                            std::move(settings), std::move(makeStatusItem))
    {
    }

    UsageEngine *engine() const { return m_engineView; }
    SettingsStore *settings() const { return m_settingsView; }
    const NotificationManager &notificationManager() const { return *m_managerView; }
    StatusItem *statusItem() const { return m_statusItemView; }
    PopoverWindow *popover() { return AppDelegate::popover(); }
    SettingsWindow *settingsWindow() const { return window<SettingsWindow>(); }
    HistoryWindow *historyWindow() const { return window<HistoryWindow>(); }

private:
    // Carries the two addresses by value through the constructors, past the point where the smart
    // pointers have been emptied.
    struct Views {
        UsageEngine *engine;
        SettingsStore *settings;
    };

    // Takes the parts by reference, so that their addresses (views) are read
    // before the base class takes them over.
    DelegateUnderTest(Views views, std::unique_ptr<UsageEngine> &&engine, std::unique_ptr<DesktopNotifier> &&notifier,
                      std::unique_ptr<SettingsStore> &&settings, StatusItemFactory &&makeStatusItem)
        : DelegateUnderTest(views, std::make_unique<NotificationManager>(notifier.get()), std::move(engine),
                            std::move(notifier), std::move(settings), std::move(makeStatusItem))
    {
    }
    // Gives the manager made one step earlier a name, so that its address can be read. That
    // temporary lives until the rest of the chain has returned, so a reference is enough.
    DelegateUnderTest(Views views, std::unique_ptr<NotificationManager> &&manager,
                      std::unique_ptr<UsageEngine> &&engine, std::unique_ptr<DesktopNotifier> &&notifier,
                      std::unique_ptr<SettingsStore> &&settings, StatusItemFactory &&makeStatusItem)
        : DelegateUnderTest(views, manager.get(), std::move(manager), std::move(engine), std::move(notifier),
                            std::move(settings), std::move(makeStatusItem))
    {
    }
    DelegateUnderTest(Views views, NotificationManager *managerView, std::unique_ptr<NotificationManager> &&manager,
                      std::unique_ptr<UsageEngine> &&engine, std::unique_ptr<DesktopNotifier> &&notifier,
                      std::unique_ptr<SettingsStore> &&settings, StatusItemFactory &&makeStatusItem)
        : AppDelegate(std::move(engine), std::move(notifier), std::move(manager), std::move(settings),
                      [this, make = std::move(makeStatusItem)]() -> std::unique_ptr<StatusItem> {
                          // Without a factory the delegate uses Qt's tray icon.
                          std::unique_ptr<StatusItem> item = make ? make() : std::make_unique<TrayItem>();
                          // Noted before the return, which gives the ownership away.
                          m_statusItemView = item.get();
                          return item;
                      })
        , m_engineView(views.engine)
        , m_settingsView(views.settings)
        , m_managerView(managerView)
    {
    }

    // Gives the first top-level window of type W, shown or hidden, so callers check isVisible() as
    // well. Null when there is none, which lets a test poll until the window appears.
    template<typename W>
    static W *window()
    {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (auto *found = qobject_cast<W *>(w))
                return found;
        }
        return nullptr;
    }

    UsageEngine *m_engineView = nullptr;
    SettingsStore *m_settingsView = nullptr;
    NotificationManager *m_managerView = nullptr;
    // Null until the factory has run. The factory must not run inside the base constructor: this
    // initialiser comes after it and would wipe the address.
    StatusItem *m_statusItemView = nullptr;
};
