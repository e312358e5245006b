#pragma once
// What every display widget needs: colours stored as 0x00BBGGRR values, repaint requests and
// notifications that may come from audio or timer threads but must reach the main thread.

#include <QColor>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;
class QWidget;

// A stored colour value (red in the low byte) as a QColor.
QColor ColorFromTColor(uint32_t color);

// Asks for a repaint from any thread: on the main thread directly, otherwise through one post to
// it, however many requests arrive meanwhile. Repaints come at most every MinInterval: a display
// refreshed every millisecond would otherwise paint far more often than a screen shows, so a
// request inside the interval is kept for its end. Withdraws its posts when destroyed (main
// thread).
class RepaintRequest {
public:
    static constexpr std::chrono::milliseconds MinInterval{15};

    explicit RepaintRequest(QWidget* widget) : widget_(widget) {}
    ~RepaintRequest();
    RepaintRequest(const RepaintRequest&) = delete;
    RepaintRequest& operator=(const RepaintRequest&) = delete;

    void Request();

private:
    void onMainThread();

    QWidget* widget_;
    std::atomic<bool> pending_{false};
    QTimer* timer_ = nullptr; // main thread; made on first use, a child of the widget
    std::chrono::steady_clock::time_point lastUpdate_; // main thread
};

// Runs a notification handler on the main thread: directly when called there, otherwise posted
// (at most one waiting), so an audio thread never waits for the user interface.
class MainThreadNotification {
public:
    MainThreadNotification() = default;
    ~MainThreadNotification();
    MainThreadNotification(const MainThreadNotification&) = delete;
    MainThreadNotification& operator=(const MainThreadNotification&) = delete;

    // Pass a function that reads the widget's handler itself, so the handler in place when the
    // post runs is the one called.
    void Fire(const std::function<void()>& handler);

private:
    std::atomic<bool> pending_{false};
};
