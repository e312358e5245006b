/*
 * Carries work from any thread to the main thread with at most one post waiting per object. The
 * first request sets an atomic pending flag, the posted call clears it, and requests in between
 * merge into that one post. Repaints are also spaced MinInterval apart by one single-shot timer
 * owned by the widget.
 */
#include "dsp/displays/DisplaySupport.h"

#include <QTimer>
#include <QWidget>

#include "stream/MainThreadDispatcher.h"

QColor ColorFromTColor(uint32_t color) {
    // The low byte is red and the third byte blue: 0x0000FF00 gives green (0, 255, 0).
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

RepaintRequest::~RepaintRequest() {
    MainThreadDispatcher::Instance().RemovePosts(this);
}

void RepaintRequest::Request() {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) {
        onMainThread();
        return;
    }
    if (pending_.exchange(true)) return;
    dispatcher.Post(this, [this] {
        pending_.store(false);
        onMainThread();
    });
}

void RepaintRequest::onMainThread() {
    // A running timer will repaint anyway, so this request is covered by it.
    if (timer_ && timer_->isActive()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto due = lastUpdate_ + MinInterval;
    if (now >= due) {
        lastUpdate_ = now;
        widget_->update();
        return;
    }
    // One timer for the widget's life (and dying with it), not a new one per request.
    if (!timer_) {
        timer_ = new QTimer(widget_);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, widget_, [this] {
            lastUpdate_ = std::chrono::steady_clock::now();
            widget_->update();
        });
    }
    // With MinInterval 15 ms and the last update 6 ms ago, the timer is started for 9 ms.
    timer_->start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
}

MainThreadNotification::~MainThreadNotification() {
    MainThreadDispatcher::Instance().RemovePosts(this);
}

void MainThreadNotification::Fire(const std::function<void()>& handler) {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) {
        handler();
        return;
    }
    if (pending_.exchange(true)) return;
    dispatcher.Post(this, [this, handler] {
        // The flag is cleared before the handler runs, so a Fire during it posts again.
        pending_.store(false);
        handler();
    });
}
