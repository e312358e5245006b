#pragma once
// The scale drawn beside a level meter: tick marks along the bar and the level each stands for,
// in decibels from Sensitivy up to 0 dB, or in percent of full scale, for the same direction and
// orientation as the meter. Longer ticks mark the two colour zone limits. Main thread only.

#include <QWidget>

#include <cstdint>

#include "dsp/displays/LevelMeterAnalysis.h"

enum TMMScalePos { spAboveOrLeft, spBelowOrRight, spBoth };

class TMMLevelScale : public QWidget {
public:
    explicit TMMLevelScale(QWidget* parent = nullptr);

    int ScaleTicks() const { return scaleTicks_; }
    void SetScaleTicks(int value); // at least 2
    int Point1() const { return point1_; }
    void SetPoint1(int value); // 1 .. 100
    int Point2() const { return point2_; }
    void SetPoint2(int value);
    int Sensitivy() const { return sensitivy_; }
    void SetSensitivy(int value); // -90 .. -9, as the meter
    bool LogAmp() const { return logAmp_; }
    void SetLogAmp(bool value);
    TMMLevelKind Kind() const { return kind_; }
    void SetKind(TMMLevelKind value);
    TMMLevelDirection Direction() const { return direction_; }
    void SetDirection(TMMLevelDirection value);
    // Whether the labels are drawn beside the ticks.
    bool Scale() const { return scale_; }
    void SetScale(bool value);
    TMMScalePos ScalePos() const { return scalePos_; }
    void SetScalePos(TMMScalePos value);
    uint32_t ScaleColor = 0xFFFFFF;

    // Where tick `index` sits along the bar (0 = the bar's start, 1 = its end) and its text.
    double TickPosition(int index) const;
    QString TickLabel(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int scaleTicks_ = 8;
    int point1_ = 50, point2_ = 85;
    int sensitivy_ = -35;
    bool logAmp_ = true;
    TMMLevelKind kind_ = lkHorizontal;
    TMMLevelDirection direction_ = dirNormal;
    bool scale_ = true;
    TMMScalePos scalePos_ = spBoth;
};
