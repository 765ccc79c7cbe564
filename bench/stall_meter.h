// The longest lateness of a 10 ms timer while it lives: how long the event
// loop was kept from turning.
#pragma once

#include <algorithm>
#include <chrono>

#include <QObject>
#include <QTimer>

class StallMeter {
 public:
  StallMeter() {
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      worstMs_ = std::max(worstMs_, std::chrono::duration<double, std::milli>(now - last_).count() - kPeriodMs);
      last_ = now;
    });
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.start(kPeriodMs);
  }
  double WorstMs() const { return std::max(0.0, worstMs_); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPeriodMs = 10;
  QTimer tick_;
  Clock::time_point last_ = Clock::now();
  double worstMs_ = 0;
};
