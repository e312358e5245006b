#pragma once
// What a connector needs of a display (level meter, oscilloscope, spectrum analyser, ...): the
// format of the data to come, how many bytes one refresh consumes, one refresh, and a reset.
//
// Threads: linking, unlinking and destruction happen on the main thread. RefreshDisplay runs on
// the thread that refreshes the connector (the main thread, or the audio thread when the
// connector is not RealTime), always under that connector's display lock; a display guards its
// own state for its painting and timer threads itself.

#include <cstdint>
#include <mutex>
#include <vector>

#include "stream/WaveFormat.h"

class TMMConnector;

class ConnectorDisplay {
public:
    ConnectorDisplay() = default;
    ConnectorDisplay(const ConnectorDisplay&) = delete;
    ConnectorDisplay& operator=(const ConnectorDisplay&) = delete;
    virtual ~ConnectorDisplay();

    // The PCM format of the data that follows; null leaves the display as it is.
    virtual void SetDisplayFormat(const WAVEFORMATEX* format) = 0;
    // Bytes one refresh consumes: the window the connector hands over.
    virtual int32_t RefreshBytes() const = 0;
    // One refresh from the data at `data`; `bytes` is how many bytes lie there (at least the
    // window), and the display never reads beyond them.
    virtual void RefreshDisplay(const uint8_t* data, int32_t bytes) = 0;
    virtual void ResetDisplay() = 0;
    // How far the connector moves on after this display's window; scrolling displays that
    // overlap their windows move less.
    virtual int32_t RefreshAdvance() const { return RefreshBytes(); }

protected:
    // Derived destructors call this first, so that no connector refreshes a half-destroyed
    // display: it returns once no refresh of this display runs and none will.
    void DetachFromConnectors();

private:
    friend class TMMConnector;
    void linkedTo(TMMConnector* connector);
    void unlinkedFrom(TMMConnector* connector);

    std::mutex linksLock_;
    std::vector<TMMConnector*> connectors_;
};
