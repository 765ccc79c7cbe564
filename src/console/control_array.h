// The window's control arrays: buttons and labels that share one name and
// one handler, numbered as the window numbers them (cmdLogOnOff_0..2,
// lblInID_1..4, ...).
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>

#include <QObject>
#include <QString>

namespace vorlane {

// A control array: the element numbered `index` (First..Last) is at [index],
// as the window numbers it; other numbers are a programming error.
template <typename Widget, int First, int Last>
class ControlArray {
 public:
  static constexpr int kFirst = First;
  static constexpr int kLast = Last;

  Widget* operator[](int index) const {
    if (index < First || index > Last) throw std::out_of_range("control array index");
    return items_[static_cast<std::size_t>(index - First)];
  }
  // Elements are the children named `name_index`.
  void Gather(const QObject& parent, const QString& name) {
    for (int i = First; i <= Last; ++i) {
      Widget* widget = parent.findChild<Widget*>(name + QLatin1Char('_') + QString::number(i));
      if (widget == nullptr) throw std::logic_error("control array element missing from the form");
      items_[static_cast<std::size_t>(i - First)] = widget;
    }
  }

 private:
  std::array<Widget*, static_cast<std::size_t>(Last - First + 1)> items_{};
};

}  // namespace vorlane
