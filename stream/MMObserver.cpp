/*
 * Links each observer to at most one observable through raw pointers in both directions. Either
 * side's destructor unlinks the other, and Attach moves an observer off its previous observable.
 */
#include "stream/MMObserver.h"

#include <algorithm>

TMMObservable::~TMMObservable() {
    for (auto* o : observers_)
        o->observable_ = nullptr;
}

void TMMObservable::Attach(TMMObserver* observer) {
    if (!observer) return;
    if (observer->observable_) observer->observable_->Detach(observer);
    observers_.push_back(observer);
    observer->observable_ = this;
}

void TMMObservable::Detach(TMMObserver* observer) {
    if (!observer || observer->observable_ != this) return;
    std::erase(observers_, observer);
    observer->observable_ = nullptr;
}

void TMMObservable::Notify(int32_t data) {
    // Muted silences the whole list; each observer also has its own Muted flag.
    if (Muted) return;
    // A copy: an observer may detach itself (or others) while being notified.
    const auto observers = observers_;
    // The newest observers are told first, and one detached during the walk is skipped.
    for (auto it = observers.rbegin(); it != observers.rend(); ++it)
        if (std::find(observers_.begin(), observers_.end(), *it) != observers_.end()) (*it)->Update(data);
}

TMMObserver::~TMMObserver() {
    if (observable_) observable_->Detach(this);
}

void TMMObserver::Update(int32_t data) {
    if (!Muted && OnNotify) OnNotify(this, data);
}
